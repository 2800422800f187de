#pragma once
// The controllers in update mode on the USB bus, and opening one of them.
// Lists in libusb's default context, which the front end initialised.

#include <QString>
#include <QStringList>
#include <QVector>

struct libusb_context;
struct libusb_device_handle;

struct ControllerInfo
{
    int bus;
    int address;
    QString portPath; // "BUS-PORT[.PORT...]": stays the same while it is plugged into one port
    QString serial;   // the serial number string; only describeControllers() reads it
};

// The controllers with vid and pid, in libusb's order. Empty when the device
// list cannot be read; then *listResult, if given, is libusb's error code
// (else 0).
QVector<ControllerInfo> listControllers(int vid, int pid, int *listResult = nullptr);

// The controllers sorted by port path, each with its serial number, read by
// opening it for a moment (empty for one that cannot be opened); those whose
// port path is in known are not opened, their serial left empty.
QVector<ControllerInfo> describeControllers(int vid, int pid, const QStringList &known = {});

// Whether port path a comes before b, each number compared as a number:
// "1-2" before "1-10", "1-2.9" before "1-2.10".
bool portPathLess(const QString &a, const QString &b);

// The controllers of present that choice names: the one whose port path it
// is, else each one with that serial number (every one when choice is empty).
// openController chooses by the same rule.
QVector<ControllerInfo> chooseControllers(const QVector<ControllerInfo> &present,
                                          const QString &choice);

// Opens in context (null: the default one) the first controller, in libusb's
// order, that choice names as chooseControllers() does, and stores its port path at *openedPath
// when given. Returns null and sets *result to a libusb error code when it cannot be opened
// (LIBUSB_ERROR_NOT_FOUND: none there).
libusb_device_handle *openController(libusb_context *context, int vid, int pid,
                                     const QString &choice, int *result,
                                     QString *openedPath = nullptr);
