#include "commandline.h"

#include "constants.h"
#include "controllers.h"
#include "exitstatus.h"
#include "output.h"
#include "packagefile.h"
#include "programfirmwareworker.h"
#include "stopsignals.h"
#include "updatelog.h"
#include "version.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <libusb.h>
#include <memory>
#include <unistd.h>

namespace {

const char *const PROGRAM = "quorvex-update";
// How the outcome lines say to try again here: the same command.
const RetryWords COMMAND_RETRY = {"run the command again.", "run it once more."};

// Options a command takes besides --device and --json.
enum CommandOption
{
    OPTION_YES = 1,
    OPTION_WAIT = 2,
    OPTION_VERIFY = 4,
    OPTION_FORCE = 8,
};

struct Invocation
{
    QCommandLineParser &parser;
    QStringList arguments; // the command's own positional arguments
    Output &output;
    StopSignals &stops;
    WorkerOptions run;
    bool replace; // backup over an existing file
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

int list(Invocation &);
int update(Invocation &);
int install(Invocation &);
int backup(Invocation &);
int leave(Invocation &);

const Command COMMANDS[] = {
    {"list", nullptr, nullptr, 0,
     "List the controllers in update mode: port path, bus and address.", list},
    {"update", nullptr, nullptr, OPTION_YES | OPTION_WAIT | OPTION_VERIFY,
     "The whole update, as the window does it: ask the update server, write a newer image.",
     update},
    {"install", "PACKAGE", "The update package file to write.",
     OPTION_YES | OPTION_WAIT | OPTION_VERIFY,
     "Write a local update package file, judged as one from the server; no server contact.",
     install},
    {"backup", "FILE", "The update package file to write.", OPTION_WAIT | OPTION_FORCE,
     "Read the whole image area of the flash into FILE, an update package that install "
     "restores.",
     backup},
    {"leave", nullptr, nullptr, OPTION_WAIT,
     "Make the controller leave update mode and start its firmware.", leave},
};

const QCommandLineOption DEVICE({"d", "device"},
                                "The controller at port path PATH (as list prints it).", "PATH");
const QCommandLineOption JSON("json",
                              "One JSON object per line: log, progress, controller, result.");
const QCommandLineOption YES({"y", "yes"}, "Do not ask for confirmation.");
const QCommandLineOption WAIT("wait", "Wait up to SECONDS for the controller to appear.",
                              "SECONDS");
const QCommandLineOption VERIFY("verify", "Read the image back after writing it and compare.");
const QCommandLineOption FORCE("force", "Replace FILE if it exists.");

struct OptionRow
{
    unsigned flag;
    const QCommandLineOption *option;
};
const OptionRow COMMAND_OPTIONS[] = {
    {OPTION_YES, &YES}, {OPTION_WAIT, &WAIT}, {OPTION_VERIFY, &VERIFY}, {OPTION_FORCE, &FORCE}};

const Command *findCommand(const QString &name)
{
    for (const Command &command : COMMANDS)
        if (name == command.name)
            return &command;
    return nullptr;
}

// The first argument that is neither an option nor the value of one.
QString commandName(const QStringList &arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == "-d" || argument == "--device" || argument == "--wait")
            ++i;
        else if (!argument.startsWith('-'))
            return argument;
    }
    return {};
}

QString exitStatusHelp()
{
    QString text = "\nExit status:\n";
    for (int i = 0; i < EXIT_STATUS_COUNT; ++i)
        text += QString::asprintf("  %-4d%s\n", EXIT_STATUS_TABLE[i].status,
                                  EXIT_STATUS_TABLE[i].meaning);
    return text;
}

QString programHelp(QCommandLineParser &parser)
{
    QString text = parser.helpText() + "\nCommands:\n";
    for (const Command &command : COMMANDS)
        text += QString::asprintf("  %-9s%s\n", command.name, command.summary);
    return text + "\nRun '" + PROGRAM + " COMMAND --help' for a command's options.\n" +
           exitStatusHelp();
}

