#pragma once
// What every stage of a run uses: the stop check, the DFU and network
// settings a run holds, and what a failed step's result means.

#include "dfu.h"
#include "http.h"
#include "logevent.h"
#include "outcome.h"

class ProgramFirmwareWorker;

namespace stage {

constexpr int INTERFACE = 0;
constexpr int MS_PER_SECOND = 1000;
// The info block the update server is asked about.
constexpr int INFO_BLOCK_LENGTH = 512;
// The DfuSe blocks of the write, and the transfer size a controller must take.
constexpr int DOWNLOAD_BLOCK_SIZE = 1024;

bool cancelRequested();
// The DFU layer's check for a stop of the run on this thread.
extern const DfuCancelCheck STOP_REQUESTS;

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

// The controller's answer to a request at address that failed.
LogEvent stepFailed(RequestKind request, uint32_t address, const DfuStep &answer, int block = 0);

// Why a device step failed, from its last transfer's result; `step` when the
// controller answered and refused.
Outcome deviceOutcome(int result, Outcome step);
} // namespace stage
