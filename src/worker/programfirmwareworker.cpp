#include "programfirmwareworker.h"

#include "constants.h"
#include "controllers.h"
#include "dfu.h"
#include "exitstatus.h"
#include "http.h"
#include "littleendian.h"
#include "package.h"
#include "packagefile.h"
#include "readback.h"
#include "serverhost.h"
#include "sleepms.h"
#include "updatelog.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <libusb.h>

namespace {
constexpr int INTERFACE = 0;

constexpr int RESULT_NO_LIBUSB = -3;
constexpr int RESULT_NO_MEMORY = -4;
constexpr int RESULT_IMAGE_BASE_NOT_SET = -8;
constexpr int RESULT_ERASE_FAILED = -9;
constexpr int RESULT_BLOCK_FAILED = -10;
constexpr int RESULT_INFO_BLOCK_NOT_SET = -11;
// The wait for the controller was given up because the window is closing.
constexpr int RESULT_CANCELLED = -20;

constexpr int DEVICE_WAIT_PAUSE_MS = 5;
constexpr int SCAN_PAUSE_MS = 200;
constexpr int MS_PER_SECOND = 1000;
constexpr uint32_t BACKUP_VERSION = 0; // 0.0.0: never taken for a release

constexpr uint32_t INFO_BLOCK_ADDRESS = 0x08007E80;
constexpr int INFO_BLOCK_LENGTH = 512;
constexpr int FIRST_BLOCK_NUMBER = 2;
const char *const UPLOAD_FILE_NAME = "1";
const char *const UPLOAD_FIELD_NAME = "upfile";
const char *const UPLOAD_PATH = "/upfile3.php";

constexpr uint32_t IMAGE_BASE_ADDRESS = 0x0800C000;
// The second erase point; clearing this bit of an offset finds both.
constexpr int SECOND_ERASE_OFFSET = 0x4000;
constexpr int DOWNLOAD_BLOCK_SIZE = 1024;
constexpr int MAX_IMAGE_LENGTH = FIRMWARE_BUFFER_SIZE - PACKAGE_HEADER_SIZE;
// The version word's place in the package header.
constexpr int VERSION_OFFSET = 4;

void log(const QString &message)
{
    UpdateLog::write(message);
}

QString versionText(const char *format, uint32_t version)
{
    return QString::asprintf(format, versionMajor(version), versionMinor(version),
                             versionPatch(version));
}

bool cancelRequested()
{
    return QThread::currentThread()->isInterruptionRequested();
}

QString withName(const char *text)
{
    return QString(text).replace("%1", APPLICATION_NAME).replace("%2", UPGRADE_MODE_COMBO);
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
    {LIBUSB_ERROR_ACCESS, EXIT_ACCESS,
     "You may not open the %1: install the udev rule or run as a user with access."},
    {LIBUSB_ERROR_BUSY, EXIT_ACCESS, "Another program is using the %1: close it, then try again."},
};

int openFailure(int result, QString *line)
{
    for (const OpenFailureRow &row : OPEN_FAILURES)
        if (row.libusbResult == result) {
            *line = withName(row.line);
            return row.status;
        }
    *line = withName("The %1 could not be opened (") + QString::number(result) + ").";
    return EXIT_ACCESS;
}

int readFailure(int result, QString *line)
{
    if (result == READBACK_REFUSED) {
        *line = "Reading back refused: this controller does not allow reading its flash.";
        return EXIT_READ_NOT_ALLOWED;
    }
    *line = result == LIBUSB_ERROR_NO_DEVICE
                ? withName("The %1 went away while its flash was read.")
                : withName("The %1 did not answer while its flash was read (") +
                      QString::number(result) + ").";
    return EXIT_CONTROLLER_FAILED;
}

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

// The erases and blocks of writing length bytes: one erase per erase point reached.
int writeSteps(int length)
{
    const int blocks = (length + DOWNLOAD_BLOCK_SIZE - 1) / DOWNLOAD_BLOCK_SIZE;
    return blocks + (length > 0) + (length > SECOND_ERASE_OFFSET);
}
} // namespace

ProgramFirmwareWorker::ProgramFirmwareWorker(int vid, int pid, int usbInitialized, QObject *parent,
                                             const WorkerOptions &options)
    : QObject(parent), vid(vid), pid(pid), usbInitialized(usbInitialized), firmwareBuffer(nullptr),
      options(options)
{
}

