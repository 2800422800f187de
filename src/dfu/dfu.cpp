#include "dfu.h"

#include "sleepms.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <libusb.h>

namespace {

// The device's last good GETSTATUS answer. The record, the cancel check and
// the last result belong to the calling thread, so that each run on a thread
// of its own has its own.
struct DfuStatus
{
    uint8_t bStatus;
    uint32_t bwPollTimeout;
    uint8_t bState;
    uint8_t iString;
};

thread_local DfuStatus dfuStatus = {};

constexpr uint8_t REQUEST_TYPE_OUT =
    LIBUSB_ENDPOINT_OUT | LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE; // 0x21
constexpr uint8_t REQUEST_TYPE_IN =
    LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE; // 0xA1

enum DfuRequest : uint8_t
{
    DFU_DNLOAD = 1,
    DFU_UPLOAD = 2,
    DFU_GETSTATUS = 3,
    DFU_CLRSTATUS = 4,
    DFU_ABORT = 6,
};

constexpr uint8_t DFUSE_SET_ADDRESS = 0x21;
constexpr uint8_t DFUSE_ERASE = 0x41;
constexpr int DFUSE_COMMAND_LENGTH = 5;
constexpr uint16_t DFUSE_COMMAND_BLOCK = 0;

thread_local DfuCancelCheck cancelCheck = nullptr;
thread_local int lastResult = 0;
thread_local unsigned int requestTimeoutMs = DFU_TIMEOUT_MS;
thread_local DfuTraceHook traceHook;
// Where the DfuSe address pointer was set or erased, and the length of the
// first block after it: the address of each block for the trace.
thread_local uint32_t addressPointer = 0;
thread_local int firstBlockLength = 0;

constexpr int TRACE_LINE_SIZE = 160;
constexpr int FIRST_DATA_BLOCK = 2;
constexpr int TRACE_STEPS = 1;
constexpr int TRACE_EVERY_REQUEST = 2;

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

template <size_t N> const char *nameIn(const char *const (&names)[N], uint8_t value)
{
    return value < N ? names[value] : "unknown";
}

uint32_t littleEndian32(const unsigned char *bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

// What a request was, in words: "DNLOAD erase 0x0800C000", "UPLOAD block 5
// (1024 bytes at 0x0800D000)". Level 2 for blocks and status polls.
int describeRequest(char *line, uint8_t request, int value, const unsigned char *data, int length)
{
    const bool command = request == DFU_DNLOAD && value == 0 && length == DFUSE_COMMAND_LENGTH;
    if (command) {
        const uint32_t address = littleEndian32(data + 1);
        snprintf(line, TRACE_LINE_SIZE, "DNLOAD %s 0x%08X",
                 data[0] == DFUSE_ERASE ? "erase" : "set address", unsigned(address));
        return TRACE_STEPS;
    }
    if ((request == DFU_DNLOAD || request == DFU_UPLOAD) && length > 0) {
        if (value == FIRST_DATA_BLOCK)
            firstBlockLength = length;
        const uint32_t address =
            addressPointer + uint32_t(value - FIRST_DATA_BLOCK) * uint32_t(firstBlockLength);
        snprintf(line, TRACE_LINE_SIZE, "%s block %d (%d bytes at 0x%08X)",
                 request == DFU_DNLOAD ? "DNLOAD" : "UPLOAD", value, length, unsigned(address));
        return TRACE_EVERY_REQUEST;
    }
    const char *name = request == DFU_DNLOAD      ? "DNLOAD zero length (leave)"
                       : request == DFU_ABORT     ? "ABORT"
                       : request == DFU_CLRSTATUS ? "CLRSTATUS"
                                                  : "GETSTATUS";
    snprintf(line, TRACE_LINE_SIZE, "%s", name);
    return request == DFU_GETSTATUS ? TRACE_EVERY_REQUEST : TRACE_STEPS;
}

// The request's line with its answer; a failed or not-OK answer, or one in a
// state outside DFU 1.1, is level 1.
void traceTransfer(uint8_t request, int value, const unsigned char *data, int length)
{
    if (!traceHook.trace)
        return;
    char line[TRACE_LINE_SIZE];
    int level = describeRequest(line, request, value, data, length);
    const size_t used = strlen(line);
    if (lastResult < 0) {
        snprintf(line + used, sizeof line - used, ": %s", libusb_error_name(lastResult));
        level = TRACE_STEPS;
    } else if (request == DFU_GETSTATUS && lastResult == DFU_STATUS_LENGTH) {
        snprintf(line + used, sizeof line - used, ": %s, %s, poll timeout %u ms",
                 nameIn(STATUS_NAMES, data[0]), nameIn(STATE_NAMES, data[4]),
                 unsigned(data[1] | data[2] << 8 | data[3] << 16));
        if (data[0] != DFU_STATUS_OK || !dfu_state_known(data[4]))
            level = TRACE_STEPS;
    }
    traceHook.trace(traceHook.context, level, line);
}

// A command that went out moves the address pointer: the next blocks count from it.
void notePointer(uint8_t request, int value, const unsigned char *data, int length)
{
    if (request == DFU_DNLOAD && value == 0 && length == DFUSE_COMMAND_LENGTH &&
        lastResult == length) {
        addressPointer = littleEndian32(data + 1);
        firstBlockLength = 0;
    }
}

bool cancelled()
{
    return cancelCheck && cancelCheck();
}

int transfer(libusb_device_handle *handle, uint8_t requestType, uint8_t request, int value,
             int interface, unsigned char *data, int length)
{
    lastResult =
        cancelled()
            ? LIBUSB_ERROR_INTERRUPTED
            : libusb_control_transfer(handle, requestType, request, static_cast<uint16_t>(value),
                                      static_cast<uint16_t>(interface), data,
                                      static_cast<uint16_t>(length), requestTimeoutMs);
    notePointer(request, value, data, length);
    traceTransfer(request, value, data, length);
    return lastResult;
}

// Sleeps in slices while a cancel check is set, so that a cancel ends it soon;
// the slices end by the clock, so that a loaded machine adds no drift.
void pause(int ms)
{
    if (!cancelCheck) {
        sleep_ms(ms);
        return;
    }
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
         left.count() > 0 && !cancelled();
         left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()))
        sleep_ms(static_cast<int>(std::min<long long>(left.count(), DFU_CANCEL_SLICE_MS)));
}

