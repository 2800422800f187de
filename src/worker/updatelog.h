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
    static void write(const QString &line) { emit instance()->lineWritten(line); }

signals:
    void lineWritten(QString line);

private:
    UpdateLog() = default;
};
