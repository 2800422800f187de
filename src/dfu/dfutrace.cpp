/*
 * Turns each finished transfer into one line of text for the hook, and maps state and status
 * numbers to names. traceTransfer first lets a command that went out move the address pointer,
 * then has the request described, then appends the error or the decoded status to the same buffer
 * and hands the line over with its level. Between calls only the hook's DfuTracePointer carries
 * state: a command sets its address, block 2 its block length, and later blocks are placed from
 * both.
 */
#include "dfutrace.h"

#include <cstdio>
#include <cstring>
#include <libusb.h>

namespace dfutrace {

namespace {

constexpr int TRACE_LINE_SIZE = 160;
constexpr int FIRST_DATA_BLOCK = 2;
constexpr int TRACE_STEPS = 1;
constexpr int TRACE_EVERY_REQUEST = 2;

// Bytes 00 C0 00 08 give 0x0800C000. Each byte is widened before its shift, since a high byte of
// 0x80 or more would not fit an int.
uint32_t littleEndian32(const unsigned char *bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

// The length tells a command (one opcode byte, four address bytes) from the zero-length DNLOAD
// that asks to leave.
bool isCommand(uint8_t request, int value, int length)
{
    return request == DNLOAD && value == 0 && length == DFUSE_COMMAND_LENGTH;
}

// What a request was, in words: "DNLOAD erase 0x0800C000", "UPLOAD block 5
// (1024 bytes at 0x0800D000)". Level 2 for blocks and status polls.
int describeRequest(char *line, DfuTracePointer *pointer, uint8_t request, int value,
                    const unsigned char *data, int length)
{
    if (isCommand(request, value, length)) {
        const uint32_t address = littleEndian32(data + 1);
        snprintf(line, TRACE_LINE_SIZE, "DNLOAD %s 0x%08X",
                 data[0] == DFUSE_ERASE ? "erase" : "set address", unsigned(address));
        return TRACE_STEPS;
    }
    if ((request == DNLOAD || request == UPLOAD) && length > 0) {
        DfuTracePointer none;
        DfuTracePointer &at = pointer ? *pointer : none;
        if (value == FIRST_DATA_BLOCK)
            at.firstBlockLength = length;
        // Scaled by the first block's length, not this one's, because the last block may be
        // shorter. With the pointer at 0x0800C000 and a first block of 1024 bytes, block 5 lies 3
        // * 1024 further, at 0x0800CC00.
        const uint32_t address =
            at.address + uint32_t(value - FIRST_DATA_BLOCK) * uint32_t(at.firstBlockLength);
        snprintf(line, TRACE_LINE_SIZE, "%s block %d (%d bytes at 0x%08X)",
                 request == DNLOAD ? "DNLOAD" : "UPLOAD", value, length, unsigned(address));
        return TRACE_EVERY_REQUEST;
    }
    const char *name = request == DNLOAD      ? "DNLOAD zero length (leave)"
                       : request == ABORT     ? "ABORT"
                       : request == CLRSTATUS ? "CLRSTATUS"
                                              : "GETSTATUS";
    snprintf(line, TRACE_LINE_SIZE, "%s", name);
    return request == GETSTATUS ? TRACE_EVERY_REQUEST : TRACE_STEPS;
}

// A command that went out moves the address pointer: the next blocks count from it.
void notePointer(DfuTracePointer *pointer, uint8_t request, int value, const unsigned char *data,
                 int length, int result)
{
    // A failed or short command leaves the pointer where it was. The block length restarts at 0
    // until block 2 sets it.
    if (pointer && isCommand(request, value, length) && result == length)
        *pointer = {littleEndian32(data + 1), 0};
}

// Indexed by state number, so the order must stay that of DfuState.
const char *const STATE_NAMES[] = {
    "appIDLE",        "appDETACH",        "dfuIDLE",     "dfuDNLOAD-SYNC",         "dfuDNBUSY",
    "dfuDNLOAD-IDLE", "dfuMANIFEST-SYNC", "dfuMANIFEST", "dfuMANIFEST-WAIT-RESET", "dfuUPLOAD-IDLE",
    "dfuERROR",
};
const char *const STATUS_NAMES[] = {
    "OK",      "errTARGET", "errFILE",    "errWRITE",      "errERASE",    "errCHECK_ERASED",
    "errPROG", "errVERIFY", "errADDRESS", "errNOTDONE",    "errFIRMWARE", "errVENDOR",
    "errUSBR", "errPOR",    "errUNKNOWN", "errSTALLEDPKT",
};

// The bound comes from the table itself: with 11 state names, state 11 is already "unknown".
template <size_t N> const char *nameIn(const char *const (&names)[N], uint8_t value)
{
    return value < N ? names[value] : "unknown";
}

} // namespace

// The request's line with its answer; a failed or not-OK answer, or one in a
// state outside DFU 1.1, is level 1.
void traceTransfer(const DfuTraceHook &hook, uint8_t request, int value, const unsigned char *data,
                   int length, int result)
{
    if (!hook.trace)
        return;
    notePointer(hook.pointer, request, value, data, length, result);
    char line[TRACE_LINE_SIZE];
    int level = describeRequest(line, hook.pointer, request, value, data, length);
    const size_t used = strlen(line);
    if (result < 0) {
        snprintf(line + used, sizeof line - used, ": %s", libusb_error_name(result));
        // Raises even a block or a status poll to level 1 once it fails.
        level = TRACE_STEPS;
    } else if (request == GETSTATUS && result == DFU_STATUS_LENGTH) {
        // The fields are read only from a full answer. The poll timeout is three bytes, lowest
        // first: 64 00 00 is 100 ms.
        snprintf(line + used, sizeof line - used, ": %s, %s, poll timeout %u ms",
                 dfu_status_name(data[0]), dfu_state_name(data[4]),
                 unsigned(data[1] | data[2] << 8 | data[3] << 16));
        if (data[0] != DFU_STATUS_OK || !dfu_state_known(data[4]))
            level = TRACE_STEPS;
    }
    hook.trace(hook.context, level, line);
}

} // namespace dfutrace

const char *dfu_state_name(uint8_t state)
{
    return dfutrace::nameIn(dfutrace::STATE_NAMES, state);
}

const char *dfu_status_name(uint8_t status)
{
    return dfutrace::nameIn(dfutrace::STATUS_NAMES, status);
}
