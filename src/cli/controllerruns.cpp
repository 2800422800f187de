/*
 * Runs an engine call on one controller, on all present or on those that appear, and reports the
 * ends. runOnController connects stop signals, fleet and output first and then starts the fleet;
 * as a run ends, the caller's end function makes its result line, which is printed and kept in
 * `told`. That list stays in step with the fleet's ends, and the summary and the exit status are
 * read from it once the fleet call has returned. A watch also keeps a count of running runs to
 * know when to say that it waits.
 */
#include "controllerruns.h"

#include "controllerfleet.h"
#include "exitstatus.h"
#include "outcomewords.h"
#include "productnames.h"
#include "runoutput.h"
#include "stopsignals.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <vector>

QString noMatchText(const QString &choice)
{
    return QCoreApplication::translate("quorvex-update",
                                       "No controller in update mode has the port path or serial "
                                       "number '%1': 'quorvex-update list' shows them.")
        .arg(choice);
}

// Shared by list and by the refusal to pick among several, so both show controllers alike.
void showControllers(Output &output, const QVector<ControllerInfo> &controllers)
{
    for (const ControllerInfo &c : controllers)
        output.controller(c.portPath, c.serial, c.bus, c.address);
}

namespace {

// More than one controller that --device fits (none given, or a serial number
// that two share) is a question only the user can answer: they are listed
// instead of one being picked.
bool severalWithoutChoice(Invocation &invocation, ControllerFleet &fleet)
{
    const QString &choice = invocation.request.run.devicePath;
    const QVector<ControllerInfo> fitting = fleet.chosen(choice);
    // None fitting is no choice to make either: the run goes ahead, and engineEnd words its
    // outcome if no controller turns up.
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
    // An empty port path means that the run never had a controller, so the key is left out rather
    // than filled with blanks.
    if (!used.portPath.isEmpty())
        details["controller"] = QJsonObject{{"path", used.portPath}, {"serial", used.serial}};
    const JudgedPackage &judged = worker.judged();
    // judged.version is the installed version when up to date and the offered one otherwise, so at
    // most one of the two keys appears. A run that ended before a package was judged has neither.
    if (judged.known && judged.upToDate)
        details["installedVersion"] = versionString(judged.version);
    if (judged.known && !judged.upToDate) {
        details["newVersion"] = versionString(judged.version);
        details["imageBytes"] = judged.imageLength;
    }
    return details;
}

// The first failed run's status, else 0; for check, 1 when every run found
// its controller up to date. A watch that saw no controller ends as a run
// without one: 0 would say "update available" to a check.
int statusOfAll(const ControllerFleet &fleet, const std::vector<RunEnd> &told)
{
    const ControllerFleet::Summary counts = fleet.summary();
    // Has to come first: all_of is true for an empty list, so no runs would otherwise look like
    // nothing new.
    if (counts.runs == 0)
        return EXIT_NO_CONTROLLER;
    // firstFailure is an index into the fleet's ends, negative when none failed. It fits `told`
    // because both are in the order in which the runs ended.
    if (counts.firstFailure >= 0)
        return told[size_t(counts.firstFailure)].status;
    // One run with something to report is enough for EXIT_DONE: up to date twice gives
    // EXIT_NOTHING_NEW, up to date once and an available update once gives EXIT_DONE.
    const bool nothingNew = std::all_of(
        told.begin(), told.end(), [](const RunEnd &end) { return end.status == EXIT_NOTHING_NEW; });
    return counts.runs > 0 && nothingNew ? EXIT_NOTHING_NEW : EXIT_DONE;
}

// told: the result line of each of the fleet's ends, in their order.
int tellSummary(Invocation &invocation, const ControllerFleet &fleet,
                const std::vector<RunEnd> &told)
{
    const ControllerFleet::Summary counts = fleet.summary();
    // The singular is for exactly one run; zero takes the plural. Both forms are marked here and
    // translated below, after the choice.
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
    // Appends a part such as "; NAME up-to-date" for each run. The two-argument arg() fills both
    // places in one pass, so a "%2" inside a name is left alone.
    for (size_t i = 0; i < told.size(); ++i)
        text += QString("; %1 %2").arg(fleet.ends()[i].name, told[i].outcome);
    const int status = statusOfAll(fleet, told);
    const QJsonObject numbers{{"controllers", counts.runs},
                              {"done", counts.done()},
                              {"upToDate", counts.upToDate},
                              {"failed", counts.failed}};
    // Nothing new counts as a success although its status is not that of a finished run.
    invocation.output.result(status, "summary", text,
                             status == EXIT_DONE || status == EXIT_NOTHING_NEW, numbers);
    return status;
}

// A watch says that it waits, with how many runs ended so far, as it starts
// with none to run and whenever its last run going on has ended.
struct Waiting
{
    // Runs started and not yet ended; the waiting line is held back while this is above zero.
    int running = 0;
    // Stays set after the first stop, so that runs ending because of it are not followed by a line
    // saying that the watch goes on waiting.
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
    // The lambdas hold references to the caller's objects, which must outlive the wiring. With the
    // fleet as context, the connections go when it is destroyed.
    QObject::connect(&stops, &StopSignals::stopRequested, &fleet,
                     [&w = waiting] { w.stopped = true; });
    QObject::connect(&fleet, &ControllerFleet::runStarted, &fleet, [&w = waiting] { ++w.running; });
    // Connected after runOnController's own handler for this signal, and Qt calls handlers in
    // connection order, so a run's result line comes before the waiting line.
    QObject::connect(&fleet, &ControllerFleet::runEnded, &fleet,
                     [&w = waiting, &o = output, &f = fleet] {
                         --w.running;
                         tellWaiting(o, f, w);
                     });
    // After the first look, which starts the runs of those plugged in already.
    QTimer::singleShot(0, &fleet,
                       [&w = waiting, &o = output, &f = fleet] { tellWaiting(o, f, w); });
}

} // namespace

