#pragma once

#include "logevent.h"
#include "retrywords.h"

#include <QObject>
#include <QString>

class QMutex;
class QTextEdit;

// The log pane: the engine's lines (writeEvent, in the window's words) and the
// window's own (writeToOutput), from any thread; only the GUI thread appends.
// Every line also goes to standard error with a time stamp, also before the
// pane is bound.
class OutputUtility : public QObject
{
    Q_OBJECT

public:
    static OutputUtility *Instance();

    // Binds the sink once; later calls are ignored.
    void initialize(QTextEdit *textEdit, QMutex *mutex);
    // How the window's user tries again: its "Search for device" button.
    static RetryWords retryWords();

public slots:
    // A line of the engine's log; on the GUI thread.
    void writeEvent(const LogEvent &event);

signals:
    void writeToOutput(QString message);

private slots:
    void writeSlot(QString message);

private:
    explicit OutputUtility(QObject *parent = nullptr);
    void appendLine(const QString &message);

    bool initialized;
    QTextEdit *textEdit;
    QMutex *mutex;
};
