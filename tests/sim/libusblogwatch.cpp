/*
 * Collects what libusb logs while a watch lives and fails the running Qt test for messages that no
 * pattern allows. The callback gets no pointer to the watch, so messages reach it through a global
 * one, which names the watch made last. One mutex guards that pointer, another each watch's own
 * lists.
 */
#include "libusblogwatch.h"

#include <QTest>
#include <algorithm>
#include <libusb.h>

namespace {
QMutex activeMutex;
LibusbLogWatch *active = nullptr;
constexpr const char *LEVEL_VARIABLE = "LIBUSB_DEBUG";
constexpr const char *FIRST_OWN_CONTEXT = "installing new context as implicit default";

void logCallback(libusb_context *, enum libusb_log_level, const char *message)
{
    // Held during receive too, so that a watch cannot be destroyed while it stores a message.
    QMutexLocker lock(&activeMutex);
    if (active)
        active->receive(QString::fromUtf8(message).trimmed());
}
} // namespace

LibusbLogWatch::LibusbLogWatch()
{
    {
        QMutexLocker lock(&activeMutex);
        active = this;
    }
    libusb_set_log_cb(nullptr, logCallback, LIBUSB_LOG_CB_GLOBAL);
    libusb_set_option(nullptr, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_WARNING);
    // A context of its own (an engine run's) takes no level from the default
    // one: it reads the variable when made.
    qputenv(LEVEL_VARIABLE, QByteArray::number(LIBUSB_LOG_LEVEL_WARNING));
    // libusb 1.0.26 warns of the first such context, though that is its
    // normal use (libusb issue 1215).
    expect(FIRST_OWN_CONTEXT);
}

LibusbLogWatch::~LibusbLogWatch()
{
    qunsetenv(LEVEL_VARIABLE);
    {
        // From here on messages find no watch and are dropped, so the check below sees a final
        // list.
        QMutexLocker lock(&activeMutex);
        active = nullptr;
    }
    const QStringList bad = unexpected();
    if (!bad.isEmpty())
        QTest::qFail(qPrintable("unexpected libusb messages:\n" + bad.join('\n')), __FILE__,
                     __LINE__);
}

void LibusbLogWatch::expect(const QString &pattern)
{
    QMutexLocker lock(&mutex);
    expected.append(QRegularExpression(pattern));
}

void LibusbLogWatch::receive(const QString &message)
{
    QMutexLocker lock(&mutex);
    messages.append(message);
}

QStringList LibusbLogWatch::unexpected() const
{
    QMutexLocker lock(&mutex);
    QStringList bad;
    for (const QString &m : messages) {
        // A pattern may match anywhere in the message, so part of its text is enough.
        const bool allowed =
            std::any_of(expected.begin(), expected.end(),
                        [&](const QRegularExpression &e) { return e.match(m).hasMatch(); });
        if (!allowed)
            bad.append(m);
    }
    return bad;
}
