#include "commands.h"

#include "controllerfleet.h"
#include "exitstatus.h"
#include "outcomewords.h"
#include "packagefile.h"
#include "packagewords.h"
#include "productnames.h"
#include "runoutput.h"
#include "stopsignals.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

int list(Invocation &);
int check(Invocation &);
int update(Invocation &);
int install(Invocation &);
int backup(Invocation &);
int leave(Invocation &);

} // namespace

const Command COMMANDS[] = {
    {"list", nullptr, nullptr, 0,
     QT_TRANSLATE_NOOP("quorvex-update",
                       "List the controllers in update mode: port path, serial number, bus and "
                       "address."),
     list},
    {"check", nullptr, nullptr, OPTION_WAIT | OPTION_ALL | OPTION_WATCH,
     QT_TRANSLATE_NOOP("quorvex-update",
                       "Ask the update server whether a newer firmware exists; writes nothing."),
     check},
    {"update", nullptr, nullptr,
     OPTION_YES | OPTION_WAIT | OPTION_VERIFY | OPTION_ALL | OPTION_WATCH,
     QT_TRANSLATE_NOOP("quorvex-update", "The whole update, as the window does it: ask the "
                                         "update server, write a newer image."),
     update},
    {"install", "PACKAGE", QT_TRANSLATE_NOOP("quorvex-update", "The update package file to write."),
     OPTION_YES | OPTION_WAIT | OPTION_VERIFY | OPTION_ALL | OPTION_WATCH,
     QT_TRANSLATE_NOOP("quorvex-update", "Write a local update package file, judged as one "
                                         "from the server; no server contact."),
     install},
    {"backup", "FILE", QT_TRANSLATE_NOOP("quorvex-update", "The update package file to write."),
     OPTION_WAIT | OPTION_FORCE,
     QT_TRANSLATE_NOOP("quorvex-update", "Read the whole image area of the flash into FILE, an "
                                         "update package that install restores."),
     backup},
    {"leave", nullptr, nullptr, OPTION_WAIT,
     QT_TRANSLATE_NOOP("quorvex-update",
                       "Make the controller leave update mode and start its firmware."),
     leave},
};
const int COMMAND_COUNT = int(std::size(COMMANDS));

const Command *findCommand(const QString &name)
{
    for (const Command &command : COMMANDS)
        if (name == command.name)
            return &command;
    return nullptr;
}

