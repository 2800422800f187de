#pragma once
// A command's runs on the controller --device chooses, or with --all and
// --watch on many: each wired to the output alike, each ending in a result
// line, many in a summary.

#include "commands.h"
#include "enginerun.h"

#include <QString>
#include <QVector>

struct ControllerInfo;

// The result line of a run; a command may tell its own.
struct RunEnd
{
    int status;
    const char *outcome;
    QString text;
    bool success;
};
using End = RunEnd (*)(Invocation &, const ProgramFirmwareWorker &);

RunEnd engineEnd(Invocation &invocation, const ProgramFirmwareWorker &worker);
// reading: the stage that a read-back shows; end gives each result line.
int runOnController(Invocation &invocation, const QString &reading, const EngineRun::Call &call,
                    End end = engineEnd);

void showControllers(Output &output, const QVector<ControllerInfo> &controllers);
// The result line of a --device choice that no controller fits.
QString noMatchText(const QString &choice);
