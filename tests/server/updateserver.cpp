/*
 * Builds update packages, frames them as an HTTP-style answer and sends that over a TCP socket in
 * pieces whose boundaries and timing the caller chooses. A package goes through frameAnswer into
 * serveConnection, which reads the request, delivers the answer and closes the descriptor. The
 * connection functions keep no state between calls and work on the descriptor they are given.
 * UpdateServer holds the listening socket and its port, and its listen has to succeed before a
 * connection can be accepted.
 */
#include "updateserver.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace testserver {

namespace {

// zlib inverts the seed before use, so this one starts the CRC register at zero; the sums differ
// from those with the usual seed of 0.
constexpr uint32_t PACKAGE_CRC_SEED = 0xFFFFFFFFu;
constexpr int VERSION_PARTS = 3;
constexpr int VERSION_PART_MAX = 255;
constexpr int BITS_PER_BYTE = 8;
constexpr int WORD_SIZE = 4;
const unsigned char PAYLOAD_MARKER[] = {0xB0, 0x0B, 0xB0, 0x0B};

constexpr std::size_t RECEIVE_SIZE = 65536;
constexpr std::size_t REQUEST_LIMIT = 1 << 20;
constexpr int FINISH_WAIT_MS = 2000;
const char HEAD_END[] = "\r\n\r\n";
// The leading line break ties a match to the start of a header line, so "X-Content-Length:" does
// not count.
const char CONTENT_LENGTH[] = "\r\ncontent-length:";

// Shifting makes the order independent of the host's: 0x00010203 is appended as 03 02 01 00.
void appendWord(Bytes &bytes, uint32_t word)
{
    for (int i = 0; i < WORD_SIZE; ++i)
        bytes.push_back(static_cast<unsigned char>(word >> (BITS_PER_BYTE * i)));
}

void appendText(Bytes &bytes, const std::string &text)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
}

Bytes packageHeader(uint32_t imageLength, uint32_t version, uint32_t checksum)
{
    Bytes header;
    appendWord(header, imageLength);
    appendWord(header, version);
    appendWord(header, checksum);
    return header;
}

// Index just past the head's blank line, or 0 while it has not arrived.
std::size_t headEnd(const Bytes &bytes)
{
    const auto end = std::search(bytes.begin(), bytes.end(), HEAD_END, HEAD_END + strlen(HEAD_END));
    return end == bytes.end() ? 0 : end - bytes.begin() + strlen(HEAD_END);
}

// The first matching header counts, in upper or lower case; without one the body is taken as
// empty. strtoul skips the blanks after the colon and stops at the line's end.
std::size_t announcedBody(const Bytes &bytes, std::size_t headSize)
{
    const std::string head(bytes.begin(), bytes.begin() + headSize);
    for (std::size_t at = 0; at + strlen(CONTENT_LENGTH) <= head.size(); ++at)
        if (strncasecmp(head.c_str() + at, CONTENT_LENGTH, strlen(CONTENT_LENGTH)) == 0)
            return strtoul(head.c_str() + at + strlen(CONTENT_LENGTH), nullptr, 10);
    return 0;
}

// Looks at all bytes so far, so a head or blank line split between receives is still found.
bool requestComplete(const Bytes &bytes)
{
    const std::size_t headSize = headEnd(bytes);
    return headSize > 0 && bytes.size() >= headSize + announcedBody(bytes, headSize);
}

// Where each send of the answer's first `end` bytes starts, and `end`.
std::vector<std::size_t> sendStarts(const Delivery &delivery, std::size_t end)
{
    // With splitAt {10}, pieceSize 4 and end 12 the offsets sort to 4, 8, 10 and the result is 0,
    // 4, 8, 10, 12.
    std::vector<std::size_t> offsets = delivery.splitAt;
    for (std::size_t at = delivery.pieceSize; delivery.pieceSize > 0 && at < end;
         at += delivery.pieceSize)
        offsets.push_back(at);
    std::sort(offsets.begin(), offsets.end());
    std::vector<std::size_t> starts = {0};
    // The strict comparisons drop duplicates, 0 and offsets at or past the end, which would make
    // empty pieces.
    for (std::size_t at : offsets)
        if (at > starts.back() && at < end)
            starts.push_back(at);
    starts.push_back(end);
    return starts;
}

