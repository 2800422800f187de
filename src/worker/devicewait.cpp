// The device wait: the controller looked for until it can be opened, then
// claimed and checked against what the command needs.
#include "programfirmwareworker.h"

#include "controllers.h"
#include "functional.h"
#include "sleepms.h"
#include "stage.h"

#include <QDeadlineTimer>

#include <optional>

#include <libusb.h>

using namespace stage;

namespace {

constexpr int DEVICE_WAIT_PAUSE_MS = 5;
constexpr int SCAN_PAUSE_MS = 200;
constexpr int CONTROLLER_LOOK_MS = 50;

struct Needs
{
    uint8_t attributes;
    bool dfuse; // DfuSe commands and 1024-byte blocks
};

LogEvent unfitEvent(Unfit unfit, int has = 0, int needed = 0)
{
    LogEvent event{Message::Unfit, true, has};
    event.limit = needed;
    event.unfit = unfit;
    return event;
}

// Why the controller's DFU functional descriptor does not fit `needs`; none
// when it fits.
std::optional<LogEvent> unfitness(const DfuFunctional &functional, Needs needs)
{
    if (!functional.found)
        return unfitEvent(Unfit::NoDescriptor);
    if ((needs.attributes & DFU_CAN_DOWNLOAD) && !(functional.attributes & DFU_CAN_DOWNLOAD))
        return unfitEvent(Unfit::NoDownload);
    if ((needs.attributes & DFU_CAN_UPLOAD) && !(functional.attributes & DFU_CAN_UPLOAD))
        return unfitEvent(Unfit::NoUpload);
    if (needs.dfuse && functional.version != DFUSE_VERSION)
        return unfitEvent(Unfit::NotDfuse, functional.version, DFUSE_VERSION);
    if (needs.dfuse && functional.transferSize < DOWNLOAD_BLOCK_SIZE)
        return unfitEvent(Unfit::SmallTransfers, functional.transferSize, DOWNLOAD_BLOCK_SIZE);
    return std::nullopt;
}

// Why the controller could not be opened or claimed.
Outcome takeOverOutcome(int error)
{
    switch (error) {
    case LIBUSB_ERROR_ACCESS:
        return Outcome::NoAccess;
    case LIBUSB_ERROR_BUSY:
        return Outcome::ControllerBusy;
    case LIBUSB_ERROR_NO_DEVICE:
        return Outcome::ControllerGone;
    default:
        return Outcome::NotClaimed;
    }
}

} // namespace

int ProgramFirmwareWorker::scanUSB(int vid, int pid)
{
    sleep_ms(SCAN_PAUSE_MS);
    const bool found = !listControllers(vid, pid).isEmpty();
    sleep_ms(SCAN_PAUSE_MS);
    return found ? 0 : -1;
}

// Waits until the controller can be opened, for options.waitSeconds or
// without a bound; a request to stop the thread (the window closing) or a
// controller that refuses opening ends the wait early. Null with runOutcome
// set when it ends without one.
libusb_device_handle *ProgramFirmwareWorker::waitForController()
{
    const QDeadlineTimer deadline =
        options.waitSeconds < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                : QDeadlineTimer(qint64(options.waitSeconds) * MS_PER_SECOND);
    for (bool firstPass = true;; firstPass = false) {
        runOutcome = Outcome::Cancelled;
        if (cancelRequested())
            return nullptr;
        if (options.scanPauses)
            sleep_ms(DEVICE_WAIT_PAUSE_MS);
        else if (!firstPass)
            sleep_ms(CONTROLLER_LOOK_MS);
        int opened = LIBUSB_ERROR_NOT_FOUND;
        if (!options.scanPauses || scanUSB(vid, pid) == 0) {
            libusb_device_handle *handle =
                openController(usbContext, vid, pid, options.devicePath, &opened, &openedPath);
            if (handle)
                return handle;
        }
        // There, but not to be opened: waiting longer would not change that.
        if (opened != LIBUSB_ERROR_NOT_FOUND) {
            runOutcome = takeOverOutcome(opened);
            return nullptr;
        }
        runOutcome = Outcome::NoController;
        if (deadline.hasExpired())
            return nullptr;
        if (firstPass)
            emit logged({Message::Waiting});
    }
}

// The controller opened and claimed, for a backup or a leave; null with the
// outcome told when it is not there or cannot be used.
libusb_device_handle *ProgramFirmwareWorker::acquire(uint8_t attributes, bool dfuse)
{
    libusb_device_handle *handle = waitForController();
    if (!handle) {
        finish(runOutcome);
        return nullptr;
    }
    return claim(handle, attributes, dfuse) ? handle : nullptr;
}

// Claims the opened controller's interface and checks that its bootloader
// offers what the command needs (the attributes, and with dfuse the DfuSe
// commands and 1024-byte blocks). False with the handle closed and the
// outcome told when it cannot be used.
bool ProgramFirmwareWorker::claim(libusb_device_handle *handle, uint8_t attributes, bool dfuse)
{
    libusb_set_auto_detach_kernel_driver(handle, 1);
    tick();
    const int claimed = libusb_claim_interface(handle, INTERFACE);
    tick();
    if (claimed != 0) {
        emit logged({Message::ClaimFailed, false, claimed});
        libusb_close(handle);
        finish(takeOverOutcome(claimed));
        return false;
    }
    const std::optional<LogEvent> unfit =
        unfitness(dfu_functional_descriptor(handle, INTERFACE), {attributes, dfuse});
    if (unfit) {
        emit logged(*unfit);
        libusb_close(handle);
        finish(Outcome::ControllerUnsupported);
        return false;
    }
    emit logged({Message::Detected});
    return true;
}
