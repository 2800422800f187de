#pragma once

#include <QObject>

#include <csignal>
#include <vector>

class QSocketNotifier;

// Every signal whose default would end the process, caught while it lives
// and told on the thread that made it, so that none cuts a flash write short:
// SIGUSR1 asks for the progress (as dd does); every other one asks to stop
// (a terminal's Ctrl-C, a logout, a dropped ssh session, a timer, a limit
// reached). The program's own faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGTRAP, SIGABRT, SIGSYS) keep their default; SIGKILL and SIGSTOP cannot be
// caught. The handler only writes the signal's number to a pipe (all a
// handler may safely do), which a socket notifier reads. A system call that a
// stop interrupts is not restarted: it fails with EINTR, so that a wait
// outside the event loop ends too; one that SIGUSR1 interrupts goes on. The
// previous handlers come back at the end. One at a time in a process.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    StopSignals();
    ~StopSignals() override;
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // The signals it catches.
    static std::vector<int> caught();

signals:
    void stopRequested();
    void progressAsked();

private:
    void drain();

    QSocketNotifier *notifier = nullptr;
    std::vector<int> signalNumbers;
    std::vector<struct sigaction> previous;
};