// The request was read whole, so anything readable now is the client's end.
bool clientDone(int fd)
{
    unsigned char byte;
    // Peeking leaves any data queued, and without waiting a client that is merely quiet gives -1,
    // not 0.
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void pause(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace

Bytes imagePackage(const Bytes &image, uint32_t version)
{
    // zlib gives 0 for a null pointer; an empty image keeps the seed.
    const unsigned char none = 0;
    const uint32_t checksum =
        ::crc32(PACKAGE_CRC_SEED, image.empty() ? &none : image.data(), image.size());
    Bytes package = packageHeader(image.size(), version, checksum);
    package.insert(package.end(), image.begin(), image.end());
    return package;
}

// Differs from imagePackage with an empty image, whose checksum field holds the seed instead of 0.
Bytes upToDatePackage(uint32_t version)
{
    return packageHeader(0, version, 0);
}

// The error number travels in the version field; -1 goes out as FF FF FF FF.
Bytes errorPackage(int32_t errorNumber)
{
    // A nonzero image length that no 12-byte package can satisfy.
    return packageHeader(1, static_cast<uint32_t>(errorNumber), 0);
}

std::optional<uint32_t> parseVersion(const std::string &text)
{
    int parts[VERSION_PARTS];
    char rest = 0;
    // The extra %c catches trailing text: "1.2.3x" converts four items and "1.2" two, and both are
    // refused.
    if (sscanf(text.c_str(), "%d.%d.%d%c", &parts[0], &parts[1], &parts[2], &rest) != VERSION_PARTS)
        return std::nullopt;
    uint32_t version = 0;
    for (int part : parts) {
        if (part < 0 || part > VERSION_PART_MAX)
            return std::nullopt;
        // For 1.2.3 the value grows from 0x1 over 0x102 to 0x10203.
        version = (version << BITS_PER_BYTE) | part;
    }
    return version;
}

Bytes frameAnswer(const Bytes &payload, const Framing &framing)
{
    Bytes answer;
    appendText(answer,
               framing.protocol + " " + framing.status + "\r\nServer: quorvex-update-server\r\n");
    if (!framing.contentTypeLine.empty())
        appendText(answer, framing.contentTypeLine + "\r\n");
    appendText(answer, "\r\n");
    if (framing.marker)
        answer.insert(answer.end(), std::begin(PAYLOAD_MARKER), std::end(PAYLOAD_MARKER));
    // The length leaves out the marker. An announced length replaces the real one without changing
    // the payload, so the two can disagree.
    appendWord(answer, framing.announcedLength ? static_cast<uint32_t>(*framing.announcedLength)
                                               : payload.size());
    answer.insert(answer.end(), payload.begin(), payload.end());
    return answer;
}

Request readRequest(int fd)
{
    Request request;
    unsigned char buffer[RECEIVE_SIZE];
    while (!requestComplete(request.bytes) && request.bytes.size() < REQUEST_LIMIT) {
        const ssize_t received = recv(fd, buffer, sizeof buffer, 0);
        // On the client's end or an error the caller gets what arrived so far, with complete still
        // false.
        if (received <= 0)
            return request;
        request.receiveSizes.push_back(received);
        request.bytes.insert(request.bytes.end(), buffer, buffer + received);
    }
    // Asked again because the loop also ends when the size limit is reached.
    request.complete = requestComplete(request.bytes);
    return request;
}

void deliverAnswer(int fd, const Bytes &answer, const Delivery &delivery)
{
    if (delivery.silent)
        return;
    // A closeAfter of 0 gives end 0 and the single empty piece {0, 0}, so nothing is sent.
    const std::size_t end = delivery.closeAfter >= 0
                                ? std::min<std::size_t>(delivery.closeAfter, answer.size())
                                : answer.size();
    const std::vector<std::size_t> starts = sendStarts(delivery, end);
    for (std::size_t piece = 0; piece + 1 < starts.size(); ++piece) {
        if (piece > 0) {
            // The client is checked after the pause and the callback, so that an end during either
            // prevents the next send.
            pause(delivery.pauseMs);
            if (delivery.beforeEachFurtherSend)
                delivery.beforeEachFurtherSend();
            if (delivery.stopWhenClientDone && clientDone(fd))
                return;
        }
        for (std::size_t at = starts[piece]; at < starts[piece + 1];) {
            // send may take only part of a piece, hence the loop. MSG_NOSIGNAL turns a closed
            // connection into an error return instead of a SIGPIPE that could end the test
            // process.
            const ssize_t sent = send(fd, answer.data() + at, starts[piece + 1] - at, MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            at += sent;
        }
    }
}

void finishConnection(int fd, bool silent)
{
    if (!silent)
        shutdown(fd, SHUT_WR);
    unsigned char buffer[RECEIVE_SIZE];
    pollfd readable = {fd, POLLIN, 0};
    // Draining matters: closing with unread data can reset the connection and cost the client the
    // end of the answer. The time limit starts anew with each receive.
    while (poll(&readable, 1, silent ? -1 : FINISH_WAIT_MS) == 1 &&
           recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    close(fd);
}

Request serveConnection(int fd, const Bytes &answer, const Delivery &delivery)
{
    Request request = readRequest(fd);
    // The answer goes out even when the request is incomplete, so callers look at complete
    // themselves.
    deliverAnswer(fd, answer, delivery);
    finishConnection(fd, delivery.silent);
    return request;
}

UpdateServer::~UpdateServer()
{
    if (listener >= 0)
        close(listener);
}

bool UpdateServer::listen(const std::string &address, int port)
{
    sockaddr_in socketAddress;
    memset(&socketAddress, 0, sizeof socketAddress);
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr) != 1)
        return false;
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    socklen_t size = sizeof socketAddress;
    // The address option has to be set before bind to have an effect on it.
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listener, reinterpret_cast<sockaddr *>(&socketAddress), sizeof socketAddress) != 0 ||
        ::listen(listener, SOMAXCONN) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&socketAddress), &size) != 0)
        return false;
    // getsockname has overwritten the address, so this is the real port even when 0 was asked for.
    boundPort = ntohs(socketAddress.sin_port);
    return true;
}

int UpdateServer::acceptConnection(int timeoutMs) const
{
    pollfd incoming = {listener, POLLIN, 0};
    // poll ignores a negative descriptor and would just wait, so a missing listener is turned away
    // first.
    if (listener < 0 || poll(&incoming, 1, timeoutMs) != 1)
        return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

Request UpdateServer::serveOne(const Bytes &answer, const Delivery &delivery, int timeoutMs) const
{
    const int fd = acceptConnection(timeoutMs);
    if (fd < 0)
        return Request();
    return serveConnection(fd, answer, delivery);
}

} // namespace testserver
