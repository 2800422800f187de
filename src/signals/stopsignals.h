#pragma once

#include <QObject>

#include <csignal>
#include <initializer_list>
#include <vector>

class QSocketNotifier;

// The signals that ask a program to stop (a terminal's Ctrl-C, a logout, a
// dropped ssh session), caught while it lives and told on the thread that made
// it: the handler only writes a byte to a pipe (all a handler may safely do),
// which a socket notifier reads. A system call that the signal interrupts is
// not restarted: it fails with EINTR, so that a wait outside the event loop
// ends too. The previous handlers come back at the end. One at a time in a
// process.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(std::initializer_list<int> caught);
    ~StopSignals() override;
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

signals:
    void stopRequested();

private:
    void drain();

    QSocketNotifier *notifier = nullptr;
    std::vector<int> caught;
    std::vector<struct sigaction> previous;
};
