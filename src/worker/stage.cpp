#include "stage.h"

#include "package.h"
#include "programfirmwareworker.h"
#include "updatelog.h"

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
    forwardDfuTrace(worker, 1, line);
}

} // namespace

void log(const QString &message)
{
    UpdateLog::write(message);
}

void logFailure(const QString &message)
{
    UpdateLog::write(message, true);
}

QString versionText(const char *format, uint32_t version)
{
    return QString::asprintf(format, versionMajor(version), versionMinor(version),
                             versionPatch(version));
}

bool cancelRequested()
{
    return QThread::currentThread()->isInterruptionRequested();
}

TraceScope::TraceScope(ProgramFirmwareWorker *worker, bool wanted)
    : previousDfu(dfu_set_trace(wanted ? DfuTraceHook{forwardDfuTrace, worker} : DfuTraceHook{})),
      previousHttp(httpSetTrace(wanted ? HttpTraceHook{forwardHttpTrace, worker} : HttpTraceHook{}))
{
}

TraceScope::~TraceScope()
{
    dfu_set_trace(previousDfu);
    httpSetTrace(previousHttp);
}

QString controllerAnswer()
{
    switch (dfu_last_result()) {
    case LIBUSB_ERROR_NO_DEVICE:
        return "the controller is gone";
    case LIBUSB_ERROR_TIMEOUT:
        return QString("no answer within %1 s").arg(DFU_TIMEOUT_MS / MS_PER_SECOND);
    case LIBUSB_ERROR_PIPE:
        return "the controller stalled the request";
    }
    if (dfu_last_result() < 0)
        return QString("USB error ") + libusb_error_name(dfu_last_result());
    const DfuStatusAnswer answer = dfu_last_status();
    if (answer.status == DFU_STATUS_OK && !dfu_state_known(answer.state) &&
        answer.state != DFU_STATE_NONE_SEEN)
        return QString::asprintf(
            "the controller answered state 0x%02X, which DFU 1.1 does not have",
            unsigned(answer.state));
    const bool statusFailed = answer.status != 0 || answer.state == DFU_STATE_ERROR;
    // A short transfer: its own count, not the status polled before it.
    if (!statusFailed && dfu_last_result() != DFU_STATUS_LENGTH)
        return QString("the controller sent %1 bytes").arg(dfu_last_result());
    return QString("the controller answered %1 in %2")
        .arg(dfu_status_name(answer.status), dfu_state_name(answer.state));
}

Outcome deviceOutcome(Outcome step)
{
    switch (dfu_last_result()) {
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
        return step;
    }
}

} // namespace stage
