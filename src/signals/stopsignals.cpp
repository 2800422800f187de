#include "stopsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

int pipeFds[2] = {-1, -1};

void onSignal(int signal, siginfo_t *info, void *)
{
    // The kernel's SIGPIPE for our own write to a closed pipe comes as sent
    // by this process (SI_USER, its pid): that write's EPIPE ends the output,
    // not the run. One sent by another process is a request to stop.
    if (signal == SIGPIPE && info->si_code == SI_USER && info->si_pid == getpid())
        return;
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a request that will be told.
    [[maybe_unused]] const ssize_t written = write(pipeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

StopSignals::StopSignals(std::initializer_list<int> caught)
    : caught(caught), previous(caught.size())
{
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &StopSignals::drain);
    struct sigaction action = {};
    action.sa_sigaction = onSignal;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART: a system call that the thread it lands on waits in
    // (an open, a read) returns with EINTR instead of waiting on unheard.
    action.sa_flags = SA_SIGINFO;
    for (size_t i = 0; i < this->caught.size(); ++i)
        sigaction(this->caught[i], &action, &previous[i]);
}

StopSignals::~StopSignals()
{
    if (!notifier)
        return;
    for (size_t i = 0; i < caught.size(); ++i)
        sigaction(caught[i], &previous[i], nullptr);
    delete notifier;
    close(pipeFds[0]);
    close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

// One request for each signal caught.
void StopSignals::drain()
{
    char bytes[16];
    ssize_t count;
    while ((count = read(pipeFds[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < count; ++i)
            emit stopRequested();
}
