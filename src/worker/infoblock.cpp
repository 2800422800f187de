// The info block: the 512 bytes the update server is asked about, read with
// a set-address and one UPLOAD.
#include "programfirmwareworker.h"

#include "stage.h"

#include <functional>

using namespace stage;

namespace {

constexpr uint32_t INFO_BLOCK_ADDRESS = 0x08007E80;
constexpr int FIRST_BLOCK_NUMBER = 2;

// The controller has carried out the command just sent, and said so with an
// OK status.
bool confirmed(libusb_device_handle *handle)
{
    return confirm_dn(handle, INTERFACE).code == DFU_STEP_DONE;
}

// Ticks 3 to 8 of the transaction: true when all 512 bytes were read and
// every step confirmed.
bool readBlock(libusb_device_handle *handle, unsigned char *block,
               const std::function<void()> &tick)
{
    if (FLASH_set_address_ready(handle, INTERFACE, INFO_BLOCK_ADDRESS) != 0)
        return false;
    tick();
    const bool pointed = confirmed(handle);
    tick();
    if (!pointed)
        return false;
    DFU_abort(handle, INTERFACE);
    tick();
    tick();
    if (upload_cmd(handle, INTERFACE, block, FIRST_BLOCK_NUMBER, INFO_BLOCK_LENGTH) != 0)
        return false;
    tick();
    const DfuStep done = confirm_up(handle, INTERFACE);
    tick();
    return done.code == DFU_STEP_DONE;
}

} // namespace

// False with runOutcome set and the controller's answer logged when the
// block was not read whole.
bool ProgramFirmwareWorker::readInfoBlock(libusb_device_handle *handle, unsigned char *block)
{
    if (readBlock(handle, block, [this] { tick(); }))
        return true;
    runOutcome = deviceOutcome(Outcome::InfoBlockUnreadable);
    if (runOutcome != Outcome::Cancelled)
        log(QString::asprintf("Info block at 0x%08X: ", INFO_BLOCK_ADDRESS) + controllerAnswer() +
            "\n");
    // Back to dfuIDLE, in update mode, so that the next try starts cleanly.
    if (runOutcome != Outcome::ControllerGone && runOutcome != Outcome::Cancelled)
        DFU_abort(handle, INTERFACE);
    return false;
}