namespace {

QString noMatchText(const QString &choice)
{
    return QCoreApplication::translate("quorvex-update",
                                       "No controller in update mode has the port path or serial "
                                       "number '%1': 'quorvex-update list' shows them.")
        .arg(choice);
}

void showControllers(Output &output, const QVector<ControllerInfo> &controllers)
{
    for (const ControllerInfo &c : controllers)
        output.controller(c.portPath, c.serial, c.bus, c.address);
}

int list(Invocation &invocation)
{
    const QString &choice = invocation.request.run.devicePath;
    ControllerFleet fleet(invocation.usb, invocation.request.run);
    const QVector<ControllerInfo> shown = fleet.chosen(choice);
    showControllers(invocation.output, shown);
    if (shown.isEmpty()) {
        invocation.output.result(EXIT_NO_CONTROLLER, "no-controller",
                                 choice.isEmpty()
                                     ? OutcomeWords::line(Outcome::NoController, commandRetry())
                                     : noMatchText(choice),
                                 false);
        return EXIT_NO_CONTROLLER;
    }
    // The list itself is the output: no line after it that a script would have to skip.
    invocation.output.result(EXIT_DONE, "listed", QString(), true);
    return EXIT_DONE;
}

// More than one controller that --device fits (none given, or a serial number
// that two share) is a question only the user can answer: they are listed
// instead of one being picked.
bool severalWithoutChoice(Invocation &invocation, ControllerFleet &fleet)
{
    const QString &choice = invocation.request.run.devicePath;
    const QVector<ControllerInfo> fitting = fleet.chosen(choice);
    if (fitting.size() < 2)
        return false;
    showControllers(invocation.output, fitting);
    const QString text =
        choice.isEmpty()
            ? QCoreApplication::translate(
                  "quorvex-update",
                  "%1 controllers are in update mode: choose one with --device ID.")
                  .arg(fitting.size())
            : QCoreApplication::translate("quorvex-update",
                                          "%1 controllers in update mode have the serial number "
                                          "'%2': choose one by its port path with --device ID.")
                  .arg(fitting.size())
                  .arg(choice);
    invocation.output.result(EXIT_USAGE, "several-controllers", text, false);
    return true;
}

// The controller the run used, and the image it judged.
QJsonObject resultDetails(const ControllerInfo &used, const ProgramFirmwareWorker &worker)
{
    QJsonObject details;
    if (!used.portPath.isEmpty())
        details["controller"] = QJsonObject{{"path", used.portPath}, {"serial", used.serial}};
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
using End = RunEnd (*)(Invocation &, const ProgramFirmwareWorker &);

RunEnd engineEnd(Invocation &invocation, const ProgramFirmwareWorker &worker)
{
    const Outcome outcome = worker.outcome();
    const QString &choice = invocation.request.run.devicePath;
    const QString text = outcome == Outcome::NoController && !choice.isEmpty()
                             ? noMatchText(choice)
                             : OutcomeWords::line(outcome, commandRetry());
    return {exitStatusOf(outcome), outcomeName(outcome), text, !isFailure(outcome)};
}

// The first failed run's status, else 0; for check, 1 when every run found
// its controller up to date. A watch that saw no controller ends as a run
// without one: 0 would say "update available" to a check.
int statusOfAll(const ControllerFleet &fleet, const std::vector<RunEnd> &told)
{
    const ControllerFleet::Summary counts = fleet.summary();
    if (counts.runs == 0)
        return EXIT_NO_CONTROLLER;
    if (counts.firstFailure >= 0)
        return told[size_t(counts.firstFailure)].status;
    const bool nothingNew = std::all_of(
        told.begin(), told.end(), [](const RunEnd &end) { return end.status == EXIT_NOTHING_NEW; });
    return counts.runs > 0 && nothingNew ? EXIT_NOTHING_NEW : EXIT_DONE;
}

// told: the result line of each of the fleet's ends, in their order.
int tellSummary(Invocation &invocation, const ControllerFleet &fleet,
                const std::vector<RunEnd> &told)
{
    const ControllerFleet::Summary counts = fleet.summary();
    const char *const form =
        counts.runs == 1
            ? QT_TRANSLATE_NOOP("quorvex-update", "%1 controller: %2 %3, %4 up to date, %5 failed")
            : QT_TRANSLATE_NOOP("quorvex-update",
                                "%1 controllers: %2 %3, %4 up to date, %5 failed");
    QString text = QCoreApplication::translate("quorvex-update", form)
                       .arg(counts.runs)
                       .arg(counts.done())
                       .arg(QCoreApplication::translate("quorvex-update", invocation.doneWord))
                       .arg(counts.upToDate)
                       .arg(counts.failed);
    for (size_t i = 0; i < told.size(); ++i)
        text += QString("; %1 %2").arg(fleet.ends()[i].name, told[i].outcome);
    const int status = statusOfAll(fleet, told);
    const QJsonObject numbers{{"controllers", counts.runs},
                              {"done", counts.done()},
                              {"upToDate", counts.upToDate},
                              {"failed", counts.failed}};
    invocation.output.result(status, "summary", text,
                             status == EXIT_DONE || status == EXIT_NOTHING_NEW, numbers);
    return status;
}

// A watch says that it waits, with how many runs ended so far, as it starts
// with none to run and whenever its last run going on has ended.
struct Waiting
{
    int running = 0;
    bool stopped = false;
};

void tellWaiting(Output &output, const ControllerFleet &fleet, const Waiting &waiting)
{
    if (waiting.running > 0 || waiting.stopped)
        return;
    const int ended = int(fleet.ends().size());
    output.waiting(QCoreApplication::translate("quorvex-update",
                                               "Waiting for %1 controllers in update mode (%2 so "
                                               "far): hold %3 while plugging one in.")
                       .arg(APPLICATION_NAME)
                       .arg(ended)
                       .arg(UPGRADE_MODE_COMBO),
                   ended);
}

void wireWaiting(ControllerFleet &fleet, Output &output, StopSignals &stops, Waiting &waiting)
{
    QObject::connect(&stops, &StopSignals::stopRequested, &fleet,
                     [&w = waiting] { w.stopped = true; });
    QObject::connect(&fleet, &ControllerFleet::runStarted, &fleet, [&w = waiting] { ++w.running; });
    QObject::connect(&fleet, &ControllerFleet::runEnded, &fleet,
                     [&w = waiting, &o = output, &f = fleet] {
                         --w.running;
                         tellWaiting(o, f, w);
                     });
    // After the first look, which starts the runs of those plugged in already.
    QTimer::singleShot(0, &fleet,
                       [&w = waiting, &o = output, &f = fleet] { tellWaiting(o, f, w); });
}

// Runs call on the controller --device chooses, or with --all and --watch on
// many, each wired to the output alike; reading is the stage that a read-back
// shows; end gives each result line.
int runOnController(Invocation &invocation, const QString &reading, const EngineRun::Call &call,
                    End end = engineEnd)
{
    Output &output = invocation.output;
    Waiting waiting;
    ControllerFleet fleet(invocation.usb, invocation.request.run);
    QObject::connect(&invocation.stops, &StopSignals::stopRequested, &fleet, [&] {
        if (!invocation.offer.asking)
            output.stopTyped();
    });
    QObject::connect(&invocation.stops, &StopSignals::stopRequested, &fleet,
                     &ControllerFleet::stop);
    QObject::connect(&invocation.stops, &StopSignals::progressAsked, &fleet,
                     [&output] { output.tellProgress(); });
    QObject::connect(
        &fleet, &ControllerFleet::runStarted, &fleet,
        [&](EngineRun *run, const QString &name) { wireRun(*run, output, name, reading); });
    std::vector<RunEnd> told;
    QObject::connect(&fleet, &ControllerFleet::runEnded, &fleet,
                     [&](EngineRun *run, const ControllerFleet::Ended &ended) {
                         told.push_back(end(invocation, run->worker()));
                         const RunEnd &line = told.back();
                         output.setWho(ended.name);
                         output.result(line.status, line.outcome, line.text, line.success,
                                       resultDetails(ended.controller, run->worker()));
                         output.setWho({});
                     });
    const Request &request = invocation.request;
    if (request.watch)
        wireWaiting(fleet, output, invocation.stops, waiting);
    if (request.all && fleet.present().isEmpty()) {
        output.result(EXIT_NO_CONTROLLER, "no-controller",
                      OutcomeWords::line(Outcome::NoController, commandRetry()), false);
        return EXIT_NO_CONTROLLER;
    }
    if (request.watch)
        fleet.watch(call);
    else if (request.all)
        fleet.all(call);
    else if (severalWithoutChoice(invocation, fleet))
        return EXIT_USAGE;
    else
        fleet.one(call);
    if (request.watch || request.all)
        return tellSummary(invocation, fleet, told);
    return told.front().status;
}

RunEnd writeEnd(Invocation &invocation, const ProgramFirmwareWorker &worker)
{
    if (worker.outcome() == Outcome::Declined && invocation.offer.unasked)
        return {EXIT_USAGE, "no-terminal",
                QCoreApplication::translate("quorvex-update",
                                            "Not started: there is no terminal to ask; add --yes."),
                false};
    return engineEnd(invocation, worker);
}

void executeMain(ProgramFirmwareWorker &worker)
{
    worker.executeMain();
}

int runWrite(Invocation &invocation)
{
    invocation.request.run.confirm =
        confirmation(invocation.request.yes, invocation.stops, invocation.offer);
    return runOnController(invocation, QT_TRANSLATE_NOOP("quorvex-update", "verifying"),
                           executeMain, writeEnd);
}

int update(Invocation &invocation)
{
    return runWrite(invocation);
}

// check's own words for the two answers it is for; the rest as update tells them.
RunEnd checkEnd(Invocation &invocation, const ProgramFirmwareWorker &worker)
{
    const JudgedPackage &judged = worker.judged();
    if (worker.outcome() == Outcome::UpToDate)
        return {EXIT_NOTHING_NEW, "up-to-date",
                QCoreApplication::translate("quorvex-update", "up to date (version %1)")
                    .arg(versionString(judged.version)),
                true};
    if (worker.outcome() == Outcome::Declined)
        return {
            EXIT_DONE, "update-available",
            QCoreApplication::translate("quorvex-update", "update available: version %1, %2 bytes")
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
    invocation.request.run.confirm = [](uint32_t, int) { return false; };
    invocation.doneWord = QT_TRANSLATE_NOOP("quorvex-update", "with an update");
    return runOnController(invocation, QT_TRANSLATE_NOOP("quorvex-update", "verifying"),
                           executeMain, checkEnd);
}

int install(Invocation &invocation)
{
    const QString path = invocation.request.arguments.first();
    QByteArray package;
    PackageRefusal refused;
    if (!loadPackageFile(path, &package, &refused)) {
        const QString text =
            QCoreApplication::translate("quorvex-update", "Refused %1: %2; nothing was written.")
                .arg(path, PackageWords::refusal(refused));
        invocation.output.result(EXIT_DAMAGED_PACKAGE, "damaged-package", text, false);
        return EXIT_DAMAGED_PACKAGE;
    }
    invocation.request.run.package = package;
    return runWrite(invocation);
}

// A stop tells the command, not an update: backup and leave write nothing.
RunEnd notWritingEnd(Invocation &invocation, const ProgramFirmwareWorker &worker)
{
    RunEnd end = engineEnd(invocation, worker);
    if (worker.outcome() == Outcome::Cancelled)
        end.text = QCoreApplication::translate(
            "quorvex-update", "The command was stopped; the controller is unchanged.");
    return end;
}

// A file there already is kept: the line says how to replace it.
RunEnd backupEnd(Invocation &invocation, const ProgramFirmwareWorker &worker)
{
    RunEnd end = notWritingEnd(invocation, worker);
    if (worker.outcome() == Outcome::BackupNotWritten && !invocation.request.replace &&
        QFileInfo::exists(invocation.request.arguments.first()))
        end.text +=
            " " + QCoreApplication::translate("quorvex-update", "Add --force to replace the file.");
    return end;
}

int backup(Invocation &invocation)
{
    const QString path = invocation.request.arguments.first();
    const bool replace = invocation.request.replace;
    return runOnController(
        invocation, QT_TRANSLATE_NOOP("quorvex-update", "reading"),
        [path, replace](ProgramFirmwareWorker &worker) { worker.backup(path, replace); },
        backupEnd);
}

int leave(Invocation &invocation)
{
    return runOnController(
        invocation, QT_TRANSLATE_NOOP("quorvex-update", "reading"),
        [](ProgramFirmwareWorker &worker) { worker.leave(); }, notWritingEnd);
}

} // namespace
