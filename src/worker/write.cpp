// The write: the front end's confirmation, then the erases and blocks of a
// judged image, each confirmed by the controller, within a bound of time.
#include "programfirmwareworker.h"

#include "littleendian.h"
#include "package.h"
#include "progresspace.h"
#include "stage.h"

#include <algorithm>
#include <chrono>

using namespace stage;

namespace {

constexpr int FIRST_BLOCK_NUMBER = 2;
// The second erase point; clearing this bit of an offset finds both.
constexpr int SECOND_ERASE_OFFSET = 0x4000;
static_assert(IMAGE_AREA_SIZE == FIRMWARE_BUFFER_SIZE - PACKAGE_HEADER_SIZE,
              "an image fills the package buffer after its header");
// The version word's place in the package header.
constexpr int VERSION_OFFSET = 4;

// The numbers the failure line "Error occured: N" gives for the step that failed.
constexpr int BASE_NOT_SET = -8;
constexpr int ERASE_FAILED = -9;
constexpr int BLOCK_FAILED = -10;

// The whole write may take this per erase and per block, and no longer: a
// stop is deferred at most that long (the largest image: 106 s). An erase
// gets the longest poll timeout a flash step needs; a 1 KB block programs
// within about 100 ms even on slow STM32 flash.
constexpr int WRITE_BOUND_PER_ERASE_MS = DFU_POLL_TIMEOUT_CAP_MS;
constexpr int WRITE_BOUND_PER_BLOCK_MS = 250;

// The write's cancel check: past its deadline (the context) every request
// and wait ends.
using Clock = std::chrono::steady_clock;
bool pastDeadline(const void *deadline)
{
    return Clock::now() >= *static_cast<const Clock::time_point *>(deadline);
}

// Erases and blocks of an image: the steps that flashProgress counts.
int flashSteps(int length)
{
    if (length <= 0)
        return 0;
    const int erases = length > SECOND_ERASE_OFFSET ? 2 : 1;
    return erases + (length + DOWNLOAD_BLOCK_SIZE - 1) / DOWNLOAD_BLOCK_SIZE;
}

int writeBoundMs(int length)
{
    const int erases = length > SECOND_ERASE_OFFSET ? 2 : 1;
    const int blocks = flashSteps(length) - erases;
    return erases * WRITE_BOUND_PER_ERASE_MS + blocks * WRITE_BOUND_PER_BLOCK_MS;
}

} // namespace

// The write's request under way, and how it failed, for the line after a
// failure.
struct WriteStep
{
    bool underWay = false;
    LogEvent failed = stepFailed(RequestKind::SetAddress, 0, {});

    void start(RequestKind request, uint32_t address, int block = 0)
    {
        underWay = true;
        failed = stepFailed(request, address, {}, block);
    }
    void answered(const DfuStep &answer) { failed.answer = answer; }
    const DfuStep &answer() const { return failed.answer; }
};

// The front end's answer to a good image; a no leaves the controller idle in
// update mode, so that the next command needs no replugging.
bool ProgramFirmwareWorker::writeConfirmed(libusb_device_handle *handle,
                                           const JudgedPackage &package)
{
    if (!options.confirm || options.confirm(package.version, package.imageLength))
        return true;
    runOutcome = cancelRequested() ? Outcome::Cancelled : Outcome::Declined;
    DFU_abort(handle, INTERFACE);
    return false;
}

// Writes the image and, when asked, reads it back. Returns false when the
// controller stays in update mode.
bool ProgramFirmwareWorker::programImage(libusb_device_handle *handle, int length)
{
    if (flashProgram(handle, length) != 0)
        return false;
    // A read-back cut short by a stop says nothing against the confirmed write.
    if (options.verify && !cancelRequested() && !verifyImage(handle, length) &&
        runOutcome != Outcome::Cancelled)
        return false;
    emit logged({Message::Programmed});
    // Stopped during the write or the read-back: the image is whole, but the
    // leave would not get through.
    if (cancelRequested()) {
        runOutcome = Outcome::WrittenNotStarted;
        return false;
    }
    runOutcome = Outcome::Programmed;
    return true;
}

// 0 once every erase and block was confirmed; else the failed step's number,
// with runOutcome set and the failure logged.
int ProgramFirmwareWorker::flashProgram(libusb_device_handle *handle, int length)
{
    WriteStep step;
    const auto failed = [this, &step](int number) {
        runOutcome = step.failed.limit ? Outcome::WriteFailed
                                       : deviceOutcome(step.answer().result, Outcome::WriteFailed);
        emit logged({Message::ErrorOccured, false, number});
        if (step.underWay)
            emit logged(step.failed);
        return number;
    };
    if (length > IMAGE_AREA_SIZE)
        return failed(BLOCK_FAILED);
    tick();
    emit logged({Message::DownloadedVersion, false, 0,
                 readLittleEndian32(firmwareBuffer + VERSION_OFFSET)});
    tick();
    DFU_abort(handle, INTERFACE);
    emit logged({Message::Programming});
    tick();
    step.start(RequestKind::SetAddress, IMAGE_AREA_ADDRESS);
    step.answered(dfuse_set_address(handle, INTERFACE, IMAGE_AREA_ADDRESS));
    if (!ticked(step.answer()))
        return failed(BASE_NOT_SET);
    const int result = writeImage(handle, length, step);
    if (result != 0)
        return failed(result);
    tick();
    return 0;
}

// From the first erase to the last block's confirmation no stop ends the
// write, a controller left half-written would not start; only its bound does.
int ProgramFirmwareWorker::writeImage(libusb_device_handle *handle, int length, WriteStep &step)
{
    emit writingFlash(true);
    int result;
    {
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(writeBoundMs(length));
        const CancelCheckScope boundedNotStoppable({pastDeadline, &deadline});
        result = writeBlocks(handle, length, step);
        step.failed.limit = result != 0 && pastDeadline(&deadline) ? writeBoundMs(length) : 0;
    }
    emit writingFlash(false);
    return result;
}

// Block numbers restart at 2 after each erase: the erase moves the device's
// address pointer to the erased address. A step counts once the controller
// has confirmed it.
int ProgramFirmwareWorker::writeBlocks(libusb_device_handle *handle, int length, WriteStep &step)
{
    const int total = flashSteps(length);
    ProgressPace pace;
    int done = 0;
    int blocksSinceErase = 0;
    for (int offset = 0; offset < length; offset += DOWNLOAD_BLOCK_SIZE) {
        if ((offset & ~SECOND_ERASE_OFFSET) == 0) {
            step.start(RequestKind::Erase, IMAGE_AREA_ADDRESS + offset);
            step.answered(dfuse_erase(handle, INTERFACE, IMAGE_AREA_ADDRESS + offset));
            if (step.answer().code != DFU_STEP_DONE)
                return ERASE_FAILED;
            emit flashProgress(++done, total, offset);
            blocksSinceErase = 0;
        }
        int size = std::min(DOWNLOAD_BLOCK_SIZE, length - offset);
        unsigned char *data = firmwareBuffer + PACKAGE_HEADER_SIZE + offset;
        const int block = FIRST_BLOCK_NUMBER + blocksSinceErase;
        step.start(RequestKind::Block, IMAGE_AREA_ADDRESS + offset, block);
        step.answered(dfu_download_step(handle, INTERFACE, data, block, size));
        if (step.answer().code != DFU_STEP_DONE)
            return BLOCK_FAILED;
        ++blocksSinceErase;
        if (pace.due(++done, total))
            emit flashProgress(done, total, offset + size);
    }
    return 0;
}
