#pragma once
// Fixtures of the net tests: a buffer that faults on the first byte past its
// end, and exchanges of httpUploadRecv with the local update server.

#include "http.h"
#include "updateserver.h"

#include <QByteArray>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

using testserver::Bytes;

// The bytes as a QByteArray, for QCOMPARE's messages.
QByteArray bytes(const Bytes &data);

// `size` bytes that end right where an inaccessible page begins.
class GuardedBuffer
{
public:
    explicit GuardedBuffer(std::size_t size, unsigned char fill = 0);
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;
    ~GuardedBuffer();

    unsigned char *data() const { return bytes; }
    std::size_t size() const { return length; }
    Bytes contents() const { return Bytes(bytes, bytes + length); }

private:
    unsigned char *mapping = nullptr;
    std::size_t mappingSize = 0;
    unsigned char *bytes = nullptr;
    std::size_t length = 0;
};

constexpr int PACKAGE_CAPACITY = 393216;
constexpr unsigned char UNTOUCHED = 0xEE;

// The arguments that the update transaction passes.
extern const char *const FILE_NAME;
extern const char *const FIELD_NAME;
extern const char *const PATH;

struct Upload
{
    Bytes data = Bytes(512, 0x5A);
    const char *fileName = FILE_NAME;
    const char *fieldName = FIELD_NAME;
    const char *path = PATH;
    const char *host = "update.quorvex.com";
    std::optional<int> dataLength; // data.size() when unset
    int capacity = PACKAGE_CAPACITY;
    HttpCancelCheck cancelled = nullptr;
    HttpBounds bounds = HTTP_EXCHANGE_BOUNDS;
};

struct Outcome
{
    int result = 0;
    Bytes dest;   // the whole destination afterwards
    Bytes unread; // what the server sent that the client never read
    testserver::Request request;
    std::chrono::milliseconds elapsed{0}; // how long httpUploadRecv took
    std::string reason;                   // the call's HttpReason
};

// The request that the client must send for this upload.
Bytes expectedRequest(const Upload &upload);

// Calls httpUploadRecv on sock with the upload, into a guarded destination.
int callUpload(int sock, const Upload &upload, GuardedBuffer &dest, HttpReason *reason = nullptr);

// Over a stream socket pair: the server sends each chunk only after the client
// has read all before it, so each of the client's receives sees at most one chunk.
Outcome exchangeInChunks(const std::vector<Bytes> &chunks, const Upload &upload = {});

// Over a sequenced-packet socket pair: request.receiveSizes are the client's sends.
Outcome exchangeInPackets(const Bytes &answer, const Upload &upload = {});

// Over TCP on loopback with the server on a thread.
Outcome exchangeOverTcp(const Bytes &answer, const testserver::Delivery &delivery,
                        const Upload &upload = {});

// A cancel check for httpConnect and httpUploadRecv: cancelDue turns true
// once the time given to cancelAfter has passed. A call asked to cancel
// returns within CANCEL_GRACE.
constexpr std::chrono::milliseconds CANCEL_DELAY(200);
constexpr std::chrono::milliseconds CANCEL_GRACE(HTTP_CANCEL_POLL_MS + 400);
void cancelAfter(std::chrono::milliseconds delay);
bool cancelDue();
// How long after the cancel came a call that ended at `returned` ended.
std::chrono::milliseconds sinceCancel(std::chrono::steady_clock::time_point returned);

// A listener on address:port whose backlog is full: a further connect to it
// waits, as one to a host that drops the connection request would.
class FullListener
{
public:
    FullListener(const char *address, int port);
    FullListener(const FullListener &) = delete;
    FullListener &operator=(const FullListener &) = delete;
    ~FullListener();
    bool full() const { return queued >= 0; }

private:
    int listener = -1;
    int queued = -1;
};

// A name server on 127.0.0.1:53 that takes queries and never answers, as one
// behind a dead link does (in-netns.sh points the resolver there).
class SilentNameServer
{
public:
    SilentNameServer();
    SilentNameServer(const SilentNameServer &) = delete;
    SilentNameServer &operator=(const SilentNameServer &) = delete;
    ~SilentNameServer();
    bool listening() const { return sock >= 0; }

private:
    int sock = -1;
};

int openDescriptors();

// Splits bytes at the given ascending offsets.
std::vector<Bytes> splitAt(const Bytes &bytes, const std::vector<std::size_t> &offsets);
