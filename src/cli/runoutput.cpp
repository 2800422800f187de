#include "runoutput.h"

#include "enginerun.h"
#include "logwords.h"
#include "output.h"

#include <QCoreApplication>

namespace {

// The engine's notices of a stop that waits for the flash write: the first
// stop's, and one for a stop after it.
const char *const STOP_NOTICES[] = {
    QT_TRANSLATE_NOOP("quorvex-update",
                      "quorvex-update will stop when the write has finished: stopping it now "
                      "would leave the controller half-written."),
    QT_TRANSLATE_NOOP(
        "quorvex-update",
        "Still writing: the write is not cut short; quorvex-update stops when it has finished."),
};

QString translated(const char *text)
{
    return QCoreApplication::translate("quorvex-update", text);
}

} // namespace

RetryWords commandRetry()
{
    return {translated(QT_TRANSLATE_NOOP("quorvex-update", "run the command again.")),
            translated(QT_TRANSLATE_NOOP("quorvex-update", "run it once more."))};
}

// Signals come from the engine's thread: connected with the run as their
// context, living on this one, they arrive queued, after what the engine
// wrote before them (the judged image's length, before the write). Each names its run before
// it prints, as the lines of several runs interleave.
void wireRun(EngineRun &run, Output &output, const QString &name, const QString &reading)
{
    ProgramFirmwareWorker &worker = run.worker();
    QObject::connect(&worker, &ProgramFirmwareWorker::logged, &run,
                     [&output, name](const LogEvent &event) {
                         output.setWho(name);
                         output.log(LogWords::line(event, commandRetry()), event.failure);
                     });
    QObject::connect(&worker, &ProgramFirmwareWorker::traced, &run,
                     [&output, name](int level, const QString &line) {
                         output.setWho(name);
                         output.trace(level, line);
                     });
    QObject::connect(&worker, &ProgramFirmwareWorker::flashProgress, &run,
                     [&output, &worker, name](int, int, int bytes) {
                         output.setWho(name);
                         output.progress(QT_TRANSLATE_NOOP("quorvex-update", "writing"), bytes,
                                         worker.judged().imageLength);
                     });
    QObject::connect(&worker, &ProgramFirmwareWorker::readProgress, &run,
                     [&output, name, reading](int bytes, int total) {
                         output.setWho(name);
                         output.progress(reading, bytes, total);
                     });
    QObject::connect(&run, &EngineRun::stopWaitsForWrite, &run, [&output, name](bool later) {
        output.setWho(name);
        output.notice(translated(STOP_NOTICES[later ? 1 : 0]));
    });
}
