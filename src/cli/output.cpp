#include "output.h"

#include "filenames.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>

#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int PERCENT = 100;
constexpr int MIN_BAR = 10;          // narrower than this, the bar is left out
constexpr int FALLBACK_COLUMNS = 80; // when the terminal does not say
// A wider terminal gets the bar of an 80-column one: a longer bar tells no more.
constexpr int MAX_BAR_COLUMNS = 80;
const char *const CLEAR_TO_END = "\033[K";

// Asked at every redraw, so that a resized terminal gets lines of its new width.
int terminalColumns()
{
    winsize size = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return FALLBACK_COLUMNS;
}

// A dumb terminal (an editor's shell buffer) shows escape sequences as text.
bool knowsCursorControls()
{
    const QByteArray term = qgetenv("TERM");
    return !term.isEmpty() && term != "dumb";
}

// The forms of one controller's progress line, widest first: the first that
// fits is drawn.
struct BarForm
{
    bool bar;
    bool count; // the byte count
    bool unit;  // the word "bytes" after it
    bool stage;
};
const BarForm BAR_FORMS[] = {
    {true, true, true, true},    {true, true, false, true},    {false, true, true, true},
    {false, false, false, true}, {false, false, false, false},
};

int digits(int number)
{
    return int(QString::number(number).size());
}

// Log lines come with or without their line break; a control character (C0,
// DEL, C1: an escape sequence's start) would garble a plain trace or forge a
// line, and a controller's serial number may hold any. A byte of a file name
// that is not text shows as \xFF.
QString oneLine(const QString &text)
{
    QString line = text;
    while (line.endsWith('\n'))
        line.chop(1);
    QString shown;
    for (const QChar c : line) {
        const int byte = keptByte(c);
        if (byte >= 0)
            shown += "\\x" + QString::number(byte, 16).toUpper();
        else
            shown += c.category() == QChar::Other_Control ? QChar(' ') : c;
    }
    return shown;
}

} // namespace

Output::Output(Mode mode, int verbosity)
    : mode(mode), verbosity(verbosity), cursorControls(knowsCursorControls())
{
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

// A finished bar of one controller stays on its line, and so does the bar
// that a stop notice follows (the ^C that the terminal echoed after it
// stays there, not before the notice); one still running, or the line of
// several, is redrawn after the line that interrupts it.
void Output::clearBar(bool keep)
{
    const bool finished = shown.size() == 1 && shown.contains({}) && shown[{}].percent == PERCENT;
    if (barShown && (keep || finished)) {
        put(out, "\n");
        drawnWidth = 0;
    } else if (barShown)
        redrawLine({});
    barShown = false;
}

// Over the line drawn before: after a carriage return, cleared to its end,
// or on a dumb terminal with spaces over what was longer and back.
void Output::redrawLine(const QString &line)
{
    const int stale = drawnWidth - int(line.size());
    if (cursorControls)
        put(out, "\r" + line + CLEAR_TO_END);
    else if (stale > 0)
        put(out, "\r" + line + QString(stale, ' ') + "\r" + line);
    else
        put(out, "\r" + line);
    drawnWidth = int(line.size());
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
    if (mode == Json) {
        writeJson("log", {{"text", oneLine(text)}, {"severity", "warning"}});
        return;
    }
    clearBar(true);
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

// A stage's name ("writing", "verifying", "reading") as a person reads it;
// --json keeps the name.
QString Output::stageWords(const QString &stage)
{
    return QCoreApplication::translate("quorvex-update", stage.toUtf8().constData());
}

void Output::progress(const QString &stage, int bytes, int total)
{
    const int percent = total > 0 ? int(qint64(bytes) * PERCENT / total) : PERCENT;
    const QString figures = QCoreApplication::translate("quorvex-update", "%1%  %2 bytes  %3")
                                .arg(percent, 3)
                                .arg(bytes)
                                .arg(stageWords(stage));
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
        writeOut(QCoreApplication::translate("quorvex-update", "progress %1% %2 bytes %3")
                     .arg(percent)
                     .arg(bytes)
                     .arg(stageWords(stage)));
    else if (who.isEmpty())
        drawBar(percent, QString("%1").arg(bytes, digits(total)), stageWords(stage));
    else
        drawBars();
}

void Output::tellProgress()
{
    const QString saved = who;
    if (lastFigures.isEmpty())
        writeErr(
            QCoreApplication::translate("quorvex-update", "progress: nothing written or read yet"));
    for (auto at = lastFigures.cbegin(); at != lastFigures.cend(); ++at) {
        who = at.key();
        writeErr(
            QCoreApplication::translate("quorvex-update", "progress %1").arg(at->simplified()));
    }
    who = saved;
}

// Each controller's name, percent and stage on one line, cut to leave the
// last column free.
void Output::drawBars()
{
    QStringList parts;
    for (auto at = shown.cbegin(); at != shown.cend(); ++at)
        parts << QString("%1 %2% %3")
                     .arg(oneLine(at.key()))
                     .arg(at->percent)
                     .arg(stageWords(at->stage));
    redrawLine(parts.join("  ").left(terminalColumns() - 1));
    barShown = true;
}

// The widest form that leaves the last column free, so that the line never
// wraps. The count is as wide as the total's, so that nothing moves as it grows.
void Output::drawBar(int percent, const QString &count, const QString &stage)
{
    const int room = std::min(terminalColumns(), MAX_BAR_COLUMNS) - 1;
    QString line;
    for (const BarForm &form : BAR_FORMS) {
        QString figures = QString("%1%").arg(percent, 3);
        if (form.count)
            figures += "  " + count +
                       (form.unit ? " " + QCoreApplication::translate("quorvex-update", "bytes")
                                  : QString());
        if (form.stage)
            figures += "  " + stage;
        const int barWidth = room - int(figures.size()) - 3;
        if (form.bar) {
            if (barWidth < MIN_BAR)
                continue;
            const int filled = percent * barWidth / PERCENT;
            line = "[" + QString(filled, '#') + QString(barWidth - filled, '-') + "] " + figures;
            break;
        }
        line = figures.left(room);
        if (figures.size() <= room)
            break;
    }
    redrawLine(line);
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
