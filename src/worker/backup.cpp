// The backup: the image area read into a package file.
#include "programfirmwareworker.h"

#include "functional.h"
#include "packagefile.h"
#include "stage.h"

using namespace stage;

namespace {
constexpr uint32_t BACKUP_VERSION = 0; // 0.0.0: never taken for a release
}

void ProgramFirmwareWorker::backup(const QString &path, bool replace)
{
    const TraceScope traced(this, options.trace);
    const CancelCheckScope stoppable(STOP_REQUESTS);
    // Before the flash is read: a read that cannot be kept is time lost.
    const PackageFileResult destination = checkPackageDestination(path, replace);
    if (destination.value != 0) {
        emit logged(notSavedEvent(path, destination));
        finish(Outcome::BackupNotWritten);
        return;
    }
    libusb_device_handle *handle = acquire(DFU_CAN_UPLOAD, true);
    if (!handle)
        return;
    emit logged({Message::ReadingFlash});
    QByteArray image(IMAGE_AREA_SIZE, '\0');
    auto *bytes = reinterpret_cast<unsigned char *>(image.data());
    makeReady(handle);
    const bool read = readImageArea(handle, bytes, IMAGE_AREA_SIZE);
    closeController(handle);
    if (!read) {
        finish(runOutcome);
        return;
    }
    const PackageFileResult written =
        writePackageFile(path, bytes, IMAGE_AREA_SIZE, BACKUP_VERSION, replace);
    if (written.value == 0) {
        LogEvent saved{Message::Saved, false, IMAGE_AREA_SIZE};
        saved.text = path;
        emit logged(saved);
    } else {
        emit logged(notSavedEvent(path, written));
    }
    finish(written.value == 0 ? Outcome::BackedUp : Outcome::BackupNotWritten);
}