RunEnd engineEnd(Invocation &invocation, const ProgramFirmwareWorker &worker)
{
    const Outcome outcome = worker.outcome();
    const QString &choice = invocation.request.run.devicePath;
    // With --device given, a general "no controller" could be untrue, as others may be plugged in;
    // the text names the choice that did not fit instead.
    const QString text = outcome == Outcome::NoController && !choice.isEmpty()
                             ? noMatchText(choice)
                             : OutcomeWords::line(outcome, commandRetry());
    return {exitStatusOf(outcome), outcomeName(outcome), text, !isFailure(outcome)};
}

int runOnController(Invocation &invocation, const QString &reading, const EngineRun::Call &call,
                    End end)
{
    Output &output = invocation.output;
    // Declared before the fleet and so destroyed after it: the fleet's handlers refer to it.
    Waiting waiting;
    ControllerFleet fleet(invocation.usb, invocation.request.run);
    // Connected ahead of the fleet's stop, so the output hears of the stop before any run reacts
    // to it. While a question is open it is not told.
    QObject::connect(&invocation.stops, &StopSignals::stopRequested, &fleet, [&] {
        if (!invocation.offer.asking)
            output.stopTyped();
    });
    QObject::connect(&invocation.stops, &StopSignals::stopRequested, &fleet,
                     &ControllerFleet::stop);
    QObject::connect(&invocation.stops, &StopSignals::progressAsked, &fleet,
                     [&output] { output.tellProgress(); });
    // Wires a run's output when the run starts, under the name the fleet gives it.
    QObject::connect(
        &fleet, &ControllerFleet::runStarted, &fleet,
        [&](EngineRun *run, const QString &name) { wireRun(*run, output, name, reading); });
    std::vector<RunEnd> told;
    QObject::connect(&fleet, &ControllerFleet::runEnded, &fleet,
                     [&](EngineRun *run, const ControllerFleet::Ended &ended) {
                         // The end is stored before it is printed, since the summary needs it
                         // again. The reference to it is used only within this call, before
                         // another push_back could move the vector's contents.
                         told.push_back(end(invocation, run->worker()));
                         const RunEnd &line = told.back();
                         // Marks the result as this controller's; cleared again afterwards so that
                         // the summary or a waiting line does not carry its name.
                         output.setWho(ended.name);
                         output.result(line.status, line.outcome, line.text, line.success,
                                       resultDetails(ended.controller, run->worker()));
                         output.setWho({});
                     });
    const Request &request = invocation.request;
    if (request.watch)
        wireWaiting(fleet, output, invocation.stops, waiting);
    // With nothing present there is no run to tell an end, so the result is given here, before the
    // fleet starts.
    if (request.all && fleet.present().isEmpty()) {
        output.result(EXIT_NO_CONTROLLER, "no-controller",
                      OutcomeWords::line(Outcome::NoController, commandRetry()), false);
        return EXIT_NO_CONTROLLER;
    }
    // A watch takes precedence over --all. The ambiguity check applies to a single run alone, as
    // the other two need no choice. These calls have to return after their runs have ended,
    // because `told` is read next.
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
    // A single run's own result line is enough, so no summary follows. front() relies on that run
    // having reported its end.
    return told.front().status;
}
