#pragma once
// USB descriptors of the simulated devices, as a real DfuSe bootloader has them.

#include "simcontroller.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qsim {

// Descriptor types.
enum : uint8_t
{
    DESC_DEVICE = 1,
    DESC_CONFIG = 2,
    DESC_STRING = 3,
    DESC_INTERFACE = 4,
    DESC_DFU_FUNCTIONAL = 0x21,
};

enum : uint8_t
{
    STRING_LANGUAGES = 0,
    STRING_MANUFACTURER = 1,
    STRING_PRODUCT = 2,
    STRING_SERIAL = 3,
    STRING_INTERFACE = 4,
};

std::vector<uint8_t> deviceDescriptor(uint16_t vid, uint16_t pid, bool withStrings);
// Configuration 1 with the DFU interface 0 and its functional descriptor.
std::vector<uint8_t> dfuConfigDescriptor(const DfuFunctionalFields &functional = {});
// Configuration 1 with one vendor-specific interface and no endpoints.
std::vector<uint8_t> plainConfigDescriptor();
// String descriptor: the language list for index 0, else UTF-16LE of `text`.
std::vector<uint8_t> stringDescriptor(uint8_t index, const std::string &text);

} // namespace qsim
