#include "dfuwait.h"

#include "sleepms.h"

#include <algorithm>
#include <chrono>

namespace dfuwait {

namespace {

// A setting of the run on the calling thread, as dfu.cpp's are.
thread_local DfuCancelCheck cancelCheck;

// Sleeps in slices while a cancel check is set, so that a cancel ends it soon;
// the slices end by the clock, so that a loaded machine adds no drift.
void pause(int ms)
{
    if (!cancelCheck.asked) {
        sleep_ms(ms);
        return;
    }
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
         left.count() > 0 && !cancelled();
         left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()))
        sleep_ms(static_cast<int>(std::min<long long>(left.count(), DFU_CANCEL_SLICE_MS)));
}

// How a wait treats a state after a good poll.
enum class Poll
{
    Again,
    End
};

struct WaitRow
{
    uint8_t state;
    Poll verdict[WAIT_COUNT];
};

constexpr WaitRow endsEveryWait(uint8_t state)
{
    return {state, {Poll::End, Poll::End, Poll::End, Poll::End, Poll::End}};
}

// The states that end some wait, with the verdict of wait_idle, wait_idle_up,
// wait_ready_dn, wait_ready_up and DFU_make_ready; every other state (the
// busy and manifest states) polls again. No poll changes the application
// states or dfuMANIFEST-WAIT-RESET.
constexpr WaitRow WAIT_TABLE[] = {
    endsEveryWait(DFU_STATE_APP_IDLE),
    endsEveryWait(DFU_STATE_APP_DETACH),
    {DFU_STATE_IDLE, {Poll::End, Poll::End, Poll::Again, Poll::End, Poll::End}},
    {DFU_STATE_DNLOAD_IDLE, {Poll::End, Poll::Again, Poll::End, Poll::End, Poll::End}},
    endsEveryWait(DFU_STATE_MANIFEST_WAIT_RESET),
    {DFU_STATE_UPLOAD_IDLE, {Poll::Again, Poll::End, Poll::Again, Poll::End, Poll::End}},
    endsEveryWait(DFU_STATE_ERROR),
};

Poll verdictOf(Wait wait, uint8_t state)
{
    for (const WaitRow &row : WAIT_TABLE)
        if (row.state == state)
            return row.verdict[wait];
    return Poll::Again;
}

bool isHostState(uint8_t state)
{
    return state == DFU_STATE_IDLE || state == DFU_STATE_DNLOAD_IDLE ||
           state == DFU_STATE_UPLOAD_IDLE;
}

// An answer that ends every wait: a failure reported, or a state outside DFU 1.1.
bool endsAnyWait(const DfuStatusAnswer &answer)
{
    return answer.status != DFU_STATUS_OK || !dfu_state_known(answer.state);
}

} // namespace

bool cancelled()
{
    return cancelCheck.asked && cancelCheck.asked(cancelCheck.context);
}

Waited pollUntil(libusb_device_handle *handle, int interface, Wait wait, int boundMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    int hostStatePolls = 0;
    int backoffMs = DFU_BACKOFF_FIRST_MS;
    DfuStatusAnswer seen = NONE_SEEN;
    for (;;) {
        const DfuStatusAnswer answer = dfu_get_status(handle, interface);
        if (answer.result != DFU_STATUS_LENGTH) {
            seen.result = answer.result;
            return {false, seen};
        }
        seen = answer;
        if (endsAnyWait(seen) || verdictOf(wait, seen.state) == Poll::End)
            return {true, seen};
        if (isHostState(seen.state) && ++hostStatePolls == DFU_HOST_STATE_POLLS)
            return {true, seen};
        // Rounded up, so that the wait never gives up before its bound.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return {true, seen};
        long long sleep = std::min<long long>(seen.pollTimeout, DFU_POLL_TIMEOUT_CAP_MS);
        if (sleep == 0) {
            sleep = backoffMs;
            backoffMs = std::min(2 * backoffMs, DFU_BACKOFF_LAST_MS);
        }
        pause(static_cast<int>(std::min<long long>(sleep, left.count())));
    }
}

DfuStep judged(const Waited &waited, uint8_t wanted, uint8_t alsoWanted)
{
    const DfuStatusAnswer &seen = waited.seen;
    DfuStep step{DFU_STEP_DONE, seen.status, seen.state, seen.result};
    if (!waited.answered)
        step.code = DFU_STEP_NO_ANSWER;
    else if (step.status != DFU_STATUS_OK)
        step.code = DFU_STEP_FAILED;
    else if (!dfu_state_known(step.state))
        step.code = DFU_STEP_UNKNOWN_STATE;
    else if (step.state != wanted && step.state != alsoWanted)
        step.code = DFU_STEP_WRONG_STATE;
    return step;
}

} // namespace dfuwait

DfuCancelCheck dfu_set_cancel_check(DfuCancelCheck check)
{
    const DfuCancelCheck previous = dfuwait::cancelCheck;
    dfuwait::cancelCheck = check;
    return previous;
}
