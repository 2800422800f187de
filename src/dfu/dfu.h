#pragma once
// USB DFU 1.1 class requests with the DfuSe command extension, and the status
// waits built on GETSTATUS. Plain functions: results are returned by value
// (ints with libusb's negative error codes unchanged, or a DfuStep); only the
// cancel check, the request timeout and the trace hook, settings of a run,
// are kept per thread.

#include <cstdint>

struct libusb_device_handle;

// DFU 1.1 state numbers.
enum DfuState : uint8_t
{
    DFU_STATE_APP_IDLE = 0,
    DFU_STATE_APP_DETACH = 1,
    DFU_STATE_IDLE = 2,
    DFU_STATE_DNLOAD_SYNC = 3,
    DFU_STATE_DNBUSY = 4,
    DFU_STATE_DNLOAD_IDLE = 5,
    DFU_STATE_MANIFEST_SYNC = 6,
    DFU_STATE_MANIFEST = 7,
    DFU_STATE_MANIFEST_WAIT_RESET = 8,
    DFU_STATE_UPLOAD_IDLE = 9,
    DFU_STATE_ERROR = 10,
};

// Written into bState by the ready-waits before their first poll.
constexpr uint8_t DFU_STATE_NONE_SEEN = 0xFF;

// bStatus of an answer that reports no failure.
constexpr uint8_t DFU_STATUS_OK = 0;

constexpr unsigned int DFU_TIMEOUT_MS = 5000;

// The timeout of every request on the calling thread, DFU_TIMEOUT_MS unless a
// test sets a shorter one. Returns the timeout it replaces.
unsigned int dfu_set_request_timeout(unsigned int ms);

// After a stop, the closing requests that leave the controller in dfuIDLE are
// bounded by this in all: request timeouts and waits for a busy controller.
constexpr int DFU_STOP_BOUND_MS = 500;

// Total time a status wait may poll before it ends as if GETSTATUS had failed;
// far beyond any real erase, so only a controller that stays busy reaches it.
constexpr int DFU_WAIT_BOUND_MS = 60000;

// The longest sleep a poll timeout (bwPollTimeout, up to 0xFFFFFF ms) gets:
// more than the slowest step of a DfuSe flash, a sector erase of 128 KB (at
// most 4 s on STM32 parts). A controller that asks for more is polled again
// after this.
constexpr int DFU_POLL_TIMEOUT_CAP_MS = 5000;

// dfuIDLE, dfuDNLOAD-IDLE and dfuUPLOAD-IDLE change only on a host request: a
// wait that keeps seeing one of them without ending gives up after this many
// polls, as a failed wait.
constexpr int DFU_HOST_STATE_POLLS = 3;

// A wait in a state that does not end it, answered with a poll timeout of 0,
// sleeps from the first to the last value, doubling, instead of spinning.
constexpr int DFU_BACKOFF_FIRST_MS = 1;
constexpr int DFU_BACKOFF_LAST_MS = 100;

// Asked before every request and at least every DFU_CANCEL_SLICE_MS while a
// wait sleeps. Once it returns true no request goes out (the call fails with
// LIBUSB_ERROR_INTERRUPTED) and a wait ends as failed. Per thread; none by
// default. asked gets context, so that a check can be a run's own.
struct DfuCancelCheck
{
    bool (*asked)(const void *context) = nullptr;
    const void *context = nullptr;
};
constexpr int DFU_CANCEL_SLICE_MS = 100;
// Returns the check it replaces.
DfuCancelCheck dfu_set_cancel_check(DfuCancelCheck check);

// Told a line about each request and its answer, for a front end's verbose
// mode. Level 1: the DfuSe commands, ABORT, CLRSTATUS, the leave request and
// every answer that failed or is not OK; level 2 also every block and status
// poll. Per thread, like the cancel check; none by default.
using DfuTrace = void (*)(void *context, int level, const char *line);
// Where the DfuSe address pointer stands, for the blocks' addresses in the
// trace: kept by whoever sets the hook.
struct DfuTracePointer
{
    uint32_t address = 0;
    int firstBlockLength = 0;
};
struct DfuTraceHook
{
    DfuTrace trace = nullptr;
    void *context = nullptr;
    DfuTracePointer *pointer = nullptr; // null: blocks are told without their address
};
// Returns the hook it replaces.
DfuTraceHook dfu_set_trace(DfuTraceHook hook);

// The length of a GETSTATUS answer.
constexpr int DFU_STATUS_LENGTH = 6;

// A GETSTATUS answer: result is the transfer's (DFU_STATUS_LENGTH when
// answered, else libusb's error or the short count); the fields are the
// answer's only then.
struct DfuStatusAnswer
{
    int result;
    uint8_t status;
    uint8_t state;
    uint32_t pollTimeout;
};
DfuStatusAnswer dfu_get_status(libusb_device_handle *handle, int interface);

