#include "output.h"

#include "exitstatus.h"

#include <QJsonDocument>

#include <cerrno>
#include <unistd.h>

namespace {

constexpr int BAR_WIDTH = 30;
constexpr int PERCENT = 100;
const char *const CLEAR_LINE = "\r\033[K";

// Log lines come with or without their line break; control characters of a
// line (none are expected) would garble a plain trace.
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
    put(out, line + "\n");
}

void Output::writeErr(const QString &line)
{
    clearBar();
    put(err, line + "\n");
}

void Output::writeJson(QJsonObject object)
{
    put(out, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + "\n");
}

// A finished bar stays on its line; one still running is redrawn after the
// line that interrupts it.
void Output::clearBar()
{
    if (barShown)
        put(out, lastPercent == PERCENT ? "\n" : CLEAR_LINE);
    barShown = false;
}

void Output::log(const QString &text)
{
    const QString line = oneLine(text);
    if (mode == Json)
        writeJson({{"type", "log"}, {"text", line}});
    else
        writeOut(line);
}

void Output::notice(const QString &text)
{
    if (mode == Json)
        log(text);
    else
        writeErr(oneLine(text));
}

void Output::progress(const QString &stage, int done, int total, int bytes)
{
    const int percent = total > 0 ? int(qint64(done) * PERCENT / total) : PERCENT;
    if (mode == Json) {
        writeJson({{"type", "progress"},
                   {"stage", stage},
                   {"done", done},
                   {"total", total},
                   {"bytes", bytes},
                   {"percent", percent}});
        return;
    }
    // Plain output gets a line for each whole percent, not for every block.
    if (percent == lastPercent && stage == lastStage)
        return;
    lastPercent = percent;
    lastStage = stage;
    const QString figures = QString("%1%  %2 bytes  %3").arg(percent, 3).arg(bytes).arg(stage);
    if (mode == Plain) {
        put(out, "progress " + figures.simplified() + "\n");
        return;
    }
    const int filled = percent * BAR_WIDTH / PERCENT;
    const QString bar = QString(filled, '#') + QString(BAR_WIDTH - filled, '-');
    put(out, QString(CLEAR_LINE) + "[" + bar + "] " + figures);
    barShown = true;
}

void Output::controller(const QString &portPath, int bus, int address)
{
    if (mode == Json)
        writeJson({{"type", "controller"}, {"path", portPath}, {"bus", bus}, {"address", address}});
    else
        writeOut(
            QString::asprintf("%s\tbus %03d\taddress %03d", qPrintable(portPath), bus, address));
}

void Output::result(int status, const QString &text)
{
    const QString line = oneLine(text);
    if (mode == Json)
        writeJson({{"type", "result"},
                   {"status", status},
                   {"outcome", exitStatusName(status)},
                   {"text", line}});
    if (status != EXIT_DONE && status != EXIT_UP_TO_DATE)
        writeErr(line);
    else if (mode != Json && !line.isEmpty())
        writeOut(line);
}
