// libFuzzer target: arbitrary answers, in arbitrary chunkings, to
// httpUploadRecv over a socket pair, with the tool's capacity. Its result and
// the bytes it stored must be what the answer, read whole by the rules of the
// client, gives: the announced length and the payload (fewer bytes when the
// answer ends within the payload), or the error. A payload it accepts is then
// judged.
//
// Input: chunks, each a 2-byte little-endian length (low 10 bits) and that
// many bytes, at most HEAD_LIMIT bytes in all (the rest is dropped);
// empty chunks are skipped. Each chunk is one packet. A receive of the head
// asks for more than any chunk holds, and one of the payload drops only bytes
// past the payload, so the client reads the chunks as one stream.
#include "http.h"
#include "package.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t FIELD_SIZE = 2;
constexpr std::size_t CHUNK_LENGTH_MASK = 0x3FF;
constexpr int BLOCK_SIZE = 512;
constexpr int CAPACITY = 0x60000;         // the tool's package buffer
constexpr std::size_t HEAD_LIMIT = 65536; // bytes read before the marker has ended
const char *const STATUS_LINES[] = {"http/1.0 200 ok", "http/1.1 200 ok"};
constexpr std::size_t STATUS_LINE_SIZE = 15;
const std::string CONTENT_TYPE = "content-type: ";
const Bytes MARKER = {0xB0, 0x0B, 0xB0, 0x0B};
constexpr std::size_t LENGTH_SIZE = 4;

std::size_t field(const uint8_t *data)
{
    return data[0] | std::size_t(data[1]) << 8;
}

// Queues the chunks as packets; returns the bytes queued.
Bytes queueChunks(int fd, const uint8_t *data, std::size_t size)
{
    Bytes stream;
    while (size >= FIELD_SIZE) {
        std::size_t length = field(data) & CHUNK_LENGTH_MASK;
        data += FIELD_SIZE;
        size -= FIELD_SIZE;
        length = std::min({length, size, HEAD_LIMIT - stream.size()});
        if (length > 0 && send(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL) < 0)
            break;
        stream.insert(stream.end(), data, data + length);
        data += length;
        size -= length;
    }
    return stream;
}

unsigned char folded(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

bool startsWithStatus(const Bytes &stream)
{
    const std::size_t count = std::min(stream.size(), STATUS_LINE_SIZE);
    return std::any_of(std::begin(STATUS_LINES), std::end(STATUS_LINES), [&](const char *line) {
        return std::equal(stream.begin(), stream.begin() + count, line,
                          [](unsigned char c, char l) { return folded(c) == l; });
    });
}

// Index past the first match at or after `from`, or 0.
template <typename Pattern, typename Equal>
std::size_t after(const Bytes &stream, std::size_t from, const Pattern &pattern, Equal equal)
{
    const auto found =
        std::search(stream.begin() + from, stream.end(), pattern.begin(), pattern.end(), equal);
    return found == stream.end() ? 0 : found - stream.begin() + pattern.size();
}

// The result for the whole stream; payloadStart where the payload begins.
int expectedResult(const Bytes &stream, std::size_t &payloadStart)
{
    if (!startsWithStatus(stream) || stream.size() < STATUS_LINE_SIZE)
        return HTTP_ERROR_RECEIVE;
    const std::size_t typeEnd = after(stream, STATUS_LINE_SIZE, CONTENT_TYPE,
                                      [](unsigned char c, char t) { return folded(c) == t; });
    const std::size_t markerEnd =
        typeEnd == 0 ? 0 : after(stream, typeEnd, MARKER, std::equal_to<unsigned char>());
    if (markerEnd == 0)
        return stream.size() >= HEAD_LIMIT ? HTTP_ERROR_HEAD_TOO_LONG : HTTP_ERROR_ANSWER;
    if (stream.size() < markerEnd + LENGTH_SIZE)
        return HTTP_ERROR_ANSWER;
    int32_t announced = 0;
    for (std::size_t i = 0; i < LENGTH_SIZE; ++i)
        announced |= int32_t(uint32_t(stream[markerEnd + i]) << (8 * i));
    if (announced < 0 || announced > CAPACITY)
        return HTTP_ERROR_ANSWER;
    payloadStart = markerEnd + LENGTH_SIZE;
    return int(std::min<std::size_t>(announced, stream.size() - payloadStart));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        abort();
    const Bytes stream = queueChunks(pair[1], data, size);
    shutdown(pair[1], SHUT_WR);

    // Exactly CAPACITY bytes, so the address sanitizer sees any write past them.
    const std::unique_ptr<unsigned char[]> dest(new unsigned char[CAPACITY]);
    const unsigned char block[BLOCK_SIZE] = {};
    const int result = httpUploadRecv(pair[0], "1", block, BLOCK_SIZE, "upfile", "/upfile3.php",
                                      "update.quorvex.com", dest.get(), CAPACITY);
    std::size_t payloadStart = 0;
    if (result != expectedResult(stream, payloadStart) ||
        (result > 0 && memcmp(dest.get(), stream.data() + payloadStart, result) != 0))
        abort();
    if (result > 0)
        judgePackage(dest.get(), result);
    close(pair[0]);
    close(pair[1]);
    return 0;
}
