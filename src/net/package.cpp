/*
 * Judges a received update package and builds the header of a new one. Both directions share the
 * same three word offsets, and the checksum covers the image alone, not the header.
 */
#include "package.h"

#include "crc32.h"
#include "littleendian.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr int IMAGE_LENGTH_OFFSET = 0;
constexpr int VERSION_OFFSET = 4;
constexpr int CHECKSUM_OFFSET = 8;

// An image of no bytes is no update: nothing would be written.
bool imageComplete(uint32_t imageLength, int received)
{
    // The header size is tested first: with fewer bytes the difference would be negative and the
    // cast would make it a huge bound. With 20 bytes received, lengths 1 to 8 pass.
    return received >= PACKAGE_HEADER_SIZE && imageLength > 0 &&
           imageLength <= static_cast<uint32_t>(received - PACKAGE_HEADER_SIZE);
}

} // namespace

UpdatePackage judgePackage(const unsigned char *package, int received)
{
    // Header bytes that did not arrive count as 0.
    unsigned char header[PACKAGE_HEADER_SIZE] = {};
    // The clamp keeps a longer package from overrunning header.
    memcpy(header, package, std::clamp(received, 0, PACKAGE_HEADER_SIZE));

    UpdatePackage result;
    result.imageLength = readLittleEndian32(header + IMAGE_LENGTH_OFFSET);
    result.version = readLittleEndian32(header + VERSION_OFFSET);
    result.checksum = readLittleEndian32(header + CHECKSUM_OFFSET);

    // A zero length with 13 bytes is an error, not up to date. imageComplete must come before
    // crc32, which reads as many bytes as the header claims.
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

void writePackageHeader(unsigned char *header, const unsigned char *image, uint32_t length,
                        uint32_t version)
{
    writeLittleEndian32(header + IMAGE_LENGTH_OFFSET, length);
    writeLittleEndian32(header + VERSION_OFFSET, version);
    writeLittleEndian32(header + CHECKSUM_OFFSET,
                        static_cast<uint32_t>(crc32(PACKAGE_CRC_SEED, image, length)));
}
