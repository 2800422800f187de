#pragma once
// The commands of quorvex-update, each run on the engine with the options the
// command line read.

#include "output.h"
#include "programfirmwareworker.h"
#include "question.h"

#include <QCoreApplication>
#include <QStringList>

class StopSignals;
class UsbContext;

// Options a command takes besides the ones every command takes.
enum CommandOption
{
    OPTION_YES = 1,
    OPTION_WAIT = 2,
    OPTION_VERIFY = 4,
    OPTION_FORCE = 8,
    OPTION_ALL = 16,
    OPTION_WATCH = 32,
};

// What a command line asks for, read from its options.
struct Request
{
    QStringList arguments; // the command's own positional arguments
    WorkerOptions run;
    bool yes = false;     // no question before writing
    bool replace = false; // backup over an existing file
    bool all = false;     // every controller at once
    bool watch = false;   // each controller as it appears, until a stop
};

struct Invocation
{
    Request request;
    Output &output;
    StopSignals &stops;
    const UsbContext &usb;
    Offer offer;
    // The summary's word for runs that ended well, not up to date.
    const char *doneWord = QT_TRANSLATE_NOOP("quorvex-update", "done");
};

struct Command
{
    const char *name;
    const char *argument; // its one positional argument, or null
    const char *argumentHelp;
    unsigned options;
    const char *summary;
    int (*run)(Invocation &);
};

// Every command, in the order the help lists them.
extern const Command COMMANDS[];
extern const int COMMAND_COUNT;

const Command *findCommand(const QString &name);
