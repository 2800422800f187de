#pragma once
// A line of a run's log as the engine tells it: what happened and its numbers,
// never words. Each front end words it (src/words) in its own language.

#include "dfu.h"
#include "outcome.h"

#include <QMetaType>
#include <QString>

#include <cstdint>

enum class Message
{
    NoMemory,          // the package buffer could not be allocated
    NoUsb,             // libusb was not initialised
    Waiting,           // the controller is not there yet
    ClaimFailed,       // number: libusb's result for the claim
    Unfit,             // unfit; number: what the controller has, limit: what is needed
    Detected,          // the controller was claimed and fits
    StepFailed,        // request at address (block number), answer, or the write's bound in limit
    Checking,          // the update server is asked
    NetError,          // number: the exchange's result
    NetReason,         // text: the server's host, number: its port, reason: the system's words
    AlreadyVersion,    // value: the controller's version
    ErrorOccured,      // number: the server's error number, or the write's failed step
    DownloadedVersion, // value: the version to be written
    Programming,       // the write starts
    Programmed,        // every erase and block was confirmed
    Verifying,         // the read-back of a written image starts
    VerifyFailed,      // value: the first address that differs
    ReadingFlash,      // a backup's read starts
    Saved,             // number: bytes, text: the path
    NotSaved,          // text: the path; exists, or reason: the system's words
    OutcomeLine,       // outcome: how the run ended
};

// Why a bootloader does not fit what the command needs.
enum class Unfit
{
    NoDescriptor,   // no DFU functional descriptor
    NoDownload,     // it does not take downloads
    NoUpload,       // it does not allow uploads
    NotDfuse,       // its DFU version is not DfuSe's
    SmallTransfers, // its transfer size is below a block's
};

// The request a failed step's answer belongs to.
enum class RequestKind
{
    InfoBlock,
    SetAddress,
    Erase,
    Block,
};

struct LogEvent
{
    Message message{};
    bool failure = false; // says what failed: kept when the output is only the errors
    int number = 0;
    uint32_t value = 0; // an address or a version
    int limit = 0;
    Unfit unfit = Unfit::NoDescriptor;
    RequestKind request = RequestKind::SetAddress;
    DfuStep answer{}; // the controller's answer to the request
    bool exists = false;
    QString text{};
    QString reason{};
    Outcome outcome = Outcome::Cancelled;
};
Q_DECLARE_METATYPE(LogEvent)
