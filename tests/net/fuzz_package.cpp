// libFuzzer target: packages built from fuzzed images, judged with the
// checksum that zlib's crc32 gives, with that checksum changed, and one byte
// short. judgePackage must accept exactly the first, and only when the image
// is not empty (12 bytes of an empty image are the up-to-date form).
//
// Input: the version (4 bytes), a checksum change (4 bytes, 0 counts as 1),
// the number of bytes that follow the image (1 byte), then the image.
#include "package.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <zlib.h>

namespace {

constexpr std::size_t WORD_SIZE = 4;
constexpr std::size_t INPUT_HEADER = 2 * WORD_SIZE + 1;

uint32_t word(const uint8_t *data)
{
    uint32_t value = 0;
    for (std::size_t i = 0; i < WORD_SIZE; ++i)
        value |= uint32_t(data[i]) << (8 * i);
    return value;
}

void putWord(unsigned char *at, uint32_t value)
{
    for (std::size_t i = 0; i < WORD_SIZE; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Judges the first `received` bytes of the package, held in a buffer of
// exactly that size so that the address sanitizer sees any read past it.
UpdatePackage judge(const unsigned char *package, std::size_t received)
{
    const std::unique_ptr<unsigned char[]> copy(new unsigned char[received]);
    memcpy(copy.get(), package, received);
    return judgePackage(copy.get(), int(received));
}

PackageForm goodForm(uint32_t imageLength, std::size_t received)
{
    if (imageLength > 0)
        return PACKAGE_IMAGE;
    return received == PACKAGE_HEADER_SIZE ? PACKAGE_UP_TO_DATE : PACKAGE_ERROR;
}

bool judgedAs(const UpdatePackage &judged, PackageForm form, const unsigned char *header)
{
    return judged.form == form && judged.imageLength == word(header) &&
           judged.version == word(header + WORD_SIZE) &&
           judged.checksum == word(header + 2 * WORD_SIZE);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (size < INPUT_HEADER)
        return 0;
    const uint32_t version = word(data);
    const uint32_t change = word(data + WORD_SIZE) == 0 ? 1 : word(data + WORD_SIZE);
    const std::size_t trailing = data[2 * WORD_SIZE];
    const uint8_t *image = data + INPUT_HEADER;
    const uint32_t imageLength = uint32_t(size - INPUT_HEADER);
    const uint32_t checksum = uint32_t(::crc32(PACKAGE_CRC_SEED, image, imageLength));

    const std::size_t received = PACKAGE_HEADER_SIZE + imageLength + trailing;
    const std::unique_ptr<unsigned char[]> package(new unsigned char[received]());
    putWord(package.get(), imageLength);
    putWord(package.get() + WORD_SIZE, version);
    putWord(package.get() + 2 * WORD_SIZE, checksum);
    memcpy(package.get() + PACKAGE_HEADER_SIZE, image, imageLength);
    if (!judgedAs(judge(package.get(), received), goodForm(imageLength, received), package.get()))
        abort();
    if (imageLength > 0 && !judgedAs(judge(package.get(), PACKAGE_HEADER_SIZE + imageLength - 1),
                                     PACKAGE_ERROR, package.get()))
        abort();

    putWord(package.get() + 2 * WORD_SIZE, checksum ^ change);
    if (!judgedAs(judge(package.get(), received),
                  received == PACKAGE_HEADER_SIZE ? PACKAGE_UP_TO_DATE : PACKAGE_ERROR,
                  package.get()))
        abort();
    return 0;
}