// How a wait treats a state after a good poll.
enum class Poll
{
    Again,
    End
};

enum Wait
{
    WAIT_IDLE,
    WAIT_IDLE_UP,
    WAIT_READY_DN,
    WAIT_READY_UP,
    WAIT_SETTLED, // DFU_make_ready's: until a state a request mends, or none does
    WAIT_COUNT
};

struct WaitRow
{
    uint8_t state;
    Poll verdict[WAIT_COUNT];
};

constexpr WaitRow endsEveryWait(uint8_t state)
{
    return {state, {Poll::End, Poll::End, Poll::End, Poll::End, Poll::End}};
}

// The states that end some wait, with the verdict of wait_idle, wait_idle_up,
// wait_ready_dn, wait_ready_up and DFU_make_ready; every other state (the
// busy and manifest states) polls again. No poll changes the application
// states or dfuMANIFEST-WAIT-RESET.
constexpr WaitRow WAIT_TABLE[] = {
    endsEveryWait(DFU_STATE_APP_IDLE),
    endsEveryWait(DFU_STATE_APP_DETACH),
    {DFU_STATE_IDLE, {Poll::End, Poll::End, Poll::Again, Poll::End, Poll::End}},
    {DFU_STATE_DNLOAD_IDLE, {Poll::End, Poll::Again, Poll::End, Poll::End, Poll::End}},
    endsEveryWait(DFU_STATE_MANIFEST_WAIT_RESET),
    {DFU_STATE_UPLOAD_IDLE, {Poll::Again, Poll::End, Poll::Again, Poll::End, Poll::End}},
    endsEveryWait(DFU_STATE_ERROR),
};

Poll verdictOf(Wait wait, uint8_t state)
{
    for (const WaitRow &row : WAIT_TABLE)
        if (row.state == state)
            return row.verdict[wait];
    return Poll::Again;
}

bool isHostState(uint8_t state)
{
    return state == DFU_STATE_IDLE || state == DFU_STATE_DNLOAD_IDLE ||
           state == DFU_STATE_UPLOAD_IDLE;
}

// An answer that ends every wait: a failure reported, or a state outside DFU 1.1.
bool endsAnyWait()
{
    return dfuStatus.bStatus != DFU_STATUS_OK || !dfu_state_known(dfuStatus.bState);
}

