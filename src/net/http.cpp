#include "http.h"

#include "littleendian.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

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

// A silent server must not hold the update for ever.
constexpr int CONNECT_TIMEOUT_MS = 10000;
constexpr int TRANSFER_TIMEOUT_S = 30;

constexpr int ASCII_CASE_OFFSET = 'a' - 'A';

bool isUpper(int c)
{
    return c >= 'A' && c <= 'Z';
}
bool isLower(int c)
{
    return c >= 'a' && c <= 'z';
}

const char STATUS_OK[] = "200 OK";
const char CONTENT_TYPE[] = "Content-Type: ";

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

void sendText(int sock, const char *text, int length)
{
    send(sock, text, length, MSG_NOSIGNAL);
}

void sendData(int sock, const unsigned char *data, int length)
{
    for (int offset = 0; offset < length; offset += SEND_CHUNK) {
        const int piece = length - offset < SEND_CHUNK ? length - offset : SEND_CHUNK;
        send(sock, data + offset, piece, MSG_NOSIGNAL);
    }
}

// Receives until a chunk holds "200 OK"; returns the chunk size and sets
// statusEnd, or returns 0 or less when the connection ended first.
int receiveStatusChunk(int sock, char *chunk, int &statusEnd)
{
    for (;;) {
        const int received = recv(sock, chunk, RECEIVE_BUFFER_SIZE, 0);
        if (received <= 0)
            return received;
        statusEnd = findString(STATUS_OK, chunk, received);
        if (statusEnd >= 0)
            return received;
    }
}

// Completes the length bytes that the chunk did not hold.
bool receiveMissing(int sock, unsigned char *bytes, int have, int size)
{
    while (have < size) {
        const int received = recv(sock, bytes + have, size - have, 0);
        if (received <= 0)
            return false;
        have += received;
    }
    return true;
}

// Appends payload bytes until `wanted` are placed or the connection ends.
int receivePayload(int sock, char *chunk, unsigned char *dest, int placed, int wanted)
{
    while (placed < wanted) {
        const int ask = wanted - placed < BODY_RECEIVE ? wanted - placed : BODY_RECEIVE;
        const int received = recv(sock, chunk, ask, 0);
        if (received <= 0)
            break;
        memcpy(dest + placed, chunk, received);
        placed += received;
    }
    return placed;
}

// Reads the framed payload out of the answer.
int receiveAnswer(int sock, unsigned char *dest, int destCapacity)
{
    char chunk[RECEIVE_BUFFER_SIZE];
    int statusEnd = 0;
    const int received = receiveStatusChunk(sock, chunk, statusEnd);
    if (received <= 0)
        return HTTP_ERROR_RECEIVE;

    const int typeFound = findString(CONTENT_TYPE, chunk + statusEnd, received - statusEnd);
    if (typeFound < 0)
        return HTTP_ERROR_ANSWER;
    const int typeEnd = statusEnd + typeFound;
    const int markerFound =
        findData(PAYLOAD_MARKER, chunk + typeEnd, PAYLOAD_MARKER_SIZE, received - typeEnd);
    if (markerFound < 0)
        return HTTP_ERROR_ANSWER;
    const int markerEnd = typeEnd + markerFound;

    unsigned char lengthBytes[PAYLOAD_LENGTH_SIZE];
    const int lengthInChunk =
        received - markerEnd < PAYLOAD_LENGTH_SIZE ? received - markerEnd : PAYLOAD_LENGTH_SIZE;
    memcpy(lengthBytes, chunk + markerEnd, lengthInChunk);
    if (!receiveMissing(sock, lengthBytes, lengthInChunk, PAYLOAD_LENGTH_SIZE))
        return HTTP_ERROR_ANSWER;
    const int32_t announced = static_cast<int32_t>(readLittleEndian32(lengthBytes));
    if (announced < 0 || announced > destCapacity)
        return HTTP_ERROR_ANSWER;

    const int payloadStart = markerEnd + lengthInChunk;
    const int inChunk = received - payloadStart;
    if (announced <= inChunk) {
        memcpy(dest, chunk + payloadStart, announced);
        return announced;
    }
    memcpy(dest, chunk + payloadStart, inChunk);
    return receivePayload(sock, chunk, dest, inChunk, announced);
}

// Connects within CONNECT_TIMEOUT_MS; returns 0 when connected.
int connectWithin(int sock, const sockaddr_in &address)
{
    const int flags = fcntl(sock, F_GETFL);
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0)
        return -1;
    int result = connect(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    if (result < 0 && errno == EINPROGRESS) {
        pollfd writable = {sock, POLLOUT, 0};
        int error = 0;
        socklen_t errorSize = sizeof error;
        result = poll(&writable, 1, CONNECT_TIMEOUT_MS) == 1 &&
                         getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &errorSize) == 0 &&
                         error == 0
                     ? 0
                     : -1;
    }
    if (fcntl(sock, F_SETFL, flags) < 0)
        return -1;
    return result;
}

void limitTransferTime(int sock)
{
    const timeval limit = {TRANSFER_TIMEOUT_S, 0};
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

} // namespace

int httpConnect(const char *host)
{
    const hostent *entry = gethostbyname(host);
    if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list == nullptr ||
        entry->h_addr_list[0] == nullptr)
        return -1;
    int last = 0;
    while (entry->h_addr_list[last + 1] != nullptr)
        ++last;

    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(HTTP_PORT);
    memcpy(&address.sin_addr, entry->h_addr_list[last], sizeof address.sin_addr);

    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0)
        return -1;
    if (connectWithin(sock, address) != 0) {
        close(sock);
        return -1;
    }
    limitTransferTime(sock);
    return sock;
}

int httpUploadRecv(int sock, const char *fileName, const unsigned char *data, int dataLength,
                   const char *fieldName, const char *path, const char *host, unsigned char *dest,
                   int destCapacity)
{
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
    if (requestHeadLength < 0)
        return HTTP_ERROR_TOO_LONG;

    sendText(sock, requestHead, requestHeadLength);
    sendText(sock, partHeader, partHeaderLength);
    sendData(sock, data, dataLength);
    sendText(sock, delimiter, delimiterLength);
    return receiveAnswer(sock, dest, destCapacity);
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
