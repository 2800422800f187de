#include "http.h"

#include "littleendian.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <iterator>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <new>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char MULTIPART_BOUNDARY[] = "-------------875101523";
const unsigned char PAYLOAD_MARKER[] = {0xB0, 0x0B, 0xB0, 0x0B};
constexpr int PAYLOAD_MARKER_SIZE = sizeof PAYLOAD_MARKER;
constexpr int PAYLOAD_LENGTH_SIZE = 4;

constexpr int SEND_CHUNK = 1460;
constexpr int RECEIVE_BUFFER_SIZE = 1025;
constexpr int BODY_RECEIVE = 1024;
constexpr int REQUEST_HEAD_BUFFER_SIZE = 1024;
constexpr int PART_HEADER_BUFFER_SIZE = 1024;
constexpr int DELIMITER_BUFFER_SIZE = 256;
constexpr int LOOKUP_BUFFER_SIZE = 1024; // gethostbyname_r's start; doubled while short

constexpr long long MS_PER_S = 1000;

using Clock = std::chrono::steady_clock;

constexpr int TRACE_LINE_SIZE = 256;
thread_local HttpTraceHook traceHook;

__attribute__((format(printf, 1, 2))) void trace(const char *format, ...)
{
    if (traceHook.trace == nullptr)
        return;
    char line[TRACE_LINE_SIZE];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    traceHook.trace(traceHook.context, line);
}

__attribute__((format(printf, 2, 3))) void setReason(HttpReason &reason, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(reason.text, sizeof reason.text, format, arguments);
    va_end(arguments);
}

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

constexpr int ASCII_CASE_OFFSET = 'a' - 'A';

bool isUpper(int c)
{
    return c >= 'A' && c <= 'Z';
}
bool isLower(int c)
{
    return c >= 'a' && c <= 'z';
}

// The first line must begin with one of these (any letter case).
const char STATUS_LINES[][sizeof "HTTP/1.0 200 OK"] = {"HTTP/1.0 200 OK", "HTTP/1.1 200 OK"};
constexpr int STATUS_LINE_SIZE = sizeof STATUS_LINES[0] - 1;
const char CONTENT_TYPE[] = "Content-Type: ";
constexpr int CONTENT_TYPE_SIZE = sizeof CONTENT_TYPE - 1;

const char DELIMITER_TEMPLATE[] = "\r\n--%s--";
const char PART_HEADER_TEMPLATE[] =
    "--%s\r\n"
    "Content-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\n"
    "Content-Type: application/octet-stream\r\n\r\n";
const char REQUEST_HEAD_TEMPLATE[] = "POST %s HTTP/1.0\r\n"
                                     "Host: %s\r\n"
                                     "Connection: keep-alive\r\n"
                                     "Content-Type: multipart/form-data; boundary=%s\r\n"
                                     "Content-Length: %d\r\n\r\n";

// Length of the formatted text, or -1 when it does not fit with its NUL.
__attribute__((format(printf, 3, 4))) int formatText(char *buffer, int size, const char *format,
                                                     ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    return length >= 0 && length < size ? length : -1;
}

enum WaitResult
{
    WAIT_READY, // ready, or poll failed: the call that follows reports it
    WAIT_EXPIRED,
    WAIT_CANCELLED,
};

// Waits for events on sock until `until`, asking cancelled between waits.
WaitResult waitFor(int sock, short events, Clock::time_point until, HttpCancelCheck cancelled)
{
    for (;;) {
        if (cancelled != nullptr && cancelled())
            return WAIT_CANCELLED;
        const Clock::duration left = until - Clock::now();
        if (left <= Clock::duration::zero())
            return WAIT_EXPIRED;
        int waitMs = int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        if (cancelled != nullptr)
            waitMs = std::min(waitMs, HTTP_CANCEL_POLL_MS);
        pollfd ready = {sock, events, 0};
        const int result = poll(&ready, 1, waitMs);
        if (result > 0 || (result < 0 && errno != EINTR))
            return WAIT_READY;
    }
}