// Polls until the table ends `wait`, an answer ends any wait, GETSTATUS
// fails, a host state has been seen DFU_HOST_STATE_POLLS times or boundMs
// have passed. The answer is in dfuStatus; false when the last poll failed.
bool pollUntil(libusb_device_handle *handle, int interface, Wait wait,
               int boundMs = DFU_WAIT_BOUND_MS)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    int hostStatePolls = 0;
    int backoffMs = DFU_BACKOFF_FIRST_MS;
    while (get_status(handle, interface) >= 0) {
        if (endsAnyWait() || verdictOf(wait, dfuStatus.bState) == Poll::End)
            return true;
        if (isHostState(dfuStatus.bState) && ++hostStatePolls == DFU_HOST_STATE_POLLS)
            return true;
        // Rounded up, so that the wait never gives up before its bound.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return true;
        long long sleep = std::min<long long>(dfuStatus.bwPollTimeout, DFU_POLL_TIMEOUT_CAP_MS);
        if (sleep == 0) {
            sleep = backoffMs;
            backoffMs = std::min(2 * backoffMs, DFU_BACKOFF_LAST_MS);
        }
        pause(static_cast<int>(std::min<long long>(sleep, left.count())));
    }
    return false;
}

// The wait's end judged: done with an OK status in one of the wanted states.
DfuStep judged(bool answered, uint8_t wanted, uint8_t alsoWanted)
{
    DfuStep step{DFU_STEP_DONE, dfuStatus.bStatus, dfuStatus.bState};
    if (!answered)
        step.code = DFU_STEP_NO_ANSWER;
    else if (step.status != DFU_STATUS_OK)
        step.code = DFU_STEP_FAILED;
    else if (!dfu_state_known(step.state))
        step.code = DFU_STEP_UNKNOWN_STATE;
    else if (step.state != wanted && step.state != alsoWanted)
        step.code = DFU_STEP_WRONG_STATE;
    return step;
}

void makeReady(libusb_device_handle *handle, int interface, int boundMs)
{
    dfuStatus.bState = DFU_STATE_NONE_SEEN;
    pollUntil(handle, interface, WAIT_SETTLED, boundMs);
    const uint8_t state = dfuStatus.bState;
    if (state == DFU_STATE_ERROR)
        transfer(handle, REQUEST_TYPE_OUT, DFU_CLRSTATUS, 0, interface, nullptr, 0);
    else if (state == DFU_STATE_DNLOAD_IDLE || state == DFU_STATE_UPLOAD_IDLE)
        transfer(handle, REQUEST_TYPE_OUT, DFU_ABORT, 0, interface, nullptr, 0);
}

int fullOrResult(int result, int length)
{
    return result == length ? 0 : result;
}

int sendDownload(libusb_device_handle *handle, int interface, unsigned char *data, int blockNumber,
                 int length)
{
    return fullOrResult(
        transfer(handle, REQUEST_TYPE_OUT, DFU_DNLOAD, blockNumber, interface, data, length),
        length);
}

struct CommandBlock
{
    unsigned char bytes[DFUSE_COMMAND_LENGTH];
};

CommandBlock commandBlock(uint8_t code, uint32_t address)
{
    return {{
        code,
        static_cast<unsigned char>(address),
        static_cast<unsigned char>(address >> 8),
        static_cast<unsigned char>(address >> 16),
        static_cast<unsigned char>(address >> 24),
    }};
}

int dfuseCommand(libusb_device_handle *handle, int interface, uint8_t code, uint32_t address)
{
    CommandBlock block = commandBlock(code, address);
    return download_cmd(handle, interface, block.bytes, DFUSE_COMMAND_BLOCK, DFUSE_COMMAND_LENGTH);
}

} // namespace

DfuCancelCheck dfu_set_cancel_check(DfuCancelCheck check)
{
    DfuCancelCheck previous = cancelCheck;
    cancelCheck = check;
    return previous;
}

unsigned int dfu_set_request_timeout(unsigned int ms)
{
    const unsigned int previous = requestTimeoutMs;
    requestTimeoutMs = ms;
    return previous;
}

int dfu_last_result()
{
    return lastResult;
}

DfuTraceHook dfu_set_trace(DfuTraceHook hook)
{
    const DfuTraceHook previous = traceHook;
    traceHook = hook;
    return previous;
}

DfuStatusAnswer dfu_last_status()
{
    return {dfuStatus.bStatus, dfuStatus.bState, dfuStatus.bwPollTimeout};
}

