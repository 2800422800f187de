#pragma once
// The DFU layer's trace of each request and its answer, and the names of
// states and statuses; inside the layer only.

#include "dfu.h"

#include <cstdint>

namespace dfutrace {

enum Request : uint8_t
{
    DNLOAD = 1,
    UPLOAD = 2,
    GETSTATUS = 3,
    CLRSTATUS = 4,
    ABORT = 6,
};

constexpr uint8_t DFUSE_SET_ADDRESS = 0x21;
constexpr uint8_t DFUSE_ERASE = 0x41;
constexpr int DFUSE_COMMAND_LENGTH = 5;

// Tells the hook, if any, the request with the transfer's result; a DfuSe
// command that went out moves the hook's address pointer.
void traceTransfer(const DfuTraceHook &hook, uint8_t request, int value, const unsigned char *data,
                   int length, int result);

} // namespace dfutrace