// One call of httpUploadRecv: its socket, its bounds, its progress and what
// stopped it.
struct Exchange
{
    int sock;
    HttpCancelCheck cancelled;
    const HttpBounds &bounds;
    Clock::time_point start;
    Clock::time_point lastProgress;
    HttpReason &reason;
    long long received = 0;
    int stop = 0; // HTTP_ERROR_CANCELLED or HTTP_ERROR_TIMEOUT once either came
};

// When the exchange ends unless more bytes move: after the silence, or when
// the bytes received so far fall below the average rate.
Clock::time_point endWithoutProgress(const Exchange &exchange)
{
    const HttpBounds &bounds = exchange.bounds;
    const std::chrono::milliseconds rateEnd(std::max<long long>(
        bounds.graceMs, exchange.received * MS_PER_S / bounds.minBytesPerSecond));
    return std::min(exchange.lastProgress + std::chrono::milliseconds(bounds.silenceMs),
                    exchange.start + rateEnd);
}

void progressed(Exchange &exchange, long long receivedBytes)
{
    exchange.lastProgress = Clock::now();
    exchange.received += receivedBytes;
}

// Waits until the socket is ready for events. False when the exchange stopped
// (stop is set).
bool ready(Exchange &exchange, short events)
{
    if (exchange.stop != 0)
        return false;
    switch (waitFor(exchange.sock, events, endWithoutProgress(exchange), exchange.cancelled)) {
    case WAIT_READY:
        return true;
    case WAIT_CANCELLED:
        exchange.stop = HTTP_ERROR_CANCELLED;
        return false;
    case WAIT_EXPIRED:
        exchange.stop = HTTP_ERROR_TIMEOUT;
        if (Clock::now() - exchange.lastProgress >=
            std::chrono::milliseconds(exchange.bounds.silenceMs))
            setReason(exchange.reason, "nothing came for %lld s",
                      exchange.bounds.silenceMs / MS_PER_S);
        else
            setReason(exchange.reason, "less than %d bytes per second came after %lld s",
                      exchange.bounds.minBytesPerSecond, exchange.bounds.graceMs / MS_PER_S);
        return false;
    }
    return false;
}

bool wouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// recv's result, or -1 when the exchange stopped first.
int receiveSome(Exchange &exchange, char *buffer, int size)
{
    while (ready(exchange, POLLIN)) {
        const ssize_t received = recv(exchange.sock, buffer, size, MSG_DONTWAIT);
        if (received < 0 && wouldBlock())
            continue;
        if (received > 0)
            progressed(exchange, received);
        else if (received == 0)
            setReason(exchange.reason, "the server closed the connection");
        else
            setReason(exchange.reason, "%s", strerror(errno));
        return int(received);
    }
    return -1;
}

// Sends the bytes in as few pieces as the socket takes. A failure is not
// reported: it shows at the first receive.
void sendAll(Exchange &exchange, const void *bytes, int length)
{
    const char *next = static_cast<const char *>(bytes);
    for (int left = length; left > 0 && ready(exchange, POLLOUT);) {
        const ssize_t sent = send(exchange.sock, next, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && wouldBlock())
            continue;
        if (sent <= 0)
            return;
        progressed(exchange, 0);
        next += sent;
        left -= int(sent);
    }
}

void sendData(Exchange &exchange, const unsigned char *data, int length)
{
    for (int sent = 0; sent < length;) {
        const int piece = std::min(length - sent, SEND_CHUNK);
        sendAll(exchange, data + sent, piece);
        sent += piece;
    }
}

// The answer's head, gathered across receives: the status line, then
// "Content-Type: ", the marker and the length, and any payload bytes that
// came with them.
struct Head
{
    char bytes[HTTP_HEAD_LIMIT + RECEIVE_BUFFER_SIZE];
    int length = 0;
    int typeEnd = -1;                  // just past "Content-Type: ", once found
    int markerEnd = -1;                // just past the marker, once found
    int searchFrom = STATUS_LINE_SIZE; // where the pending search resumes
};

enum HeadState
{
    HEAD_PENDING,
    HEAD_COMPLETE,
    HEAD_REFUSED, // the first line is not a "200 OK" status line
};

