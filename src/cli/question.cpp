#include "question.h"

#include "programfirmwareworker.h"
#include "stopsignals.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {

enum class Answer
{
    Yes,
    No,
    Stopped,
};

// Asks on the terminal and reads the answer's line while the event loop runs,
// so that a stop signal ends the question as it ends a run.
// The answer is yes when it starts with the language's yes letter or, as
// apt takes it, the English one.
bool saysYes(const QByteArray &line)
{
    const QString answer = QString::fromLocal8Bit(line.trimmed()).toLower();
    const QString yes = QCoreApplication::translate("quorvex-update", "y", "the answer yes");
    return answer.startsWith(yes) || answer.startsWith('y');
}

Answer ask(const QString &question, StopSignals &stops)
{
    const QString choices =
        QCoreApplication::translate("quorvex-update", "[y/N]", "y: the answer yes, N: no");
    fprintf(stderr, "%s %s ", qPrintable(question), qPrintable(choices));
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
        // Ctrl-D ended the input without ending the line.
        if (count == 0)
            fputc('\n', stderr);
        answer = saysYes(line) ? Answer::Yes : Answer::No;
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

// Called on the engine thread. The question runs on the main thread, after
// the log lines queued before it; a stop signal there has already asked the
// engine to stop, so that the run ends as cancelled.
bool askOnMainThread(StopSignals &stops, Offer &offer, uint32_t version, int bytes)
{
    const QString question = QCoreApplication::translate(
                                 "quorvex-update", "Write version %1 (%2 bytes) to the controller?")
                                 .arg(versionString(version))
                                 .arg(bytes);
    Answer answer = Answer::No;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            offer.asking = true;
            answer = ask(question, stops);
            offer.asking = false;
        },
        Qt::BlockingQueuedConnection);
    return answer == Answer::Yes;
}

} // namespace

std::function<bool(uint32_t, int)> confirmation(bool yes, StopSignals &stops, Offer &offer)
{
    const bool terminal = isatty(STDIN_FILENO);
    return [&stops, &offer, yes, terminal](uint32_t version, int bytes) {
        if (yes)
            return true;
        offer.unasked = !terminal;
        return terminal && askOnMainThread(stops, offer, version, bytes);
    };
}
