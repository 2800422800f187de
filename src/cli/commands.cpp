/*
 * Holds the table of commands and the function behind each entry. A function prepares the
 * invocation (the confirm callback, a package, the summary's word) and hands runOnController an
 * engine call together with an end function, which turns the finished worker's outcome into exit
 * status, outcome word and text. list is the exception: it prints the fleet's controllers and
 * starts no engine run. The request has to be complete before runOnController is called, because
 * the fleet is built from it there.
 */
#include "commands.h"
#include "controllerruns.h"

#include "controllerfleet.h"
#include "exitstatus.h"
#include "outcomewords.h"
#include "packagefile.h"
#include "packagewords.h"
#include "runoutput.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <iterator>

namespace {

// Declared ahead because the table needs their addresses; the bodies follow in the same unnamed
// namespace further down.
int list(Invocation &);
int check(Invocation &);
int update(Invocation &);
int install(Invocation &);
int backup(Invocation &);
int leave(Invocation &);

} // namespace

// The option bits say what a command takes besides the common options. Texts are only marked for
// translation here, since the table is built before a translator can be installed; whoever shows
// them has to translate them.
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
// The header declares the array without a size, so other sources need this count to walk it.
const int COMMAND_COUNT = int(std::size(COMMANDS));

// The name must match exactly, case included. The result points into the static table and is not
// to be freed; an unknown name gives null.
const Command *findCommand(const QString &name)
{
    for (const Command &command : COMMANDS)
        if (name == command.name)
            return &command;
    return nullptr;
}

namespace {

int list(Invocation &invocation)
{
    const QString &choice = invocation.request.run.devicePath;
    ControllerFleet fleet(invocation.usb, invocation.request.run);
    const QVector<ControllerInfo> shown = fleet.chosen(choice);
    showControllers(invocation.output, shown);
    if (shown.isEmpty()) {
        // An empty choice means nothing is in update mode; otherwise the port path or serial
        // number given fits none, though others may be there.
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

RunEnd writeEnd(Invocation &invocation, const ProgramFirmwareWorker &worker)
{
    // Declined covers both a user's no and a question that could not be put. offer.unasked tells
    // them apart, and the second is a usage error that --yes cures.
    if (worker.outcome() == Outcome::Declined && invocation.offer.unasked)
        return {EXIT_USAGE, "no-terminal",
                QCoreApplication::translate("quorvex-update",
                                            "Not started: there is no terminal to ask; add --yes."),
                false};
    return engineEnd(invocation, worker);
}

// Gives the engine's main run the shape of a call on a worker, shared by the writing commands and
// check.
void executeMain(ProgramFirmwareWorker &worker)
{
    worker.executeMain();
}

int runWrite(Invocation &invocation)
{
    // Set before runOnController copies or reads the options. The offer goes in by reference, so
    // writeEnd can later see whether the question was asked.
    invocation.request.run.confirm =
        confirmation(invocation.request.yes, invocation.stops, invocation.offer);
    return runOnController(invocation, QT_TRANSLATE_NOOP("quorvex-update", "verifying"),
                           executeMain, writeEnd);
}

int update(Invocation &invocation)
{
    // No package is set in the request, so the engine gets one from the update server; install
    // differs in just that.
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
    // check's confirm callback always answers no, so Declined here means that a newer image was
    // offered. That is the answer asked for, hence a success.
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
    // Fills the summary's place for runs that ended well, as in "3 controllers: 1 with an update,
    // 2 up to date, 0 failed".
    invocation.doneWord = QT_TRANSLATE_NOOP("quorvex-update", "with an update");
    return runOnController(invocation, QT_TRANSLATE_NOOP("quorvex-update", "verifying"),
                           executeMain, checkEnd);
}

int install(Invocation &invocation)
{
    const QString path = invocation.request.arguments.first();
    QByteArray package;
    PackageRefusal refused;
    // The file is judged before a controller is looked for, so a refused package ends the command
    // with no device touched and no question asked.
    if (!loadPackageFile(path, &package, &refused)) {
        const QString text =
            QCoreApplication::translate("quorvex-update", "Refused %1: %2; nothing was written.")
                .arg(path, PackageWords::refusal(refused));
        invocation.output.result(EXIT_DAMAGED_PACKAGE, "damaged-package", text, false);
        return EXIT_DAMAGED_PACKAGE;
    }
    // From here the run is the same as update's, question included; the package already in the
    // options takes the place of the download.
    invocation.request.run.package = package;
    return runWrite(invocation);
}

// A stop tells the command, not an update: backup and leave write nothing.
RunEnd notWritingEnd(Invocation &invocation, const ProgramFirmwareWorker &worker)
{
    // Only the text changes for a stop; status and outcome word stay the engine's, so scripts see
    // the same result as for a stopped update.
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
    // The hint needs all three: the backup file failed to be written, --force was not given, and a
    // file is there. A missing directory, for example, gets the plain line, as --force would not
    // help.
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
    // The lambda takes path and replace by value, so the call stays valid however long the fleet
    // keeps it. reading is the word for the phase that writing commands call verifying.
    return runOnController(
        invocation, QT_TRANSLATE_NOOP("quorvex-update", "reading"),
        [path, replace](ProgramFirmwareWorker &worker) { worker.backup(path, replace); },
        backupEnd);
}

int leave(Invocation &invocation)
{
    // Shares notWritingEnd with backup but needs no file hint.
    return runOnController(
        invocation, QT_TRANSLATE_NOOP("quorvex-update", "reading"),
        [](ProgramFirmwareWorker &worker) { worker.leave(); }, notWritingEnd);
}

} // namespace
