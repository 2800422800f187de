#include "package.h"

#include "crc32.h"

#include <cstdint>

namespace {

constexpr int IMAGE_LENGTH_OFFSET = 0;
constexpr int VERSION_OFFSET = 4;
constexpr int CHECKSUM_OFFSET = 8;
constexpr int WORD_SIZE = 4;
constexpr int BITS_PER_BYTE = 8;

// Little-endian word at offset; bytes at or past `received` read as 0.
uint32_t headerWord(const unsigned char *package, int received, int offset)
{
    uint32_t word = 0;
    for (int i = 0; i < WORD_SIZE && offset + i < received; ++i)
        word |= static_cast<uint32_t>(package[offset + i]) << (BITS_PER_BYTE * i);
    return word;
}

bool imageComplete(uint32_t imageLength, int received)
{
    return received >= PACKAGE_HEADER_SIZE &&
           imageLength <= static_cast<uint32_t>(received - PACKAGE_HEADER_SIZE);
}

} // namespace

UpdatePackage judgePackage(const unsigned char *package, int received)
{
    UpdatePackage result;
    result.imageLength = headerWord(package, received, IMAGE_LENGTH_OFFSET);
    result.version = headerWord(package, received, VERSION_OFFSET);
    result.checksum = headerWord(package, received, CHECKSUM_OFFSET);

    if (received == PACKAGE_HEADER_SIZE && result.imageLength == 0)
        result.form = PACKAGE_UP_TO_DATE;
    else if (imageComplete(result.imageLength, received) &&
             crc32(PACKAGE_CRC_SEED, package + PACKAGE_HEADER_SIZE, result.imageLength) ==
                 result.checksum)
        result.form = PACKAGE_IMAGE;
    else
        result.form = PACKAGE_ERROR;
    return result;
}
