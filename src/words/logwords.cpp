/*
 * Puts a run's events into translated text. line() picks the text by the event's message; a
 * bootloader that does not fit goes on to unfitReason(), a failed request to failedStep(), which
 * may ask controllerAnswer() for its second half. Notes on files and outcomes come from
 * PackageWords and OutcomeWords, which leave the line break to line(). Nothing is kept between
 * calls: the text depends on the event, the retry words and the translation in use.
 */
#include "logwords.h"

#include "outcomewords.h"
#include "packagewords.h"
#include "productnames.h"
#include "programfirmwareworker.h"

#include <libusb.h>

namespace {

// A double, so that 1500 ms divided by it prints as 1.50 s in failedStep(); an int would lose the
// fraction.
constexpr double MS_PER_SECOND = 1000;
constexpr int ADDRESS_DIGITS = 8;
constexpr int DFU_VERSION_DIGITS = 4;
constexpr int STATE_DIGITS = 2;

// Upper-case hex digits, zero-padded to width, as "%0*X" gives them.
QString hex(uint32_t value, int width)
{
    // rightJustified() pads but does not cut: 0x800D000 at width 8 gives 0800D000, and a value
    // with more digits than width keeps them all.
    return QString::number(value, 16).toUpper().rightJustified(width, '0');
}

QString address(const LogEvent &event)
{
    // The same field holds a version in other messages, so this is right only for events that
    // carry an address.
    return hex(event.value, ADDRESS_DIGITS);
}

} // namespace

QString LogWords::line(const LogEvent &event, const RetryWords &retry)
{
    switch (event.message) {
    case Message::NoMemory:
        return tr("Memory allocation failed\n");
    case Message::NoUsb:
        return tr("lib usb init failed\n");
    case Message::Waiting:
        return tr("Waiting for %1 in update mode: hold %2 while plugging it in.\n")
            .arg(APPLICATION_NAME, UPGRADE_MODE_COMBO);
    case Message::ClaimFailed:
        return tr("error occurred: %1").arg(event.number);
    case Message::Unfit:
        return tr("The controller's bootloader does not fit: %1.\n").arg(unfitReason(event));
    case Message::Detected:
        return tr("Detected %1\n").arg(APPLICATION_NAME);
    case Message::StepFailed:
        return failedStep(event);
    case Message::Checking:
        return tr("Checking for update...\n");
    case Message::NetError:
        return tr("Net error: %1\n").arg(event.number);
    case Message::NetReason:
        // The text and the reason may hold a percent sign of their own; arg() with several strings
        // fills all places in one pass, so they are not searched for places again.
        return tr("%1 port %2: %3\n").arg(event.text, QString::number(event.number), event.reason);
    case Message::AlreadyVersion:
        return tr("Already version %1").arg(versionString(event.value));
    case Message::ErrorOccured:
        return tr("Error occured: %1\n").arg(event.number);
    case Message::DownloadedVersion:
        return tr("Downloaded new version %1\n").arg(versionString(event.value));
    case Message::Programming:
        return tr("Programming...\n");
    case Message::Programmed:
        return tr("Successfully programmed\n");
    case Message::Verifying:
        return tr("Verifying...\n");
    case Message::VerifyFailed:
        return tr("Verify failed at 0x%1\n").arg(address(event));
    case Message::ReadingFlash:
        return tr("Reading the flash...\n");
    case Message::Saved:
        return tr("Saved %1 bytes to %2\n").arg(QString::number(event.number), event.text);
    case Message::NotSaved:
        return PackageWords::notSaved(event.text, event.exists, event.reason) + "\n";
    case Message::OutcomeLine:
        return OutcomeWords::line(event.outcome, retry) + "\n";
    }
    return QString();
}

QString LogWords::unfitReason(const LogEvent &event)
{
    // number and limit change meaning with the case: DFU versions for NotDfuse, where 272 prints
    // as 0x0110, and byte counts for SmallTransfers.
    switch (event.unfit) {
    case Unfit::NoDescriptor:
        return tr("it has no DFU functional descriptor");
    case Unfit::NoDownload:
        return tr("it does not take downloads");
    case Unfit::NoUpload:
        return tr("it does not allow uploads");
    case Unfit::NotDfuse:
        return tr("its DFU version is 0x%1, not DfuSe (0x%2)")
            .arg(hex(event.number, DFU_VERSION_DIGITS), hex(event.limit, DFU_VERSION_DIGITS));
    case Unfit::SmallTransfers:
        return tr("it takes %1-byte transfers, fewer than the %2-byte blocks")
            .arg(event.number)
            .arg(event.limit);
    }
    return QString();
}

// "Block 5 at 0x0800D000: the controller answered errWRITE in dfuERROR"
QString LogWords::failedStep(const LogEvent &event)
{
    QString request;
    switch (event.request) {
    case RequestKind::InfoBlock:
        request = tr("Info block at 0x%1").arg(address(event));
        break;
    case RequestKind::SetAddress:
        request = tr("Set address 0x%1").arg(address(event));
        break;
    case RequestKind::Erase:
        request = tr("Erase at 0x%1").arg(address(event));
        break;
    case RequestKind::Block:
        request = tr("Block %1 at 0x%2").arg(QString::number(event.number), address(event));
        break;
    }
    // The write's bound, when it outlasted it.
    const QString answer = event.limit ? tr("the write took longer than the %1 s it may take")
                                             .arg(event.limit / MS_PER_SECOND, 0, 'f', 2)
                                       : controllerAnswer(event.answer);
    return tr("%1: %2\n").arg(request, answer);
}

QString LogWords::controllerAnswer(const DfuStep &failed)
{
    // The order matters: USB errors come first, as they leave no answer to judge, then an unknown
    // state, then a short transfer, and last the controller's own status and state.
    switch (failed.result) {
    case LIBUSB_ERROR_NO_DEVICE:
        return tr("the controller is gone");
    case LIBUSB_ERROR_TIMEOUT:
        return tr("no answer within %1 s").arg(DFU_TIMEOUT_MS / int(MS_PER_SECOND));
    case LIBUSB_ERROR_PIPE:
        return tr("the controller stalled the request");
    }
    if (failed.result < 0)
        return tr("USB error %1").arg(libusb_error_name(failed.result));
    // A failed status skips this test, so that its name is told below even when the state is
    // unknown.
    if (failed.status == DFU_STATUS_OK && !dfu_state_known(failed.state) &&
        failed.state != DFU_STATE_NONE_SEEN)
        return tr("the controller answered state 0x%1, which DFU 1.1 does not have")
            .arg(hex(failed.state, STATE_DIGITS));
    // With a good status and a state other than dfuERROR, a result that is not the length of a
    // full status answer is told as a byte count. Otherwise status and state are named, even if
    // the transfer was short.
    const bool statusFailed = failed.status != 0 || failed.state == DFU_STATE_ERROR;
    // A short transfer: its own count, not the status polled before it.
    if (!statusFailed && failed.result != DFU_STATUS_LENGTH)
        return tr("the controller sent %1 bytes").arg(failed.result);
    return tr("the controller answered %1 in %2")
        .arg(dfu_status_name(failed.status), dfu_state_name(failed.state));
}