void setUpParser(QCommandLineParser &parser, const Command *command)
{
    parser.setApplicationDescription(command ? QString(command->summary)
                                             : "Updates the firmware of the " + APPLICATION_NAME +
                                                   " controller in update mode (hold " +
                                                   UPGRADE_MODE_COMBO + " while plugging it in).");
    parser.addOptions({DEVICE, JSON});
    parser.addHelpOption();
    parser.addVersionOption();
    if (!command) {
        parser.addPositionalArgument("command", "One of the commands below.",
                                     "COMMAND [OPTIONS] [ARGUMENT]");
        return;
    }
    for (const OptionRow &row : COMMAND_OPTIONS)
        if (command->options & row.flag)
            parser.addOption(*row.option);
    parser.addPositionalArgument(command->name, "The command.", command->name);
    if (command->argument)
        parser.addPositionalArgument(command->argument, command->argumentHelp);
}

int usageError(const QString &problem)
{
    fprintf(stderr, "%s: %s\nTry '%s --help'.\n", PROGRAM, qPrintable(problem), PROGRAM);
    return EXIT_USAGE;
}

// The command's positional arguments and --wait, or a problem in words.
QString checkArguments(const Command &command, Invocation &invocation)
{
    const int expected = command.argument ? 1 : 0;
    if (invocation.arguments.size() != expected)
        return command.argument ? QString("%1 needs one %2").arg(command.name, command.argument)
                                : QString("%1 takes no argument").arg(command.name);
    invocation.run.waitSeconds = 0;
    if ((command.options & OPTION_WAIT) && invocation.parser.isSet(WAIT)) {
        bool ok = false;
        invocation.run.waitSeconds = invocation.parser.value(WAIT).toInt(&ok);
        if (!ok || invocation.run.waitSeconds < 0)
            return "--wait needs a number of seconds";
    }
    invocation.run.devicePath = invocation.parser.value(DEVICE);
    invocation.run.verify = (command.options & OPTION_VERIFY) && invocation.parser.isSet(VERIFY);
    invocation.replace = (command.options & OPTION_FORCE) && invocation.parser.isSet(FORCE);
    return {};
}

Output::Mode outputMode(const QCommandLineParser &parser)
{
    if (parser.isSet(JSON))
        return Output::Json;
    return isatty(STDOUT_FILENO) ? Output::Terminal : Output::Plain;
}

// Without --device, more than one controller is a question only the user can
// answer: they are listed instead of one being picked.
bool severalWithoutChoice(Invocation &invocation)
{
    if (!invocation.run.devicePath.isEmpty())
        return false;
    const QVector<ControllerInfo> found = listControllers(CONTROLLER_VID, CONTROLLER_PID);
    if (found.size() < 2)
        return false;
    for (const ControllerInfo &c : found)
        invocation.output.controller(c.portPath, c.bus, c.address);
    invocation.output.result(EXIT_USAGE, QString("%1 controllers are in update mode: choose one "
                                                 "with --device PATH.")
                                             .arg(found.size()));
    return true;
}

int list(Invocation &invocation)
{
    const QString &path = invocation.run.devicePath;
    QVector<ControllerInfo> found = listControllers(CONTROLLER_VID, CONTROLLER_PID);
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&path](const ControllerInfo &c) {
                                   return !path.isEmpty() && c.portPath != path;
                               }),
                found.end());
    for (const ControllerInfo &c : found)
        invocation.output.controller(c.portPath, c.bus, c.address);
    if (found.isEmpty()) {
        invocation.output.result(EXIT_NO_CONTROLLER,
                                 outcomeText(Outcome::NoController, COMMAND_RETRY));
        return EXIT_NO_CONTROLLER;
    }
    // The list itself is the output: no line after it that a script would have to skip.
    invocation.output.result(EXIT_DONE, QString());
    return EXIT_DONE;
}

