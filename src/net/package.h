#pragma once
// The update package: three little-endian 32-bit words (image length, version,
// checksum) followed by the image.

#include <cstdint>

constexpr int PACKAGE_HEADER_SIZE = 12;
constexpr unsigned long PACKAGE_CRC_SEED = 0xFFFFFFFFul;

enum PackageForm
{
    PACKAGE_UP_TO_DATE, // 12 bytes, image length 0: version is the current one
    PACKAGE_IMAGE,      // an image of 1 byte or more, complete, and its checksum matches
    PACKAGE_ERROR,      // anything else: version holds the server's error number
};

struct UpdatePackage
{
    PackageForm form;
    uint32_t imageLength;
    uint32_t version;
    uint32_t checksum;
};

// Judges the first `received` bytes of a package (received > 0). Reads no byte
// at or past `received`; header bytes that did not arrive count as 0.
UpdatePackage judgePackage(const unsigned char *package, int received);

// Major, minor and patch of a packed version word 0x??MMmmpp.
inline int versionMajor(uint32_t version)
{
    return (version >> 16) & 0xFF;
}
inline int versionMinor(uint32_t version)
{
    return (version >> 8) & 0xFF;
}
inline int versionPatch(uint32_t version)
{
    return version & 0xFF;
}

// Writes the header of a package of the length image bytes at image: its
// length, version and checksum.
void writePackageHeader(unsigned char *header, const unsigned char *image, uint32_t length,
                        uint32_t version);
