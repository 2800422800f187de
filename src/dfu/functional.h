#pragma once
// The DFU functional descriptor of the controller's DFU interface: what its
// bootloader says it can do. Read from the configuration descriptor libusb
// keeps (the kernel's copy): no request goes to the controller.

#include <cstdint>

struct libusb_device_handle;

// bmAttributes bits.
constexpr uint8_t DFU_CAN_DOWNLOAD = 0x01;
constexpr uint8_t DFU_CAN_UPLOAD = 0x02;
// bcdDFUVersion of a bootloader with the DfuSe extension.
constexpr uint16_t DFUSE_VERSION = 0x011A;

struct DfuFunctional
{
    bool found = false;
    uint8_t attributes = 0;
    uint16_t transferSize = 0;
    uint16_t version = 0;
};

// The first functional descriptor in an interface's extra descriptor bytes.
DfuFunctional dfu_parse_functional(const unsigned char *extra, int length);
// The functional descriptor of `interface` in the active configuration; not
// found when libusb has no configuration descriptor or the interface none.
DfuFunctional dfu_functional_descriptor(libusb_device_handle *handle, int interface);