// Whether the bytes so far can still be, or begin, one of STATUS_LINES.
bool statusPossible(const Head &head)
{
    const int count = std::min(head.length, STATUS_LINE_SIZE);
    return std::any_of(std::begin(STATUS_LINES), std::end(STATUS_LINES),
                       [&](const char *line) { return strnicmp(head.bytes, line, count) == 0; });
}

// Searches on from head.searchFrom with find, which gives the index past a
// match in the bytes it is given or -1. Without a match, searchFrom moves to
// the first position where later bytes could still complete one.
template <typename Find> int searchOn(Head &head, int patternLength, Find find)
{
    const int found = find(head.bytes + head.searchFrom, head.length - head.searchFrom);
    if (found >= 0)
        return head.searchFrom + found;
    head.searchFrom = std::max(head.searchFrom, head.length - patternLength + 1);
    return -1;
}

// Looks at what the last receive added to the head.
HeadState advance(Head &head)
{
    if (!statusPossible(head))
        return HEAD_REFUSED;
    if (head.length < STATUS_LINE_SIZE)
        return HEAD_PENDING;
    if (head.typeEnd < 0) {
        head.typeEnd = searchOn(head, CONTENT_TYPE_SIZE, [](const char *bytes, int length) {
            return findString(CONTENT_TYPE, bytes, length);
        });
        if (head.typeEnd < 0)
            return HEAD_PENDING;
        head.searchFrom = head.typeEnd;
    }
    if (head.markerEnd < 0) {
        head.markerEnd = searchOn(head, PAYLOAD_MARKER_SIZE, [](const char *bytes, int length) {
            return findData(PAYLOAD_MARKER, bytes, PAYLOAD_MARKER_SIZE, length);
        });
        if (head.markerEnd < 0)
            return HEAD_PENDING;
    }
    return head.length - head.markerEnd >= PAYLOAD_LENGTH_SIZE ? HEAD_COMPLETE : HEAD_PENDING;
}

constexpr int STATUS_TEXT_LIMIT = 64; // bytes of the status line that a line tells

// The first line as far as it came, for a log line: other bytes than
// printable ASCII as \xNN, at most STATUS_TEXT_LIMIT of them.
std::string firstLine(const Head &head)
{
    std::string text;
    for (int i = 0; i < std::min(head.length, STATUS_TEXT_LIMIT); ++i) {
        const unsigned char byte = static_cast<unsigned char>(head.bytes[i]);
        if (byte == '\r' || byte == '\n')
            break;
        if (byte >= ' ' && byte <= '~') {
            text += char(byte);
            continue;
        }
        char escaped[sizeof "\\xFF"];
        snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        text += escaped;
    }
    return text;
}

// What the head still lacked when the answer ended.
const char *missingPart(const Head &head)
{
    if (head.typeEnd < 0)
        return "\"Content-Type: \"";
    if (head.markerEnd < 0)
        return "the payload marker";
    return "the payload length";
}

// The reason the last receive gave, with the part of the answer it ended before.
void endedBefore(HttpReason &reason, const char *part)
{
    const std::string cause = reason.text;
    setReason(reason, "%s before %s", cause.c_str(), part);
}

// Receives until the head holds the length after the marker. Returns 0, or
// the result that ends the call.
int receiveHead(Exchange &exchange, Head &head)
{
    for (;;) {
        const bool markerPending = head.markerEnd < 0;
        if (markerPending && head.length >= HTTP_HEAD_LIMIT) {
            setReason(exchange.reason, "%d bytes came without %s", HTTP_HEAD_LIMIT,
                      missingPart(head));
            return HTTP_ERROR_HEAD_TOO_LONG;
        }
        const int room = (markerPending ? HTTP_HEAD_LIMIT : int(sizeof head.bytes)) - head.length;
        const int received =
            receiveSome(exchange, head.bytes + head.length, std::min(RECEIVE_BUFFER_SIZE, room));
        if (received <= 0 && head.length < STATUS_LINE_SIZE)
            return HTTP_ERROR_RECEIVE;
        if (received <= 0) {
            if (exchange.stop == 0)
                endedBefore(exchange.reason, missingPart(head));
            return HTTP_ERROR_ANSWER;
        }
        head.length += received;
        switch (advance(head)) {
        case HEAD_PENDING:
            break;
        case HEAD_COMPLETE:
            return 0;
        case HEAD_REFUSED:
            setReason(exchange.reason, "the server answered \"%s\", not \"HTTP/1.x 200 OK\"",
                      firstLine(head).c_str());
            return HTTP_ERROR_RECEIVE;
        }
    }
}

