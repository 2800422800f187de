#pragma once
// How a run ended, one value for each thing the user must be told. Each
// front end words every outcome in a line that says what happened and what to
// do next (src/words); the worker logs it after the log line of a failed end,
// and a front end may map the outcome to an exit status.

enum class Outcome
{
    Programmed,          // the image was written and every step confirmed
    WrittenNotStarted,   // written and confirmed, then stopped on request: no read-back, no leave
    NotRestarted,        // written and confirmed; the restart request refused or unanswered
    UpToDate,            // the server has nothing newer
    NoMemory,            // the package buffer could not be allocated
    NoUsb,               // libusb was not initialised
    Cancelled,           // stopped on request before anything was written
    NoAccess,            // this user may not open the controller (LIBUSB_ERROR_ACCESS)
    ControllerBusy,      // another program holds the controller (-6 on the claim)
    NotClaimed,          // the open or the claim failed otherwise
    ControllerGone,      // the controller went off the bus
    ControllerSilent,    // a request was not answered within its timeout
    InfoBlockUnreadable, // the info block could not be read: nothing was sent
    WriteFailed,         // an erase or a block was refused or not confirmed (-8, -9, -10)
    NetNoName,           // no network, or the server's name not resolved
    NetUnreachable,      // the server could not be reached or refused the connection
    NetTimeout,          // the server did not answer in time
    NetBadAnswer,        // the server answered, but with no update package
    ServerError,         // the server sent its error number
    PackageDamaged,      // the package was damaged or incomplete: nothing was written
    NoController,        // no controller in update mode (at the port asked for) in time
    VerifyMismatch,      // the flash read back differs from the image written
    ReadBackRefused,     // the controller does not allow reading its flash
    ReadFailed,          // a block after the first was refused: the next read may pass
    BackedUp,            // the image area was saved to a package file
    BackupNotWritten,    // the package file could not be written, or exists
    Left,                // the controller left update mode
    NotLeft,             // the controller refused leaving update mode
    Declined,            // the front end's question was answered no: nothing was written
    // The DFU functional descriptor lacks what the command needs: nothing was sent.
    ControllerUnsupported,
};

// True for every outcome but Programmed, WrittenNotStarted, NotRestarted, UpToDate,
// BackedUp, Left and Declined.
bool isFailure(Outcome outcome);
