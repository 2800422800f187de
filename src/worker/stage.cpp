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

QString controllerAnswer(const DfuStep &failed)
{
    switch (failed.result) {
    case LIBUSB_ERROR_NO_DEVICE:
        return "the controller is gone";
    case LIBUSB_ERROR_TIMEOUT:
        return QString("no answer within %1 s").arg(DFU_TIMEOUT_MS / MS_PER_SECOND);
    case LIBUSB_ERROR_PIPE:
        return "the controller stalled the request";
    }
    if (failed.result < 0)
        return QString("USB error ") + libusb_error_name(failed.result);
    if (failed.status == DFU_STATUS_OK && !dfu_state_known(failed.state) &&
        failed.state != DFU_STATE_NONE_SEEN)
        return QString::asprintf(
            "the controller answered state 0x%02X, which DFU 1.1 does not have",
            unsigned(failed.state));
    const bool statusFailed = failed.status != 0 || failed.state == DFU_STATE_ERROR;
    // A short transfer: its own count, not the status polled before it.
    if (!statusFailed && failed.result != DFU_STATUS_LENGTH)
        return QString("the controller sent %1 bytes").arg(failed.result);
    return QString("the controller answered %1 in %2")
        .arg(dfu_status_name(failed.status), dfu_state_name(failed.state));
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
        return step;
    }
}

} // namespace stage
