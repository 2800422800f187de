#pragma once
// Local stand-in for the update server: builds update packages, frames them
// as the server's answer and serves them over a socket, misbehaving on
// request. Plain POSIX sockets, no Qt, so tests can run it on a thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testserver {

using Bytes = std::vector<unsigned char>;

constexpr int DEFAULT_PORT = 80;
constexpr int DEFAULT_PAUSE_MS = 50;

// Update packages: image length, version and checksum (little-endian), then
// the image. The checksum is zlib's CRC-32 with seed 0xFFFFFFFF.
Bytes imagePackage(const Bytes &image, uint32_t version);
Bytes upToDatePackage(uint32_t version);
Bytes errorPackage(int32_t errorNumber);

// "MAJOR.MINOR.PATCH", each 0 to 255, packed as 0x00MMmmpp.
std::optional<uint32_t> parseVersion(const std::string &text);

struct Framing
{
    std::string protocol = "HTTP/1.0";
    std::string status = "200 OK";
    std::string contentTypeLine = "Content-Type: application/octet-stream"; // "" leaves it out
    bool marker = true;
    std::optional<int32_t> announcedLength; // the payload's size when unset
};

// "<protocol> <status>\r\n...<Content-Type line>\r\n\r\n", the marker B0 0B B0 0B,
// the 32-bit little-endian length and the payload.
Bytes frameAnswer(const Bytes &payload, const Framing &framing = {});

struct Delivery
{
    std::vector<std::size_t> splitAt;            // answer offsets at which a new send starts
    std::size_t pieceSize = 0;                   // above 0: a new send also every pieceSize bytes
    int pauseMs = DEFAULT_PAUSE_MS;              // pause before each send after the first
    long closeAfter = -1;                        // send only this many bytes, then close
    bool silent = false;                         // send nothing; wait until the client closes
    bool stopWhenClientDone = false;             // no further send once the client shut down
    std::function<void()> beforeEachFurtherSend; // for tests that wait for the client
};

struct Request
{
    Bytes bytes;                           // head and body, as received
    std::vector<std::size_t> receiveSizes; // size of each receive that brought them
    bool complete = false;                 // head ended and announced body arrived
};

// Reads one request: the head up to the blank line, then Content-Length bytes.
Request readRequest(int fd);
// Sends the answer as delivery says (nothing when silent).
void deliverAnswer(int fd, const Bytes &answer, const Delivery &delivery);
// Ends the connection: shuts down sending and waits briefly for the client to
// close, or, when silent, keeps it open until the client closes; closes fd.
void finishConnection(int fd, bool silent);
// readRequest, deliverAnswer and finishConnection on an accepted connection.
Request serveConnection(int fd, const Bytes &answer, const Delivery &delivery = {});

class UpdateServer
{
public:
    UpdateServer() = default;
    UpdateServer(const UpdateServer &) = delete;
    UpdateServer &operator=(const UpdateServer &) = delete;
    ~UpdateServer();

    // Listens on an IPv4 address; port 0 picks a free one. False on failure.
    bool listen(const std::string &address, int port);
    int port() const { return boundPort; }
    // An accepted connection, or -1 when none came within timeoutMs (-1: wait for ever).
    int acceptConnection(int timeoutMs) const;
    // Accepts one connection (within timeoutMs) and serves it; an empty, incomplete
    // request when none came.
    Request serveOne(const Bytes &answer, const Delivery &delivery = {},
                     int timeoutMs = ACCEPT_TIMEOUT_MS) const;

    static constexpr int ACCEPT_TIMEOUT_MS = 10000;

private:
    int listener = -1;
    int boundPort = 0;
};

} // namespace testserver
