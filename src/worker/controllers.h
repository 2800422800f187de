#pragma once
// The controllers in update mode on the USB bus, and opening one of them.
// Lists in libusb's default context, which the front end initialised.

#include <QString>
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

// The controllers sorted by port path (numbers compared as numbers), each
// with its serial number, read by opening it for a moment; empty for one that
// cannot be opened.
QVector<ControllerInfo> describeControllers(int vid, int pid);

// Opens in context (null: the default one) the controller whose port path or
// serial number is choice, or the first one in libusb's order when choice is
// empty, and stores its port path at *openedPath when given. Returns null and
// sets *result to a libusb error code when it cannot be opened
// (LIBUSB_ERROR_NOT_FOUND: none there).
libusb_device_handle *openController(libusb_context *context, int vid, int pid,
                                     const QString &choice, int *result,
                                     QString *openedPath = nullptr);
