#pragma once

#include <QObject>

class QSocketNotifier;

// SIGINT and SIGTERM, caught while it lives and told on the thread that made
// it: the handler only writes a byte to a pipe (all a handler may safely do),
// which a socket notifier reads. The previous handlers come back at the end.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    StopSignals();
    ~StopSignals() override;
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

signals:
    void stopRequested();

private:
    void drain();

    QSocketNotifier *notifier = nullptr;
};
