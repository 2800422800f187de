#pragma once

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

signals:
    void incrementProgress();
    void flashProgress(int done, int total, int bytesWritten);
    void resultReady(int result);

public slots:
    void work();

private:
    libusb_device_handle *waitForController();
    void judgeAnswer(libusb_device_handle *handle, int received);
    int writeBlocks(libusb_device_handle *handle, int length);
    void releaseBuffer();
    void tick(int count = 1);

    int vid;
    int pid;
    int usbInitialized;
    unsigned char *firmwareBuffer;
};
