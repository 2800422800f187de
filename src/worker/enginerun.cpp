/*
 * Runs one engine call on a worker thread and passes a stop on as an interruption request. A stop
 * before start is dropped, as there is no thread yet. Stops and write changes both end in tell,
 * which decides from the shared counters whether a notice is due.
 */
#include "enginerun.h"

#include "constants.h"

#include <QThread>

#include <libusb.h>

namespace {
// The first stop's notice and one for a stop after it.
constexpr int STOP_NOTICES = 2;
} // namespace

UsbContext::UsbContext(Kind kind) : ok(libusb_init(kind == Own ? &context : nullptr) == 0) {}

UsbContext::~UsbContext()
{
    if (ok)
        libusb_exit(context);
}

EngineRun::EngineRun(const UsbContext &bus, const WorkerOptions &options, QObject *parent)
    : QObject(parent), usb(UsbContext::Own),
      engine(CONTROLLER_VID, CONTROLLER_PID, bus.initialized() && usb.initialized() ? 1 : 0,
             nullptr, options)
{
    engine.setUsbContext(usb.get());
    connect(&engine, &ProgramFirmwareWorker::writingFlash, this, &EngineRun::noteWriting);
}

EngineRun::~EngineRun()
{
    if (!thread)
        return;
    thread->requestInterruption();
    // The thread uses engine, a member, so it must end before the members are destroyed.
    thread->wait();
}

void EngineRun::start(const Call &call)
{
    thread.reset(QThread::create([this, call] { call(engine); }));
    connect(thread.get(), &QThread::finished, this, &EngineRun::finished);
    thread->start();
}

bool EngineRun::isRunning() const
{
    return thread && thread->isRunning();
}

void EngineRun::stop()
{
    if (!thread)
        return;
    thread->requestInterruption();
    ++stops;
    tell();
}

void EngineRun::noteWriting(bool active)
{
    writing = active;
    tell();
}

void EngineRun::tell()
{
    // Two stops before the write give one notice when it starts; a third during it gives the later
    // one.
    if (!writing || told >= stops || told >= STOP_NOTICES)
        return;
    emit stopWaitsForWrite(told++ > 0);
}