// Appends payload bytes until `wanted` are placed or the connection ends.
int receivePayload(Exchange &exchange, char *chunk, unsigned char *dest, int placed, int wanted)
{
    while (placed < wanted) {
        const int received = receiveSome(exchange, chunk, std::min(wanted - placed, BODY_RECEIVE));
        if (received <= 0)
            break;
        memcpy(dest + placed, chunk, received);
        placed += received;
    }
    return placed;
}

// Reads the framed payload out of the answer.
int receiveAnswer(Exchange &exchange, unsigned char *dest, int destCapacity)
{
    // On the heap: its 65 KB would crowd a small stack.
    const std::unique_ptr<Head> allocated(new (std::nothrow) Head);
    if (!allocated) {
        setReason(exchange.reason, "%s", strerror(ENOMEM));
        return HTTP_ERROR_RECEIVE;
    }
    Head &head = *allocated;
    const int ended = receiveHead(exchange, head);
    if (ended != 0)
        return ended;
    const int32_t announced = static_cast<int32_t>(
        readLittleEndian32(reinterpret_cast<const unsigned char *>(head.bytes + head.markerEnd)));
    trace("answer: %s, marker at byte %d, payload of %d bytes announced", firstLine(head).c_str(),
          head.markerEnd - PAYLOAD_MARKER_SIZE, int(announced));
    if (announced < 0 || announced > destCapacity) {
        setReason(exchange.reason, "the answer announces a payload of %d bytes, not 0 to %d",
                  int(announced), destCapacity);
        return HTTP_ERROR_ANSWER;
    }

    const int payloadStart = head.markerEnd + PAYLOAD_LENGTH_SIZE;
    const int inHead = head.length - payloadStart;
    if (announced <= inHead) {
        memcpy(dest, head.bytes + payloadStart, announced);
        return announced;
    }
    memcpy(dest, head.bytes + payloadStart, inHead);
    // The head's first bytes serve as the receive buffer from here on.
    return receivePayload(exchange, head.bytes, dest, inHead, announced);
}

// Waits for a connection under way; returns the HTTP_CONNECT_ kind.
int awaitConnection(int sock, HttpCancelCheck cancelled, HttpReason &reason)
{
    const Clock::time_point until =
        Clock::now() + std::chrono::milliseconds(HTTP_CONNECT_TIMEOUT_MS);
    switch (waitFor(sock, POLLOUT, until, cancelled)) {
    case WAIT_READY:
        break;
    case WAIT_EXPIRED:
        setReason(reason, "no connection within %lld s", HTTP_CONNECT_TIMEOUT_MS / MS_PER_S);
        return HTTP_CONNECT_TIMEOUT;
    case WAIT_CANCELLED:
        return HTTP_CONNECT_CANCELLED;
    }
    int error = 0;
    socklen_t errorSize = sizeof error;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &errorSize) == 0 && error == 0)
        return HTTP_CONNECT_OK;
    setReason(reason, "%s", strerror(error != 0 ? error : errno));
    return HTTP_CONNECT_REFUSED;
}

