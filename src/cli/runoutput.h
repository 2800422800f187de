#pragma once
// The one wiring of an engine run to the command line's output, for one
// controller and for each of many.

#include "retrywords.h"

#include <QString>

class EngineRun;
class Output;

// Tells run's log lines, trace, progress of every stage and stop notices
// through output, each under name (empty: the only run); reading is the
// stage a read-back shows ("verifying", "reading").
void wireRun(EngineRun &run, Output &output, const QString &name, const QString &reading);

// How the outcome lines say to try again here: the same command.
RetryWords commandRetry();
