// The leave: the zero-length DNLOAD that has the controller leave update mode
// and restart, as its own command and at the end of an update.
#include "programfirmwareworker.h"

#include "functional.h"
#include "stage.h"

#include <libusb.h>

using namespace stage;

void ProgramFirmwareWorker::leave()
{
    const TraceScope traced(this, options.trace);
    const CancelCheckScope stoppable(STOP_REQUESTS);
    libusb_device_handle *handle = acquire(DFU_CAN_DOWNLOAD, false);
    if (!handle)
        return;
    // A state kept from an earlier run would refuse the leave.
    makeReady(handle);
    const DfuStep left = dfu_download_step(handle, INTERFACE, nullptr, 0, 0);
    // A controller that leaves may stop answering or go; one that answers the
    // poll with an error status (not OK, 0) stays in update mode.
    Outcome outcome = Outcome::Left;
    if (left.code == DFU_STEP_NOT_SENT)
        outcome = deviceOutcome(left.result, Outcome::NotLeft);
    else if (left.state != DFU_STATE_NONE_SEEN &&
             (left.state == DFU_STATE_ERROR || left.status != DFU_STATUS_OK))
        outcome = Outcome::NotLeft;
    closeController(handle);
    finish(outcome);
}

// Leave DFU mode, unless a failed write must not start a half-written image.
// After a write the outcome says whether the controller took the restart.
void ProgramFirmwareWorker::leaveUnlessFailedWrite(libusb_device_handle *handle, bool leave)
{
    tick();
    if (leave)
        DFU_abort(handle, INTERFACE);
    tick();
    const DfuStep left = leave ? dfu_download_step(handle, INTERFACE, nullptr, 0, 0) : DfuStep{};
    tick(2);
    if (!leave || runOutcome != Outcome::Programmed)
        return;
    // A controller that leaves may stop answering or go; one that answers the
    // poll with an error stays in update mode.
    const bool refused = left.code == DFU_STEP_FAILED ||
                         (left.code != DFU_STEP_NO_ANSWER && left.state == DFU_STATE_ERROR);
    if (left.code == DFU_STEP_NOT_SENT)
        runOutcome = left.result == LIBUSB_ERROR_INTERRUPTED ? Outcome::WrittenNotStarted
                                                             : Outcome::NotRestarted;
    else if (refused)
        runOutcome = Outcome::NotRestarted;
    if (runOutcome == Outcome::NotRestarted)
        logOutcome();
}
