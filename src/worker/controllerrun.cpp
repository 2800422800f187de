/*
 * Saves a controller's flash to a file, makes it leave update mode, or checks its flash against an
 * image. backup() and leave() get the opened and claimed device from acquire(), close it
 * themselves, and end through finish(), which both sends and returns the status. verifyImage()
 * stands apart and works on a handle its caller holds. openFailure() and readFailure() turn error
 * numbers into an exit status and a line for the user.
 */
#include "controllerrun.h"

#include "constants.h"
#include "controllers.h"
#include "dfu.h"
#include "exitstatus.h"
#include "packagefile.h"
#include "readback.h"
#include "sleepms.h"
#include "updatelog.h"

#include <QDeadlineTimer>
#include <QVector>

#include <algorithm>
#include <libusb.h>

namespace {

constexpr int INTERFACE = 0;
constexpr int LOOK_AGAIN_MS = 200;
constexpr int MS_PER_SECOND = 1000;
constexpr uint32_t BACKUP_VERSION = 0; // 0.0.0: never mistaken for a release

// read_flash takes a plain function and a pointer; the pointer leads back to the std::function to
// call.
void reportRead(void *progress, int bytesRead)
{
    (*static_cast<std::function<void(int)> *>(progress))(bytesRead);
}

// A copy of progress, so that read_flash's context may point at it.
int readImageArea(libusb_device_handle *handle, unsigned char *dest, int length,
                  std::function<void(int)> progress)
{
    return read_flash(handle, INTERFACE, IMAGE_AREA_ADDRESS, dest, length, reportRead, &progress);
}

struct OpenFailureRow
{
    int libusbResult;
    int status;
    const char *line;
};

// How opening or claiming the controller fails, in words.
const OpenFailureRow OPEN_FAILURES[] = {
    {LIBUSB_ERROR_NOT_FOUND, EXIT_NO_CONTROLLER,
     "No %1 in update mode was found: hold %2 while plugging it in, then try again."},
    {LIBUSB_ERROR_OVERFLOW, EXIT_USAGE,
     "More than one %1 is in update mode: choose one by its port path."},
    {LIBUSB_ERROR_ACCESS, EXIT_ACCESS,
     "You may not open the %1: install the udev rule or run as a user with access."},
    {LIBUSB_ERROR_BUSY, EXIT_ACCESS, "Another program is using the %1: close it, then try again."},
};

int openFailure(int result, QString *line)
{
    for (const OpenFailureRow &row : OPEN_FAILURES)
        if (row.libusbResult == result) {
            *line = QString(row.line).arg(APPLICATION_NAME, UPGRADE_MODE_COMBO);
            return row.status;
        }
    *line = QString("The %1 could not be opened (%2).").arg(APPLICATION_NAME).arg(result);
    // A result without a row still counts as an access failure, with its number in the line.
    return EXIT_ACCESS;
}

int readFailure(int result, QString *line)
{
    if (result == READBACK_REFUSED) {
        *line = "Reading back refused: this controller does not allow reading its flash.";
        return EXIT_READ_NOT_ALLOWED;
    }
    *line = result == LIBUSB_ERROR_NO_DEVICE
                ? QString("The %1 went away while its flash was read.").arg(APPLICATION_NAME)
                : QString("The %1 did not answer while its flash was read (%2).")
                      .arg(APPLICATION_NAME)
                      .arg(result);
    return EXIT_CONTROLLER_FAILED;
}

} // namespace

// Reads length bytes back and compares them; flash beyond length is not looked at. line is set
// only on failure, and the handle stays open.
int verifyImage(libusb_device_handle *handle, const unsigned char *image, int length,
                const std::function<void(int)> &progress, QString *line)
{
    QByteArray flash(length, '\0');
    auto *bytes = reinterpret_cast<unsigned char *>(flash.data());
    const int read = readImageArea(handle, bytes, length, progress);
    if (read != 0)
        return readFailure(read, line);
    const auto difference = std::mismatch(image, image + length, bytes);
    // Without a difference, first ends up at the image's end. A differing byte at index 16 is told
    // as the area's address plus 0x10.
    if (difference.first == image + length)
        return EXIT_DONE;
    *line = QString::asprintf("Verify failed: the flash differs from the image at 0x%08X. The "
                              "%s stays in update mode: do not unplug it, try again.",
                              unsigned(IMAGE_AREA_ADDRESS + (difference.first - image)),
                              qPrintable(APPLICATION_NAME));
    return EXIT_VERIFY_MISMATCH;
}

