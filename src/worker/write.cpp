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

// When the write under way on this thread must have ended; its cancel check
// (a plain function, as the DFU layer asks it) ends every request and wait
// from then on.
using Clock = std::chrono::steady_clock;
thread_local Clock::time_point writeDeadline;

bool writeOverdue()
{
    return Clock::now() >= writeDeadline;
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

// The write's request under way, for the line after a failure: told only
// then, so that the block loop formats nothing.
struct Request
{
    const char *format = nullptr; // null: none under way
    int block = 0;
    uint32_t address = 0;
};

} // namespace

struct WriteStep
{
    Request request;
    DfuStep answer{};       // how it failed
    int overdueBoundMs = 0; // the bound a failed write outlasted; 0: none
};

namespace {

// "Block 5 at 0x0800D000: the controller answered errWRITE in dfuERROR"
void logFailedStep(const WriteStep &step)
{
    const Request &request = step.request;
    if (!request.format)
        return;
    const QString what = request.block
                             ? QString::asprintf(request.format, request.block, request.address)
                             : QString::asprintf(request.format, request.address);
    const QString answer =
        step.overdueBoundMs ? QString::asprintf("the write took longer than the %.2f s it may take",
                                                step.overdueBoundMs / double(MS_PER_SECOND))
                            : controllerAnswer(step.answer);
    logFailure(what + ": " + answer + "\n");
}

} // namespace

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
    log("Successfully programmed\n");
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
        runOutcome = step.overdueBoundMs ? Outcome::WriteFailed
                                         : deviceOutcome(step.answer.result, Outcome::WriteFailed);
        log(QString::asprintf("Error occured: %d\n", number));
        logFailedStep(step);
        return number;
    };
    if (length > IMAGE_AREA_SIZE)
        return failed(BLOCK_FAILED);
    tick();
    log(versionText("Downloaded new version %d.%d.%d\n",
                    readLittleEndian32(firmwareBuffer + VERSION_OFFSET)));
    tick();
    DFU_abort(handle, INTERFACE);
    log("Programming...\n");
    tick();
    step.request = {"Set address 0x%08X", 0, IMAGE_AREA_ADDRESS};
    step.answer = dfuse_set_address(handle, INTERFACE, IMAGE_AREA_ADDRESS);
    if (!ticked(step.answer))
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
        writeDeadline = Clock::now() + std::chrono::milliseconds(writeBoundMs(length));
        const CancelCheckScope boundedNotStoppable(writeOverdue);
        result = writeBlocks(handle, length, step);
        step.overdueBoundMs = result != 0 && writeOverdue() ? writeBoundMs(length) : 0;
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
            step.request = {"Erase at 0x%08X", 0, IMAGE_AREA_ADDRESS + offset};
            step.answer = dfuse_erase(handle, INTERFACE, IMAGE_AREA_ADDRESS + offset);
            if (step.answer.code != DFU_STEP_DONE)
                return ERASE_FAILED;
            emit flashProgress(++done, total, offset);
            blocksSinceErase = 0;
        }
        int size = std::min(DOWNLOAD_BLOCK_SIZE, length - offset);
        unsigned char *data = firmwareBuffer + PACKAGE_HEADER_SIZE + offset;
        const int block = FIRST_BLOCK_NUMBER + blocksSinceErase;
        step.request = {"Block %d at 0x%08X", block, IMAGE_AREA_ADDRESS + offset};
        step.answer = dfu_download_step(handle, INTERFACE, data, block, size);
        if (step.answer.code != DFU_STEP_DONE)
            return BLOCK_FAILED;
        ++blocksSinceErase;
        if (pace.due(++done, total))
            emit flashProgress(done, total, offset + size);
    }
    return 0;
}