// A stop signal stops a run as the window's Close does: at once, except
// inside the flash write, which is finished first. That is told once, and once
// more for a request after the first.
class StopTeller
{
public:
    explicit StopTeller(Output &output) : output(output) {}
    void asked()
    {
        ++requests;
        tell();
    }
    void writing(bool active)
    {
        inWrite = active;
        tell();
    }

private:
    void tell()
    {
        static const char *const NOTICES[] = {
            "quorvex-update will stop when the write has finished: stopping it now would "
            "leave the controller half-written.",
            "Still writing: the write is not cut short; quorvex-update stops when it has "
            "finished.",
        };
        if (!inWrite || told >= requests || told >= int(std::size(NOTICES)))
            return;
        output.notice(NOTICES[told++]);
    }

    Output &output;
    bool inWrite = false;
    int requests = 0;
    int told = 0;
};

// Runs call on a thread of its own, so that a stop request reaches the
// engine through QThread::requestInterruption, and returns when it is done.
template <typename Call>
void runOnEngineThread(ProgramFirmwareWorker &worker, Invocation &invocation, Call call)
{
    std::unique_ptr<QThread> thread(QThread::create([&worker, &call] { call(worker); }));
    StopTeller teller(invocation.output);
    QObject::connect(&invocation.stops, &StopSignals::stopRequested, &worker, [&thread, &teller] {
        thread->requestInterruption();
        teller.asked();
    });
    QObject::connect(&worker, &ProgramFirmwareWorker::writingFlash, &worker,
                     [&teller](bool active) { teller.writing(active); });
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    thread->wait();
}

// Runs call on the engine with its output connected; reading is the stage
// that a read-back shows.
template <typename Call>
int runOnController(Invocation &invocation, const QString &reading, Call call)
{
    if (severalWithoutChoice(invocation))
        return EXIT_USAGE;
    Output &output = invocation.output;
    ProgramFirmwareWorker worker(CONTROLLER_VID, CONTROLLER_PID, 1, nullptr, invocation.run);
    // Signals come from the engine's thread: the worker, living here, has
    // them queued.
    QObject::connect(UpdateLog::instance(), &UpdateLog::lineWritten, &worker,
                     [&output](const QString &line) { output.log(line); });
    QObject::connect(&worker, &ProgramFirmwareWorker::flashProgress, &worker,
                     [&output](int done, int total, int bytes) {
                         output.progress("writing", done, total, bytes);
                     });
    QObject::connect(&worker, &ProgramFirmwareWorker::readProgress, &worker,
                     [&output, &reading](int bytes, int total) {
                         output.progress(reading, bytes, total, bytes);
                     });
    runOnEngineThread(worker, invocation, call);
    const int status = exitStatusOf(worker.outcome());
    output.result(status, outcomeText(worker.outcome(), COMMAND_RETRY));
    return status;
}

enum class Answer
{
    Yes,
    No,
    Stopped,
};

// Asks on the terminal and reads the answer's line while the event loop runs,
// so that a stop signal ends the question as it ends a run.
Answer ask(const QString &question, StopSignals &stops)
{
    fprintf(stderr, "%s [y/N] ", qPrintable(question));
    QEventLoop loop;
    QByteArray line;
    Answer answer = Answer::No;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &loop, [&] {
        char c;
        const ssize_t count = read(STDIN_FILENO, &c, 1);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (count == 1 && c != '\n') {
            line += c;
            return;
        }
        answer = line.trimmed().toLower().startsWith('y') ? Answer::Yes : Answer::No;
        loop.quit();
    });
    QObject::connect(&stops, &StopSignals::stopRequested, &loop, [&] {
        answer = Answer::Stopped;
        loop.quit();
    });
    loop.exec();
    return answer;
}

