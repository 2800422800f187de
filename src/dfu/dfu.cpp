/*
 * Sends USB DFU class requests, with the DfuSe commands for address and erase, to one interface of
 * an open libusb device. The requests built here all pass through transfer(), which applies the
 * calling thread's cancel check, timeout and trace hook. Two families share it: functions
 * returning int send a block and leave its outcome to a later wait, while those returning DfuStep
 * also poll afterwards and judge the state reached. Names with "ready" skip the wait before
 * sending, so their caller must know that the device can accept a block.
 */
#include "dfu.h"

#include "dfutrace.h"
#include "dfuwait.h"

#include <algorithm>
#include <chrono>
#include <libusb.h>

namespace {

using namespace dfutrace;
using namespace dfuwait;

constexpr uint8_t REQUEST_TYPE_OUT =
    LIBUSB_ENDPOINT_OUT | LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE; // 0x21
constexpr uint8_t REQUEST_TYPE_IN =
    LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE; // 0xA1

// In DfuSe, a DNLOAD with block number 0 carries a command instead of data for the flash.
constexpr uint16_t DFUSE_COMMAND_BLOCK = 0;

// The settings of the run on the calling thread, so that each run on a
// thread of its own has its own; the cancel check is dfuwait.cpp's.
thread_local unsigned int requestTimeoutMs = DFU_TIMEOUT_MS;
thread_local DfuTraceHook traceHook;

// Returns the bytes moved or a negative libusb error. A cancelled run gets
// LIBUSB_ERROR_INTERRUPTED without touching the device, and that is traced like a real result.
// Value, interface and length must fit 16 bits, the width of their fields in the setup packet.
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

// Heads for idle from wherever the device settles: an error state needs CLRSTATUS, an open
// download or upload needs ABORT, and other states get no request. The results are dropped, so a
// caller that must know has to ask for the status afterwards.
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
    // The cancel check has to go first in effect: while it still reports a stop, transfer() would
    // refuse the very requests that tidy up after that stop.
    StopSettings()
        : check(dfu_set_cancel_check({})),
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

// Turns a full transfer into 0 and passes the rest through: of 2048 bytes wanted, 2048 gives 0,
// 512 gives 512, and a libusb error stays negative. Callers therefore compare with 0 and do not
// test the sign alone.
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

// The command code, then the address with its lowest byte first: 0x08004000 becomes 00 40 00 08.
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
    // Nothing was accepted, so there is nothing to poll for; the step reports the last status and
    // state known before the attempt.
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

// Returns once the command is sent. A DfuSe device starts on it when next asked for its status, so
// a wait such as wait_ready_dn() must follow.
int dfuseCommand(libusb_device_handle *handle, int interface, uint8_t code, uint32_t address)
{
    CommandBlock block = commandBlock(code, address);
    return download_cmd(handle, interface, block.bytes, DFUSE_COMMAND_BLOCK, DFUSE_COMMAND_LENGTH);
}

} // namespace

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

// The answer holds the status, a 24-bit poll delay in milliseconds with its low byte first, and
// the state: delay bytes 64 00 00 (hex) mean 100 ms.
DfuStatusAnswer dfu_get_status(libusb_device_handle *handle, int interface)
{
    unsigned char answer[DFU_STATUS_LENGTH];
    const int result =
        transfer(handle, REQUEST_TYPE_IN, GETSTATUS, 0, interface, answer, DFU_STATUS_LENGTH);
    // After a short or failed read the buffer is not used. The status given here is only a filler,
    // so check result before it.
    if (result != DFU_STATUS_LENGTH)
        return {result, DFU_STATUS_OK, DFU_STATE_NONE_SEEN, 0};
    return {result, answer[0], answer[4], uint32_t(answer[1] | answer[2] << 8 | answer[3] << 16)};
}

int get_status(libusb_device_handle *handle, int interface)
{
    const DfuStatusAnswer answer = dfu_get_status(handle, interface);
    return answer.result == DFU_STATUS_LENGTH ? answer.status : -1;
}

// The poll's outcome is not reported; download_cmd() sends its block whatever the wait saw.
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

// Two end states are passed, unlike in confirm_dn(): a device stays in upload idle after a full
// block but returns to idle after a short one, which ends the upload.
DfuStep confirm_up(libusb_device_handle *handle, int interface)
{
    return judged(pollUntil(handle, interface, WAIT_READY_UP), DFU_STATE_UPLOAD_IDLE,
                  DFU_STATE_IDLE);
}

// The standard numbers its states upwards from 0 with the error state last, so one comparison
// covers them.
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
    // Must be a named object: a temporary would restore the old settings before makeReady() ran.
    const StopSettings afterStop;
    makeReady(handle, interface, DFU_STOP_BOUND_MS);
}

int FLASH_set_address_ready(libusb_device_handle *handle, int interface, uint32_t address)
{
    CommandBlock block = commandBlock(DFUSE_SET_ADDRESS, address);
    return sendDownload(handle, interface, block.bytes, DFUSE_COMMAND_BLOCK, DFUSE_COMMAND_LENGTH);
}

// A return of 0 means that the command was sent, not that the flash is erased.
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
    // No poll came before this block, so NONE_SEEN stands in as the earlier answer if sending
    // fails.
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
    // A short block also ends here, with its byte count as the result, so a last, smaller block
    // must be requested at its exact length.
    if (read != 0)
        return {DFU_STEP_NOT_SENT, before.status, before.state, read};
    return confirm_up(handle, interface);
}
