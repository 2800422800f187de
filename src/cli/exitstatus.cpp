#include "exitstatus.h"

#include <iterator>

const ExitStatusRow EXIT_STATUS_TABLE[] = {
    {EXIT_DONE, "done", "updated, written, backed up, left update mode; list: found"},
    {EXIT_UP_TO_DATE, "up-to-date", "already up to date, nothing written"},
    {EXIT_USAGE, "usage", "usage error, several controllers, or no --yes off a terminal"},
    {EXIT_NO_CONTROLLER, "no-controller", "no controller in update mode"},
    {EXIT_ACCESS, "access", "the controller could not be opened, or another program holds it"},
    {EXIT_NET, "net", "server unreachable, no answer in time, or an answer without a package"},
    {EXIT_SERVER_ERROR, "server-error", "the server answered with an error number"},
    {EXIT_DAMAGED_PACKAGE, "damaged-package", "package damaged or unreadable, nothing written"},
    {EXIT_WRITE_FAILED, "write-failed", "write failed; the controller stays in update mode"},
    {EXIT_VERIFY_MISMATCH, "verify-mismatch",
     "read back differs; the controller stays in update mode"},
    {EXIT_READ_NOT_ALLOWED, "read-not-allowed", "the controller does not allow reading its flash"},
    {EXIT_CONTROLLER_FAILED, "controller-failed",
     "the controller failed, went away or did not answer"},
    {EXIT_FILE_NOT_WRITTEN, "file-not-written", "the backup file exists or could not be written"},
    {EXIT_CANCELLED, "cancelled",
     "stopped by Ctrl-C or another stop signal before anything was written"},
};
const int EXIT_STATUS_COUNT = int(std::size(EXIT_STATUS_TABLE));

namespace {

struct OutcomeStatus
{
    Outcome outcome;
    ExitStatus status;
};

// Outcomes not listed end with EXIT_CONTROLLER_FAILED.
const OutcomeStatus OUTCOME_STATUS[] = {
    {Outcome::Programmed, EXIT_DONE},
    {Outcome::WrittenNotStarted, EXIT_DONE},
    {Outcome::BackedUp, EXIT_DONE},
    {Outcome::Left, EXIT_DONE},
    {Outcome::UpToDate, EXIT_UP_TO_DATE},
    {Outcome::NoController, EXIT_NO_CONTROLLER},
    {Outcome::NoAccess, EXIT_ACCESS},
    {Outcome::ControllerBusy, EXIT_ACCESS},
    {Outcome::NotClaimed, EXIT_ACCESS},
    {Outcome::NetNoName, EXIT_NET},
    {Outcome::NetUnreachable, EXIT_NET},
    {Outcome::NetTimeout, EXIT_NET},
    {Outcome::NetBadAnswer, EXIT_NET},
    {Outcome::ServerError, EXIT_SERVER_ERROR},
    {Outcome::PackageDamaged, EXIT_DAMAGED_PACKAGE},
    {Outcome::WriteFailed, EXIT_WRITE_FAILED},
    {Outcome::VerifyMismatch, EXIT_VERIFY_MISMATCH},
    {Outcome::ReadBackRefused, EXIT_READ_NOT_ALLOWED},
    {Outcome::BackupNotWritten, EXIT_FILE_NOT_WRITTEN},
    {Outcome::Cancelled, EXIT_CANCELLED},
};

} // namespace

int exitStatusOf(Outcome outcome)
{
    for (const OutcomeStatus &row : OUTCOME_STATUS)
        if (row.outcome == outcome)
            return row.status;
    return EXIT_CONTROLLER_FAILED;
}

const char *exitStatusName(int status)
{
    for (const ExitStatusRow &row : EXIT_STATUS_TABLE)
        if (row.status == status)
            return row.name;
    return "unknown";
}