// Without --yes, asks on a terminal and refuses without one. EXIT_DONE to go
// on, else the status the run ends with, told.
int confirm(Invocation &invocation)
{
    if (invocation.parser.isSet(YES))
        return EXIT_DONE;
    if (!isatty(STDIN_FILENO)) {
        invocation.output.result(EXIT_USAGE,
                                 "Not started: there is no terminal to ask; add --yes.");
        return EXIT_USAGE;
    }
    switch (ask(UPDATE_QUESTION, invocation.stops)) {
    case Answer::Yes:
        return EXIT_DONE;
    case Answer::No:
        invocation.output.result(EXIT_USAGE, "Not started: nothing was done.");
        return EXIT_USAGE;
    case Answer::Stopped:
        // The answer's line was not ended.
        fputc('\n', stderr);
        invocation.output.result(EXIT_CANCELLED, outcomeText(Outcome::Cancelled, COMMAND_RETRY));
        return EXIT_CANCELLED;
    }
    return EXIT_USAGE;
}

int update(Invocation &invocation)
{
    const int confirmed = confirm(invocation);
    if (confirmed != EXIT_DONE)
        return confirmed;
    return runOnController(invocation, "verifying",
                           [](ProgramFirmwareWorker &worker) { worker.executeMain(); });
}

int install(Invocation &invocation)
{
    const QString path = invocation.arguments.first();
    QByteArray package;
    QString problem;
    if (!loadPackageFile(path, &package, &problem)) {
        invocation.output.result(
            EXIT_DAMAGED_PACKAGE,
            QString("Refused %1: %2; nothing was written.").arg(path, problem));
        return EXIT_DAMAGED_PACKAGE;
    }
    const int confirmed = confirm(invocation);
    if (confirmed != EXIT_DONE)
        return confirmed;
    invocation.run.package = package;
    return runOnController(invocation, "verifying",
                           [](ProgramFirmwareWorker &worker) { worker.executeMain(); });
}

int backup(Invocation &invocation)
{
    const QString path = invocation.arguments.first();
    return runOnController(invocation, "reading", [&](ProgramFirmwareWorker &worker) {
        worker.backup(path, invocation.replace);
    });
}

int leave(Invocation &invocation)
{
    return runOnController(invocation, "reading",
                           [](ProgramFirmwareWorker &worker) { worker.leave(); });
}

int runCommand(const Command &command, QCommandLineParser &parser)
{
    Output output(outputMode(parser));
    // From the question to the result line: a closed pipe must not end the
    // program either.
    StopSignals stops({SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT});
    Invocation invocation{parser, parser.positionalArguments().mid(1), output, stops, {}, false};
    // The outcome's plain line comes once, as the result.
    invocation.run.logOutcome = false;
    invocation.run.scanPauses = false;
    const QString problem = checkArguments(command, invocation);
    if (!problem.isEmpty())
        return usageError(problem);
    if (libusb_init(nullptr) != 0) {
        output.result(EXIT_CONTROLLER_FAILED, "lib usb init failed");
        return EXIT_CONTROLLER_FAILED;
    }
    const int status = command.run(invocation);
    libusb_exit(nullptr);
    return status;
}

} // namespace

int runCommandLine(const QStringList &arguments)
{
    const QString name = commandName(arguments);
    const Command *command = findCommand(name);
    QCommandLineParser parser;
    setUpParser(parser, command);
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet("version")) {
        printf("%s %s\n", PROGRAM, QUORVEX_VERSION);
        return EXIT_DONE;
    }
    if (parser.isSet("help") || parser.isSet("help-all")) {
        const QString help = command ? parser.helpText() : programHelp(parser);
        fputs(help.toLocal8Bit().constData(), stdout);
        return EXIT_DONE;
    }
    if (!command)
        return usageError(name.isEmpty() ? QString("no command given")
                                         : QString("unknown command '%1'").arg(name));
    return runCommand(*command, parser);
}
