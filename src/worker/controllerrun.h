#pragma once

#include <QObject>
#include <QString>

#include <functional>

struct libusb_device_handle;

// What a run on one controller is asked to do beyond the window's update.
struct RunOptions
{
    QString devicePath;   // port path from listControllers(); empty: the only controller
    int waitSeconds = 0;  // how long to wait for the controller to appear
    bool replace = false; // a backup may replace an existing file
};

// The image area that a backup reads: everything an image may occupy.
constexpr uint32_t IMAGE_AREA_ADDRESS = 0x0800C000;
constexpr int IMAGE_AREA_SIZE = 393204;

// Reads length bytes back from the image base and compares them with image,
// telling progress(bytesRead) after each block. Returns EXIT_DONE, or another
// ExitStatus with *line saying what happened: EXIT_VERIFY_MISMATCH names the
// first differing address.
int verifyImage(libusb_device_handle *handle, const unsigned char *image, int length,
                const std::function<void(int)> &progress, QString *line);

// Runs on one chosen controller: backup and leave. Each returns an
// ExitStatus and ends with finished(status, line): the plain-language line
// that says what happened. Log lines go to UpdateLog.
class ControllerRun : public QObject
{
    Q_OBJECT

public:
    explicit ControllerRun(const RunOptions &options, QObject *parent = nullptr);

    int backup(const QString &path);
    int leave();

signals:
    void readProgress(int bytesRead, int total);
    void finished(int status, QString line);

private:
    libusb_device_handle *acquire(int *status, QString *line);
    int finish(int status, const QString &line);

    RunOptions options;
};
