#include "programfirmwareworker.h"

#include "constants.h"
#include "dfu.h"
#include "http.h"
#include "littleendian.h"
#include "package.h"
#include "serverhost.h"
#include "sleepms.h"
#include "updatelog.h"

#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <libusb.h>
#include <sys/prctl.h>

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

constexpr unsigned long WORKER_TIMER_SLACK_NS = 1;
constexpr int DEVICE_WAIT_PAUSE_MS = 5;
constexpr int SCAN_PAUSE_MS = 200;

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
} // namespace

ProgramFirmwareWorker::ProgramFirmwareWorker(int vid, int pid, int usbInitialized, QObject *parent)
    : QObject(parent), vid(vid), pid(pid), usbInitialized(usbInitialized), firmwareBuffer(nullptr)
{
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
        libusb_close(handle);
        releaseBuffer();
        return claim;
    }
    log("Detected " + APPLICATION_NAME + "\n");
    int result = programFirmware(handle);
    releaseBuffer();
    return result;
}

// Waits without a time limit until the controller can be opened; only a
// request to stop the thread (the window closing) ends the wait early.
libusb_device_handle *ProgramFirmwareWorker::waitForController()
{
    for (bool firstPass = true;; firstPass = false) {
        if (cancelRequested())
            return nullptr;
        sleep_ms(DEVICE_WAIT_PAUSE_MS);
        if (scanUSB(vid, pid) == 0) {
            libusb_device_handle *handle =
                libusb_open_device_with_vid_pid(nullptr, uint16_t(vid), uint16_t(pid));
            if (handle)
                return handle;
        }
        if (firstPass)
            log("Waiting for " + APPLICATION_NAME + " in update mode: hold " + UPGRADE_MODE_COMBO +
                " while plugging it in.\n");
    }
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
    // Cleared, so that a failed read posts zeros rather than stale memory.
    unsigned char block[INFO_BLOCK_LENGTH] = {};
    tick(2);
    if (FLASH_set_address(handle, INTERFACE, INFO_BLOCK_ADDRESS) != 0) {
        libusb_close(handle);
        return RESULT_INFO_BLOCK_NOT_SET;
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
    int received =
        httpUploadRecv(sock, UPLOAD_FILE_NAME, block, INFO_BLOCK_LENGTH, UPLOAD_FIELD_NAME,
                       UPLOAD_PATH, UPDATE_SERVER_HOST, firmwareBuffer, FIRMWARE_BUFFER_SIZE);
    tick();
    httpClose(sock);
    tick();
    judgeAnswer(handle, received);

    // Leave DFU mode whatever the judgement was.
    tick();
    DFU_abort(handle, INTERFACE);
    tick();
    download_cmd(handle, INTERFACE, nullptr, 0, 0);
    tick();
    wait_ready_dn(handle, INTERFACE);
    tick();
    libusb_close(handle);
    return 0;
}

void ProgramFirmwareWorker::judgeAnswer(libusb_device_handle *handle, int received)
{
    if (received <= 0) {
        log(QString::asprintf("Net error: %d\n", received));
        return;
    }
    UpdatePackage package = judgePackage(firmwareBuffer, received);
    switch (package.form) {
    case PACKAGE_UP_TO_DATE:
        log(versionText("Already version %d.%d.%d", package.version));
        break;
    case PACKAGE_IMAGE: {
        int result = flashProgram(handle, int(package.imageLength));
        log(result == 0 ? QString("Successfully programmed\n")
                        : QString::asprintf("Error occured: %d\n", result));
        break;
    }
    case PACKAGE_ERROR:
        log(QString::asprintf("Error occured: %d\n", int32_t(package.version)));
        break;
    }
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
    const int blocks = (length + DOWNLOAD_BLOCK_SIZE - 1) / DOWNLOAD_BLOCK_SIZE;
    const int total = blocks + (length > SECOND_ERASE_OFFSET ? 2 : 1);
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
