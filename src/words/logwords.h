#pragma once

#include "logevent.h"
#include "retrywords.h"

#include <QCoreApplication>
#include <QString>

// A run's log lines in words, as the engine's events tell them.
class LogWords
{
    Q_DECLARE_TR_FUNCTIONS(LogWords)

public:
    // With the line break the line ends in, if any.
    static QString line(const LogEvent &event, const RetryWords &retry);
    // What the controller answered to a request that failed.
    static QString controllerAnswer(const DfuStep &failed);

private:
    static QString unfitReason(const LogEvent &event);
    static QString failedStep(const LogEvent &event);
};