void ProgramFirmwareWorker::end(int exitStatus, const QString &plainLine)
{
    status = exitStatus;
    line = plainLine;
}

ProgramFirmwareWorker::~ProgramFirmwareWorker() = default;

void ProgramFirmwareWorker::work()
{
    emit resultReady(executeMain());
}

void ProgramFirmwareWorker::tick(int count)
{
    for (int i = 0; i < count; ++i)
        emit incrementProgress();
}

void ProgramFirmwareWorker::releaseBuffer()
{
    free(firmwareBuffer);
    firmwareBuffer = nullptr;
}

int ProgramFirmwareWorker::executeMain()
{
    tick();
    firmwareBuffer = static_cast<unsigned char *>(malloc(FIRMWARE_BUFFER_SIZE));
    if (!firmwareBuffer) {
        log("Memory allocation failed\n");
        return RESULT_NO_MEMORY;
    }
    tick();
    if (usbInitialized == 0) {
        log("lib usb init failed\n");
        releaseBuffer();
        return RESULT_NO_LIBUSB;
    }
    tick(2);
    libusb_device_handle *handle = waitForController();
    if (!handle) {
        releaseBuffer();
        return RESULT_CANCELLED;
    }
    tick(2);
    libusb_set_auto_detach_kernel_driver(handle, 1);
    tick();
    int claim = libusb_claim_interface(handle, INTERFACE);
    tick();
    if (claim != 0) {
        log("error occurred: " + QString::number(claim, 10));
        end(openFailure(claim, &line), line);
        libusb_close(handle);
        releaseBuffer();
        return claim;
    }
    log("Detected " + APPLICATION_NAME + "\n");
    int result = programFirmware(handle);
    releaseBuffer();
    return result;
}

// Waits until the controller can be opened, for options.waitSeconds (or
// without a bound); a request to stop the thread (the window closing) ends
// the wait early.
libusb_device_handle *ProgramFirmwareWorker::waitForController()
{
    const QDeadlineTimer deadline =
        options.waitSeconds < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                : QDeadlineTimer(qint64(options.waitSeconds) * MS_PER_SECOND);
    int result = LIBUSB_ERROR_NOT_FOUND;
    for (bool firstPass = true;; firstPass = false) {
        if (cancelRequested())
            return nullptr;
        sleep_ms(DEVICE_WAIT_PAUSE_MS);
        if (scanUSB(vid, pid) == 0) {
            libusb_device_handle *handle = openController(vid, pid, options.devicePath, &result);
            if (handle)
                return handle;
        }
        if (deadline.hasExpired()) {
            end(openFailure(result, &line), line);
            return nullptr;
        }
        if (firstPass)
            log("Waiting for " + APPLICATION_NAME + " in update mode: hold " + UPGRADE_MODE_COMBO +
                " while plugging it in.\n");
    }
}

// The controller opened and claimed, for a backup or a leave; null with the
// outcome set when it is not there or cannot be used.
libusb_device_handle *ProgramFirmwareWorker::acquire()
{
    libusb_device_handle *handle = waitForController();
    if (!handle)
        return nullptr;
    libusb_set_auto_detach_kernel_driver(handle, 1);
    const int claim = libusb_claim_interface(handle, INTERFACE);
    if (claim != 0) {
        end(openFailure(claim, &line), line);
        libusb_close(handle);
        return nullptr;
    }
    log("Detected " + APPLICATION_NAME + "\n");
    return handle;
}

void ProgramFirmwareWorker::backup(const QString &path, bool replace)
{
    libusb_device_handle *handle = acquire();
    if (!handle)
        return;
    log("Reading the flash...\n");
    QByteArray image(IMAGE_AREA_SIZE, '\0');
    auto *bytes = reinterpret_cast<unsigned char *>(image.data());
    const int read = readImageArea(handle, bytes, IMAGE_AREA_SIZE, [this](int bytesRead) {
        emit readProgress(bytesRead, IMAGE_AREA_SIZE);
    });
    libusb_close(handle);
    if (read != 0) {
        end(readFailure(read, &line), line);
        return;
    }
    const int written = writePackageFile(path, bytes, IMAGE_AREA_SIZE, BACKUP_VERSION, replace);
    if (written == PACKAGE_FILE_EXISTS)
        end(EXIT_FILE_NOT_WRITTEN, path + " exists; it was left as it was.");
    else if (written != 0)
        end(EXIT_FILE_NOT_WRITTEN, path + " could not be written; nothing was saved.");
    else
        end(EXIT_DONE, QString("Saved the flash (%1 bytes) to %2; install it to restore it.")
                           .arg(IMAGE_AREA_SIZE)
                           .arg(path));
}

