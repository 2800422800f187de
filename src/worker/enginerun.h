#pragma once

#include "programfirmwareworker.h"

#include <QObject>

#include <functional>
#include <memory>

class QThread;

// The libusb default context while it lives: one per program, held by its
// front end, outliving every run.
class UsbContext
{
public:
    UsbContext();
    ~UsbContext();
    UsbContext(const UsbContext &) = delete;
    UsbContext &operator=(const UsbContext &) = delete;
    bool initialized() const { return ok; }

private:
    bool ok;
};

// One run of the engine (an update, install, backup, verify or leave of one
// controller) on a thread of its own, which it owns: the DFU layer's status
// record and cancel check are that thread's. Its stop policy: a stop ends the
// run at once, except inside the flash write, which is finished first; a stop
// that waits for the write is an event each front end words.
class EngineRun : public QObject
{
    Q_OBJECT

public:
    using Call = std::function<void(ProgramFirmwareWorker &)>;

    EngineRun(const UsbContext &usb, const WorkerOptions &options, QObject *parent = nullptr);
    ~EngineRun() override; // stops the run and waits for its end

    // Lives on the front end's thread: its signals arrive there queued.
    ProgramFirmwareWorker &worker() { return engine; }
    // Runs call on the run's thread, once.
    void start(const Call &call);
    bool isRunning() const;
    void stop();

signals:
    // A stop waits for the flash write: told once the write and the stop are
    // both there, for the first stop (later false) and once more for a stop
    // after it (later true).
    void stopWaitsForWrite(bool later);
    // A line of this run's log, of the engine's log lines from its thread.
    void logLine(QString line, bool failure);
    void finished();

private:
    void noteWriting(bool active);
    void tell();

    ProgramFirmwareWorker engine;
    std::unique_ptr<QThread> thread;
    bool writing = false;
    int stops = 0;
    int told = 0;
};
