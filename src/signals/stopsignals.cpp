#include "stopsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

enum class Asks
{
    Stop,
    Progress,
};

struct Caught
{
    int signal;
    Asks asks;
    // The kernel sends it for this process's own write that fails (EPIPE,
    // EFBIG): that write's error tells it, not a stop.
    bool ownWriteFails;
};

// Each signal caught, but the real-time ones, which all ask to stop.
const Caught CAUGHT[] = {
    {SIGINT, Asks::Stop, false},  // Ctrl-C
    {SIGTERM, Asks::Stop, false}, // kill, a logout, a shutdown
    {SIGHUP, Asks::Stop, false},  // a closed terminal, a dropped ssh session
    {SIGQUIT, Asks::Stop, false}, // Ctrl-backslash
    {SIGPIPE, Asks::Stop, true},  // a write to a pipe that no one reads
    {SIGUSR1, Asks::Progress, false},
    {SIGUSR2, Asks::Stop, false},
    {SIGALRM, Asks::Stop, false}, // a timer ran out: timeout -s ALRM, alarm
    {SIGVTALRM, Asks::Stop, false},
    {SIGPROF, Asks::Stop, false},
    // The soft limit of CPU time; at the hard one SIGKILL follows, which no
    // one can defer. A write waits on the controller and takes little CPU.
    {SIGXCPU, Asks::Stop, false},
    {SIGXFSZ, Asks::Stop, true}, // a write past the file size limit
    {SIGIO, Asks::Stop, false},
    {SIGPWR, Asks::Stop, false}, // the power is failing
    {SIGSTKFLT, Asks::Stop, false},
};

Caught roleOf(int signal)
{
    for (const Caught &caught : CAUGHT)
        if (caught.signal == signal)
            return caught;
    return {signal, Asks::Stop, false};
}

int pipeFds[2] = {-1, -1};

void onSignal(int signal, siginfo_t *info, void *)
{
    // The kernel's signal for our own failed write comes as sent by this
    // process (SI_USER, its pid). One sent by another process asks to stop.
    if (roleOf(signal).ownWriteFails && info->si_code == SI_USER && info->si_pid == getpid())
        return;
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a request that will be told.
    [[maybe_unused]] const ssize_t written = write(pipeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

std::vector<int> StopSignals::caught()
{
    std::vector<int> numbers;
    for (const Caught &caught : CAUGHT)
        numbers.push_back(caught.signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        numbers.push_back(signal);
    return numbers;
}

StopSignals::StopSignals() : signalNumbers(caught()), previous(signalNumbers.size())
{
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &StopSignals::drain);
    for (size_t i = 0; i < signalNumbers.size(); ++i) {
        struct sigaction action = {};
        action.sa_sigaction = onSignal;
        sigemptyset(&action.sa_mask);
        // A stop does not restart a system call that the thread it lands on
        // waits in (an open, a read): it returns with EINTR instead of
        // waiting on unheard. A question for the progress ends nothing.
        action.sa_flags = SA_SIGINFO;
        if (roleOf(signalNumbers[i]).asks == Asks::Progress)
            action.sa_flags |= SA_RESTART;
        sigaction(signalNumbers[i], &action, &previous[i]);
    }
}

StopSignals::~StopSignals()
{
    if (!notifier)
        return;
    for (size_t i = 0; i < signalNumbers.size(); ++i)
        sigaction(signalNumbers[i], &previous[i], nullptr);
    delete notifier;
    close(pipeFds[0]);
    close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

// One request for each signal caught.
void StopSignals::drain()
{
    unsigned char bytes[16];
    ssize_t count;
    while ((count = read(pipeFds[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < count; ++i) {
            if (roleOf(bytes[i]).asks == Asks::Progress)
                emit progressAsked();
            else
                emit stopRequested();
        }
}
