#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <unistd.h>

// Where the command line's messages go. Terminal: log lines, a one-line bar
// that fits the terminal's width (at most 80 columns) and redraws (and stays
// once at 100%), or with several controllers one line of every one's
// progress, redrawn (on a dumb terminal by padding, without escape
// sequences); errors on standard error. Plain (not a terminal): one line per
// event and no control characters. Json: one object per line on standard output, each with its
// time; errors also go to standard error as plain lines. Trace lines of the
// verbose levels go to standard error (Json: trace objects). Text from a
// controller (its serial number) has its control characters replaced in
// every line; JSON keeps it, escaped.
class Output
{
public:
    enum Mode
    {
        Terminal,
        Plain,
        Json,
    };
    // How much a run tells besides errors and its result.
    enum Verbosity
    {
        Quiet = 0,
        Normal = 1,
        Verbose = 2,     // steps of the exchange and the DFU commands
        EveryRequest = 3 // also every block and every status poll
    };

    Output(Mode mode, int verbosity);
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    Mode outputMode() const { return mode; }
    // The controller the following lines are of, with several at once: a
    // prefix of text lines, the "of" field of JSON objects; empty for none.
    void setWho(const QString &controller) { who = controller; }
    // A failure's line is shown in quiet output too.
    void log(const QString &text, bool failure = false);
    // A trace line of level 1 (shown from Verbose on) or 2 (EveryRequest).
    void trace(int level, const QString &text);
    // bytes of total bytes of stage ("writing", "verifying", "reading").
    void progress(const QString &stage, int bytes, int total);
    // A word to the user beside the log: on standard error, or a log object.
    void notice(const QString &text);
    // The last progress of each run going on, in every mode as a plain line
    // on standard error, as dd answers SIGUSR1.
    void tellProgress();
    // A watch waits for controllers, ended runs so far: a line, or a waiting object.
    void waiting(const QString &text, int ended);
    // A stop came, perhaps typed: the terminal echoed ^C after the last line,
    // so the next line starts below it.
    void stopTyped();
    // A controller that list found.
    void controller(const QString &portPath, const QString &serial, int bus, int address);
    // The run's last line, with what the result object carries besides
    // status, outcome and text; on standard error unless success is true.
    void result(int status, const char *outcome, const QString &line, bool success,
                const QJsonObject &details = {});

private:
    static QString stageWords(const QString &stage);
    struct Stream
    {
        int fd;
        bool open;
    };

    void put(Stream &stream, const QString &text);
    void writeOut(const QString &line);
    void writeErr(const QString &line, const QString &lead = {});
    void writeJson(const char *type, QJsonObject object);
    void clearBar(bool keep = false);
    void redrawLine(const QString &line);
    void drawBar(int percent, const QString &count, const QString &stage);
    void drawBars();

    Mode mode;
    int verbosity;
    Stream out = {STDOUT_FILENO, true};
    Stream err = {STDERR_FILENO, true};
    bool cursorControls;
    bool barShown = false;
    int drawnWidth = 0; // of the line redrawn last
    // The last percent and stage shown, by controller (the empty name: the only one).
    struct Shown
    {
        int percent = -1;
        QString stage;
    };
    QMap<QString, Shown> shown;
    QMap<QString, QString> lastFigures; // by controller, whatever is shown
    QString who;
};
