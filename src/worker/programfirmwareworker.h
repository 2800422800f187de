#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

struct libusb_device_handle;

// Size of the package buffer: the largest update package the server may send.
constexpr int FIRMWARE_BUFFER_SIZE = 0x60000;

// The image area: everything an image may occupy, what a backup reads.
constexpr uint32_t IMAGE_AREA_ADDRESS = 0x0800C000;
constexpr int IMAGE_AREA_SIZE = FIRMWARE_BUFFER_SIZE - 12;

// What a run is asked to do beyond the window's update. The window uses the
// defaults.
struct WorkerOptions
{
    QString devicePath;   // port path from listControllers(); empty: the first controller
    int waitSeconds = -1; // how long to wait for the controller; -1: until it comes
    QByteArray package;   // a local update package: no info block read, no server
    bool verify = false;  // read the image back after the last block
};

// Carries out one update on the thread it was moved to: waits for the
// controller, asks the server for a package and writes a good image to flash.
// The command line also backs up and leaves with it, on its own thread.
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

    // Reads the image area into a package file at path (replacing a file there
    // only when replace is true), and makes the controller leave update mode.
    void backup(const QString &path, bool replace);
    void leave();

    // How the last run ended (an ExitStatus), and that in plain words.
    int exitStatus() const { return status; }
    QString outcomeLine() const { return line; }

    // Lets tests run the stages with a buffer of their own.
    void setFirmwareBuffer(unsigned char *buffer) { firmwareBuffer = buffer; }

signals:
    void incrementProgress();
    void resultReady(int result);
    // After each confirmed erase and block: total is erases + blocks.
    void flashProgress(int done, int total, int bytesWritten);
    // After each block read back, by a backup or a verify.
    void readProgress(int bytesRead, int total);

public slots:
    void work();

private:
    libusb_device_handle *waitForController();
    libusb_device_handle *acquire();
    bool askServer(libusb_device_handle *handle, int *received);
    bool judgeAnswer(libusb_device_handle *handle, int received);
    int writeBlocks(libusb_device_handle *handle, int length);
    bool verifyImage(libusb_device_handle *handle, int length);
    void releaseBuffer();
    void tick(int count = 1);
    void end(int exitStatus, const QString &plainLine);

    int vid;
    int pid;
    int usbInitialized;
    unsigned char *firmwareBuffer;
    WorkerOptions options;
    int status = 0;
    QString line;
};