void ProgramFirmwareWorker::leave()
{
    libusb_device_handle *handle = acquire();
    if (!handle)
        return;
    DFU_abort(handle, INTERFACE);
    const int left = download_cmd(handle, INTERFACE, nullptr, 0, 0);
    wait_ready_dn(handle, INTERFACE);
    libusb_close(handle);
    if (left != 0)
        end(EXIT_CONTROLLER_FAILED,
            withName("The %1 did not leave update mode (") + QString::number(left) + ").");
    else
        end(EXIT_DONE, withName("The %1 left update mode and starts its firmware."));
}

// Reads the written image back and compares it; false, with the outcome
// naming the first differing address, when it differs or cannot be read.
bool ProgramFirmwareWorker::verifyImage(libusb_device_handle *handle, int length)
{
    QByteArray flash(length, '\0');
    auto *bytes = reinterpret_cast<unsigned char *>(flash.data());
    const int read = readImageArea(handle, bytes, length,
                                   [this, length](int done) { emit readProgress(done, length); });
    if (read != 0) {
        end(readFailure(read, &line), line);
        return false;
    }
    const unsigned char *image = firmwareBuffer + PACKAGE_HEADER_SIZE;
    const auto difference = std::mismatch(image, image + length, bytes);
    if (difference.first == image + length)
        return true;
    end(EXIT_VERIFY_MISMATCH,
        QString::asprintf("Verify failed: the flash differs from the image at 0x%08X. ",
                          unsigned(IMAGE_AREA_ADDRESS + (difference.first - image))) +
            withName("The %1 stays in update mode: do not unplug it, try again."));
    return false;
}

int ProgramFirmwareWorker::scanUSB(int vid, int pid)
{
    sleep_ms(SCAN_PAUSE_MS);
    libusb_device **list = nullptr;
    ssize_t count = libusb_get_device_list(nullptr, &list);
    if (count < 0)
        return int(count);
    int result = -1;
    for (libusb_device **dev = list; *dev; ++dev) {
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(*dev, &desc) != 0)
            break;
        if (desc.idVendor == vid && desc.idProduct == pid) {
            result = 0;
            break;
        }
    }
    libusb_free_device_list(list, 1);
    sleep_ms(SCAN_PAUSE_MS);
    return result;
}

int ProgramFirmwareWorker::programFirmware(libusb_device_handle *handle)
{
    int received = 0;
    if (options.package.isEmpty()) {
        if (!askServer(handle, &received)) {
            libusb_close(handle);
            return RESULT_INFO_BLOCK_NOT_SET;
        }
    } else {
        received = std::min(int(options.package.size()), FIRMWARE_BUFFER_SIZE);
        memcpy(firmwareBuffer, options.package.constData(), size_t(received));
    }
    if (judgeAnswer(handle, received)) {
        tick();
        DFU_abort(handle, INTERFACE);
        tick();
        download_cmd(handle, INTERFACE, nullptr, 0, 0);
        tick();
        wait_ready_dn(handle, INTERFACE);
        tick();
    }
    libusb_close(handle);
    return 0;
}

// Reads the info block and posts it; false when the address pointer to the
// info block could not be set.
bool ProgramFirmwareWorker::askServer(libusb_device_handle *handle, int *received)
{
    // Cleared, so that a failed read posts zeros rather than stale memory.
    unsigned char block[INFO_BLOCK_LENGTH] = {};
    tick(2);
    if (FLASH_set_address(handle, INTERFACE, INFO_BLOCK_ADDRESS) != 0) {
        end(EXIT_CONTROLLER_FAILED, withName("The %1 did not let its info block be read: plug "
                                             "it in again in update mode, then try again."));
        return false;
    }
    tick();
    wait_ready_dn(handle, INTERFACE);
    tick();
    DFU_abort(handle, INTERFACE);
    tick(2);
    upload_cmd(handle, INTERFACE, block, FIRST_BLOCK_NUMBER, INFO_BLOCK_LENGTH);
    tick();
    wait_ready_up(handle, INTERFACE);
    tick();
    log("Checking for update...\n");

    // A short answer must not judge a stale header from an earlier run.
    memset(firmwareBuffer, 0, PACKAGE_HEADER_SIZE);
    int sock = httpConnect(UPDATE_SERVER_HOST);
    tick();
    *received =
        httpUploadRecv(sock, UPLOAD_FILE_NAME, block, INFO_BLOCK_LENGTH, UPLOAD_FIELD_NAME,
                       UPLOAD_PATH, UPDATE_SERVER_HOST, firmwareBuffer, FIRMWARE_BUFFER_SIZE);
    tick();
    httpClose(sock);
    tick();
    return true;
}

