#pragma once
// Reading the controller's flash back with DFU UPLOAD: the address pointer is
// set with a DfuSe command, then blocks of READBACK_BLOCK_SIZE bytes are read
// from it. Plain functions; results by value.

#include "dfu.h"

#include <cstdint>

struct libusb_device_handle;

constexpr int READBACK_BLOCK_SIZE = 1024;

// Results of read_flash besides 0; a failed transfer (the abort before the
// first block included) passes libusb's negative code through instead (gone,
// timeout).
constexpr int READBACK_ADDRESS_NOT_SET = -40; // the set-address command was not confirmed
constexpr int READBACK_REFUSED = -41;         // the controller stalled the first UPLOAD
constexpr int READBACK_SHORT = -42;           // a block came back shorter than asked
constexpr int READBACK_STALLED = -43;         // an UPLOAD after the first was stalled

// Told the bytes read so far after each block.
typedef void (*ReadProgress)(void *context, int bytesRead);

// How a read ended: code is 0, a READBACK_ result or libusb's error; step
// is the request that failed (its result, the answer polled with it).
struct ReadbackResult
{
    int code;
    DfuStep step;
};

// Reads length bytes from flash address into dest; once the address is set,
// returns the controller to dfuIDLE, except after a stalled UPLOAD, which
// leaves dfuERROR for the next run's DFU_make_ready to clear. progress may be
// null.
ReadbackResult read_flash(libusb_device_handle *handle, int interface, uint32_t address,
                          unsigned char *dest, int length, ReadProgress progress, void *context);
