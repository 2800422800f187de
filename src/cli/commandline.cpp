#include "commandline.h"

#include "constants.h"
#include "controllers.h"
#include "enginerun.h"
#include "exitstatus.h"
#include "output.h"
#include "packagefile.h"
#include "programfirmwareworker.h"
#include "stopsignals.h"
#include "version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

const char *const PROGRAM = "quorvex-update";
// How the outcome lines say to try again here: the same command.
const RetryWords COMMAND_RETRY = {"run the command again.", "run it once more."};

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

// The length of the image the engine judged, written on its thread and read
// on this one.
struct Offer
{
    std::atomic<int> imageBytes{0};
    // Refused where the question would come, as no terminal could answer it.
    std::atomic<bool> unasked{false};
};

struct Invocation
{
    QCommandLineParser &parser;
    QStringList arguments; // the command's own positional arguments
    Output &output;
    StopSignals &stops;
    const UsbContext &usb;
    WorkerOptions run;
    bool replace;                    // backup over an existing file
    bool all;                        // every controller at once
    bool watch;                      // each controller as it appears, until a stop
    QVector<ControllerInfo> present; // at the start, with their serial numbers
    Offer offer;
    // The summary's word for runs that ended well, not up to date.
    const char *doneWord = "done";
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
int check(Invocation &);
int update(Invocation &);
int install(Invocation &);
int backup(Invocation &);
int leave(Invocation &);

const Command COMMANDS[] = {
    {"list", nullptr, nullptr, 0,
     "List the controllers in update mode: port path, serial number, bus and address.", list},
    {"check", nullptr, nullptr, OPTION_WAIT | OPTION_ALL | OPTION_WATCH,
     "Ask the update server whether a newer firmware exists; writes nothing.", check},
    {"update", nullptr, nullptr,
     OPTION_YES | OPTION_WAIT | OPTION_VERIFY | OPTION_ALL | OPTION_WATCH,
     "The whole update, as the window does it: ask the update server, write a newer image.",
     update},
    {"install", "PACKAGE", "The update package file to write.",
     OPTION_YES | OPTION_WAIT | OPTION_VERIFY | OPTION_ALL | OPTION_WATCH,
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
                                "The controller with port path or serial number ID (as list "
                                "prints them).",
                                "ID");
const QCommandLineOption JSON("json", "One JSON object per line: log, trace, progress, "
                                      "controller, result (see the manual page).");
const QCommandLineOption VERBOSE({"v", "verbose"},
                                 "Also tell the server exchange and the DFU requests; twice: "
                                 "every request.");
const QCommandLineOption QUIET({"q", "quiet"}, "Only errors and the result.");
const QCommandLineOption VERSION({"V", "version"}, "Print the version.");
const QCommandLineOption YES({"y", "yes"}, "Do not ask for confirmation; off a terminal, nothing "
                                           "is written without it.");
const QCommandLineOption WAIT("wait", "Wait up to SECONDS for the controller to appear.",
                              "SECONDS");
const QCommandLineOption VERIFY("verify", "Read the image back after writing it and compare.");
const QCommandLineOption FORCE("force", "Replace FILE if it exists.");
const QCommandLineOption ALL("all",
                             "Every controller in update mode at once, each line prefixed with "
                             "its serial number (or port path), then a summary. Exit status: "
                             "the first failed controller's in port order, else 0 (check: 1 "
                             "when every one is up to date).");

const QCommandLineOption WATCH("watch",
                               "Keep running: each controller that comes in update mode once "
                               "per plugging, its lines prefixed as with --all. Ctrl-C stops "
                               "waiting, lets writes finish, prints the summary; exit status as "
                               "with --all, in the order they ended.");

// Options every command takes.
const QCommandLineOption *const COMMON_OPTIONS[] = {&DEVICE, &JSON, &VERBOSE, &QUIET, &VERSION};

struct OptionRow
{
    unsigned flag;
    const QCommandLineOption *option;
};
const OptionRow COMMAND_OPTIONS[] = {{OPTION_YES, &YES},       {OPTION_WAIT, &WAIT},
                                     {OPTION_VERIFY, &VERIFY}, {OPTION_FORCE, &FORCE},
                                     {OPTION_ALL, &ALL},       {OPTION_WATCH, &WATCH}};

const Command *findCommand(const QString &name)
{
    for (const Command &command : COMMANDS)
        if (name == command.name)
            return &command;
    return nullptr;
}

// An option that takes the next argument as its value.
bool takesValue(const QString &argument)
{
    QList<const QCommandLineOption *> options(std::begin(COMMON_OPTIONS), std::end(COMMON_OPTIONS));
    for (const OptionRow &row : COMMAND_OPTIONS)
        options << row.option;
    for (const QCommandLineOption *option : options)
        for (const QString &name : option->names())
            if (!option->valueName().isEmpty() &&
                argument == (name.size() == 1 ? "-" : "--") + name)
                return true;
    return false;
}

// The first argument that is neither an option nor the value of one.
QString commandName(const QStringList &arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (takesValue(argument))
            ++i;
        else if (!argument.startsWith('-'))
            return argument;
    }
    return {};
}

// text broken between words into lines that fit the help's 80 columns when
// they start at column indent; the lines after the first are indented so.
QString wrapped(const QString &text, int indent)
{
    constexpr int HELP_COLUMNS = 80;
    QString lines;
    QString line;
    for (const QString &word : text.split(' ', Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && indent + line.size() + 1 + word.size() > HELP_COLUMNS) {
            lines += line + "\n" + QString(indent, ' ');
            line.clear();
        }
        line += (line.isEmpty() ? "" : " ") + word;
    }
    return lines + line;
}

QString exitStatusHelp()
{
    QString text = "\nExit status:\n";
    for (int i = 0; i < EXIT_STATUS_COUNT; ++i)
        text += QString::asprintf("  %-4d%s\n", EXIT_STATUS_TABLE[i].status,
                                  EXIT_STATUS_TABLE[i].meaning);
    return text;
}

// Where a command's summary starts in the program's help.
constexpr int COMMAND_COLUMN = 11;

QString programHelp(QCommandLineParser &parser)
{
    QString text = parser.helpText() + "\nCommands:\n";
    for (const Command &command : COMMANDS)
        text += QString::asprintf("  %-9s%s\n", command.name,
                                  qPrintable(wrapped(command.summary, COMMAND_COLUMN)));
    return text + "\nRun '" + PROGRAM + " COMMAND --help' for a command's options.\n" +
           exitStatusHelp();
}

void setUpParser(QCommandLineParser &parser, const Command *command)
{
    parser.setApplicationDescription(
        wrapped(command ? QString(command->summary)
                        : "Updates the firmware of the " + APPLICATION_NAME +
                              " controller in update mode (hold " + UPGRADE_MODE_COMBO +
                              " while plugging it in).",
                0));
    for (const QCommandLineOption *option : COMMON_OPTIONS)
        parser.addOption(*option);
    parser.addHelpOption();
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

// With --json the result object says it too, as it ends every run.
int usageError(const QString &problem, bool json)
{
    if (json)
        Output(Output::Json, Output::Quiet).result(EXIT_USAGE, "usage", problem, false, {});
    else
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
    if (invocation.parser.isSet(DEVICE) && invocation.parser.value(DEVICE).isEmpty())
        return "--device needs a port path or a serial number";
    invocation.run.devicePath = invocation.parser.value(DEVICE);
    invocation.run.verify = (command.options & OPTION_VERIFY) && invocation.parser.isSet(VERIFY);
    invocation.replace = (command.options & OPTION_FORCE) && invocation.parser.isSet(FORCE);
    invocation.all = (command.options & OPTION_ALL) && invocation.parser.isSet(ALL);
    if (invocation.all && invocation.parser.isSet(DEVICE))
        return "--all and --device exclude each other";
    invocation.watch = (command.options & OPTION_WATCH) && invocation.parser.isSet(WATCH);
    if (invocation.all && invocation.watch)
        return "--all and --watch exclude each other";
    // --all takes the controllers there at its start; waiting for them is --watch's.
    if (invocation.all && invocation.parser.isSet(WAIT))
        return "--all takes the controllers in update mode now: --watch waits for them";
    if (invocation.watch && invocation.parser.isSet(DEVICE))
        return "--watch and --device exclude each other";
    const char *const many = invocation.all ? "--all" : "--watch";
    if ((invocation.all || invocation.watch) && command.options & OPTION_YES &&
        !invocation.parser.isSet(YES))
        return QString("%1 needs --yes: there is no question for each controller").arg(many);
    return {};
}

// Chosen by standard output: `quorvex-update update | tee log` gets plain lines.
Output::Mode outputMode(const QCommandLineParser &parser)
{
    if (parser.isSet(JSON))
        return Output::Json;
    // Several bars at once would overwrite each other.
    if (parser.optionNames().contains(ALL.names().first()) ||
        parser.optionNames().contains(WATCH.names().first()))
        return Output::Plain;
    return isatty(STDOUT_FILENO) ? Output::Terminal : Output::Plain;
}

int verbosityOf(const QCommandLineParser &parser)
{
    if (parser.isSet(QUIET))
        return Output::Quiet;
    const QStringList names = parser.optionNames();
    const int verbose = int(names.count("v") + names.count("verbose"));
    return std::min(Output::Normal + verbose, int(Output::EveryRequest));
}

bool matches(const ControllerInfo &controller, const QString &choice)
{
    return choice.isEmpty() || controller.portPath == choice || controller.serial == choice;
}

QString noMatchText(const QString &choice)
{
    return QString("No controller in update mode has the port path or serial number '%1': "
                   "'%2 list' shows them.")
        .arg(choice, PROGRAM);
}

QJsonObject controllerObject(const ControllerInfo &controller)
{
    return {{"path", controller.portPath}, {"serial", controller.serial}};
}

// More than one controller that --device fits (none given, or a serial number
// that two share) is a question only the user can answer: they are listed
// instead of one being picked. A port path fits one; it is tried first, as
// the engine does.
bool severalWithoutChoice(Invocation &invocation)
{
    const QString &choice = invocation.run.devicePath;
    QVector<ControllerInfo> fitting;
    for (const ControllerInfo &c : invocation.present)
        if (choice.isEmpty() || c.serial == choice)
            fitting << c;
    const bool byPath = std::any_of(
        invocation.present.begin(), invocation.present.end(),
        [&choice](const ControllerInfo &c) { return !choice.isEmpty() && c.portPath == choice; });
    if (byPath || fitting.size() < 2)
        return false;
    for (const ControllerInfo &c : fitting)
        invocation.output.controller(c.portPath, c.serial, c.bus, c.address);
    const QString text =
        choice.isEmpty()
            ? QString("%1 controllers are in update mode: choose one with --device ID.")
                  .arg(fitting.size())
            : QString("%1 controllers in update mode have the serial number '%2': choose one "
                      "by its port path with --device ID.")
                  .arg(fitting.size())
                  .arg(choice);
    invocation.output.result(EXIT_USAGE, "several-controllers", text, false);
    return true;
}

int list(Invocation &invocation)
{
    const QString &choice = invocation.run.devicePath;
    int shown = 0;
    for (const ControllerInfo &c : invocation.present)
        if (matches(c, choice)) {
            invocation.output.controller(c.portPath, c.serial, c.bus, c.address);
            ++shown;
        }
    if (shown == 0) {
        invocation.output.result(EXIT_NO_CONTROLLER, "no-controller",
                                 choice.isEmpty()
                                     ? outcomeText(Outcome::NoController, COMMAND_RETRY)
                                     : noMatchText(choice),
                                 false);
        return EXIT_NO_CONTROLLER;
    }
    // The list itself is the output: no line after it that a script would have to skip.
    invocation.output.result(EXIT_DONE, "listed", QString(), true);
    return EXIT_DONE;
}

// The engine's notices of a stop that waits for the flash write: the first
// stop's, and one for a stop after it.
const char *const STOP_NOTICES[] = {
    "quorvex-update will stop when the write has finished: stopping it now would "
    "leave the controller half-written.",
    "Still writing: the write is not cut short; quorvex-update stops when it has finished.",
};

// Runs call on the engine run's own thread and returns when it is done; a stop
// signal stops it as the window's Close does.
void runToEnd(EngineRun &run, Invocation &invocation, const EngineRun::Call &call)
{
    QObject::connect(&invocation.stops, &StopSignals::stopRequested, &run, &EngineRun::stop);
    QObject::connect(&run, &EngineRun::stopWaitsForWrite, &run, [&invocation](bool later) {
        invocation.output.notice(STOP_NOTICES[later ? 1 : 0]);
    });
    QEventLoop loop;
    QObject::connect(&run, &EngineRun::finished, &loop, &QEventLoop::quit);
    run.start(call);
    loop.exec();
}

// The controller the run used, by the port path the engine opened.
QJsonObject resultDetails(const Invocation &invocation, const ProgramFirmwareWorker &worker)
{
    QJsonObject details;
    const QString &path = worker.controllerPath();
    if (!path.isEmpty()) {
        ControllerInfo used{0, 0, path, {}};
        for (const ControllerInfo &c : invocation.present)
            if (c.portPath == path)
                used = c;
        details["controller"] = controllerObject(used);
    }
    const JudgedPackage &judged = worker.judged();
    if (judged.known && judged.upToDate)
        details["installedVersion"] = versionString(judged.version);
    if (judged.known && !judged.upToDate) {
        details["newVersion"] = versionString(judged.version);
        details["imageBytes"] = judged.imageLength;
    }
    return details;
}

// The result line of a run; a command may tell its own.
struct RunEnd
{
    int status;
    const char *outcome;
    QString text;
    bool success;
};

RunEnd engineEnd(Invocation &invocation, const ProgramFirmwareWorker &worker)
{
    const Outcome outcome = worker.outcome();
    const QString &choice = invocation.run.devicePath;
    const QString text = outcome == Outcome::NoController && !choice.isEmpty()
                             ? noMatchText(choice)
                             : outcomeText(outcome, COMMAND_RETRY);
    return {exitStatusOf(outcome), outcomeName(outcome), text, !isFailure(outcome)};
}

// The line of one controller's run, and which column of the summary it counts in.
struct AllEnd
{
    QString who;
    RunEnd end;
};

QString summaryOf(const std::vector<AllEnd> &ends, const char *doneWord)
{
    int current = 0, failed = 0;
    for (const AllEnd &e : ends) {
        failed += !e.end.success;
        current += e.end.success && (e.end.status == EXIT_NOTHING_NEW ||
                                     QString(e.end.outcome) == outcomeName(Outcome::UpToDate));
    }
    const int updated = int(ends.size()) - current - failed;
    QString text = QString("%1 controllers: %2 %3, %4 up to date, %5 failed")
                       .arg(ends.size())
                       .arg(updated)
                       .arg(doneWord)
                       .arg(current)
                       .arg(failed);
    for (const AllEnd &e : ends)
        text += QString("; %1 %2").arg(e.who, e.end.outcome);
    return text;
}

// The first failed run's status, else 0, or EXIT_NOTHING_NEW when every run
// ended with it.
int statusOfAll(const std::vector<AllEnd> &ends)
{
    for (const AllEnd &e : ends)
        if (!e.end.success)
            return e.end.status;
    for (const AllEnd &e : ends)
        if (e.end.status != EXIT_NOTHING_NEW)
            return EXIT_DONE;
    return EXIT_NOTHING_NEW;
}

QString whoOf(const ControllerInfo &c)
{
    return c.serial.isEmpty() ? c.portPath : c.serial;
}

// A run of one controller among several, its lines carrying its name, its
// end counted by finished.
EngineRun &startNamedRun(Invocation &invocation, std::vector<std::unique_ptr<EngineRun>> &runs,
                         const ControllerInfo &c, const QString &reading)
{
    Output &output = invocation.output;
    WorkerOptions options = invocation.run;
    options.devicePath = c.portPath;
    runs.push_back(std::make_unique<EngineRun>(invocation.usb, options));
    EngineRun &run = *runs.back();
    const QString who = whoOf(c);
    QObject::connect(&run, &EngineRun::logLine, &run,
                     [&output, who](const QString &line, bool failure) {
                         output.setWho(who);
                         output.log(line, failure);
                     });
    QObject::connect(&run.worker(), &ProgramFirmwareWorker::readProgress, &run,
                     [&output, who, reading](int bytes, int total) {
                         output.setWho(who);
                         output.progress(reading, bytes, total);
                     });
    QObject::connect(&invocation.stops, &StopSignals::stopRequested, &run, &EngineRun::stop);
    QObject::connect(&run, &EngineRun::stopWaitsForWrite, &run, [&output, who](bool later) {
        output.setWho(who);
        output.notice(STOP_NOTICES[later ? 1 : 0]);
    });
    return run;
}

template <typename End>
AllEnd tellEnd(Invocation &invocation, const QString &who, EngineRun &run, End end)
{
    const AllEnd ended{who, end(invocation, run.worker())};
    invocation.output.setWho(who);
    invocation.output.result(ended.end.status, ended.end.outcome, ended.end.text, ended.end.success,
                             resultDetails(invocation, run.worker()));
    invocation.output.setWho({});
    return ended;
}

int tellSummary(Invocation &invocation, const std::vector<AllEnd> &ends)
{
    // A watch that saw no controller failed at nothing.
    const int status = ends.empty() ? EXIT_DONE : statusOfAll(ends);
    invocation.output.result(status, "summary", summaryOf(ends, invocation.doneWord),
                             status == EXIT_DONE || status == EXIT_NOTHING_NEW);
    return status;
}

// Runs call for every controller present, each on an engine run of its own
// and in parallel; each one's lines carry its name, then a summary ends.
template <typename End>
int runOnAll(Invocation &invocation, const QString &reading, const EngineRun::Call &call, End end)
{
    std::vector<std::unique_ptr<EngineRun>> runs;
    QEventLoop loop;
    int running = 0;
    for (const ControllerInfo &c : invocation.present) {
        EngineRun &run = startNamedRun(invocation, runs, c, reading);
        QObject::connect(&run, &EngineRun::finished, &loop, [&running, &loop] {
            if (--running == 0)
                loop.quit();
        });
        ++running;
    }
    if (runs.empty()) {
        invocation.output.result(EXIT_NO_CONTROLLER, "no-controller",
                                 outcomeText(Outcome::NoController, COMMAND_RETRY), false);
        return EXIT_NO_CONTROLLER;
    }
    for (auto &run : runs)
        run->start(call);
    loop.exec();
    std::vector<AllEnd> ends;
    for (size_t i = 0; i < runs.size(); ++i)
        ends.push_back(tellEnd(invocation, whoOf(invocation.present[int(i)]), *runs[i], end));
    return tellSummary(invocation, ends);
}

// How often --watch looks for controllers that came.
constexpr int WATCH_POLL_MS = 100;

// Runs call once for each controller that appears, as it appears, until a
// stop; the runs going on then end as a stop ends them (a write finishes).
template <typename End>
int runWatching(Invocation &invocation, const QString &reading, const EngineRun::Call &call,
                End end)
{
    std::vector<std::unique_ptr<EngineRun>> runs;
    // Told runs, let go at the next look: a session may see hundreds of
    // pluggings, and each run holds a thread and a libusb context.
    std::vector<std::unique_ptr<EngineRun>> told;
    std::vector<AllEnd> ends;
    QStringList seen; // port paths on the bus since their run started
    QStringList busy; // port paths with a run going on
    QEventLoop loop;
    bool stopping = false;
    QTimer poll;
    const auto look = [&] {
        told.clear();
        QStringList here;
        for (const ControllerInfo &c : listControllers(CONTROLLER_VID, CONTROLLER_PID))
            here << c.portPath;
        // One that left comes back as a new appearance.
        seen.erase(std::remove_if(seen.begin(), seen.end(),
                                  [&](const QString &path) {
                                      return !here.contains(path) && !busy.contains(path);
                                  }),
                   seen.end());
        if (std::all_of(here.begin(), here.end(),
                        [&seen](const QString &path) { return seen.contains(path); }))
            return;
        // Its serial number names it: read only when one came.
        for (const ControllerInfo &c : describeControllers(CONTROLLER_VID, CONTROLLER_PID)) {
            if (seen.contains(c.portPath) || !here.contains(c.portPath))
                continue;
            seen << c.portPath;
            busy << c.portPath;
            invocation.present << c;
            EngineRun &run = startNamedRun(invocation, runs, c, reading);
            QObject::connect(&run, &EngineRun::finished, &loop, [&, c, runAt = &run] {
                busy.removeOne(c.portPath);
                ends.push_back(tellEnd(invocation, whoOf(c), *runAt, end));
                const auto own = std::find_if(runs.begin(), runs.end(),
                                              [runAt](const auto &r) { return r.get() == runAt; });
                told.push_back(std::move(*own));
                runs.erase(own);
                if (busy.isEmpty() && stopping)
                    loop.quit();
            });
            run.start(call);
        }
    };
    QObject::connect(&poll, &QTimer::timeout, &loop, look);
    QObject::connect(&invocation.stops, &StopSignals::stopRequested, &loop, [&] {
        stopping = true;
        poll.stop();
        if (busy.isEmpty())
            loop.quit();
    });
    look();
    poll.start(WATCH_POLL_MS);
    loop.exec();
    return tellSummary(invocation, ends);
}

// Runs call on the engine with its output connected; reading is the stage
// that a read-back shows; end gives the result line.
template <typename Call, typename End = RunEnd (*)(Invocation &, const ProgramFirmwareWorker &)>
int runOnController(Invocation &invocation, const QString &reading, Call call, End end = engineEnd)
{
    if (invocation.watch)
        return runWatching(invocation, reading, call, end);
    if (invocation.all)
        return runOnAll(invocation, reading, call, end);
    if (severalWithoutChoice(invocation))
        return EXIT_USAGE;
    Output &output = invocation.output;
    EngineRun run(invocation.usb, invocation.run);
    ProgramFirmwareWorker &worker = run.worker();
    // Signals come from the engine's thread: the worker, living here, has
    // them queued.
    QObject::connect(&run, &EngineRun::logLine, &worker,
                     [&output](const QString &line, bool failure) { output.log(line, failure); });
    QObject::connect(&worker, &ProgramFirmwareWorker::traced, &worker,
                     [&output](int level, const QString &line) { output.trace(level, line); });
    Offer &offer = invocation.offer;
    QObject::connect(&worker, &ProgramFirmwareWorker::flashProgress, &worker,
                     [&output, &offer](int, int, int bytes) {
                         output.progress("writing", bytes, offer.imageBytes);
                     });
    QObject::connect(
        &worker, &ProgramFirmwareWorker::readProgress, &worker,
        [&output, &reading](int bytes, int total) { output.progress(reading, bytes, total); });
    runToEnd(run, invocation, call);
    const RunEnd ended = end(invocation, worker);
    output.result(ended.status, ended.outcome, ended.text, ended.success,
                  resultDetails(invocation, worker));
    return ended.status;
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
    // The answer's line was not ended.
    if (answer == Answer::Stopped)
        fputc('\n', stderr);
    return answer;
}

// Called on the engine thread once the image is known. The question runs on
// this thread, after the log lines queued before it; a stop signal there has
// already asked the engine to stop, so that the run ends as cancelled.
bool askOnMainThread(Invocation &invocation, uint32_t version, int bytes)
{
    const QString question = QString("Write version %1 (%2 bytes) to the controller?")
                                 .arg(versionString(version))
                                 .arg(bytes);
    Answer answer = Answer::No;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { answer = ask(question, invocation.stops); },
        Qt::BlockingQueuedConnection);
    return answer == Answer::Yes;
}

// Without --yes the run asks on a terminal. Without one it still learns what
// the server offers (up to date ends as such) and refuses where the question
// would come, the controller left idle in update mode as a no leaves it.
void setUpConfirmation(Invocation &invocation)
{
    const bool yes = invocation.parser.isSet(YES);
    const bool terminal = isatty(STDIN_FILENO);
    invocation.run.confirm = [&invocation, yes, terminal](uint32_t version, int bytes) {
        invocation.offer.imageBytes = bytes;
        if (yes)
            return true;
        invocation.offer.unasked = !terminal;
        return terminal && askOnMainThread(invocation, version, bytes);
    };
}

RunEnd writeEnd(Invocation &invocation, const ProgramFirmwareWorker &worker)
{
    if (worker.outcome() == Outcome::Declined && invocation.offer.unasked)
        return {EXIT_USAGE, "no-terminal", "Not started: there is no terminal to ask; add --yes.",
                false};
    return engineEnd(invocation, worker);
}

template <typename Call> int runWrite(Invocation &invocation, Call call)
{
    setUpConfirmation(invocation);
    return runOnController(invocation, "verifying", call, writeEnd);
}

int update(Invocation &invocation)
{
    return runWrite(invocation, [](ProgramFirmwareWorker &worker) { worker.executeMain(); });
}

// check's own words for the two answers it is for; the rest as update tells them.
RunEnd checkEnd(Invocation &invocation, const ProgramFirmwareWorker &worker)
{
    const JudgedPackage &judged = worker.judged();
    if (worker.outcome() == Outcome::UpToDate)
        return {EXIT_NOTHING_NEW, "up-to-date",
                "up to date (version " + versionString(judged.version) + ")", true};
    if (worker.outcome() == Outcome::Declined)
        return {EXIT_DONE, "update-available",
                QString("update available: version %1, %2 bytes")
                    .arg(versionString(judged.version))
                    .arg(judged.imageLength),
                true};
    return engineEnd(invocation, worker);
}

// The update up to the question, answered no: an available update leaves the
// controller idle in update mode, so that update can follow without
// replugging; an up-to-date one restarts it, as update does.
int check(Invocation &invocation)
{
    invocation.run.confirm = [](uint32_t, int) { return false; };
    invocation.doneWord = "with an update";
    return runOnController(
        invocation, "verifying", [](ProgramFirmwareWorker &worker) { worker.executeMain(); },
        checkEnd);
}

int install(Invocation &invocation)
{
    const QString path = invocation.arguments.first();
    QByteArray package;
    QString problem;
    if (!loadPackageFile(path, &package, &problem)) {
        invocation.output.result(EXIT_DAMAGED_PACKAGE, "damaged-package",
                                 QString("Refused %1: %2; nothing was written.").arg(path, problem),
                                 false);
        return EXIT_DAMAGED_PACKAGE;
    }
    invocation.run.package = package;
    return runWrite(invocation, [](ProgramFirmwareWorker &worker) { worker.executeMain(); });
}

// A stop tells the command, not an update: backup and leave write nothing.
RunEnd notWritingEnd(Invocation &invocation, const ProgramFirmwareWorker &worker)
{
    RunEnd end = engineEnd(invocation, worker);
    if (worker.outcome() == Outcome::Cancelled)
        end.text = "The command was stopped; the controller is unchanged.";
    return end;
}

int backup(Invocation &invocation)
{
    const QString path = invocation.arguments.first();
    return runOnController(
        invocation, "reading",
        [&](ProgramFirmwareWorker &worker) { worker.backup(path, invocation.replace); },
        notWritingEnd);
}

int leave(Invocation &invocation)
{
    return runOnController(
        invocation, "reading", [](ProgramFirmwareWorker &worker) { worker.leave(); },
        notWritingEnd);
}

int runCommand(const Command &command, QCommandLineParser &parser)
{
    Output output(outputMode(parser), verbosityOf(parser));
    // From the question to the result line: a closed pipe must not end the
    // program either.
    StopSignals stops({SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT});
    const UsbContext usb;
    Invocation invocation{parser, parser.positionalArguments().mid(1),
                          output, stops,
                          usb,    {},
                          false,  false,
                          false,  {},
                          {}};
    // The outcome's plain line comes once, as the result.
    invocation.run.logOutcome = false;
    invocation.run.scanPauses = false;
    invocation.run.trace = verbosityOf(parser) >= Output::Verbose;
    const QString problem = checkArguments(command, invocation);
    if (!problem.isEmpty())
        return usageError(problem, parser.isSet(JSON));
    if (!usb.initialized()) {
        output.result(EXIT_CONTROLLER_FAILED, "no-usb", "lib usb init failed", false);
        return EXIT_CONTROLLER_FAILED;
    }
    invocation.present = describeControllers(CONTROLLER_VID, CONTROLLER_PID);
    return command.run(invocation);
}

} // namespace

int runCommandLine(const QStringList &arguments)
{
    const QString name = commandName(arguments);
    const Command *command = findCommand(name);
    QCommandLineParser parser;
    setUpParser(parser, command);
    const bool json = arguments.contains("--" + JSON.names().first());
    if (!parser.parse(arguments))
        return usageError(parser.errorText(), json);
    if (parser.isSet(VERSION)) {
        printf("%s %s\n", PROGRAM, QUORVEX_VERSION);
        return EXIT_DONE;
    }
    if (parser.isSet("help") || parser.isSet("help-all")) {
        QString help = command ? parser.helpText() : programHelp(parser);
        // The usage line names the program as it is typed, not by the path
        // it was started with.
        help.replace("Usage: " + arguments.first() + " ", QString("Usage: %1 ").arg(PROGRAM));
        fputs(help.toLocal8Bit().constData(), stdout);
        return EXIT_DONE;
    }
    if (!command)
        return usageError(name.isEmpty() ? QString("no command given")
                                         : QString("unknown command '%1'").arg(name),
                          json);
    return runCommand(*command, parser);
}
