#pragma once
// The command line's options and help: what a command line asks for, or the
// help, the version or a usage error it gets instead.

#include "commands.h"
#include "output.h"

#include <QStringList>

// How the command line was read.
struct Reading
{
    const Command *command = nullptr;
    Request request;
    Output::Mode mode = Output::Plain;
    int verbosity = Output::Normal;
    bool json = false;
};

// Reads arguments (arguments[0] is the program) into *reading. Returns -1
// when a command is to run; else the exit status of the help, the version or
// a usage error, which it printed.
int readCommandLine(const QStringList &arguments, Reading *reading);

// Whether the command line asks for --json output, even one that is wrong.
bool asksForJson(const QStringList &arguments);

// Prints a usage error (with --json, as the result object) and returns its status.
int usageError(const QString &problem, bool json);
