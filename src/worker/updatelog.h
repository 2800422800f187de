#pragma once

#include <QObject>
#include <QString>

// Where the engine's log lines go, from any thread. It knows no front end: the
// window shows the lines in its pane, the command line prints them.
class UpdateLog : public QObject
{
    Q_OBJECT

public:
    static UpdateLog *instance();
    static void write(const QString &line, bool failure = false)
    {
        emit instance()->lineWritten(line);
        emit instance()->lineWrittenAs(line, failure);
    }

signals:
    void lineWritten(QString line);
    // The same line, and whether it says what failed (kept when the output
    // is only the errors and the result).
    void lineWrittenAs(QString line, bool failure);

private:
    UpdateLog() = default;
};
