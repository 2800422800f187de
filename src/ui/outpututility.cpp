#include "outpututility.h"

#include "logwords.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QMutex>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include <cstdio>

namespace {
QString withoutTrailingNewlines(QString line)
{
    while (line.endsWith('\n'))
        line.chop(1);
    return line;
}

// Standard error outlives the window: a desktop session's journal keeps it.
void writeToStandardError(const QString &message)
{
    const QString line = withoutTrailingNewlines(message);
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
}

void OutputUtility::initialize(QTextEdit *textEdit, QMutex *mutex)
{
    if (initialized)
        return;
    this->textEdit = textEdit;
    this->mutex = mutex;
    initialized = true;
}

RetryWords OutputUtility::retryWords()
{
    return {tr("click \"Search for device\" again."), tr("search once more.")};
}

void OutputUtility::writeEvent(const LogEvent &event)
{
    emit writeToOutput(LogWords::line(event, retryWords()));
}

void OutputUtility::writeSlot(QString message)
{
    writeToStandardError(message);
    if (!initialized)
        return;
    QMutexLocker lock(mutex);
    appendLine(message);
}

// A line ending in a newline keeps the blank line below it as the paragraph's
// margin, not as an empty paragraph: screen readers read line by line and
// stop at an empty one.
void OutputUtility::appendLine(const QString &message)
{
    textEdit->append(withoutTrailingNewlines(message));
    // Set on every line: a new paragraph takes the format of the one before.
    QTextCursor cursor(textEdit->document()->lastBlock());
    QTextBlockFormat format = cursor.blockFormat();
    format.setBottomMargin(message.endsWith('\n') ? QFontMetricsF(textEdit->font()).height() : 0);
    cursor.setBlockFormat(format);
}
