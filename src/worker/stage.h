#pragma once
// What every stage of a run uses: the log, the stop check, the DFU and
// network settings a run holds, and the controller's answers in words.

#include "dfu.h"
#include "http.h"
#include "outcome.h"

#include <QString>

#include <cstdint>

class ProgramFirmwareWorker;

namespace stage {

constexpr int INTERFACE = 0;
constexpr int MS_PER_SECOND = 1000;
// The info block the update server is asked about.
constexpr int INFO_BLOCK_LENGTH = 512;
// The DfuSe blocks of the write, and the transfer size a controller must take.
constexpr int DOWNLOAD_BLOCK_SIZE = 1024;

void log(const QString &message);
// A line that says what failed.
void logFailure(const QString &message);
QString versionText(const char *format, uint32_t version);
bool cancelRequested();

// Sets the DFU layer's cancel check for as long as it lives.
class CancelCheckScope
{
public:
    explicit CancelCheckScope(DfuCancelCheck check) : previous(dfu_set_cancel_check(check)) {}
    ~CancelCheckScope() { dfu_set_cancel_check(previous); }
    CancelCheckScope(const CancelCheckScope &) = delete;
    CancelCheckScope &operator=(const CancelCheckScope &) = delete;

private:
    DfuCancelCheck previous;
};

// Sets the DFU and network traces for as long as it lives, when asked for.
class TraceScope
{
public:
    TraceScope(ProgramFirmwareWorker *worker, bool wanted);
    ~TraceScope();
    TraceScope(const TraceScope &) = delete;
    TraceScope &operator=(const TraceScope &) = delete;

private:
    DfuTraceHook previousDfu;
    HttpTraceHook previousHttp;
    DfuTracePointer pointer;
};

// What the controller answered to the step that failed, in words.
QString controllerAnswer(const DfuStep &failed);
// Why a device step failed, from its last transfer's result; `step` when the
// controller answered and refused.
Outcome deviceOutcome(int result, Outcome step);
} // namespace stage