// DFU 1.1's names, "dfuDNBUSY", "errWRITE"; "unknown" outside the tables.
const char *dfu_state_name(uint8_t state);
const char *dfu_status_name(uint8_t status);

// bStatus of a good answer, else -1.
int get_status(libusb_device_handle *handle, int interface);
// Every wait ends at once on an answer with a status other than OK or a state
// DFU 1.1 does not have.
void wait_idle(libusb_device_handle *handle, int interface);
void wait_idle_up(libusb_device_handle *handle, int interface);
// Both return the last state seen (DFU_STATE_NONE_SEEN when no poll was
// answered); confirm_dn and confirm_up judge it.
int wait_ready_dn(libusb_device_handle *handle, int interface);
int wait_ready_up(libusb_device_handle *handle, int interface);

// How a step ended: code is DFU_STEP_DONE or why not; status and state are the
// last answer's (state DFU_STATE_NONE_SEEN when no poll was answered), result
// the last transfer's: its byte count, or libusb's error
// (LIBUSB_ERROR_NO_DEVICE: the controller has gone; LIBUSB_ERROR_TIMEOUT: it
// did not answer).
struct DfuStep
{
    int code;
    uint8_t status;
    uint8_t state;
    int result;
};
constexpr int DFU_STEP_DONE = 0;
constexpr int DFU_STEP_NO_ANSWER = -1;     // the last poll failed: result says why
constexpr int DFU_STEP_FAILED = -2;        // the controller reported a status other than OK
constexpr int DFU_STEP_WRONG_STATE = -3;   // an OK answer in a state that does not confirm it
constexpr int DFU_STEP_UNKNOWN_STATE = -4; // a state DFU 1.1 does not have: a protocol error
// The request failed or went out short (result says how); status and state are
// the answer polled before it, if any.
constexpr int DFU_STEP_NOT_SENT = -5;
// wait_ready_dn judged: a command or a block is carried out only with an OK
// status in dfuDNLOAD-IDLE.
DfuStep confirm_dn(libusb_device_handle *handle, int interface);
// wait_ready_up judged: an upload is done with an OK status in dfuUPLOAD-IDLE,
// or in dfuIDLE, where some bootloaders end the upload of a whole block.
DfuStep confirm_up(libusb_device_handle *handle, int interface);
// A state DFU 1.1 has (appIDLE to dfuERROR).
bool dfu_state_known(uint8_t state);
int download_cmd(libusb_device_handle *handle, int interface, unsigned char *data, int blockNumber,
                 int length);
int upload_cmd(libusb_device_handle *handle, int interface, unsigned char *data, int blockNumber,
               int length);
int FLASH_set_address(libusb_device_handle *handle, int interface, uint32_t address);
// Brings the controller to dfuIDLE from whatever an earlier run, a stop or a
// crash left, with the fewest requests: one poll, then CLRSTATUS for a kept
// dfuERROR, ABORT for dfuDNLOAD-IDLE and dfuUPLOAD-IDLE; busy and manifest
// states are polled out within DFU_WAIT_BOUND_MS. Sends nothing more when the
// poll fails or the state is one no request mends.
void DFU_make_ready(libusb_device_handle *handle, int interface);
// DFU_make_ready for a run that was asked to stop: it goes out despite the
// cancel check, within DFU_STOP_BOUND_MS.
void DFU_make_ready_after_stop(libusb_device_handle *handle, int interface);
// FLASH_set_address for a controller DFU_make_ready has just brought to
// dfuIDLE: without a wait of its own.
int FLASH_set_address_ready(libusb_device_handle *handle, int interface, uint32_t address);
int FLASH_erase_address(libusb_device_handle *handle, int interface, uint32_t address);
// Returns the transfer's result: 0, or libusb's error.
int DFU_abort(libusb_device_handle *handle, int interface);
// UPLOAD without a status poll first: after the first block of a DfuSe read
// (sent once DFU_abort left dfuIDLE) the controller stays in dfuUPLOAD-IDLE,
// ready for the next one.
int upload_block(libusb_device_handle *handle, int interface, unsigned char *data, int blockNumber,
                 int length);

// Steps: a request and its confirmation, one call each. A DfuSe command or a
// DNLOAD waits for the controller to be idle, is sent and confirmed as
// confirm_dn does; an UPLOAD waits as upload_cmd does and is confirmed as
// confirm_up does.
DfuStep dfuse_set_address(libusb_device_handle *handle, int interface, uint32_t address);
// For a controller DFU_make_ready has just brought to dfuIDLE: no wait before.
DfuStep dfuse_set_address_ready(libusb_device_handle *handle, int interface, uint32_t address);
DfuStep dfuse_erase(libusb_device_handle *handle, int interface, uint32_t address);
// A block, or with length 0 the request to leave update mode.
DfuStep dfu_download_step(libusb_device_handle *handle, int interface, unsigned char *data,
                          int blockNumber, int length);
DfuStep dfu_upload_step(libusb_device_handle *handle, int interface, unsigned char *data,
                        int blockNumber, int length);