// Judges the package and writes a good image; false when the controller must
// stay in update mode (a failed verify), so that the user can try again.
bool ProgramFirmwareWorker::judgeAnswer(libusb_device_handle *handle, int received)
{
    if (received <= 0) {
        log(QString::asprintf("Net error: %d\n", received));
        end(EXIT_NET, "The update server could not be reached or did not answer: check the "
                      "network, then try again.");
        return true;
    }
    UpdatePackage package = judgePackage(firmwareBuffer, received);
    switch (package.form) {
    case PACKAGE_UP_TO_DATE:
        log(versionText("Already version %d.%d.%d", package.version));
        end(EXIT_UP_TO_DATE, "Already up to date: nothing was written.");
        return true;
    case PACKAGE_IMAGE: {
        int result = flashProgram(handle, int(package.imageLength));
        if (result != 0) {
            log(QString::asprintf("Error occured: %d\n", result));
            end(EXIT_WRITE_FAILED, withName("Writing failed: put the %1 into update mode and try "
                                            "again."));
            return true;
        }
        if (options.verify && !verifyImage(handle, int(package.imageLength)))
            return false;
        log("Successfully programmed\n");
        end(EXIT_DONE, withName("Updated: the %1 starts its new firmware."));
        return true;
    }
    case PACKAGE_ERROR:
        break;
    }
    log(QString::asprintf("Error occured: %d\n", int32_t(package.version)));
    if (received == PACKAGE_HEADER_SIZE)
        end(EXIT_SERVER_ERROR, QString("The update server answered with error %1: try again later.")
                                   .arg(int32_t(package.version)));
    else
        end(EXIT_DAMAGED_PACKAGE, "The package was damaged or incomplete; nothing was written.");
    return true;
}

int ProgramFirmwareWorker::flashProgram(libusb_device_handle *handle, int length)
{
    if (length > MAX_IMAGE_LENGTH)
        return RESULT_BLOCK_FAILED;
    tick();
    log(versionText("Downloaded new version %d.%d.%d\n",
                    readLittleEndian32(firmwareBuffer + VERSION_OFFSET)));
    tick();
    DFU_abort(handle, INTERFACE);
    log("Programming...\n");
    tick();
    if (FLASH_set_address(handle, INTERFACE, IMAGE_BASE_ADDRESS) != 0)
        return RESULT_IMAGE_BASE_NOT_SET;
    tick();
    wait_ready_dn(handle, INTERFACE);
    tick();
    int result = writeBlocks(handle, length);
    if (result != 0)
        return result;
    tick();
    return 0;
}

// Block numbers restart at 2 after each erase: the erase moves the device's
// address pointer to the erased address.
int ProgramFirmwareWorker::writeBlocks(libusb_device_handle *handle, int length)
{
    const int total = writeSteps(length);
    int done = 0;
    int blocksSinceErase = 0;
    for (int offset = 0; offset < length; offset += DOWNLOAD_BLOCK_SIZE) {
        if ((offset & ~SECOND_ERASE_OFFSET) == 0) {
            if (FLASH_erase_address(handle, INTERFACE, IMAGE_BASE_ADDRESS + offset) != 0)
                return RESULT_ERASE_FAILED;
            wait_ready_dn(handle, INTERFACE);
            emit flashProgress(++done, total, offset);
            blocksSinceErase = 0;
        }
        int size = std::min(DOWNLOAD_BLOCK_SIZE, length - offset);
        unsigned char *data = firmwareBuffer + PACKAGE_HEADER_SIZE + offset;
        if (download_cmd(handle, INTERFACE, data, FIRST_BLOCK_NUMBER + blocksSinceErase, size) != 0)
            return RESULT_BLOCK_FAILED;
        wait_ready_dn(handle, INTERFACE);
        emit flashProgress(++done, total, offset + size);
        ++blocksSinceErase;
    }
    return 0;
}
