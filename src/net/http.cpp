// The exchange with the update server: one block posted as a multipart
// form, the framed payload read from the answer within its bounds.
#include "http.h"

#include "httpcommon.h"
#include "httphead.h"
#include "littleendian.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <poll.h>
#include <string>
#include <sys/socket.h>

using namespace httpimpl;

namespace {

const char MULTIPART_BOUNDARY[] = "-------------875101523";
constexpr int SEND_CHUNK = 1460;
constexpr int BODY_RECEIVE = 1024;
constexpr int REQUEST_HEAD_BUFFER_SIZE = 1024;
constexpr int PART_HEADER_BUFFER_SIZE = 1024;
constexpr int DELIMITER_BUFFER_SIZE = 256;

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

// The texts around the posted block, and their lengths.
struct RequestTexts
{
    char head[REQUEST_HEAD_BUFFER_SIZE];
    char partHeader[PART_HEADER_BUFFER_SIZE];
    char delimiter[DELIMITER_BUFFER_SIZE];
    int headLength;
    int partHeaderLength;
    int delimiterLength;
    int contentLength;
};

struct Form
{
    const char *path;
    const char *host;
    const char *fieldName;
    const char *fileName;
    int dataLength;
};

// False when a text does not fit its buffer, dataLength is negative, or the
// whole request would not fit an int.
bool formatRequest(RequestTexts &texts, const Form &form)
{
    texts.delimiterLength =
        formatText(texts.delimiter, sizeof texts.delimiter, DELIMITER_TEMPLATE, MULTIPART_BOUNDARY);
    texts.partHeaderLength =
        formatText(texts.partHeader, sizeof texts.partHeader, PART_HEADER_TEMPLATE,
                   MULTIPART_BOUNDARY, form.fieldName, form.fileName);
    if (texts.delimiterLength < 0 || texts.partHeaderLength < 0 || form.dataLength < 0 ||
        form.dataLength > INT_MAX - texts.delimiterLength - texts.partHeaderLength)
        return false;
    texts.contentLength = texts.partHeaderLength + form.dataLength + texts.delimiterLength;
    texts.headLength = formatText(texts.head, sizeof texts.head, REQUEST_HEAD_TEMPLATE, form.path,
                                  form.host, MULTIPART_BOUNDARY, texts.contentLength);
    return texts.headLength >= 0 && texts.contentLength <= INT_MAX - texts.headLength;
}

} // namespace

int httpUploadRecv(int sock, const char *fileName, const unsigned char *data, int dataLength,
                   const char *fieldName, const char *path, const char *host, unsigned char *dest,
                   int destCapacity, HttpCancelCheck cancelled, const HttpBounds &bounds,
                   HttpReason *reason)
{
    HttpReason unasked;
    HttpReason &why = reason != nullptr ? *reason : unasked;
    const Clock::time_point start = Clock::now();
    Exchange exchange = {sock, cancelled, bounds, start, start, why};
    RequestTexts texts;
    if (!formatRequest(texts, {path, host, fieldName, fileName, dataLength}))
        return HTTP_ERROR_TOO_LONG;
    // A failed connect's -1: poll would ignore it and wait for the bound.
    if (sock < 0)
        return HTTP_ERROR_RECEIVE;
    why = HttpReason{};

    sendAll(exchange, texts.head, texts.headLength);
    sendAll(exchange, texts.partHeader, texts.partHeaderLength);
    sendData(exchange, data, dataLength);
    sendAll(exchange, texts.delimiter, texts.delimiterLength);
    trace("sent POST %s, %d bytes (%lld ms)", path, texts.headLength + texts.contentLength,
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
