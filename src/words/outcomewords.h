#pragma once

#include "outcome.h"
#include "retrywords.h"

#include <QCoreApplication>
#include <QString>

// Every outcome's line in plain words: what happened and what to do next.
class OutcomeWords
{
    Q_DECLARE_TR_FUNCTIONS(OutcomeWords)

public:
    // Without a line break.
    static QString line(Outcome outcome, const RetryWords &retry);
};
