/*
 * Two constant tables turn the end of a run into what a shell or a script sees. One pairs each
 * exit status with the words that the help prints, the other pairs an outcome with its status and
 * a short name. exitStatusOf and outcomeName both look an outcome up through rowOf, so the status
 * and the name of a run come from the same row. The tables are never changed at run time, and an
 * outcome without a row still ends as a failure.
 */
#include "exitstatus.h"

#include <QCoreApplication>

#include <iterator>

// The texts are only marked for translation here; exitStatusHelp translates them as it prints the
// rows, in this order. A new status needs its own row, or the help leaves it out.
const ExitStatusRow EXIT_STATUS_TABLE[] = {
    {EXIT_DONE,
     QT_TRANSLATE_NOOP("quorvex-update",
                       "done or nothing to do (up to date); check: an update is available")},
    {EXIT_NOTHING_NEW, QT_TRANSLATE_NOOP("quorvex-update", "check: up to date, nothing to write")},
    {EXIT_USAGE, QT_TRANSLATE_NOOP("quorvex-update",
                                   "usage error, several controllers, or no --yes off a terminal")},
    {EXIT_NO_CONTROLLER,
     QT_TRANSLATE_NOOP("quorvex-update",
                       "no controller in update mode (or none that --device names)")},
    {EXIT_ACCESS,
     QT_TRANSLATE_NOOP("quorvex-update",
                       "the controller could not be opened, or another program holds it")},
    {EXIT_NET,
     QT_TRANSLATE_NOOP("quorvex-update",
                       "server unreachable, no answer in time, or an answer without a package")},
    {EXIT_SERVER_ERROR,
     QT_TRANSLATE_NOOP("quorvex-update", "the server answered with an error number")},
    {EXIT_DAMAGED_PACKAGE,
     QT_TRANSLATE_NOOP("quorvex-update", "package damaged or unreadable, nothing written")},
    {EXIT_WRITE_FAILED,
     QT_TRANSLATE_NOOP("quorvex-update", "write failed; the controller stays in update mode")},
    {EXIT_VERIFY_MISMATCH,
     QT_TRANSLATE_NOOP("quorvex-update", "read back differs; the controller stays in update mode")},
    {EXIT_READ_NOT_ALLOWED,
     QT_TRANSLATE_NOOP("quorvex-update", "the controller does not allow reading its flash")},
    {EXIT_CONTROLLER_FAILED,
     QT_TRANSLATE_NOOP("quorvex-update", "the controller failed, went away or did not answer")},
    {EXIT_FILE_NOT_WRITTEN,
     QT_TRANSLATE_NOOP("quorvex-update", "the backup file exists or could not be written")},
    {EXIT_CANCELLED,
     QT_TRANSLATE_NOOP("quorvex-update",
                       "stopped by Ctrl-C or another stop signal before anything was written")},
    {EXIT_DECLINED,
     QT_TRANSLATE_NOOP("quorvex-update", "the question was answered no; nothing written")},
};
// Counted here because the header declares the array without its size.
const int EXIT_STATUS_COUNT = int(std::size(EXIT_STATUS_TABLE));

namespace {

struct OutcomeRow
{
    Outcome outcome;
    ExitStatus status;
    const char *name;
};

// Several outcomes may share a status, and two share the name "written-not-started". No row gives
// EXIT_USAGE or EXIT_NOTHING_NEW: UpToDate is 0 here, so a status of 1 cannot come from this
// table.
const OutcomeRow OUTCOMES[] = {
    {Outcome::Programmed, EXIT_DONE, "updated"},
    {Outcome::WrittenNotStarted, EXIT_DONE, "written-not-started"},
    {Outcome::NotRestarted, EXIT_DONE, "written-not-started"},
    {Outcome::BackedUp, EXIT_DONE, "backed-up"},
    {Outcome::Left, EXIT_DONE, "left"},
    {Outcome::UpToDate, EXIT_DONE, "up-to-date"},
    {Outcome::NoController, EXIT_NO_CONTROLLER, "no-controller"},
    {Outcome::NoAccess, EXIT_ACCESS, "no-access"},
    {Outcome::ControllerBusy, EXIT_ACCESS, "controller-busy"},
    {Outcome::NotClaimed, EXIT_ACCESS, "not-claimed"},
    {Outcome::NetNoName, EXIT_NET, "server-not-found"},
    {Outcome::NetUnreachable, EXIT_NET, "server-unreachable"},
    {Outcome::NetTimeout, EXIT_NET, "server-timeout"},
    {Outcome::NetBadAnswer, EXIT_NET, "no-package"},
    {Outcome::ServerError, EXIT_SERVER_ERROR, "server-error"},
    {Outcome::PackageDamaged, EXIT_DAMAGED_PACKAGE, "damaged-package"},
    {Outcome::WriteFailed, EXIT_WRITE_FAILED, "write-failed"},
    {Outcome::VerifyMismatch, EXIT_VERIFY_MISMATCH, "verify-mismatch"},
    {Outcome::ReadBackRefused, EXIT_READ_NOT_ALLOWED, "read-not-allowed"},
    {Outcome::BackupNotWritten, EXIT_FILE_NOT_WRITTEN, "file-not-written"},
    {Outcome::Cancelled, EXIT_CANCELLED, "cancelled"},
    {Outcome::Declined, EXIT_DECLINED, "declined"},
    {Outcome::NoMemory, EXIT_CONTROLLER_FAILED, "no-memory"},
    {Outcome::NoUsb, EXIT_CONTROLLER_FAILED, "no-usb"},
    {Outcome::ControllerGone, EXIT_CONTROLLER_FAILED, "controller-gone"},
    {Outcome::ControllerSilent, EXIT_CONTROLLER_FAILED, "controller-silent"},
    {Outcome::InfoBlockUnreadable, EXIT_CONTROLLER_FAILED, "info-block-unreadable"},
    {Outcome::NotLeft, EXIT_CONTROLLER_FAILED, "not-left"},
    {Outcome::ReadFailed, EXIT_CONTROLLER_FAILED, "read-failed"},
    {Outcome::ControllerUnsupported, EXIT_CONTROLLER_FAILED, "controller-unsupported"},
};

// The first row that matches wins, so a second row for the same outcome would have no effect. Null
// when there is no row; both callers test for it.
const OutcomeRow *rowOf(Outcome outcome)
{
    for (const OutcomeRow &row : OUTCOMES)
        if (row.outcome == outcome)
            return &row;
    return nullptr;
}

} // namespace

// Outcome::NetTimeout gives 5, for example. An outcome without a row gives 11, so it cannot pass
// for success.
int exitStatusOf(Outcome outcome)
{
    const OutcomeRow *row = rowOf(outcome);
    return row ? row->status : EXIT_CONTROLLER_FAILED;
}

// The names are string literals, so the pointer stays valid for the whole program and must not be
// freed.
const char *outcomeName(Outcome outcome)
{
    const OutcomeRow *row = rowOf(outcome);
    // No row has this name, so a result that shows it points to an outcome the table lacks.
    return row ? row->name : "controller-failed";
}
