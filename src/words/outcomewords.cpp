/*
 * Answers an outcome with one translated text that says how things stand and, where another try
 * can help, how to make it. Two sentences that several outcomes share are built first: one for a
 * controller still in update mode, one for a controller that restarts with its old firmware. Which
 * of them a case takes decides whether the user is told to ask again at once or to plug the
 * controller in anew.
 */
#include "outcomewords.h"

#include "productnames.h"

// No text puts a full stop after the retry words, so retry.again and retry.onceMore must bring
// their own; ControllerSilent even starts a new sentence right after them.
QString OutcomeWords::line(Outcome outcome, const RetryWords &retry)
{
    // After a failure that ends in update mode: the controller can be asked again at once.
    const QString stillInUpdateMode =
        tr("The controller stays in update mode: do not unplug it, %1").arg(retry.again);
    // After an answer was judged the controller restarts with the firmware it had.
    const QString replug = tr("Nothing was written and the controller restarts with its current "
                              "firmware. To try again, hold %1 while plugging it in and %2")
                               .arg(UPGRADE_MODE_COMBO, retry.again);
    switch (outcome) {
    case Outcome::Programmed:
        return tr("The new firmware is written and the controller restarts with it.");
    // The image is in the flash already, so this case and the next ask for a replug and offer no
    // retry.
    case Outcome::WrittenNotStarted:
        return tr("The new firmware is written; as asked, the run stopped there, without reading "
                  "it back or restarting the controller: unplug it and plug it in again to start "
                  "the new firmware.");
    case Outcome::NotRestarted:
        return tr("The new firmware is written, but the controller did not confirm the request to "
                  "restart: unplug it and plug it in again to start the new firmware.");
    case Outcome::UpToDate:
        return tr("The controller already has the newest firmware: nothing to do.");
    case Outcome::NoMemory:
        return tr("The tool ran out of memory: close other programs, then %1").arg(retry.again);
    case Outcome::NoUsb:
        return tr("USB could not be used: restart the tool, then %1").arg(retry.again);
    case Outcome::Cancelled:
        return tr("The update was stopped before anything was written.");
    case Outcome::NoAccess:
        // The rule's file name is part of the translatable text, so renaming the file means
        // changing this text and its translations.
        return tr("This user may not open the controller: install the udev rule "
                  "60-quorvex-update-tool.rules and log in at this computer's seat, or use sudo; "
                  "then %1")
            .arg(retry.again);
    case Outcome::ControllerBusy:
        return tr("Another program is using the controller: close it, then %1").arg(retry.again);
    case Outcome::NotClaimed:
        return tr("The controller could not be taken over: unplug it, hold %1 while plugging it "
                  "in again and %2")
            .arg(UPGRADE_MODE_COMBO, retry.again);
    // The controller is off the bus, so the shared sentence about staying in update mode would be
    // wrong here.
    case Outcome::ControllerGone:
        return tr("The controller was disconnected. Hold %1 while plugging it in again and %2")
            .arg(UPGRADE_MODE_COMBO, retry.again);
    // Two tries in one text: with again as "try again." it reads "do not unplug it, try again. If
    // it fails again, unplug it", and the try after replugging takes onceMore.
    case Outcome::ControllerSilent:
        return tr("The controller stopped answering. %1 If it fails again, unplug it, hold %2 "
                  "while plugging it in and %3")
            .arg(stillInUpdateMode, UPGRADE_MODE_COMBO, retry.onceMore);
    case Outcome::InfoBlockUnreadable:
        return tr("The controller's info block could not be read, so the update server was not "
                  "asked. %1")
            .arg(stillInUpdateMode);
    // Not the replug text: that one says nothing was written, while here part of the image may be
    // in the flash.
    case Outcome::WriteFailed:
        return tr("Writing the new firmware failed, so it was not started. %1")
            .arg(stillInUpdateMode);
    // From here to PackageDamaged the run ended before writing, so these cases close with the
    // replug text.
    case Outcome::NetNoName:
        return tr("The update server could not be found: check that this computer is connected "
                  "to the internet. %1")
            .arg(replug);
    case Outcome::NetUnreachable:
        return tr("The update server could not be reached or refused the connection. %1")
            .arg(replug);
    case Outcome::NetTimeout:
        return tr("The update server did not answer in time. %1").arg(replug);
    case Outcome::NetBadAnswer:
        return tr("The update server did not send an update package. %1").arg(replug);
    // Points at a line logged earlier, so it makes sense only after the server's error was logged.
    case Outcome::ServerError:
        return tr("The update server reported the error above. %1").arg(replug);
    case Outcome::PackageDamaged:
        return tr("The update package arrived damaged or incomplete. %1").arg(replug);
    case Outcome::NoController:
        return tr("No controller in update mode was found: hold %1 while plugging it in, then "
                  "try again.")
            .arg(UPGRADE_MODE_COMBO);
    case Outcome::VerifyMismatch:
        return tr("The flash read back differs from the new firmware, so it was not started. %1")
            .arg(stillInUpdateMode);
    case Outcome::ReadBackRefused:
        return tr("Reading back refused: this controller does not allow reading its flash.");
    case Outcome::ReadFailed:
        return tr("Reading the flash failed: the controller refused a block. %1")
            .arg(stillInUpdateMode);
    case Outcome::BackedUp:
        return tr("The controller's flash was saved; install the file to restore it.");
    case Outcome::BackupNotWritten:
        return tr("The backup file exists or could not be written; nothing was saved.");
    case Outcome::Left:
        return tr("The controller left update mode and starts its firmware.");
    case Outcome::NotLeft:
        return tr("The controller did not leave update mode: unplug it and plug it in again to "
                  "start its firmware, or %1")
            .arg(retry.again);
    case Outcome::Declined:
        return tr("Nothing was written; the controller stays in update mode.");
    case Outcome::ControllerUnsupported:
        return tr("This controller's bootloader does not offer what the tool needs, so nothing "
                  "was sent to it; trying again will not change that.");
    }
    // Reached only by a value without a case. The switch has no default, so a compiler that warns
    // about unhandled enumerators can point at an outcome added without its words.
    return QString();
}