ControllerRun::ControllerRun(const RunOptions &options, QObject *parent)
    : QObject(parent), options(options)
{
}

int ControllerRun::finish(int status, const QString &line)
{
    emit finished(status, line);
    return status;
}

// Opens and claims the controller, looking again until options.waitSeconds
// have passed while none is there.
libusb_device_handle *ControllerRun::acquire(int *status, QString *line)
{
    // The cast comes before the multiplication: 3000000 s are 3000000000 ms, more than a 32-bit
    // int holds.
    QDeadlineTimer deadline(qint64(options.waitSeconds) * MS_PER_SECOND);
    int result = 0;
    libusb_device_handle *handle = nullptr;
    // Opening comes before the deadline test, so a wait of 0 seconds still looks once. A result
    // other than not found, such as busy, ends the loop at once.
    while (
        !(handle = openController(CONTROLLER_VID, CONTROLLER_PID, options.devicePath, &result)) &&
        result == LIBUSB_ERROR_NOT_FOUND && !deadline.hasExpired())
        sleep_ms(LOOK_AGAIN_MS);
    if (handle) {
        // Must come before the claim: libusb then detaches a kernel driver while claiming and
        // attaches it again on release.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        result = libusb_claim_interface(handle, INTERFACE);
    }
    // Catches a failed open and a failed claim alike; libusb_close() does nothing with a null
    // handle.
    if (result != 0) {
        libusb_close(handle);
        *status = openFailure(result, line);
        return nullptr;
    }
    UpdateLog::write("Detected " + APPLICATION_NAME + "\n");
    return handle;
}

int ControllerRun::backup(const QString &path)
{
    int status = EXIT_DONE;
    QString line;
    libusb_device_handle *handle = acquire(&status, &line);
    if (!handle)
        return finish(status, line);
    UpdateLog::write("Reading the flash...\n");
    QByteArray image(IMAGE_AREA_SIZE, '\0');
    auto *bytes = reinterpret_cast<unsigned char *>(image.data());
    const int read = readImageArea(handle, bytes, IMAGE_AREA_SIZE, [this](int bytesRead) {
        emit readProgress(bytesRead, IMAGE_AREA_SIZE);
    });
    // Closed before the result is judged, so no path below has to do it; the image is in memory by
    // then.
    libusb_close(handle);
    if (read != 0)
        return finish(readFailure(read, &line), line);
    // Reached only after the whole area was read, so a failed read leaves no partial backup.
    const int written =
        writePackageFile(path, bytes, IMAGE_AREA_SIZE, BACKUP_VERSION, options.replace);
    if (written == PACKAGE_FILE_EXISTS)
        return finish(EXIT_FILE_NOT_WRITTEN, path + " exists; it was left as it was.");
    if (written != 0)
        return finish(EXIT_FILE_NOT_WRITTEN, path + " could not be written; nothing was saved.");
    // The path goes in last: a later arg() would take a %1 or %2 in its name for a place to fill.
    return finish(EXIT_DONE, QString("Saved the flash (%1 bytes) to %2; install it to restore it.")
                                 .arg(IMAGE_AREA_SIZE)
                                 .arg(path));
}

int ControllerRun::leave()
{
    int status = EXIT_DONE;
    QString line;
    libusb_device_handle *handle = acquire(&status, &line);
    if (!handle)
        return finish(status, line);
    // An abort brings the controller back to idle, where it accepts a new download request.
    DFU_abort(handle, INTERFACE);
    // A download without data is DFU's sign that the download is over; here it asks the bootloader
    // to start the firmware.
    const int left = download_cmd(handle, INTERFACE, nullptr, 0, 0);
    wait_ready_dn(handle, INTERFACE);
    libusb_close(handle);
    // Only the request's own result counts, not that of the wait after it, as a controller that
    // restarts drops off the bus.
    if (left != 0)
        return finish(
            EXIT_CONTROLLER_FAILED,
            QString("The %1 did not leave update mode (%2).").arg(APPLICATION_NAME).arg(left));
    return finish(
        EXIT_DONE,
        QString("The %1 left update mode and starts its firmware.").arg(APPLICATION_NAME));
}
