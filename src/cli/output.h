#pragma once

#include <QJsonObject>
#include <QString>

#include <unistd.h>

// Where the command line's messages go. Terminal: log lines, a one-line bar
// that redraws (and stays once at 100%), errors on standard error. Plain (not a terminal): one line
// per event and no control characters. Json: one object per line on standard output; errors also go
// to standard error as plain lines.
class Output
{
public:
    enum Mode
    {
        Terminal,
        Plain,
        Json,
    };

    explicit Output(Mode mode) : mode(mode) {}

    void log(const QString &text);
    // done of total units of stage (bytes, or erases and blocks), with the bytes so far.
    void progress(const QString &stage, int done, int total, int bytes);
    // A word to the user beside the log: on standard error, or a log object.
    void notice(const QString &text);
    // A controller that list found.
    void controller(const QString &portPath, int bus, int address);
    // The run's last line; on standard error unless status is done or up to date.
    void result(int status, const QString &line);

private:
    struct Stream
    {
        int fd;
        bool open;
    };

    void put(Stream &stream, const QString &text);
    void writeOut(const QString &line);
    void writeErr(const QString &line);
    void writeJson(QJsonObject object);
    void clearBar();

    Mode mode;
    Stream out = {STDOUT_FILENO, true};
    Stream err = {STDERR_FILENO, true};
    bool barShown = false;
    int lastPercent = -1;
    QString lastStage;
};
