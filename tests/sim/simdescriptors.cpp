/*
 * Builds USB descriptors as byte vectors laid out in the order they go over the wire. Sixteen-bit
 * fields pass through lo() and hi(), because USB sends the low byte first. Both configuration
 * builders supply only what follows the 9-byte header and leave that header, with its total
 * length, to configuration(). The functions keep no state, so their order of calls does not
 * matter.
 */
#include "simdescriptors.h"
#include "simcontroller.h"

#include <algorithm>

namespace qsim {

namespace {
constexpr uint8_t CLASS_APPLICATION = 0xFE;
constexpr uint8_t SUBCLASS_DFU = 1;
constexpr uint8_t PROTOCOL_DFU_MODE = 2;
constexpr uint8_t CLASS_VENDOR = 0xFF;
constexpr uint16_t DFU_DETACH_TIMEOUT_MS = 255;
constexpr uint16_t USB_VERSION = 0x0200;
constexpr uint16_t DEVICE_RELEASE = 0x2200;
constexpr uint8_t MAX_PACKET_SIZE0 = 64;
constexpr uint8_t SELF_POWERED = 0xC0;
constexpr uint8_t MAX_POWER_2MA = 50;
constexpr uint16_t LANGUAGE_EN_US = 0x0409;

uint8_t lo(uint16_t v)
{
    return static_cast<uint8_t>(v);
}
uint8_t hi(uint16_t v)
{
    return static_cast<uint8_t>(v >> 8);
}

std::vector<uint8_t> configuration(const std::vector<uint8_t> &body)
{
    constexpr uint8_t CONFIG_LENGTH = 9;
    // The total counts this header and all that follows, as a host reads the configuration in one
    // piece: an interface and a functional descriptor of 9 bytes each give 27, sent as 0x1B 0x00.
    const uint16_t total = static_cast<uint16_t>(CONFIG_LENGTH + body.size());
    std::vector<uint8_t> d = {CONFIG_LENGTH, DESC_CONFIG,  lo(total), hi(total), 1, 1, 0,
                              SELF_POWERED,  MAX_POWER_2MA};
    d.resize(total);
    std::copy(body.begin(), body.end(), d.begin() + CONFIG_LENGTH);
    return d;
}
} // namespace

std::vector<uint8_t> deviceDescriptor(uint16_t vid, uint16_t pid, bool withStrings)
{
    // String index 0 means "no string" in USB, so a factor of 0 withdraws all three indexes and 1
    // leaves them as they are.
    const uint8_t s = withStrings ? 1 : 0;
    return {18,
            DESC_DEVICE,
            lo(USB_VERSION),
            hi(USB_VERSION),
            0,
            0,
            0,
            MAX_PACKET_SIZE0,
            lo(vid),
            hi(vid),
            lo(pid),
            hi(pid),
            lo(DEVICE_RELEASE),
            hi(DEVICE_RELEASE),
            static_cast<uint8_t>(s * STRING_MANUFACTURER),
            static_cast<uint8_t>(s * STRING_PRODUCT),
            static_cast<uint8_t>(s * STRING_SERIAL),
            1};
}

std::vector<uint8_t> dfuConfigDescriptor(const DfuFunctionalFields &f)
{
    std::vector<uint8_t> body = {9,
                                 DESC_INTERFACE,
                                 0,
                                 0,
                                 0,
                                 CLASS_APPLICATION,
                                 SUBCLASS_DFU,
                                 PROTOCOL_DFU_MODE,
                                 STRING_INTERFACE};
    if (f.present)
        body.insert(body.end(), {9, DESC_DFU_FUNCTIONAL, f.attributes, lo(DFU_DETACH_TIMEOUT_MS),
                                 hi(DFU_DETACH_TIMEOUT_MS), lo(f.transferSize), hi(f.transferSize),
                                 lo(f.version), hi(f.version)});
    return configuration(body);
}

std::vector<uint8_t> plainConfigDescriptor()
{
    return configuration({9, DESC_INTERFACE, 0, 0, 0, CLASS_VENDOR, 0, 0, 0});
}

std::vector<uint8_t> stringDescriptor(uint8_t index, const std::string &text)
{
    if (index == STRING_LANGUAGES)
        return {4, DESC_STRING, lo(LANGUAGE_EN_US), hi(LANGUAGE_EN_US)};
    // The length includes these two header bytes and must fit one byte, so text may have at most
    // 126 characters; "AB" gives 6, 3, 0x41, 0, 0x42, 0.
    std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * text.size()), DESC_STRING};
    // The fixed zero high byte is correct UTF-16 only for characters up to 0xFF, so text should be
    // ASCII.
    for (char c : text) {
        d.push_back(static_cast<uint8_t>(c));
        d.push_back(0);
    }
    return d;
}

} // namespace qsim
