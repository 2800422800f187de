/*
 * Runs the upload client against a server on a second thread and collects what both ends saw in
 * one Outcome. The exchange functions prepare a socket pair or a loopback TCP connection and end
 * in runExchange, which calls the client on the caller's thread through callUpload. Over a socket
 * pair, further chunks are paced by watching that thread in /proc. A cancel moment shared through
 * cancelAt links cancelAfter, which sets it, to cancelDue and sinceCancel, which read it. The rest
 * builds the expected request, buffers that trap overruns, and sockets that accept or answer
 * nothing.
 */
#include "netsupport.h"

#include "http.h"

#include <QDir>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

const char *const FILE_NAME = "1";
const char *const FIELD_NAME = "upfile";
const char *const PATH = "/upfile3.php";

namespace {

constexpr std::chrono::milliseconds POLL_INTERVAL(1);
// Bounds the wait before each further send, so a client that never goes to sleep delays the chunk
// instead of hanging the test.
constexpr std::chrono::seconds WAIT_FOR_CLIENT(5);
constexpr std::size_t DRAIN_SIZE = 4096;

// When cancelDue turns true, as a count of the steady clock; read on the
// thread that runs the client.
std::atomic<std::chrono::steady_clock::rep> cancelAt{
    std::chrono::steady_clock::time_point::max().time_since_epoch().count()};

std::size_t pageSize()
{
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Reads until the peer has shut down its sending side.
Bytes drain(int fd)
{
    Bytes bytes;
    unsigned char buffer[DRAIN_SIZE];
    // An orderly end gives 0 and an error -1; both end the loop, and what came before is kept.
    for (ssize_t received; (received = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + received);
    return bytes;
}

int unreadBytes(int fd)
{
    int unread = 0;
    return ioctl(fd, FIONREAD, &unread) == 0 ? unread : 0;
}

// Whether the thread sleeps waiting for bytes: the client in poll (once the
// server has read the request it polls only for the answer), or, once it has
// returned, runExchange in drain's receive. A receive after the poll takes
// everything queued, so the next chunk may go out only when the thread sleeps
// there with nothing unread.
bool sleepsWaitingForBytes(pid_t thread)
{
    // The kernel puts the number of the system call first when the thread is blocked, but the word
    // "running" when it is not. That word does not parse as a number, so a running thread gives
    // false, as does a file that cannot be opened.
    std::ifstream syscall("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return syscall >> number &&
           (number == SYS_poll || number == SYS_ppoll || number == SYS_recvfrom);
}

// Runs the client on this thread against serve() on another; the client's end
// is shut down for sending once the call returned, so the server finishes.
Outcome runExchange(int clientFd, const Upload &upload,
                    const std::function<testserver::Request()> &serve)
{
    Outcome outcome;
    // The server thread writes outcome.request while this one fills other members; the request may
    // be read only after the join.
    std::thread server([&] { outcome.request = serve(); });
    // The fill value shows afterwards which bytes the client left unwritten.
    GuardedBuffer dest(upload.capacity, UNTOUCHED);
    const auto start = std::chrono::steady_clock::now();
    HttpReason reason;
    outcome.result = callUpload(clientFd, upload, dest, &reason);
    outcome.reason = reason.text;
    outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    shutdown(clientFd, SHUT_WR);
    // Draining comes before the join: it collects what the client left unread and makes room for a
    // server still blocked in a send.
    outcome.unread = drain(clientFd);
    server.join();
    close(clientFd);
    outcome.dest = dest.contents();
    return outcome;
}

Outcome exchangeOverPair(int type, const Bytes &answer, testserver::Delivery delivery,
                         const Upload &upload)
{
    int pair[2];
    if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, pair) != 0)
        return Outcome{};
    // Once the client has returned, runExchange receives the rest, so this ends.
    const pid_t client = gettid();
    // The callback below replaces the fixed pause, so chunks go out as soon as the client is ready
    // for them.
    delivery.pauseMs = 0;
    delivery.beforeEachFurtherSend = [&] {
        const auto deadline = std::chrono::steady_clock::now() + WAIT_FOR_CLIENT;
        // The unread count has to be read first. In the other order the client could be seen
        // asleep, then wake and take the bytes, and the queue would look empty while the client
        // was still working on them.
        while (!(unreadBytes(pair[0]) == 0 && sleepsWaitingForBytes(client)) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(POLL_INTERVAL);
    };
    // The callbacks refer to locals of this function, which is sound because runExchange joins the
    // server thread before it returns.
    return runExchange(pair[0], upload,
                       [&] { return testserver::serveConnection(pair[1], answer, delivery); });
}

} // namespace

QByteArray bytes(const Bytes &data)
{
    return QByteArray(reinterpret_cast<const char *>(data.data()), int(data.size()));
}

// Places the bytes right against an inaccessible page, so the first access past the end faults.
// With 4096-byte pages and a size of 5000, two data pages and the guard make 12288 bytes, and the
// data starts at 8192 - 5000 = 3192. The start is therefore not aligned in general.
GuardedBuffer::GuardedBuffer(std::size_t size, unsigned char fill) : length(size)
{
    const std::size_t page = pageSize();
    const std::size_t dataPages = (size + page - 1) / page;
    mappingSize = (dataPages + 1) * page;
    void *mapped =
        mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        abort();
    mapping = static_cast<unsigned char *>(mapped);
    mprotect(mapping + dataPages * page, page, PROT_NONE);
    bytes = mapping + dataPages * page - size;
    memset(bytes, fill, size);
}

GuardedBuffer::~GuardedBuffer()
{
    // Unmapping needs the page-aligned start of the mapping, which the data pointer need not be.
    munmap(mapping, mappingSize);
}

Bytes expectedRequest(const Upload &upload)
{
    const std::string partHeader = std::string("---------------875101523\r\n"
                                               "Content-Disposition: form-data; name=\"") +
                                   upload.fieldName + "\"; filename=\"" + upload.fileName +
                                   "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string delimiter = "\r\n---------------875101523--";
    // Counts the body alone, without the head. With field "upfile", file "1" and 512 bytes of data
    // it is 129 + 512 + 28 = 669. The delimiter lines carry two dashes more than the boundary
    // named in the head, as multipart requires.
    const std::size_t contentLength = partHeader.size() + upload.data.size() + delimiter.size();
    const std::string head =
        std::string("POST ") + upload.path + " HTTP/1.0\r\nHost: " + upload.host +
        "\r\nConnection: keep-alive\r\n"
        "Content-Type: multipart/form-data; boundary=-------------875101523\r\n"
        "Content-Length: " +
        std::to_string(contentLength) + "\r\n\r\n";
    Bytes request(head.begin(), head.end());
    request.insert(request.end(), partHeader.begin(), partHeader.end());
    request.insert(request.end(), upload.data.begin(), upload.data.end());
    request.insert(request.end(), delimiter.begin(), delimiter.end());
    return request;
}

int callUpload(int sock, const Upload &upload, GuardedBuffer &dest, HttpReason *reason)
{
    // A test may announce a length other than the size of the data; without one, the size is used.
    const int length = upload.dataLength.value_or(int(upload.data.size()));
    return httpUploadRecv(sock, upload.fileName, upload.data.data(), length, upload.fieldName,
                          upload.path, upload.host, dest.data(), upload.capacity, upload.cancelled,
                          upload.bounds, reason);
}

Outcome exchangeInChunks(const std::vector<Bytes> &chunks, const Upload &upload)
{
    Bytes answer;
    testserver::Delivery delivery;
    for (const Bytes &chunk : chunks) {
        // Records where the chunk starts, before it is appended: chunks of 3 and 2 bytes give the
        // offsets 0 and 3.
        delivery.splitAt.push_back(answer.size());
        answer.insert(answer.end(), chunk.begin(), chunk.end());
    }
    return exchangeOverPair(SOCK_STREAM, answer, delivery, upload);
}

Outcome exchangeInPackets(const Bytes &answer, const Upload &upload)
{
    // Sequenced packets keep their boundaries: one receive never joins two packets, and what does
    // not fit its buffer is dropped.
    return exchangeOverPair(SOCK_SEQPACKET, answer, {}, upload);
}

Outcome exchangeOverTcp(const Bytes &answer, const testserver::Delivery &delivery,
                        const Upload &upload)
{
    testserver::UpdateServer server;
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (client < 0 || !server.listen("127.0.0.1", 0))
        return Outcome{};
    // Port 0 let the system choose a free port, so the number is known only after listen.
    address.sin_port = htons(server.port());
    // The kernel completes the connection from the listen queue, so this succeeds before the
    // server thread exists to accept it.
    if (connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return Outcome{};
    return runExchange(client, upload, [&] { return server.serveOne(answer, delivery); });
}

// Offsets must ascend and lie within the bytes. There is one piece more than offsets: 5 bytes cut
// at 2 and 4 give pieces of 2, 2 and 1. A repeated offset gives an empty piece.
std::vector<Bytes> splitAt(const Bytes &bytes, const std::vector<std::size_t> &offsets)
{
    std::vector<Bytes> pieces;
    std::size_t start = 0;
    for (std::size_t offset : offsets) {
        pieces.emplace_back(bytes.begin() + start, bytes.begin() + offset);
        start = offset;
    }
    pieces.emplace_back(bytes.begin() + start, bytes.end());
    return pieces;
}

void cancelAfter(std::chrono::milliseconds delay)
{
    cancelAt = (std::chrono::steady_clock::now() + delay).time_since_epoch().count();
}

// False until cancelAfter has been called, since cancelAt starts at the clock's maximum; once
// true, it stays so until a new moment is set.
bool cancelDue()
{
    return std::chrono::steady_clock::now().time_since_epoch().count() >= cancelAt;
}

// Negative when the call returned before the cancel moment; meaningful only after cancelAfter.
std::chrono::milliseconds sinceCancel(std::chrono::steady_clock::time_point returned)
{
    const std::chrono::steady_clock::duration at(cancelAt.load());
    return std::chrono::duration_cast<std::chrono::milliseconds>(returned.time_since_epoch() - at);
}

FullListener::FullListener(const char *address, int port)
{
    sockaddr_in socketAddress;
    memset(&socketAddress, 0, sizeof socketAddress);
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(port);
    // Lets the address be bound again while connections of an earlier listener linger in
    // TIME_WAIT.
    const int on = 1;
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (inet_pton(AF_INET, address, &socketAddress.sin_addr) != 1 || listener < 0 ||
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listener, reinterpret_cast<sockaddr *>(&socketAddress), sizeof socketAddress) != 0 ||
        listen(listener, 0) != 0)
        return;
    // A backlog of 0 holds one connection, never accepted.
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The connection has to stay open to keep its place in the queue, so the descriptor is held
    // until destruction.
    if (client >= 0 &&
        connect(client, reinterpret_cast<sockaddr *>(&socketAddress), sizeof socketAddress) == 0)
        queued = client;
    else if (client >= 0)
        close(client);
}

FullListener::~FullListener()
{
    for (int fd : {queued, listener})
        if (fd >= 0)
            close(fd);
}

// Binds the loopback DNS port and never reads from it, so queries sent there get no reply. Binding
// can fail, for instance without the privilege for low ports; sock is then -1.
SilentNameServer::SilentNameServer()
{
    constexpr int DNS_PORT = 53;
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(DNS_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock >= 0 && bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(sock);
        sock = -1;
    }
}

SilentNameServer::~SilentNameServer()
{
    if (sock >= 0)
        close(sock);
}

int openDescriptors()
{
    // The descriptor opened for the listing itself may be counted, so compare two counts rather
    // than rely on one.
    return QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot).size();
}
