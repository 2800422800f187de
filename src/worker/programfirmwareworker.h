#pragma once

#include "logevent.h"
#include "outcome.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

struct libusb_context;
struct libusb_device_handle;
struct DfuStep;
struct HttpReason;
struct WriteStep;

// Size of the package buffer: the largest update package the server may send.
constexpr int FIRMWARE_BUFFER_SIZE = 0x60000;

// The image area: everything an image may occupy, what a backup reads.
constexpr uint32_t IMAGE_AREA_ADDRESS = 0x0800C000;
constexpr int IMAGE_AREA_SIZE = FIRMWARE_BUFFER_SIZE - 12;

// What a run is asked to do beyond the window's update; the window uses the
// defaults.
struct WorkerOptions
{
    QString devicePath;     // port path from listControllers(); empty: the first controller
    int waitSeconds = -1;   // how long to wait for the controller; -1: until it comes
    QByteArray package;     // a local update package: no info block read, no server
    bool verify = false;    // read the image back after the last block
    bool logOutcome = true; // end a failed run's log with its outcome's line
    // The window's pauses around each bus scan; without them the controller is
    // opened at once, and looked for again every 50 ms while it is missing.
    bool scanPauses = true;
    // Asked on the engine thread once a good image was judged, before the
    // first erase; false writes nothing and leaves the controller idle in
    // update mode. Unset: the image is written.
    std::function<bool(uint32_t version, int imageLength)> confirm;
    bool trace = false; // emit traced() with the DFU and network trace
};

// The last package judged in a run; version is the controller's own when the
// answer was up to date.
struct JudgedPackage
{
    bool known = false;
    bool upToDate = false;
    uint32_t version = 0;
    int imageLength = 0;
};

// A package version as "MAJOR.MINOR.PATCH".
QString versionString(uint32_t version);

// Carries out one update on the thread it was moved to: waits for the
// controller, asks the server for a package and writes a good image to flash.
// The command line also backs up and leaves with it. Each stage lives in a
// file named for it (devicewait, readystep, infoblock, exchange, judgement,
// write, readback, backup, leave); outcome() says how a run ended, and the
// int results are 0, or -1 for a failed one. Its log is logged(), which each
// front end words.
class ProgramFirmwareWorker : public QObject
{
    Q_OBJECT

public:
    ProgramFirmwareWorker(int vid, int pid, int usbInitialized, QObject *parent,
                          const WorkerOptions &options = {});
    ~ProgramFirmwareWorker() override;

    int executeMain();
    int scanUSB(int vid, int pid);
    int programFirmware(libusb_device_handle *handle);
    int flashProgram(libusb_device_handle *handle, int length);

    // Reads the image area into a package file at path (replacing a file
    // there only when replace is true); makes the controller leave update mode.
    void backup(const QString &path, bool replace);
    void leave();

    // The libusb context the controller is opened in; null (the start): the default.
    void setUsbContext(libusb_context *context) { usbContext = context; }
    // Lets tests run the stages with a buffer of their own.
    void setFirmwareBuffer(unsigned char *buffer) { firmwareBuffer = buffer; }

    // How the last run (or write) ended.
    Outcome outcome() const { return runOutcome; }
    const JudgedPackage &judged() const { return judgedPackage; }
    // The port path of the controller the run opened; empty before that.
    const QString &controllerPath() const { return openedPath; }

signals:
    // A line of this run's log, from the run's thread.
    void logged(LogEvent event);
    void incrementProgress();
    // After erases and blocks the controller confirmed, at ProgressPace's pace:
    // `done` of the `total` erases and blocks of this image, `bytesWritten` image bytes.
    void flashProgress(int done, int total, int bytesWritten);
    // True from the first erase to the last block's confirmation, the part of
    // a run that a request to stop does not cut short.
    void writingFlash(bool active);
    // After blocks read back by a backup or a verify, at ProgressPace's pace.
    void readProgress(int bytesRead, int total);
    // A line of the DFU or network trace; level 1: steps, 2: every request.
    // The command line shows it when asked to be verbose.
    void traced(int level, QString line);

private:
    // devicewait.cpp
    libusb_device_handle *waitForController();
    libusb_device_handle *acquire(uint8_t attributes, bool dfuse);
    bool claim(libusb_device_handle *handle, uint8_t attributes, bool dfuse);
    // readystep.cpp
    void makeReady(libusb_device_handle *handle);
    void closeController(libusb_device_handle *handle);
    // infoblock.cpp
    bool readInfoBlock(libusb_device_handle *handle, unsigned char *block);
    // exchange.cpp
    int askServer(const unsigned char *block);
    void logNetFailure(int received, const HttpReason &reason);
    // judgement.cpp
    bool judgeAnswer(int received);
    // write.cpp
    bool writeConfirmed(libusb_device_handle *handle, const JudgedPackage &package);
    bool programImage(libusb_device_handle *handle, int length);
    int writeImage(libusb_device_handle *handle, int length, WriteStep &step);
    int writeBlocks(libusb_device_handle *handle, int length, WriteStep &step);
    // readback.cpp
    bool readImageArea(libusb_device_handle *handle, unsigned char *dest, int length);
    bool verifyImage(libusb_device_handle *handle, int length);
    // leave.cpp
    void leaveUnlessFailedWrite(libusb_device_handle *handle, bool leave);
    // programfirmwareworker.cpp
    int finish(Outcome outcome);
    void logOutcome();
    void transaction(libusb_device_handle *handle);
    int localPackage();
    void releaseBuffer();
    void tick(int count = 1);
    bool ticked(const DfuStep &step);

    int vid;
    int pid;
    int usbInitialized;
    libusb_context *usbContext = nullptr;
    unsigned char *firmwareBuffer;
    Outcome runOutcome;
    WorkerOptions options;
    JudgedPackage judgedPackage;
    QString openedPath;
};
