#include "programfirmwareworker.h"

#include "functional.h"
#include "package.h"
#include "stage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace stage;

QString versionString(uint32_t version)
{
    return QString::asprintf("%d.%d.%d", versionMajor(version), versionMinor(version),
                             versionPatch(version));
}

ProgramFirmwareWorker::ProgramFirmwareWorker(int vid, int pid, int usbInitialized, QObject *parent,
                                             const WorkerOptions &options)
    : QObject(parent), vid(vid), pid(pid), usbInitialized(usbInitialized), firmwareBuffer(nullptr),
      runOutcome(Outcome::Cancelled), options(options)
{
    // Queued to the front end's thread.
    qRegisterMetaType<LogEvent>();
}

ProgramFirmwareWorker::~ProgramFirmwareWorker() = default;

void ProgramFirmwareWorker::tick(int count)
{
    for (int i = 0; i < count; ++i)
        emit incrementProgress();
}

// Ticks for the request and for its confirmation once the request went out;
// true when the step was confirmed.
bool ProgramFirmwareWorker::ticked(const DfuStep &step)
{
    if (step.code != DFU_STEP_NOT_SENT)
        tick(2);
    return step.code == DFU_STEP_DONE;
}

void ProgramFirmwareWorker::releaseBuffer()
{
    free(firmwareBuffer);
    firmwareBuffer = nullptr;
}

int ProgramFirmwareWorker::executeMain()
{
    const TraceScope traced(this, options.trace);
    tick();
    firmwareBuffer = static_cast<unsigned char *>(malloc(FIRMWARE_BUFFER_SIZE));
    if (!firmwareBuffer) {
        emit logged({Message::NoMemory});
        return finish(Outcome::NoMemory);
    }
    tick();
    if (usbInitialized == 0) {
        emit logged({Message::NoUsb});
        releaseBuffer();
        return finish(Outcome::NoUsb);
    }
    tick(2);
    libusb_device_handle *handle = waitForController();
    if (!handle) {
        releaseBuffer();
        return finish(runOutcome);
    }
    tick(2);
    const uint8_t upload = options.package.isEmpty() || options.verify ? DFU_CAN_UPLOAD : 0;
    const int result =
        claim(handle, DFU_CAN_DOWNLOAD | upload, true) ? programFirmware(handle) : -1;
    releaseBuffer();
    return result;
}

// Ends a run with its outcome, and a failed one with its outcome's line.
int ProgramFirmwareWorker::finish(Outcome outcome)
{
    runOutcome = outcome;
    if (isFailure(outcome))
        logOutcome();
    return isFailure(outcome) ? -1 : 0;
}

void ProgramFirmwareWorker::logOutcome()
{
    if (!options.logOutcome)
        return;
    LogEvent event{Message::OutcomeLine};
    event.outcome = runOutcome;
    emit logged(event);
}

// Requests outside the flash write stop once the run is asked to stop.
int ProgramFirmwareWorker::programFirmware(libusb_device_handle *handle)
{
    const CancelCheckScope stoppable(STOP_REQUESTS);
    transaction(handle);
    closeController(handle);
    return finish(runOutcome);
}

// The stages of an update, from the ready step to the leave; an info block
// that was not read ends it in update mode.
void ProgramFirmwareWorker::transaction(libusb_device_handle *handle)
{
    makeReady(handle);
    int received;
    if (options.package.isEmpty()) {
        unsigned char block[INFO_BLOCK_LENGTH];
        tick(2);
        if (!readInfoBlock(handle, block))
            return;
        received = askServer(block);
    } else {
        received = localPackage();
    }
    const bool write = judgeAnswer(received);
    const bool leave = !write || (writeConfirmed(handle, judgedPackage) &&
                                  programImage(handle, judgedPackage.imageLength));
    leaveUnlessFailedWrite(handle, leave);
}

// A local package in place of the info block read and the server exchange.
int ProgramFirmwareWorker::localPackage()
{
    const int received = std::min(int(options.package.size()), FIRMWARE_BUFFER_SIZE);
    memcpy(firmwareBuffer, options.package.constData(), size_t(received));
    return received;
}
