#include "output.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>

#include <cerrno>
#include <csignal>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int PERCENT = 100;
constexpr int MIN_BAR = 10;          // narrower than this, the bar is left out
constexpr int FALLBACK_COLUMNS = 80; // when the terminal does not say
const char *const CLEAR_LINE = "\r\033[K";

// Set by SIGWINCH: the width is read again before the next redraw.
volatile sig_atomic_t widthChanged = 1;
struct sigaction previousWinch;

void onWinch(int)
{
    widthChanged = 1;
}

int terminalColumns()
{
    static int columns = FALLBACK_COLUMNS;
    if (widthChanged) {
        widthChanged = 0;
        winsize size = {};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
            columns = size.ws_col;
    }
    return columns;
}

// Log lines come with or without their line break; a control character (C0,
// DEL, C1: an escape sequence's start) would garble a plain trace or forge a
// line, and a controller's serial number may hold any.
QString oneLine(const QString &text)
{
    QString line = text;
    while (line.endsWith('\n'))
        line.chop(1);
    for (QChar &c : line)
        if (c.category() == QChar::Other_Control)
            c = ' ';
    return line;
}

} // namespace

Output::Output(Mode mode, int verbosity) : mode(mode), verbosity(verbosity)
{
    if (mode != Terminal)
        return;
    struct sigaction action = {};
    action.sa_handler = onWinch;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, &previousWinch);
}

Output::~Output()
{
    if (mode == Terminal)
        sigaction(SIGWINCH, &previousWinch, nullptr);
}

// A write to a closed pipe (EPIPE) or a hung-up terminal ends that stream's
// output quietly; the run goes on as its stop signals decide.
void Output::put(Stream &stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    for (qsizetype done = 0; stream.open && done < bytes.size();) {
        const ssize_t count =
            write(stream.fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (count >= 0)
            done += count;
        else if (errno != EINTR)
            stream.open = false;
    }
}

void Output::writeOut(const QString &line)
{
    clearBar();
    put(out, (who.isEmpty() ? line : oneLine(who) + ": " + line) + "\n");
}

void Output::writeErr(const QString &line, const QString &lead)
{
    clearBar();
    put(err, lead + (who.isEmpty() ? line : oneLine(who) + ": " + line) + "\n");
}

void Output::writeJson(const char *type, QJsonObject object)
{
    if (!who.isEmpty())
        object["of"] = who;
    object["type"] = type;
    object["time"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    put(out, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + "\n");
}

// A finished bar of one controller stays on its line; one still running, or
// the line of several, is redrawn after the line that interrupts it.
void Output::clearBar()
{
    const bool finished = shown.size() == 1 && shown.contains({}) && shown[{}].percent == PERCENT;
    if (barShown)
        put(out, finished ? "\n" : CLEAR_LINE);
    barShown = false;
}

void Output::log(const QString &text, bool failure)
{
    if (verbosity < Normal && !failure)
        return;
    const QString line = oneLine(text);
    if (mode == Json)
        writeJson("log", {{"text", line}, {"severity", failure ? "error" : "info"}});
    else
        writeOut(line);
}

void Output::trace(int level, const QString &text)
{
    if (verbosity < Normal + level)
        return;
    if (mode == Json)
        writeJson("trace", {{"level", level}, {"text", oneLine(text)}});
    else
        writeErr(oneLine(text));
}

void Output::notice(const QString &text)
{
    if (mode == Json)
        writeJson("log", {{"text", oneLine(text)}, {"severity", "warning"}});
    else
        writeErr(oneLine(text));
}

void Output::waiting(const QString &text, int ended)
{
    if (verbosity < Normal)
        return;
    if (mode == Json)
        writeJson("waiting", {{"text", oneLine(text)}, {"ended", ended}});
    else
        writeOut(oneLine(text));
}

void Output::stopTyped()
{
    if (mode == Terminal && !barShown)
        put(out, "\n");
}

void Output::progress(const QString &stage, int bytes, int total)
{
    const int percent = total > 0 ? int(qint64(bytes) * PERCENT / total) : PERCENT;
    const QString figures = QString("%1%  %2 bytes  %3").arg(percent, 3).arg(bytes).arg(stage);
    lastFigures[who] = figures;
    if (mode == Json) {
        writeJson("progress",
                  {{"stage", stage}, {"bytes", bytes}, {"total", total}, {"percent", percent}});
        return;
    }
    // Plain output gets a line for each whole percent, not for every block.
    Shown &last = shown[who];
    if (verbosity < Normal || (percent == last.percent && stage == last.stage))
        return;
    last = {percent, stage};
    if (mode == Plain)
        writeOut("progress " + figures.simplified());
    else if (who.isEmpty())
        drawBar(percent, figures, stage);
    else
        drawBars();
}

void Output::tellProgress()
{
    const QString saved = who;
    if (lastFigures.isEmpty())
        writeErr("progress: nothing written or read yet");
    for (auto at = lastFigures.cbegin(); at != lastFigures.cend(); ++at) {
        who = at.key();
        writeErr("progress " + at->simplified());
    }
    who = saved;
}

// Each controller's name, percent and stage on one line, cut to leave the
// last column free.
void Output::drawBars()
{
    QStringList parts;
    for (auto at = shown.cbegin(); at != shown.cend(); ++at)
        parts << QString("%1 %2% %3").arg(oneLine(at.key())).arg(at->percent).arg(at->stage);
    put(out, QString(CLEAR_LINE) + parts.join("  ").left(terminalColumns() - 1));
    barShown = true;
}

// The widest form that leaves the last column free, so that the line never
// wraps: bar and figures, the figures, percent and stage, the percent.
void Output::drawBar(int percent, const QString &figures, const QString &stage)
{
    const int room = terminalColumns() - 1;
    const int barWidth = room - int(figures.size()) - 3;
    QString line;
    if (barWidth >= MIN_BAR) {
        const int filled = percent * barWidth / PERCENT;
        line = "[" + QString(filled, '#') + QString(barWidth - filled, '-') + "] " + figures;
    } else {
        const QString shorter = QString("%1%  %2").arg(percent, 3).arg(stage);
        line = figures.size() <= room   ? figures
               : shorter.size() <= room ? shorter
                                        : QString("%1%").arg(percent).left(room);
    }
    put(out, QString(CLEAR_LINE) + line);
    barShown = true;
}

void Output::controller(const QString &portPath, const QString &serial, int bus, int address)
{
    if (mode == Json)
        writeJson("controller",
                  {{"path", portPath}, {"serial", serial}, {"bus", bus}, {"address", address}});
    else
        writeOut(QString::asprintf("%s\t%s\t%d\t%d", qPrintable(portPath),
                                   serial.isEmpty() ? "-" : qPrintable(oneLine(serial)), bus,
                                   address));
}

void Output::result(int status, const char *outcome, const QString &text, bool success,
                    const QJsonObject &details)
{
    const QString line = oneLine(text);
    if (mode == Json) {
        QJsonObject object = details;
        object["status"] = status;
        object["outcome"] = outcome;
        object["text"] = line;
        writeJson("result", object);
    }
    // As a usage error's line starts: a script's log tells whose it is.
    if (!success)
        writeErr(line, QCoreApplication::applicationName() + ": ");
    else if (mode != Json && !line.isEmpty())
        writeOut(line);
    shown.remove(who);
    lastFigures.remove(who);
}
