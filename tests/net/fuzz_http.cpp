// libFuzzer target: arbitrary answers, in arbitrary chunkings, to
// httpUploadRecv over a socket pair; a payload it accepts is then judged.
//
// Input: destination capacity (2 bytes, little-endian), then chunks, each a
// 2-byte little-endian length (low 11 bits) and that many bytes. Each chunk
// is one packet, so each of the client's receives takes at most one chunk
// (a receive that asks for less drops the rest of its packet).
#include "http.h"
#include "package.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::size_t FIELD_SIZE = 2;
constexpr std::size_t CHUNK_LENGTH_MASK = 0x7FF;
constexpr int BLOCK_SIZE = 512;

std::size_t field(const uint8_t *data)
{
    return data[0] | std::size_t(data[1]) << 8;
}

// Queues the chunks as packets; stops when the socket's buffer is full.
void queueChunks(int fd, const uint8_t *data, std::size_t size)
{
    while (size >= FIELD_SIZE) {
        std::size_t length = field(data) & CHUNK_LENGTH_MASK;
        data += FIELD_SIZE;
        size -= FIELD_SIZE;
        if (length > size)
            length = size;
        if (send(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL) < 0)
            return;
        data += length;
        size -= length;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (size < FIELD_SIZE)
        return 0;
    const int capacity = int(field(data));
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        abort();
    queueChunks(pair[1], data + FIELD_SIZE, size - FIELD_SIZE);
    shutdown(pair[1], SHUT_WR);

    // Exactly capacity bytes, so the address sanitizer sees any write past them.
    const std::unique_ptr<unsigned char[]> dest(new unsigned char[capacity]);
    const unsigned char block[BLOCK_SIZE] = {};
    const int result = httpUploadRecv(pair[0], "1", block, BLOCK_SIZE, "upfile", "/upfile3.php",
                                      "update.quorvex.com", dest.get(), capacity);
    if (result < HTTP_ERROR_ANSWER || result > capacity)
        abort();
    if (result > 0)
        judgePackage(dest.get(), result);
    close(pair[0]);
    close(pair[1]);
    return 0;
}
