#pragma once

#include <QStringList>

// Runs one command line of quorvex-update (arguments[0] is the program) and
// returns its exit status.
int runCommandLine(const QStringList &arguments);
