#include "outpututility.h"

#include "updatelog.h"

#include <QDateTime>
#include <QMutex>
#include <QTextEdit>

#include <cstdio>

namespace {
// Standard error outlives the window: a desktop session's journal keeps it.
void writeToStandardError(const QString &message)
{
    QString line = message;
    while (line.endsWith('\n'))
        line.chop(1);
    const QString stamp = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    std::fprintf(stderr, "%s %s\n", qPrintable(stamp), qPrintable(line));
}
} // namespace

OutputUtility *OutputUtility::Instance()
{
    static OutputUtility instance;
    return &instance;
}

OutputUtility::OutputUtility(QObject *parent)
    : QObject(parent), initialized(false), textEdit(nullptr), mutex(nullptr)
{
    // Auto connection: queued from other threads, so only the GUI thread appends.
    connect(this, SIGNAL(writeToOutput(QString)), this, SLOT(writeSlot(QString)),
            Qt::AutoConnection);
    connect(UpdateLog::instance(), SIGNAL(lineWritten(QString)), this, SLOT(writeSlot(QString)),
            Qt::AutoConnection);
}

void OutputUtility::initialize(QTextEdit *textEdit, QMutex *mutex)
{
    if (initialized)
        return;
    this->textEdit = textEdit;
    this->mutex = mutex;
    initialized = true;
}

void OutputUtility::writeSlot(QString message)
{
    writeToStandardError(message);
    if (!initialized)
        return;
    QMutexLocker lock(mutex);
    textEdit->append(message);
}
