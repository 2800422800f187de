// The info block: the 512 bytes the update server is asked about, read with
// a set-address and one UPLOAD.
#include "programfirmwareworker.h"

#include "stage.h"

using namespace stage;

namespace {
constexpr uint32_t INFO_BLOCK_ADDRESS = 0x08007E80;
constexpr int FIRST_BLOCK_NUMBER = 2;
} // namespace

// Ticks 3 to 8 of the transaction. True when all 512 bytes were read and
// every step confirmed; else false with runOutcome set and the controller's
// answer logged.
bool ProgramFirmwareWorker::readInfoBlock(libusb_device_handle *handle, unsigned char *block)
{
    DfuStep failed = dfuse_set_address_ready(handle, INTERFACE, INFO_BLOCK_ADDRESS);
    if (ticked(failed)) {
        DFU_abort(handle, INTERFACE);
        tick(2);
        failed = dfu_upload_step(handle, INTERFACE, block, FIRST_BLOCK_NUMBER, INFO_BLOCK_LENGTH);
        if (ticked(failed))
            return true;
    }
    runOutcome = deviceOutcome(failed.result, Outcome::InfoBlockUnreadable);
    if (runOutcome != Outcome::Cancelled) {
        LogEvent answer = stepFailed(RequestKind::InfoBlock, INFO_BLOCK_ADDRESS, failed);
        answer.failure = false;
        emit logged(answer);
    }
    // Back to dfuIDLE, in update mode, so that the next try starts cleanly.
    if (runOutcome != Outcome::ControllerGone && runOutcome != Outcome::Cancelled)
        DFU_abort(handle, INTERFACE);
    return false;
}
