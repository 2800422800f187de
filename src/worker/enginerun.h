#pragma once

#include "programfirmwareworker.h"

#include <QObject>

#include <functional>
#include <memory>

class QThread;
struct libusb_context;

// A libusb context while it lives: the default one, held by the front end for
// looking at the bus and outliving every run, or a run's own.
class UsbContext
{
public:
    enum Kind
    {
        Default,
        Own
    };
    explicit UsbContext(Kind kind = Default);
    ~UsbContext();
    UsbContext(const UsbContext &) = delete;
    UsbContext &operator=(const UsbContext &) = delete;
    bool initialized() const { return ok; }
    libusb_context *get() const { return context; } // null: the default

private:
    libusb_context *context = nullptr;
    bool ok;
};

// One run of the engine (an update, install, backup, verify or leave of one
// controller) on a thread of its own, which it owns: the DFU layer's status
// record and cancel check are that thread's. It opens its controller in a
// libusb context of its own: in a shared one, threads take turns handling
// events, and one run's transfers would wait on another's. Its stop policy: a
// stop ends the run at once, except inside the flash write, which is finished
// first; a stop that waits for the write is an event each front end words.
class EngineRun : public QObject
{
    Q_OBJECT

public:
    using Call = std::function<void(ProgramFirmwareWorker &)>;

    EngineRun(const UsbContext &bus, const WorkerOptions &options, QObject *parent = nullptr);
    ~EngineRun() override; // stops the run and waits for its end

    // Lives on the front end's thread: its signals arrive there queued.
    ProgramFirmwareWorker &worker() { return engine; }
    // Runs call on the run's thread, once.
    void start(const Call &call);
    bool isRunning() const;
    void stop();
    // The run's own context, in which its controller is opened.
    libusb_context *usbContext() const { return usb.get(); }

signals:
    // A stop waits for the flash write: told once the write and the stop are
    // both there, for the first stop (later false) and once more for a stop
    // after it (later true).
    void stopWaitsForWrite(bool later);
    void finished();

private:
    void noteWriting(bool active);
    void tell();

    UsbContext usb;
    ProgramFirmwareWorker engine;
    std::unique_ptr<QThread> thread;
    bool writing = false;
    int stops = 0;
    int told = 0;
};