// Connects within HTTP_CONNECT_TIMEOUT_MS; returns the HTTP_CONNECT_ kind.
int connectWithin(int sock, const sockaddr_in &address, HttpCancelCheck cancelled,
                  HttpReason &reason)
{
    const int flags = fcntl(sock, F_GETFL);
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0)
        return HTTP_CONNECT_REFUSED;
    int kind = HTTP_CONNECT_OK;
    if (connect(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0) {
        if (errno != EINPROGRESS)
            setReason(reason, "%s", strerror(errno));
        kind =
            errno == EINPROGRESS ? awaitConnection(sock, cancelled, reason) : HTTP_CONNECT_REFUSED;
    }
    if (fcntl(sock, F_SETFL, flags) < 0 && kind == HTTP_CONNECT_OK)
        kind = HTTP_CONNECT_REFUSED;
    return kind;
}

// The last IPv4 address of host, as gethostbyname gives them.
std::optional<in_addr> lookUp(const std::string &host)
{
    std::vector<char> buffer(LOOKUP_BUFFER_SIZE);
    hostent entry;
    hostent *result = nullptr;
    int error = 0;
    while (gethostbyname_r(host.c_str(), &entry, buffer.data(), buffer.size(), &result, &error) ==
           ERANGE)
        buffer.resize(buffer.size() * 2);
    if (result == nullptr || result->h_addrtype != AF_INET || result->h_addr_list == nullptr ||
        result->h_addr_list[0] == nullptr)
        return std::nullopt;
    int last = 0;
    while (result->h_addr_list[last + 1] != nullptr)
        ++last;
    in_addr address;
    memcpy(&address, result->h_addr_list[last], sizeof address);
    return address;
}

// A silent name server holds the lookup for the resolver's whole timeout (10 s
// with one, by default): it runs on a thread of its own, so that the cancel
// check can end the wait for it; a cancelled lookup finishes there unheard.
int resolve(const char *host, sockaddr_in &address, HttpCancelCheck cancelled)
{
    std::promise<std::optional<in_addr>> promise;
    std::future<std::optional<in_addr>> found = promise.get_future();
    try {
        std::thread([name = std::string(host), promise = std::move(promise)]() mutable {
            promise.set_value(lookUp(name));
        }).detach();
    } catch (const std::system_error &) {
        found = std::async(std::launch::deferred, lookUp, std::string(host));
    }
    while (found.wait_for(std::chrono::milliseconds(HTTP_CANCEL_POLL_MS)) ==
           std::future_status::timeout)
        if (cancelled != nullptr && cancelled())
            return HTTP_CONNECT_CANCELLED;
    const std::optional<in_addr> ip = found.get();
    if (!ip)
        return HTTP_CONNECT_NO_NAME;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(HTTP_PORT);
    address.sin_addr = *ip;
    return HTTP_CONNECT_OK;
}

// The connected descriptor, or -1 with kind telling why.
int connectToHost(const char *host, HttpCancelCheck cancelled, int &kind, HttpReason &reason)
{
    sockaddr_in address;
    Clock::time_point start = Clock::now();
    trace("looking up %s", host);
    kind = resolve(host, address, cancelled);
    if (kind == HTTP_CONNECT_NO_NAME)
        setReason(reason, "the name has no IPv4 address here");
    if (kind != HTTP_CONNECT_OK)
        return -1;
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address.sin_addr, ip, sizeof ip);
    trace("%s is %s (%lld ms); connecting to port %d", host, ip, msSince(start), HTTP_PORT);
    start = Clock::now();
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0)
        setReason(reason, "%s", strerror(errno));
    kind = sock < 0 ? HTTP_CONNECT_REFUSED : connectWithin(sock, address, cancelled, reason);
    trace(kind == HTTP_CONNECT_OK ? "connected to %s port %d (%lld ms)"
                                  : "connecting to %s port %d failed (%lld ms)",
          ip, HTTP_PORT, msSince(start));
    if (kind != HTTP_CONNECT_OK) {
        if (sock >= 0)
            close(sock);
        return -1;
    }
    return sock;
}

} // namespace

HttpTraceHook httpSetTrace(HttpTraceHook hook)
{
    const HttpTraceHook previous = traceHook;
    traceHook = hook;
    return previous;
}