const char *dfu_state_name(uint8_t state)
{
    return nameIn(STATE_NAMES, state);
}

const char *dfu_status_name(uint8_t status)
{
    return nameIn(STATUS_NAMES, status);
}

int get_status(libusb_device_handle *handle, int interface)
{
    unsigned char answer[DFU_STATUS_LENGTH];
    if (transfer(handle, REQUEST_TYPE_IN, DFU_GETSTATUS, 0, interface, answer, DFU_STATUS_LENGTH) !=
        DFU_STATUS_LENGTH)
        return -1;
    dfuStatus.bStatus = answer[0];
    dfuStatus.bwPollTimeout = answer[1] | answer[2] << 8 | answer[3] << 16;
    dfuStatus.bState = answer[4];
    dfuStatus.iString = answer[5];
    return answer[0];
}

void wait_idle(libusb_device_handle *handle, int interface)
{
    pollUntil(handle, interface, WAIT_IDLE);
}

void wait_idle_up(libusb_device_handle *handle, int interface)
{
    pollUntil(handle, interface, WAIT_IDLE_UP);
}

int wait_ready_dn(libusb_device_handle *handle, int interface)
{
    return confirm_dn(handle, interface).state;
}

int wait_ready_up(libusb_device_handle *handle, int interface)
{
    return confirm_up(handle, interface).state;
}

DfuStep confirm_dn(libusb_device_handle *handle, int interface)
{
    dfuStatus.bState = DFU_STATE_NONE_SEEN;
    const bool answered = pollUntil(handle, interface, WAIT_READY_DN);
    return judged(answered, DFU_STATE_DNLOAD_IDLE, DFU_STATE_DNLOAD_IDLE);
}

DfuStep confirm_up(libusb_device_handle *handle, int interface)
{
    dfuStatus.bState = DFU_STATE_NONE_SEEN;
    const bool answered = pollUntil(handle, interface, WAIT_READY_UP);
    return judged(answered, DFU_STATE_UPLOAD_IDLE, DFU_STATE_IDLE);
}

bool dfu_state_known(uint8_t state)
{
    return state <= DFU_STATE_ERROR;
}

int download_cmd(libusb_device_handle *handle, int interface, unsigned char *data, int blockNumber,
                 int length)
{
    wait_idle(handle, interface);
    return sendDownload(handle, interface, data, blockNumber, length);
}

int upload_cmd(libusb_device_handle *handle, int interface, unsigned char *data, int blockNumber,
               int length)
{
    wait_idle_up(handle, interface);
    return upload_block(handle, interface, data, blockNumber, length);
}

int FLASH_set_address(libusb_device_handle *handle, int interface, uint32_t address)
{
    return dfuseCommand(handle, interface, DFUSE_SET_ADDRESS, address);
}

void DFU_make_ready(libusb_device_handle *handle, int interface)
{
    makeReady(handle, interface, DFU_WAIT_BOUND_MS);
}

void DFU_make_ready_after_stop(libusb_device_handle *handle, int interface)
{
    const int kept = lastResult;
    const DfuCancelCheck check = dfu_set_cancel_check(nullptr);
    const unsigned int timeout = dfu_set_request_timeout(
        std::min(requestTimeoutMs, static_cast<unsigned int>(DFU_STOP_BOUND_MS)));
    makeReady(handle, interface, DFU_STOP_BOUND_MS);
    dfu_set_request_timeout(timeout);
    dfu_set_cancel_check(check);
    lastResult = kept;
}

int FLASH_set_address_ready(libusb_device_handle *handle, int interface, uint32_t address)
{
    CommandBlock block = commandBlock(DFUSE_SET_ADDRESS, address);
    return sendDownload(handle, interface, block.bytes, DFUSE_COMMAND_BLOCK, DFUSE_COMMAND_LENGTH);
}

int FLASH_erase_address(libusb_device_handle *handle, int interface, uint32_t address)
{
    return dfuseCommand(handle, interface, DFUSE_ERASE, address);
}

int DFU_abort(libusb_device_handle *handle, int interface)
{
    return transfer(handle, REQUEST_TYPE_OUT, DFU_ABORT, 0, interface, nullptr, 0);
}

int upload_block(libusb_device_handle *handle, int interface, unsigned char *data, int blockNumber,
                 int length)
{
    return fullOrResult(
        transfer(handle, REQUEST_TYPE_IN, DFU_UPLOAD, blockNumber, interface, data, length),
        length);
}
