#pragma once
// The DFU layer's status waits and the cancel check they ask; inside the
// layer only.

#include "dfu.h"

namespace dfuwait {

// The cancel check of the calling thread said true.
bool cancelled();

enum Wait
{
    WAIT_IDLE,
    WAIT_IDLE_UP,
    WAIT_READY_DN,
    WAIT_READY_UP,
    WAIT_SETTLED, // DFU_make_ready's: until a state a request mends, or none does
    WAIT_COUNT
};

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
                 int boundMs = DFU_WAIT_BOUND_MS);
// The wait's end judged: done with an OK status in one of the wanted states.
DfuStep judged(const Waited &waited, uint8_t wanted, uint8_t alsoWanted);

} // namespace dfuwait
