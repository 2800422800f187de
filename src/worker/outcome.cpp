#include "outcome.h"

#include "constants.h"

namespace {

struct OutcomeLine
{
    Outcome outcome;
    QString text;
};

// Markers for the front end's retry words (RetryWords).
const QString AGAIN = QStringLiteral("{again}");
const QString ONCE_MORE = QStringLiteral("{once more}");
// After a failure that ends in update mode: the controller can be asked again at once.
const QString STILL_IN_UPDATE_MODE =
    "The controller stays in update mode: do not unplug it, " + AGAIN;
// After an answer was judged the controller restarts with the firmware it had.
const QString REPLUG = "Nothing was written and the controller restarts with its current "
                       "firmware. To try again, hold " +
                       UPGRADE_MODE_COMBO + " while plugging it in and " + AGAIN;

const OutcomeLine LINES[] = {
    {Outcome::Programmed, "The new firmware is written and the controller restarts with it."},
    {Outcome::WrittenNotStarted,
     "The new firmware is written; as asked, the run stopped there, without reading it back or "
     "restarting the controller: unplug it and plug it in again to start the new firmware."},
    {Outcome::NotRestarted,
     "The new firmware is written, but the controller did not confirm the request to restart: "
     "unplug it and plug it in again to start the new firmware."},
    {Outcome::UpToDate, "The controller already has the newest firmware: nothing to do."},
    {Outcome::NoMemory, "The tool ran out of memory: close other programs, then " + AGAIN},
    {Outcome::NoUsb, "USB could not be used: restart the tool, then " + AGAIN},
    {Outcome::Cancelled, "The update was stopped before anything was written."},
    {Outcome::NoAccess, "This user may not open the controller: install the udev rule "
                        "60-quorvex-update-tool.rules and log in at this computer's seat, or use "
                        "sudo; then " +
                            AGAIN},
    {Outcome::ControllerBusy, "Another program is using the controller: close it, then " + AGAIN},
    {Outcome::NotClaimed, "The controller could not be taken over: unplug it, hold " +
                              UPGRADE_MODE_COMBO + " while plugging it in again and " + AGAIN},
    {Outcome::ControllerGone, "The controller was disconnected. Hold " + UPGRADE_MODE_COMBO +
                                  " while plugging it in again and " + AGAIN},
    {Outcome::ControllerSilent, "The controller stopped answering. " + STILL_IN_UPDATE_MODE +
                                    " If it fails again, unplug it, hold " + UPGRADE_MODE_COMBO +
                                    " while plugging it in and " + ONCE_MORE},
    {Outcome::InfoBlockUnreadable,
     "The controller's info block could not be read, so the update server was not asked. " +
         STILL_IN_UPDATE_MODE},
    {Outcome::WriteFailed,
     "Writing the new firmware failed, so it was not started. " + STILL_IN_UPDATE_MODE},
    {Outcome::NetNoName, "The update server could not be found: check that this computer is "
                         "connected to the internet. " +
                             REPLUG},
    {Outcome::NetUnreachable,
     "The update server could not be reached or refused the connection. " + REPLUG},
    {Outcome::NetTimeout, "The update server did not answer in time. " + REPLUG},
    {Outcome::NetBadAnswer, "The update server did not send an update package. " + REPLUG},
    {Outcome::ServerError, "The update server reported the error above. " + REPLUG},
    {Outcome::PackageDamaged, "The update package arrived damaged or incomplete. " + REPLUG},
    {Outcome::NoController, "No controller in update mode was found: hold " + UPGRADE_MODE_COMBO +
                                " while plugging it in, then try again."},
    {Outcome::VerifyMismatch,
     "The flash read back differs from the new firmware, so it was not started. " +
         STILL_IN_UPDATE_MODE},
    {Outcome::ReadBackRefused, "Reading back refused: this controller does not allow reading its "
                               "flash."},
    {Outcome::ReadFailed,
     "Reading the flash failed: the controller refused a block. " + STILL_IN_UPDATE_MODE},
    {Outcome::BackedUp, "The controller's flash was saved; install the file to restore it."},
    {Outcome::BackupNotWritten, "The backup file exists or could not be written; nothing was "
                                "saved."},
    {Outcome::Left, "The controller left update mode and starts its firmware."},
    {Outcome::NotLeft, "The controller did not leave update mode: unplug it and plug it in "
                       "again to start its firmware, or " +
                           AGAIN},
    {Outcome::Declined, "Nothing was written; the controller stays in update mode."},
    {Outcome::ControllerUnsupported,
     "This controller's bootloader does not offer what the tool needs, so nothing was sent to "
     "it; trying again will not change that."},
};

} // namespace

bool isFailure(Outcome outcome)
{
    return outcome != Outcome::Programmed && outcome != Outcome::WrittenNotStarted &&
           outcome != Outcome::NotRestarted && outcome != Outcome::UpToDate &&
           outcome != Outcome::BackedUp && outcome != Outcome::Left && outcome != Outcome::Declined;
}

const RetryWords WINDOW_RETRY = {"click \"Search for device\" again.", "search once more."};

QString outcomeText(Outcome outcome, const RetryWords &retry)
{
    for (const OutcomeLine &line : LINES)
        if (line.outcome == outcome)
            return QString(line.text)
                .replace(AGAIN, retry.again)
                .replace(ONCE_MORE, retry.onceMore);
    return QString();
}
