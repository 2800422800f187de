#pragma once

#include "outcome.h"

#include <QByteArray>
#include <QObject>
#include <QString>

struct libusb_device_handle;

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
    bool logOutcome = true; // end a failed run's log with its outcome's plain line
    // The window's pauses around each bus scan; without them the controller is
    // opened at once, and looked for again every 50 ms while it is missing.
    bool scanPauses = true;
};

// Carries out one update on the thread it was moved to: waits for the
// controller, asks the server for a package and writes a good image to flash.
// The command line also backs up and leaves with it.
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

    // Lets tests run the stages with a buffer of their own.
    void setFirmwareBuffer(unsigned char *buffer) { firmwareBuffer = buffer; }

    // How the last run (or transaction) ended; read it once resultReady came.
    Outcome outcome() const { return runOutcome; }

signals:
    void incrementProgress();
    void resultReady(int result);
    // After erases and blocks the controller confirmed, at ProgressPace's pace:
    // `done` of the `total` erases and blocks of this image, `bytesWritten` image bytes.
    void flashProgress(int done, int total, int bytesWritten);
    // True from the first erase to the last block's confirmation, the part of
    // a run that a request to stop does not cut short.
    void writingFlash(bool active);
    // After blocks read back by a backup or a verify, at ProgressPace's pace.
    void readProgress(int bytesRead, int total);

public slots:
    void work();

private:
    libusb_device_handle *waitForController();
    libusb_device_handle *acquire();
    int claim(libusb_device_handle *handle);
    bool programImage(libusb_device_handle *handle, int length);
    bool verifyImage(libusb_device_handle *handle, int length);
    int finish(int result, Outcome outcome);
    int transaction(libusb_device_handle *handle);
    int installPackage(libusb_device_handle *handle);
    void leaveUnlessFailedWrite(libusb_device_handle *handle, bool leave);
    int readInfoBlock(libusb_device_handle *handle, unsigned char *block);
    int askServer(const unsigned char *block);
    bool judgeAnswer(libusb_device_handle *handle, int received);
    int writeImage(libusb_device_handle *handle, int length);
    int writeBlocks(libusb_device_handle *handle, int length);
    void releaseBuffer();
    void tick(int count = 1);

    int vid;
    int pid;
    int usbInitialized;
    unsigned char *firmwareBuffer;
    Outcome runOutcome;
    WorkerOptions options;
};
