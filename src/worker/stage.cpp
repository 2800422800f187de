/*
 * Joins the stages to their surroundings: stop requests are read from the running thread, DFU and
 * HTTP trace lines leave through the worker's traced signal, and libusb results become outcomes.
 * Tracing lasts only as long as its TraceScope.
 */
#include "stage.h"

#include "programfirmwareworker.h"

#include <QThread>

#include <libusb.h>

namespace stage {

namespace {

void forwardDfuTrace(void *worker, int level, const char *line)
{
    emit static_cast<ProgramFirmwareWorker *>(worker)->traced(level, QString::fromUtf8(line));
}

void forwardHttpTrace(void *worker, const char *line)
{
    // HTTP lines come without a level, so they go out as steps.
    forwardDfuTrace(worker, 1, line);
}

} // namespace

bool cancelRequested()
{
    return QThread::currentThread()->isInterruptionRequested();
}

const DfuCancelCheck STOP_REQUESTS = {[](const void *) { return cancelRequested(); }, nullptr};

// Each setter returns the hook it replaces, kept for the destructor to put back; when wanted is
// false, empty hooks still replace the earlier ones.
TraceScope::TraceScope(ProgramFirmwareWorker *worker, bool wanted)
    : previousDfu(
          dfu_set_trace(wanted ? DfuTraceHook{forwardDfuTrace, worker, &pointer} : DfuTraceHook{})),
      previousHttp(httpSetTrace(wanted ? HttpTraceHook{forwardHttpTrace, worker} : HttpTraceHook{}))
{
}

TraceScope::~TraceScope()
{
    dfu_set_trace(previousDfu);
    httpSetTrace(previousHttp);
}

LogEvent stepFailed(RequestKind request, uint32_t address, const DfuStep &answer, int block)
{
    LogEvent event{Message::StepFailed, true, block, address};
    event.request = request;
    event.answer = answer;
    return event;
}

Outcome deviceOutcome(int result, Outcome step)
{
    switch (result) {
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
        // Any other result, such as LIBUSB_ERROR_PIPE for a stall, takes the outcome the caller
        // chose.
        return step;
    }
}

} // namespace stage
