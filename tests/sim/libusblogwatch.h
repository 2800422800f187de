#pragma once
// Makes the running Qt test fail on any libusb warning or error it did not
// declare as expected. Create one at the start of a test function (or as a
// member set up in init()); it checks when it is destroyed.
//
//     LibusbLogWatch watch;
//     watch.expect("libusb couldn't open USB device");
//
// It sets libusb's log level to warnings for the default context and for
// contexts made while it lives (also the default one), and takes over
// libusb's global log callback while it lives.

#include <QMutex>
#include <QRegularExpression>
#include <QStringList>
#include <QVector>

class LibusbLogWatch
{
public:
    LibusbLogWatch();
    ~LibusbLogWatch();
    LibusbLogWatch(const LibusbLogWatch &) = delete;
    LibusbLogWatch &operator=(const LibusbLogWatch &) = delete;

    // Messages matching `pattern` (a regular expression) are allowed.
    void expect(const QString &pattern);
    // The messages so far that no expectation allows.
    QStringList unexpected() const;

    // Takes one message of libusb's log callback.
    void receive(const QString &message);

private:
    mutable QMutex mutex;
    QVector<QRegularExpression> expected;
    QStringList messages;
};
