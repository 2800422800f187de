/*
 * Finds the DFU functional descriptor of one interface in the active configuration and returns its
 * fields by value. dfu_functional_descriptor hands the extra bytes of each alternate setting with
 * the wanted number to dfu_parse_functional and stops at the first hit.
 */
#include "functional.h"

#include <libusb.h>

namespace {

constexpr uint8_t DESCRIPTOR_DFU_FUNCTIONAL = 0x21;
// DFU 1.1's length; the fields the tool reads end there.
constexpr int FUNCTIONAL_LENGTH = 9;
constexpr int ATTRIBUTES_BYTE = 2;
constexpr int TRANSFER_SIZE_BYTE = 5;
constexpr int VERSION_BYTE = 7;

// Bytes 1A 01 give 0x011A.
uint16_t littleEndian16(const unsigned char *bytes)
{
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

} // namespace

DfuFunctional dfu_parse_functional(const unsigned char *extra, int length)
{
    DfuFunctional functional;
    // Each descriptor starts with its length and type; a length of 0 would never end.
    for (int at = 0; at + 2 <= length && extra[at] >= 2; at += extra[at]) {
        const unsigned char *d = extra + at;
        // A descriptor of another type, too short, or cut off by the end of the buffer is stepped
        // over by its own length.
        if (d[1] != DESCRIPTOR_DFU_FUNCTIONAL || d[0] < FUNCTIONAL_LENGTH ||
            at + FUNCTIONAL_LENGTH > length)
            continue;
        functional.found = true;
        functional.attributes = d[ATTRIBUTES_BYTE];
        functional.transferSize = littleEndian16(d + TRANSFER_SIZE_BYTE);
        functional.version = littleEndian16(d + VERSION_BYTE);
        break;
    }
    return functional;
}

DfuFunctional dfu_functional_descriptor(libusb_device_handle *handle, int interface)
{
    libusb_config_descriptor *config = nullptr;
    // On failure libusb has allocated nothing, so there is nothing to free.
    if (libusb_get_active_config_descriptor(libusb_get_device(handle), &config) != 0)
        return {};
    DfuFunctional functional;
    for (int i = 0; i < config->bNumInterfaces && !functional.found; ++i) {
        const libusb_interface &alternates = config->interface[i];
        for (int a = 0; a < alternates.num_altsetting && !functional.found; ++a) {
            const libusb_interface_descriptor &d = alternates.altsetting[a];
            // Compared by the descriptor's own number, as an interface's index in the array need
            // not equal it.
            if (d.bInterfaceNumber == interface)
                functional = dfu_parse_functional(d.extra, d.extra_length);
        }
    }
    // The fields were copied out, so the result outlives the configuration.
    libusb_free_config_descriptor(config);
    return functional;
}
