#include "dfu.h"

#include "sleepms.h"

#include <algorithm>
#include <chrono>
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

constexpr int STATUS_LENGTH = 6;
constexpr uint8_t DFUSE_SET_ADDRESS = 0x21;
constexpr uint8_t DFUSE_ERASE = 0x41;
constexpr int DFUSE_COMMAND_LENGTH = 5;
constexpr uint16_t DFUSE_COMMAND_BLOCK = 0;

thread_local DfuCancelCheck cancelCheck = nullptr;
thread_local int lastResult = 0;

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
                                      static_cast<uint16_t>(length), DFU_TIMEOUT_MS);
    return lastResult;
}

// Sleeps in slices while a cancel check is set, so that a cancel ends it soon.
void pause(int ms)
{
    if (!cancelCheck) {
        sleep_ms(ms);
        return;
    }
    while (ms > 0 && !cancelled()) {
        const int slice = std::min(ms, DFU_CANCEL_SLICE_MS);
        sleep_ms(slice);
        ms -= slice;
    }
}

// How a wait treats a state after a good poll.
enum class Poll
{
    Again,
    End,
    EndZero // ends, and the wait returns 0
};

enum Wait
{
    WAIT_IDLE,
    WAIT_IDLE_UP,
    WAIT_READY_DN,
    WAIT_READY_UP,
    WAIT_COUNT
};

struct WaitRow
{
    uint8_t state;
    Poll verdict[WAIT_COUNT];
};

// The states that end some wait, with the verdict of wait_idle, wait_idle_up,
// wait_ready_dn and wait_ready_up; every other state polls again.
constexpr WaitRow WAIT_TABLE[] = {
    {DFU_STATE_IDLE, {Poll::End, Poll::End, Poll::Again, Poll::End}},
    {DFU_STATE_DNLOAD_IDLE, {Poll::End, Poll::Again, Poll::EndZero, Poll::EndZero}},
    {DFU_STATE_UPLOAD_IDLE, {Poll::Again, Poll::End, Poll::Again, Poll::EndZero}},
    {DFU_STATE_ERROR, {Poll::End, Poll::End, Poll::End, Poll::End}},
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

// Polls until the table ends `wait`, GETSTATUS fails, a host state has been
// seen DFU_HOST_STATE_POLLS times or DFU_WAIT_BOUND_MS have passed. Returns 0
// for EndZero, else the state in dfuStatus.
int pollUntil(libusb_device_handle *handle, int interface, Wait wait)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(DFU_WAIT_BOUND_MS);
    int hostStatePolls = 0;
    int backoffMs = DFU_BACKOFF_FIRST_MS;
    while (get_status(handle, interface) >= 0) {
        const Poll verdict = verdictOf(wait, dfuStatus.bState);
        if (verdict == Poll::EndZero)
            return 0;
        if (verdict == Poll::End)
            break;
        if (isHostState(dfuStatus.bState) && ++hostStatePolls == DFU_HOST_STATE_POLLS)
            break;
        // Rounded up, so that the wait never gives up before its bound.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        long long sleep = dfuStatus.bwPollTimeout;
        if (sleep == 0) {
            sleep = backoffMs;
            backoffMs = std::min(2 * backoffMs, DFU_BACKOFF_LAST_MS);
        }
        pause(static_cast<int>(std::min<long long>(sleep, left.count())));
    }
    return dfuStatus.bState;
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

int dfu_last_result()
{
    return lastResult;
}

int get_status(libusb_device_handle *handle, int interface)
{
    unsigned char answer[STATUS_LENGTH];
    if (transfer(handle, REQUEST_TYPE_IN, DFU_GETSTATUS, 0, interface, answer, STATUS_LENGTH) !=
        STATUS_LENGTH)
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
    dfuStatus.bState = DFU_STATE_NONE_SEEN;
    return pollUntil(handle, interface, WAIT_READY_DN);
}

int wait_ready_up(libusb_device_handle *handle, int interface)
{
    dfuStatus.bState = DFU_STATE_NONE_SEEN;
    return pollUntil(handle, interface, WAIT_READY_UP);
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

void DFU_clear_kept_error(libusb_device_handle *handle, int interface)
{
    dfuStatus.bState = DFU_STATE_NONE_SEEN;
    wait_idle(handle, interface);
    if (dfuStatus.bState == DFU_STATE_ERROR)
        transfer(handle, REQUEST_TYPE_OUT, DFU_CLRSTATUS, 0, interface, nullptr, 0);
}

int FLASH_set_address_first(libusb_device_handle *handle, int interface, uint32_t address)
{
    DFU_clear_kept_error(handle, interface);
    CommandBlock block = commandBlock(DFUSE_SET_ADDRESS, address);
    return sendDownload(handle, interface, block.bytes, DFUSE_COMMAND_BLOCK, DFUSE_COMMAND_LENGTH);
}

int FLASH_erase_address(libusb_device_handle *handle, int interface, uint32_t address)
{
    return dfuseCommand(handle, interface, DFUSE_ERASE, address);
}

void DFU_abort(libusb_device_handle *handle, int interface)
{
    transfer(handle, REQUEST_TYPE_OUT, DFU_ABORT, 0, interface, nullptr, 0);
}

int upload_block(libusb_device_handle *handle, int interface, unsigned char *data, int blockNumber,
                 int length)
{
    return fullOrResult(
        transfer(handle, REQUEST_TYPE_IN, DFU_UPLOAD, blockNumber, interface, data, length),
        length);
}
