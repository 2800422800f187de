#include "programfirmwareworker.h"

#include "constants.h"
#include "controllers.h"
#include "dfu.h"
#include "functional.h"
#include "http.h"
#include "littleendian.h"
#include "package.h"
#include "packagefile.h"
#include "progresspace.h"
#include "readback.h"
#include "serverhost.h"
#include "sleepms.h"
#include "updatelog.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <libusb.h>

namespace {
constexpr int INTERFACE = 0;

constexpr int RESULT_NO_LIBUSB = -3;
constexpr int RESULT_NO_MEMORY = -4;
constexpr int RESULT_IMAGE_BASE_NOT_SET = -8;
constexpr int RESULT_ERASE_FAILED = -9;
constexpr int RESULT_BLOCK_FAILED = -10;
constexpr int RESULT_INFO_BLOCK_NOT_SET = -11;
// The info block pointer was set, but the block was not read whole.
constexpr int RESULT_INFO_BLOCK_NOT_READ = -12;
// The run was asked to stop (the window is closing) before anything was written.
constexpr int RESULT_CANCELLED = -20;
// The controller's DFU functional descriptor does not offer what the command needs.
constexpr int RESULT_UNSUPPORTED = -21;

constexpr int DEVICE_WAIT_PAUSE_MS = 5;
constexpr int SCAN_PAUSE_MS = 200;
constexpr int CONTROLLER_LOOK_MS = 50;
constexpr int MS_PER_SECOND = 1000;
constexpr uint32_t BACKUP_VERSION = 0; // 0.0.0: never taken for a release

constexpr uint32_t INFO_BLOCK_ADDRESS = 0x08007E80;
constexpr int INFO_BLOCK_LENGTH = 512;
constexpr int FIRST_BLOCK_NUMBER = 2;
const char *const UPLOAD_FILE_NAME = "1";
const char *const UPLOAD_FIELD_NAME = "upfile";
const char *const UPLOAD_PATH = "/upfile3.php";

// The second erase point; clearing this bit of an offset finds both.
constexpr int SECOND_ERASE_OFFSET = 0x4000;
constexpr int DOWNLOAD_BLOCK_SIZE = 1024;
static_assert(IMAGE_AREA_SIZE == FIRMWARE_BUFFER_SIZE - PACKAGE_HEADER_SIZE,
              "an image fills the package buffer after its header");
// The version word's place in the package header.
constexpr int VERSION_OFFSET = 4;

// The whole write may take this per erase and per block, and no longer: a
// stop is deferred at most that long (the largest image: 106 s). An erase
// gets the longest poll timeout a flash step needs; a 1 KB block programs
// within about 100 ms even on slow STM32 flash.
constexpr int WRITE_BOUND_PER_ERASE_MS = DFU_POLL_TIMEOUT_CAP_MS;
constexpr int WRITE_BOUND_PER_BLOCK_MS = 250;

void log(const QString &message)
{
    UpdateLog::write(message);
}

// A line that says what failed.
void logFailure(const QString &message)
{
    UpdateLog::write(message, true);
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

// Sets the DFU layer's cancel check for as long as it lives.
class CancelCheckScope
{
public:
    explicit CancelCheckScope(DfuCancelCheck check) : previous(dfu_set_cancel_check(check)) {}
    ~CancelCheckScope() { dfu_set_cancel_check(previous); }
    CancelCheckScope(const CancelCheckScope &) = delete;
    CancelCheckScope &operator=(const CancelCheckScope &) = delete;

private:
    DfuCancelCheck previous;
};

void forwardDfuTrace(void *worker, int level, const char *line)
{
    emit static_cast<ProgramFirmwareWorker *>(worker)->traced(level, QString::fromUtf8(line));
}

void forwardHttpTrace(void *worker, const char *line)
{
    forwardDfuTrace(worker, 1, line);
}

// Sets the DFU and network traces for as long as it lives, when asked for.
class TraceScope
{
public:
    TraceScope(ProgramFirmwareWorker *worker, bool wanted)
        : previousDfu(
              dfu_set_trace(wanted ? DfuTraceHook{forwardDfuTrace, worker} : DfuTraceHook{})),
          previousHttp(
              httpSetTrace(wanted ? HttpTraceHook{forwardHttpTrace, worker} : HttpTraceHook{}))
    {
    }
    ~TraceScope()
    {
        dfu_set_trace(previousDfu);
        httpSetTrace(previousHttp);
    }
    TraceScope(const TraceScope &) = delete;
    TraceScope &operator=(const TraceScope &) = delete;

private:
    DfuTraceHook previousDfu;
    HttpTraceHook previousHttp;
};

// What the controller answered to the request that failed last, in words.
QString controllerAnswer()
{
    switch (dfu_last_result()) {
    case LIBUSB_ERROR_NO_DEVICE:
        return "the controller is gone";
    case LIBUSB_ERROR_TIMEOUT:
        return QString("no answer within %1 s").arg(DFU_TIMEOUT_MS / MS_PER_SECOND);
    case LIBUSB_ERROR_PIPE:
        return "the controller stalled the request";
    }
    if (dfu_last_result() < 0)
        return QString("USB error ") + libusb_error_name(dfu_last_result());
    const DfuStatusAnswer answer = dfu_last_status();
    if (answer.status == DFU_STATUS_OK && !dfu_state_known(answer.state) &&
        answer.state != DFU_STATE_NONE_SEEN)
        return QString::asprintf(
            "the controller answered state 0x%02X, which DFU 1.1 does not have",
            unsigned(answer.state));
    const bool statusFailed = answer.status != 0 || answer.state == DFU_STATE_ERROR;
    // A short transfer: its own count, not the status polled before it.
    if (!statusFailed && dfu_last_result() != DFU_STATUS_LENGTH)
        return QString("the controller sent %1 bytes").arg(dfu_last_result());
    return QString("the controller answered %1 in %2")
        .arg(dfu_status_name(answer.status), dfu_state_name(answer.state));
}

// The server and the system's words for why the exchange failed.
void logNetFailure()
{
    if (*httpLastError())
        logFailure(QString("%1 port %2: %3\n")
                       .arg(UPDATE_SERVER_HOST)
                       .arg(HTTP_PORT)
                       .arg(httpLastError()));
}

// The controller has carried out the command or block just sent, and said so
// with an OK status.
bool confirmed(libusb_device_handle *handle)
{
    return confirm_dn(handle, INTERFACE).code == DFU_STEP_DONE;
}

// When the write under way on this thread must have ended; its cancel check
// ends every request and wait from then on.
using Clock = std::chrono::steady_clock;
thread_local Clock::time_point writeDeadline;

bool writeOverdue()
{
    return Clock::now() >= writeDeadline;
}

// After a stop the controller is first left idle, so that the next run, or
// another program, finds it ready.
void closeController(libusb_device_handle *handle)
{
    if (cancelRequested())
        DFU_make_ready_after_stop(handle, INTERFACE);
    libusb_close(handle);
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

struct Needs
{
    uint8_t attributes;
    bool dfuse; // DfuSe commands and 1024-byte blocks
};

// Why the controller's DFU functional descriptor does not fit `needs`, in
// words; empty when it fits.
QString unfitReason(const DfuFunctional &functional, Needs needs)
{
    if (!functional.found)
        return "it has no DFU functional descriptor";
    if ((needs.attributes & DFU_CAN_DOWNLOAD) && !(functional.attributes & DFU_CAN_DOWNLOAD))
        return "it does not take downloads";
    if ((needs.attributes & DFU_CAN_UPLOAD) && !(functional.attributes & DFU_CAN_UPLOAD))
        return "it does not allow uploads";
    if (needs.dfuse && functional.version != DFUSE_VERSION)
        return QString::asprintf("its DFU version is 0x%04X, not DfuSe (0x%04X)",
                                 unsigned(functional.version), unsigned(DFUSE_VERSION));
    if (needs.dfuse && functional.transferSize < DOWNLOAD_BLOCK_SIZE)
        return QString("it takes %1-byte transfers, fewer than the %2-byte blocks")
            .arg(functional.transferSize)
            .arg(DOWNLOAD_BLOCK_SIZE);
    return QString();
}

// Why a device step failed, from the request that failed last; `step` when
// the controller answered and refused.
Outcome deviceOutcome(Outcome step)
{
    switch (dfu_last_result()) {
    case LIBUSB_ERROR_INTERRUPTED:
        return Outcome::Cancelled;
    // An unplug fails the transfer in flight with an I/O error (the host
    // controller ends it so) and the later ones with NO_DEVICE.
    case LIBUSB_ERROR_IO:
    case LIBUSB_ERROR_NO_DEVICE:
        return Outcome::ControllerGone;
    case LIBUSB_ERROR_TIMEOUT:
        return Outcome::ControllerSilent;
    default:
        return step;
    }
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

struct NetOutcome
{
    int code;
    Outcome outcome;
};

// Why httpConnect failed, by its failure kind.
constexpr NetOutcome CONNECT_OUTCOMES[] = {
    {HTTP_CONNECT_NO_NAME, Outcome::NetNoName},
    {HTTP_CONNECT_REFUSED, Outcome::NetUnreachable},
    {HTTP_CONNECT_TIMEOUT, Outcome::NetTimeout},
    {HTTP_CONNECT_CANCELLED, Outcome::Cancelled},
};

// Why the exchange gave no package, by httpUploadRecv's result; any other
// (a count of 0) is an answer without one.
constexpr NetOutcome RECEIVE_OUTCOMES[] = {
    {HTTP_ERROR_CANCELLED, Outcome::Cancelled},
    {HTTP_ERROR_TIMEOUT, Outcome::NetTimeout},
};

template <size_t N> Outcome lookUp(const NetOutcome (&table)[N], int code, Outcome otherwise)
{
    for (const NetOutcome &row : table)
        if (row.code == code)
            return row.outcome;
    return otherwise;
}

// Why a read-back failed; a set-address the controller answered with an
// error is logged with its answer.
Outcome readOutcome(int result)
{
    if (result == READBACK_REFUSED)
        return Outcome::ReadBackRefused;
    const bool answered =
        result == READBACK_ADDRESS_NOT_SET && dfu_last_result() == DFU_STATUS_LENGTH;
    if (answered)
        logFailure(QString::asprintf("Set address 0x%08X: ", IMAGE_AREA_ADDRESS) +
                   controllerAnswer() + "\n");
    if (result == READBACK_STALLED || answered)
        return Outcome::ReadFailed;
    if (result == LIBUSB_ERROR_NO_DEVICE)
        return Outcome::ControllerGone;
    return deviceOutcome(Outcome::ControllerSilent);
}

// A read-back's progress, paced in blocks as the write's is.
struct ReadReport
{
    ProgramFirmwareWorker &worker;
    int total;
    ProgressPace pace;
};

int blocksOf(int bytes)
{
    return (bytes + READBACK_BLOCK_SIZE - 1) / READBACK_BLOCK_SIZE;
}

void reportRead(void *context, int bytesRead)
{
    auto &report = *static_cast<ReadReport *>(context);
    if (report.pace.due(blocksOf(bytesRead), blocksOf(report.total)))
        emit report.worker.readProgress(bytesRead, report.total);
}

int readImageArea(ProgramFirmwareWorker &worker, libusb_device_handle *handle, unsigned char *dest,
                  int length)
{
    ReadReport report{worker, length, {}};
    return read_flash(handle, INTERFACE, IMAGE_AREA_ADDRESS, dest, length, reportRead, &report);
}

Outcome netOutcome(int connectFailure, int received)
{
    if (connectFailure != HTTP_CONNECT_OK)
        return lookUp(CONNECT_OUTCOMES, connectFailure, Outcome::NetUnreachable);
    return lookUp(RECEIVE_OUTCOMES, received, Outcome::NetBadAnswer);
}
} // namespace

QString versionString(uint32_t version)
{
    return versionText("%d.%d.%d", version);
}

ProgramFirmwareWorker::ProgramFirmwareWorker(int vid, int pid, int usbInitialized, QObject *parent,
                                             const WorkerOptions &options)
    : QObject(parent), vid(vid), pid(pid), usbInitialized(usbInitialized), firmwareBuffer(nullptr),
      runOutcome(Outcome::Cancelled), options(options)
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
    const TraceScope traced(this, options.trace);
    tick();
    firmwareBuffer = static_cast<unsigned char *>(malloc(FIRMWARE_BUFFER_SIZE));
    if (!firmwareBuffer) {
        log("Memory allocation failed\n");
        return finish(RESULT_NO_MEMORY, Outcome::NoMemory);
    }
    tick();
    if (usbInitialized == 0) {
        log("lib usb init failed\n");
        releaseBuffer();
        return finish(RESULT_NO_LIBUSB, Outcome::NoUsb);
    }
    tick(2);
    libusb_device_handle *handle = waitForController();
    if (!handle) {
        releaseBuffer();
        return finish(RESULT_CANCELLED, runOutcome);
    }
    tick(2);
    const uint8_t upload = options.package.isEmpty() || options.verify ? DFU_CAN_UPLOAD : 0;
    const int claimed = claim(handle, DFU_CAN_DOWNLOAD | upload, true);
    if (claimed != 0) {
        releaseBuffer();
        return claimed;
    }
    int result = programFirmware(handle);
    releaseBuffer();
    return result;
}

int ProgramFirmwareWorker::finish(int result, Outcome outcome)
{
    runOutcome = outcome;
    if (options.logOutcome && isFailure(outcome))
        log(outcomeText(outcome) + "\n");
    return result;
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
            log("Waiting for " + APPLICATION_NAME + " in update mode: hold " + UPGRADE_MODE_COMBO +
                " while plugging it in.\n");
    }
}

// The controller opened and claimed, for a backup or a leave; null with the
// outcome told when it is not there or cannot be used.
libusb_device_handle *ProgramFirmwareWorker::acquire(uint8_t attributes, bool dfuse)
{
    libusb_device_handle *handle = waitForController();
    if (!handle) {
        finish(0, runOutcome);
        return nullptr;
    }
    return claim(handle, attributes, dfuse) == 0 ? handle : nullptr;
}

// Claims the opened controller's interface and checks that its bootloader
// offers what the command needs (the attributes, and with dfuse the DfuSe
// commands and 1024-byte blocks). Returns 0, or the claim's error or
// RESULT_UNSUPPORTED with the handle closed and the outcome told.
int ProgramFirmwareWorker::claim(libusb_device_handle *handle, uint8_t attributes, bool dfuse)
{
    libusb_set_auto_detach_kernel_driver(handle, 1);
    tick();
    const int claimed = libusb_claim_interface(handle, INTERFACE);
    tick();
    if (claimed != 0) {
        log("error occurred: " + QString::number(claimed, 10));
        libusb_close(handle);
        return finish(claimed, takeOverOutcome(claimed));
    }
    const QString unfit =
        unfitReason(dfu_functional_descriptor(handle, INTERFACE), {attributes, dfuse});
    if (!unfit.isEmpty()) {
        logFailure("The controller's bootloader does not fit: " + unfit + ".\n");
        libusb_close(handle);
        return finish(RESULT_UNSUPPORTED, Outcome::ControllerUnsupported);
    }
    log("Detected " + APPLICATION_NAME + "\n");
    return 0;
}

void ProgramFirmwareWorker::backup(const QString &path, bool replace)
{
    const TraceScope traced(this, options.trace);
    const CancelCheckScope stoppable(cancelRequested);
    // Before the flash is read: a read that cannot be kept is time lost.
    const PackageFileResult destination = checkPackageDestination(path, replace);
    if (destination.value != 0) {
        log(notSavedText(path, destination) + "\n");
        finish(destination.value, Outcome::BackupNotWritten);
        return;
    }
    libusb_device_handle *handle = acquire(DFU_CAN_UPLOAD, true);
    if (!handle)
        return;
    log("Reading the flash...\n");
    QByteArray image(IMAGE_AREA_SIZE, '\0');
    auto *bytes = reinterpret_cast<unsigned char *>(image.data());
    DFU_make_ready(handle, INTERFACE);
    const int read = readImageArea(*this, handle, bytes, IMAGE_AREA_SIZE);
    closeController(handle);
    if (read != 0) {
        finish(read, readOutcome(read));
        return;
    }
    const PackageFileResult written =
        writePackageFile(path, bytes, IMAGE_AREA_SIZE, BACKUP_VERSION, replace);
    if (written.value == 0)
        log(QString("Saved %1 bytes to %2\n").arg(IMAGE_AREA_SIZE).arg(path));
    else
        log(notSavedText(path, written) + "\n");
    finish(written.value, written.value == 0 ? Outcome::BackedUp : Outcome::BackupNotWritten);
}

void ProgramFirmwareWorker::leave()
{
    const TraceScope traced(this, options.trace);
    const CancelCheckScope stoppable(cancelRequested);
    libusb_device_handle *handle = acquire(DFU_CAN_DOWNLOAD, false);
    if (!handle)
        return;
    // A state kept from an earlier run would refuse the leave.
    DFU_make_ready(handle, INTERFACE);
    const int left = download_cmd(handle, INTERFACE, nullptr, 0, 0);
    Outcome outcome = left == 0 ? Outcome::Left : deviceOutcome(Outcome::NotLeft);
    // A controller that leaves may stop answering or go; one that answers the
    // poll with an error status (not OK, 0) stays in update mode.
    const int state = wait_ready_dn(handle, INTERFACE);
    if (outcome == Outcome::Left && state != DFU_STATE_NONE_SEEN &&
        (state == DFU_STATE_ERROR || dfu_last_status().status != 0))
        outcome = Outcome::NotLeft;
    closeController(handle);
    finish(left, outcome);
}

// Reads the written image back and compares it; false, with runOutcome set
// and the first differing address logged, when it differs or cannot be read.
bool ProgramFirmwareWorker::verifyImage(libusb_device_handle *handle, int length)
{
    log("Verifying...\n");
    QByteArray flash(length, '\0');
    auto *bytes = reinterpret_cast<unsigned char *>(flash.data());
    const int read = readImageArea(*this, handle, bytes, length);
    if (read != 0) {
        runOutcome = readOutcome(read);
        return false;
    }
    const unsigned char *image = firmwareBuffer + PACKAGE_HEADER_SIZE;
    const auto difference = std::mismatch(image, image + length, bytes);
    if (difference.first == image + length)
        return true;
    logFailure(QString::asprintf("Verify failed at 0x%08X\n",
                                 unsigned(IMAGE_AREA_ADDRESS + (difference.first - image))));
    runOutcome = Outcome::VerifyMismatch;
    return false;
}

int ProgramFirmwareWorker::scanUSB(int vid, int pid)
{
    sleep_ms(SCAN_PAUSE_MS);
    const bool found = !listControllers(vid, pid).isEmpty();
    sleep_ms(SCAN_PAUSE_MS);
    return found ? 0 : -1;
}

// Requests outside the flash write stop once the run is asked to stop.
int ProgramFirmwareWorker::programFirmware(libusb_device_handle *handle)
{
    const CancelCheckScope stoppable(cancelRequested);
    const int result = transaction(handle);
    closeController(handle);
    return finish(result, runOutcome);
}

int ProgramFirmwareWorker::transaction(libusb_device_handle *handle)
{
    // Whatever an earlier run, a stop or a crash left: the first request
    // finds the controller in dfuIDLE.
    DFU_make_ready(handle, INTERFACE);
    if (!options.package.isEmpty())
        return installPackage(handle);
    unsigned char block[INFO_BLOCK_LENGTH];
    tick(2);
    const int read = readInfoBlock(handle, block);
    if (read != 0) {
        runOutcome = deviceOutcome(Outcome::InfoBlockUnreadable);
        if (runOutcome != Outcome::Cancelled)
            log(QString::asprintf("Info block at 0x%08X: ", INFO_BLOCK_ADDRESS) +
                controllerAnswer() + "\n");
        // Back to dfuIDLE, in update mode, so that the next try starts cleanly.
        if (runOutcome != Outcome::ControllerGone && runOutcome != Outcome::Cancelled)
            DFU_abort(handle, INTERFACE);
        return runOutcome == Outcome::Cancelled ? RESULT_CANCELLED : read;
    }
    log("Checking for update...\n");
    const int received = askServer(block);
    leaveUnlessFailedWrite(handle, judgeAnswer(handle, received));
    return 0;
}

// A local package in place of the info block read and the server exchange.
int ProgramFirmwareWorker::installPackage(libusb_device_handle *handle)
{
    const int received = std::min(int(options.package.size()), FIRMWARE_BUFFER_SIZE);
    memcpy(firmwareBuffer, options.package.constData(), size_t(received));
    leaveUnlessFailedWrite(handle, judgeAnswer(handle, received));
    return 0;
}

// Leave DFU mode, unless a failed write must not start a half-written image.
// After a write the outcome says whether the controller took the restart.
void ProgramFirmwareWorker::leaveUnlessFailedWrite(libusb_device_handle *handle, bool leave)
{
    tick();
    if (leave)
        DFU_abort(handle, INTERFACE);
    tick();
    const int sent = leave ? download_cmd(handle, INTERFACE, nullptr, 0, 0) : 0;
    const int sentResult = dfu_last_result();
    tick();
    const DfuStep left = leave ? confirm_dn(handle, INTERFACE) : DfuStep{};
    tick();
    if (!leave || runOutcome != Outcome::Programmed)
        return;
    // A controller that leaves may stop answering or go; one that answers the
    // poll with an error stays in update mode.
    const bool refused = left.code == DFU_STEP_FAILED ||
                         (left.code != DFU_STEP_NO_ANSWER && left.state == DFU_STATE_ERROR);
    if (sent != 0)
        runOutcome = sentResult == LIBUSB_ERROR_INTERRUPTED ? Outcome::WrittenNotStarted
                                                            : Outcome::NotRestarted;
    else if (refused)
        runOutcome = Outcome::NotRestarted;
    if (runOutcome == Outcome::NotRestarted && options.logOutcome)
        log(outcomeText(runOutcome) + "\n");
}

// Ticks 3 to 8 of the transaction. Returns 0 when all 512 bytes were read and
// every step confirmed, else the code that ends the run.
int ProgramFirmwareWorker::readInfoBlock(libusb_device_handle *handle, unsigned char *block)
{
    if (FLASH_set_address_ready(handle, INTERFACE, INFO_BLOCK_ADDRESS) != 0)
        return RESULT_INFO_BLOCK_NOT_SET;
    tick();
    const bool pointed = confirmed(handle);
    tick();
    if (!pointed)
        return RESULT_INFO_BLOCK_NOT_READ;
    DFU_abort(handle, INTERFACE);
    tick(2);
    if (upload_cmd(handle, INTERFACE, block, FIRST_BLOCK_NUMBER, INFO_BLOCK_LENGTH) != 0)
        return RESULT_INFO_BLOCK_NOT_READ;
    tick();
    const DfuStep done = confirm_up(handle, INTERFACE);
    tick();
    return done.code == DFU_STEP_DONE ? 0 : RESULT_INFO_BLOCK_NOT_READ;
}

// Ticks 9 to 11. Returns the payload count, or a negative net result with
// runOutcome set.
int ProgramFirmwareWorker::askServer(const unsigned char *block)
{
    // A short answer must not judge a stale header from an earlier run.
    memset(firmwareBuffer, 0, PACKAGE_HEADER_SIZE);
    int connectFailure = HTTP_CONNECT_OK;
    int sock = httpConnect(UPDATE_SERVER_HOST, cancelRequested, &connectFailure);
    tick();
    int received = httpUploadRecv(sock, UPLOAD_FILE_NAME, block, INFO_BLOCK_LENGTH,
                                  UPLOAD_FIELD_NAME, UPLOAD_PATH, UPDATE_SERVER_HOST,
                                  firmwareBuffer, FIRMWARE_BUFFER_SIZE, cancelRequested);
    tick();
    httpClose(sock);
    tick();
    if (received <= 0)
        runOutcome = netOutcome(connectFailure, received);
    return received;
}

// Logs the judgement and has a good image written. Returns false when the
// controller stays in update mode: after a failed write, or when the run was
// asked to stop during a write that it finished.
bool ProgramFirmwareWorker::judgeAnswer(libusb_device_handle *handle, int received)
{
    if (received <= 0) {
        log(QString::asprintf("Net error: %d\n", received));
        logNetFailure();
        return true;
    }
    UpdatePackage package = judgePackage(firmwareBuffer, received);
    switch (package.form) {
    case PACKAGE_UP_TO_DATE:
        judgedPackage = {true, true, package.version, 0};
        log(versionText("Already version %d.%d.%d", package.version));
        runOutcome = Outcome::UpToDate;
        return true;
    case PACKAGE_IMAGE:
        judgedPackage = {true, false, package.version, int(package.imageLength)};
        return writeConfirmed(handle, judgedPackage) &&
               programImage(handle, int(package.imageLength));
    case PACKAGE_ERROR:
        log(QString::asprintf("Error occured: %d\n", int32_t(package.version)));
        runOutcome =
            received == PACKAGE_HEADER_SIZE ? Outcome::ServerError : Outcome::PackageDamaged;
        return true;
    }
    return true;
}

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
    const int result = flashProgram(handle, length);
    if (result != 0) {
        log(QString::asprintf("Error occured: %d\n", result));
        logFailedStep();
        runOutcome = overdueBoundMs ? Outcome::WriteFailed : deviceOutcome(Outcome::WriteFailed);
        return false;
    }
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

// "Block 5 at 0x0800D000: the controller answered errWRITE in dfuERROR"
void ProgramFirmwareWorker::logFailedStep()
{
    if (!step.format)
        return;
    const QString what = step.block ? QString::asprintf(step.format, step.block, step.address)
                                    : QString::asprintf(step.format, step.address);
    const QString answer =
        overdueBoundMs ? QString::asprintf("the write took longer than the %.2f s it may take",
                                           overdueBoundMs / double(MS_PER_SECOND))
                       : controllerAnswer();
    logFailure(what + ": " + answer + "\n");
}

int ProgramFirmwareWorker::flashProgram(libusb_device_handle *handle, int length)
{
    step = {};
    overdueBoundMs = 0;
    if (length > IMAGE_AREA_SIZE)
        return RESULT_BLOCK_FAILED;
    tick();
    log(versionText("Downloaded new version %d.%d.%d\n",
                    readLittleEndian32(firmwareBuffer + VERSION_OFFSET)));
    tick();
    DFU_abort(handle, INTERFACE);
    log("Programming...\n");
    tick();
    step = {"Set address 0x%08X", 0, IMAGE_AREA_ADDRESS};
    if (FLASH_set_address(handle, INTERFACE, IMAGE_AREA_ADDRESS) != 0)
        return RESULT_IMAGE_BASE_NOT_SET;
    tick();
    const bool pointed = confirmed(handle);
    tick();
    if (!pointed)
        return RESULT_IMAGE_BASE_NOT_SET;
    int result = writeImage(handle, length);
    if (result != 0)
        return result;
    tick();
    return 0;
}

// From the first erase to the last block's confirmation no stop ends the
// write, a controller left half-written would not start; only its bound does.
int ProgramFirmwareWorker::writeImage(libusb_device_handle *handle, int length)
{
    emit writingFlash(true);
    int result;
    {
        writeDeadline = Clock::now() + std::chrono::milliseconds(writeBoundMs(length));
        const CancelCheckScope boundedNotStoppable(writeOverdue);
        result = writeBlocks(handle, length);
        overdueBoundMs = result != 0 && writeOverdue() ? writeBoundMs(length) : 0;
    }
    emit writingFlash(false);
    return result;
}

// Block numbers restart at 2 after each erase: the erase moves the device's
// address pointer to the erased address. A step counts once the controller
// has confirmed it.
int ProgramFirmwareWorker::writeBlocks(libusb_device_handle *handle, int length)
{
    const int total = flashSteps(length);
    ProgressPace pace;
    int done = 0;
    int blocksSinceErase = 0;
    for (int offset = 0; offset < length; offset += DOWNLOAD_BLOCK_SIZE) {
        if ((offset & ~SECOND_ERASE_OFFSET) == 0) {
            step = {"Erase at 0x%08X", 0, IMAGE_AREA_ADDRESS + offset};
            if (FLASH_erase_address(handle, INTERFACE, IMAGE_AREA_ADDRESS + offset) != 0 ||
                !confirmed(handle))
                return RESULT_ERASE_FAILED;
            emit flashProgress(++done, total, offset);
            blocksSinceErase = 0;
        }
        int size = std::min(DOWNLOAD_BLOCK_SIZE, length - offset);
        unsigned char *data = firmwareBuffer + PACKAGE_HEADER_SIZE + offset;
        step = {"Block %d at 0x%08X", FIRST_BLOCK_NUMBER + blocksSinceErase,
                IMAGE_AREA_ADDRESS + offset};
        if (download_cmd(handle, INTERFACE, data, FIRST_BLOCK_NUMBER + blocksSinceErase, size) !=
                0 ||
            !confirmed(handle))
            return RESULT_BLOCK_FAILED;
        ++blocksSinceErase;
        if (pace.due(++done, total))
            emit flashProgress(done, total, offset + size);
    }
    return 0;
}
