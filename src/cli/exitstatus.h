#pragma once

#include "outcome.h"
// How a run ended, as the command line's exit status: success and nothing to
// do are both 0, as a script wants them; a query's "no" is 1; every failure a
// script must tell apart has a status of its own. The result object's outcome
// name tells apart the runs that share a status.

enum ExitStatus
{
    EXIT_DONE = 0,               // updated or already up to date, written, backed up, ...
    EXIT_NOTHING_NEW = 1,        // check: the controller is up to date
    EXIT_USAGE = 2,              // usage, several controllers, no --yes off a terminal
    EXIT_NO_CONTROLLER = 3,      // no controller in update mode (or none that --device names)
    EXIT_ACCESS = 4,             // the controller could not be opened or claimed
    EXIT_NET = 5,                // server unreachable or no answer in time
    EXIT_SERVER_ERROR = 6,       // the server answered with an error number
    EXIT_DAMAGED_PACKAGE = 7,    // the package was refused; nothing was written
    EXIT_WRITE_FAILED = 8,       // erasing or writing failed; the controller stays in update mode
    EXIT_VERIFY_MISMATCH = 9,    // the flash differs from the image; it stays in update mode
    EXIT_READ_NOT_ALLOWED = 10,  // the controller refuses reading its flash back
    EXIT_CONTROLLER_FAILED = 11, // the controller failed, went away or stopped answering
    EXIT_FILE_NOT_WRITTEN = 12,  // the backup file could not be written (or exists)
    EXIT_CANCELLED = 13,         // stopped by a stop signal before anything was written
    EXIT_DECLINED = 14,          // the question before writing was not answered yes
};

struct ExitStatusRow
{
    ExitStatus status;
    const char *meaning; // for --help
};

// Every exit status in order, for the command line's help.
extern const ExitStatusRow EXIT_STATUS_TABLE[];
extern const int EXIT_STATUS_COUNT;

// The exit status of a run that ended with outcome.
int exitStatusOf(Outcome outcome);

// The outcome's name in the --json result.
const char *outcomeName(Outcome outcome);
