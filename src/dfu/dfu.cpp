#include "dfu.h"

#include "dfutrace.h"
#include "sleepms.h"

#include <algorithm>
#include <chrono>
#include <libusb.h>

namespace {

using namespace dfutrace;

constexpr uint8_t REQUEST_TYPE_OUT =
    LIBUSB_ENDPOINT_OUT | LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE; // 0x21
constexpr uint8_t REQUEST_TYPE_IN =
    LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE; // 0xA1

constexpr uint16_t DFUSE_COMMAND_BLOCK = 0;

// The settings of the run on the calling thread, so that each run on a
// thread of its own has its own.
thread_local DfuCancelCheck cancelCheck = nullptr;
thread_local unsigned int requestTimeoutMs = DFU_TIMEOUT_MS;
thread_local DfuTraceHook traceHook;

bool cancelled()
{
    return cancelCheck && cancelCheck();
}

int transfer(libusb_device_handle *handle, uint8_t requestType, uint8_t request, int value,
             int interface, unsigned char *data, int length)
{
    const int result =
        cancelled()
            ? LIBUSB_ERROR_INTERRUPTED
            : libusb_control_transfer(handle, requestType, request, static_cast<uint16_t>(value),
                                      static_cast<uint16_t>(interface), data,
                                      static_cast<uint16_t>(length), requestTimeoutMs);
    traceTransfer(traceHook, request, value, data, length, result);
    return result;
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
bool endsAnyWait(const DfuStatusAnswer &answer)
{
    return answer.status != DFU_STATUS_OK || !dfu_state_known(answer.state);
}

// How a wait ended: the last good answer (state DFU_STATE_NONE_SEEN when
// none came) with the last poll's result, and whether that poll was answered.
struct Waited
{
    bool answered;
    DfuStatusAnswer seen;
};

constexpr DfuStatusAnswer NONE_SEEN = {0, DFU_STATUS_OK, DFU_STATE_NONE_SEEN, 0};

// Polls until the table ends `wait`, an answer ends any wait, GETSTATUS
// fails, a host state has been seen DFU_HOST_STATE_POLLS times or boundMs
// have passed.
Waited pollUntil(libusb_device_handle *handle, int interface, Wait wait,
                 int boundMs = DFU_WAIT_BOUND_MS)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    int hostStatePolls = 0;
    int backoffMs = DFU_BACKOFF_FIRST_MS;
    DfuStatusAnswer seen = NONE_SEEN;
    for (;;) {
        const DfuStatusAnswer answer = dfu_get_status(handle, interface);
        if (answer.result != DFU_STATUS_LENGTH) {
            seen.result = answer.result;
            return {false, seen};
        }
        seen = answer;
        if (endsAnyWait(seen) || verdictOf(wait, seen.state) == Poll::End)
            return {true, seen};
        if (isHostState(seen.state) && ++hostStatePolls == DFU_HOST_STATE_POLLS)
            return {true, seen};
        // Rounded up, so that the wait never gives up before its bound.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return {true, seen};
        long long sleep = std::min<long long>(seen.pollTimeout, DFU_POLL_TIMEOUT_CAP_MS);
        if (sleep == 0) {
            sleep = backoffMs;
            backoffMs = std::min(2 * backoffMs, DFU_BACKOFF_LAST_MS);
        }
        pause(static_cast<int>(std::min<long long>(sleep, left.count())));
    }
}

// The wait's end judged: done with an OK status in one of the wanted states.
DfuStep judged(const Waited &waited, uint8_t wanted, uint8_t alsoWanted)
{
    const DfuStatusAnswer &seen = waited.seen;
    DfuStep step{DFU_STEP_DONE, seen.status, seen.state, seen.result};
    if (!waited.answered)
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
    const uint8_t state = pollUntil(handle, interface, WAIT_SETTLED, boundMs).seen.state;
    if (state == DFU_STATE_ERROR)
        transfer(handle, REQUEST_TYPE_OUT, CLRSTATUS, 0, interface, nullptr, 0);
    else if (state == DFU_STATE_DNLOAD_IDLE || state == DFU_STATE_UPLOAD_IDLE)
        transfer(handle, REQUEST_TYPE_OUT, ABORT, 0, interface, nullptr, 0);
}

// The settings after a stop, for as long as it lives: no cancel check, and
// requests bounded by DFU_STOP_BOUND_MS.
class StopSettings
{
public:
    StopSettings()
        : check(dfu_set_cancel_check(nullptr)),
          timeout(dfu_set_request_timeout(
              std::min(requestTimeoutMs, static_cast<unsigned int>(DFU_STOP_BOUND_MS))))
    {
    }
    ~StopSettings()
    {
        dfu_set_request_timeout(timeout);
        dfu_set_cancel_check(check);
    }
    StopSettings(const StopSettings &) = delete;
    StopSettings &operator=(const StopSettings &) = delete;

private:
    DfuCancelCheck check;
    unsigned int timeout;
};

int fullOrResult(int result, int length)
{
    return result == length ? 0 : result;
}

int sendDownload(libusb_device_handle *handle, int interface, unsigned char *data, int blockNumber,
                 int length)
{
    return fullOrResult(
        transfer(handle, REQUEST_TYPE_OUT, DNLOAD, blockNumber, interface, data, length), length);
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

// A DNLOAD and its confirmation; `before` is the answer polled before it.
DfuStep downloadConfirmed(libusb_device_handle *handle, int interface,
                          const DfuStatusAnswer &before, unsigned char *data, int blockNumber,
                          int length)
{
    const int sent = sendDownload(handle, interface, data, blockNumber, length);
    if (sent != 0)
        return {DFU_STEP_NOT_SENT, before.status, before.state, sent};
    return confirm_dn(handle, interface);
}

DfuStep commandStep(libusb_device_handle *handle, int interface, uint8_t code, uint32_t address)
{
    CommandBlock block = commandBlock(code, address);
    return dfu_download_step(handle, interface, block.bytes, DFUSE_COMMAND_BLOCK,
                             DFUSE_COMMAND_LENGTH);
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

DfuTraceHook dfu_set_trace(DfuTraceHook hook)
{
    const DfuTraceHook previous = traceHook;
    traceHook = hook;
    return previous;
}

DfuStatusAnswer dfu_get_status(libusb_device_handle *handle, int interface)
{
    unsigned char answer[DFU_STATUS_LENGTH];
    const int result =
        transfer(handle, REQUEST_TYPE_IN, GETSTATUS, 0, interface, answer, DFU_STATUS_LENGTH);
    if (result != DFU_STATUS_LENGTH)
        return {result, DFU_STATUS_OK, DFU_STATE_NONE_SEEN, 0};
    return {result, answer[0], answer[4], uint32_t(answer[1] | answer[2] << 8 | answer[3] << 16)};
}

int get_status(libusb_device_handle *handle, int interface)
{
    const DfuStatusAnswer answer = dfu_get_status(handle, interface);
    return answer.result == DFU_STATUS_LENGTH ? answer.status : -1;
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
    return judged(pollUntil(handle, interface, WAIT_READY_DN), DFU_STATE_DNLOAD_IDLE,
                  DFU_STATE_DNLOAD_IDLE);
}

DfuStep confirm_up(libusb_device_handle *handle, int interface)
{
    return judged(pollUntil(handle, interface, WAIT_READY_UP), DFU_STATE_UPLOAD_IDLE,
                  DFU_STATE_IDLE);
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
    const StopSettings afterStop;
    makeReady(handle, interface, DFU_STOP_BOUND_MS);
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
    return transfer(handle, REQUEST_TYPE_OUT, ABORT, 0, interface, nullptr, 0);
}

int upload_block(libusb_device_handle *handle, int interface, unsigned char *data, int blockNumber,
                 int length)
{
    return fullOrResult(
        transfer(handle, REQUEST_TYPE_IN, UPLOAD, blockNumber, interface, data, length), length);
}

DfuStep dfuse_set_address(libusb_device_handle *handle, int interface, uint32_t address)
{
    return commandStep(handle, interface, DFUSE_SET_ADDRESS, address);
}

DfuStep dfuse_set_address_ready(libusb_device_handle *handle, int interface, uint32_t address)
{
    CommandBlock block = commandBlock(DFUSE_SET_ADDRESS, address);
    return downloadConfirmed(handle, interface, NONE_SEEN, block.bytes, DFUSE_COMMAND_BLOCK,
                             DFUSE_COMMAND_LENGTH);
}

DfuStep dfuse_erase(libusb_device_handle *handle, int interface, uint32_t address)
{
    return commandStep(handle, interface, DFUSE_ERASE, address);
}

DfuStep dfu_download_step(libusb_device_handle *handle, int interface, unsigned char *data,
                          int blockNumber, int length)
{
    const DfuStatusAnswer before = pollUntil(handle, interface, WAIT_IDLE).seen;
    return downloadConfirmed(handle, interface, before, data, blockNumber, length);
}

DfuStep dfu_upload_step(libusb_device_handle *handle, int interface, unsigned char *data,
                        int blockNumber, int length)
{
    const DfuStatusAnswer before = pollUntil(handle, interface, WAIT_IDLE_UP).seen;
    const int read = upload_block(handle, interface, data, blockNumber, length);
    if (read != 0)
        return {DFU_STEP_NOT_SENT, before.status, before.state, read};
    return confirm_up(handle, interface);
}