int httpConnect(const char *host, HttpCancelCheck cancelled, int *failure, HttpReason *reason)
{
    HttpReason unasked;
    HttpReason &why = reason != nullptr ? *reason : unasked;
    why = HttpReason{};
    int kind = HTTP_CONNECT_OK;
    const int sock = connectToHost(host, cancelled, kind, why);
    if (failure != nullptr)
        *failure = kind;
    return sock;
}

int httpUploadRecv(int sock, const char *fileName, const unsigned char *data, int dataLength,
                   const char *fieldName, const char *path, const char *host, unsigned char *dest,
                   int destCapacity, HttpCancelCheck cancelled, const HttpBounds &bounds,
                   HttpReason *reason)
{
    HttpReason unasked;
    HttpReason &why = reason != nullptr ? *reason : unasked;
    const Clock::time_point start = Clock::now();
    Exchange exchange = {sock, cancelled, bounds, start, start, why};
    char delimiter[DELIMITER_BUFFER_SIZE];
    char partHeader[PART_HEADER_BUFFER_SIZE];
    char requestHead[REQUEST_HEAD_BUFFER_SIZE];
    const int delimiterLength =
        formatText(delimiter, sizeof delimiter, DELIMITER_TEMPLATE, MULTIPART_BOUNDARY);
    const int partHeaderLength = formatText(partHeader, sizeof partHeader, PART_HEADER_TEMPLATE,
                                            MULTIPART_BOUNDARY, fieldName, fileName);
    if (delimiterLength < 0 || partHeaderLength < 0 || dataLength < 0 ||
        dataLength > INT_MAX - delimiterLength - partHeaderLength)
        return HTTP_ERROR_TOO_LONG;
    const int contentLength = partHeaderLength + dataLength + delimiterLength;
    const int requestHeadLength = formatText(requestHead, sizeof requestHead, REQUEST_HEAD_TEMPLATE,
                                             path, host, MULTIPART_BOUNDARY, contentLength);
    if (requestHeadLength < 0 || contentLength > INT_MAX - requestHeadLength)
        return HTTP_ERROR_TOO_LONG;
    // A failed connect's -1: poll would ignore it and wait for the bound.
    if (sock < 0)
        return HTTP_ERROR_RECEIVE;
    why = HttpReason{};

    sendAll(exchange, requestHead, requestHeadLength);
    sendAll(exchange, partHeader, partHeaderLength);
    sendData(exchange, data, dataLength);
    sendAll(exchange, delimiter, delimiterLength);
    trace("sent POST %s, %d bytes (%lld ms)", path, requestHeadLength + contentLength,
          msSince(start));
    // A bound or a cancel decides the result, whatever the receive gave.
    const int received = receiveAnswer(exchange, dest, destCapacity);
    const int result = exchange.stop != 0 ? exchange.stop : received;
    if (result >= 0)
        trace("received %d payload bytes (%lld ms)", result, msSince(start));
    else
        trace("no package (%d, %lld ms): %s", result, msSince(start), why.text);
    return result;
}

int httpClose(int sock)
{
    if (sock <= 0)
        return -1;
    close(sock);
    return 0;
}

int findString(const char *needle, const char *buffer, int bufferLength)
{
    const int length = static_cast<int>(strlen(needle));
    for (int position = 0; position <= bufferLength - length; ++position)
        if (strnicmp(buffer + position, needle, length) == 0)
            return position + length;
    return -1;
}

int findData(const unsigned char *pattern, const char *buffer, int patternLength, int bufferLength)
{
    for (int position = 0; position <= bufferLength - patternLength; ++position)
        if (memcmp(buffer + position, pattern, patternLength) == 0)
            return position + patternLength;
    return -1;
}

int strnicmp(const char *left, const char *right, int count)
{
    for (int i = 0; i < count; ++i) {
        int a = static_cast<unsigned char>(left[i]);
        int b = static_cast<unsigned char>(right[i]);
        if (a == b) {
            if (a == 0)
                return 0;
            continue;
        }
        if (isUpper(a) && isLower(b))
            a += ASCII_CASE_OFFSET;
        else if (isLower(a) && isUpper(b))
            b += ASCII_CASE_OFFSET;
        if (a != b)
            return a - b;
    }
    return 0;
}
