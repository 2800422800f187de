#pragma once

#include "outcome.h"

#include <QObject>

struct libusb_device_handle;

// Size of the package buffer: the largest update package the server may send.
constexpr int FIRMWARE_BUFFER_SIZE = 0x60000;

// Carries out one update on the thread it was moved to: waits for the
// controller, asks the server for a package and writes a good image to flash.
class ProgramFirmwareWorker : public QObject
{
    Q_OBJECT

public:
    ProgramFirmwareWorker(int vid, int pid, int usbInitialized, QObject *parent);
    ~ProgramFirmwareWorker() override;

    int executeMain();
    int scanUSB(int vid, int pid);
    int programFirmware(libusb_device_handle *handle);
    int flashProgram(libusb_device_handle *handle, int length);

    // Lets tests run the stages with a buffer of their own.
    void setFirmwareBuffer(unsigned char *buffer) { firmwareBuffer = buffer; }

    // How the last run (or transaction) ended; read it once resultReady came.
    Outcome outcome() const { return runOutcome; }

signals:
    void incrementProgress();
    void resultReady(int result);
    // After each erase and block the controller confirmed: `done` of the
    // `total` erases and blocks of this image, `bytesWritten` image bytes.
    void flashProgress(int done, int total, int bytesWritten);
    // True from the first erase to the last block's confirmation, the part of
    // a run that a request to stop does not cut short.
    void writingFlash(bool active);

public slots:
    void work();

private:
    libusb_device_handle *waitForController();
    int finish(int result, Outcome outcome);
    int transaction(libusb_device_handle *handle);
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
};
