#include "controllers.h"

#include <algorithm>
#include <libusb.h>

namespace {

// USB allows at most 7 tiers of hubs.
constexpr int MAX_PORT_DEPTH = 7;
// USB string descriptors hold at most 126 characters.
constexpr int SERIAL_CAPACITY = 256;

QVector<int> portNumbersOf(libusb_device *device)
{
    uint8_t ports[MAX_PORT_DEPTH];
    const int depth = libusb_get_port_numbers(device, ports, MAX_PORT_DEPTH);
    QVector<int> numbers{libusb_get_bus_number(device)};
    for (int i = 0; i < depth; ++i)
        numbers << ports[i];
    return numbers;
}

QString portPathOf(libusb_device *device)
{
    const QVector<int> numbers = portNumbersOf(device);
    QString path = QString::number(numbers[0]);
    for (int i = 1; i < numbers.size(); ++i)
        path += (i == 1 ? "-" : ".") + QString::number(numbers[i]);
    return path;
}

bool isController(libusb_device *device, int vid, int pid)
{
    libusb_device_descriptor desc;
    return libusb_get_device_descriptor(device, &desc) == 0 && desc.idVendor == vid &&
           desc.idProduct == pid;
}

// The controllers on the bus, each with a reference the caller gives back.
QVector<libusb_device *> controllerDevices(int vid, int pid, int *listResult = nullptr,
                                           libusb_context *context = nullptr)
{
    QVector<libusb_device *> found;
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (listResult)
        *listResult = count < 0 ? int(count) : 0;
    if (count < 0)
        return found;
    for (libusb_device **dev = list; *dev; ++dev)
        if (isController(*dev, vid, pid))
            found << libusb_ref_device(*dev);
    libusb_free_device_list(list, 1);
    return found;
}

void unrefAll(const QVector<libusb_device *> &devices)
{
    for (libusb_device *device : devices)
        libusb_unref_device(device);
}

QString serialOf(libusb_device *device)
{
    libusb_device_descriptor desc;
    libusb_device_handle *handle = nullptr;
    if (libusb_get_device_descriptor(device, &desc) != 0 || desc.iSerialNumber == 0 ||
        libusb_open(device, &handle) != 0)
        return {};
    unsigned char text[SERIAL_CAPACITY];
    const int length =
        libusb_get_string_descriptor_ascii(handle, desc.iSerialNumber, text, sizeof text);
    libusb_close(handle);
    return length > 0 ? QString::fromLatin1(reinterpret_cast<char *>(text), length) : QString();
}

QVector<ControllerInfo> infoOf(const QVector<libusb_device *> &devices, bool withSerial)
{
    QVector<ControllerInfo> controllers;
    for (libusb_device *device : devices)
        controllers.append({libusb_get_bus_number(device), libusb_get_device_address(device),
                            portPathOf(device), withSerial ? serialOf(device) : QString()});
    return controllers;
}

} // namespace

QVector<ControllerInfo> listControllers(int vid, int pid, int *listResult)
{
    const QVector<libusb_device *> devices = controllerDevices(vid, pid, listResult);
    const QVector<ControllerInfo> controllers = infoOf(devices, false);
    unrefAll(devices);
    return controllers;
}

QVector<ControllerInfo> describeControllers(int vid, int pid)
{
    QVector<libusb_device *> devices = controllerDevices(vid, pid);
    std::sort(devices.begin(), devices.end(), [](libusb_device *a, libusb_device *b) {
        return portNumbersOf(a) < portNumbersOf(b);
    });
    const QVector<ControllerInfo> controllers = infoOf(devices, true);
    unrefAll(devices);
    return controllers;
}

// A port path is tried first: it needs no opening.
libusb_device_handle *openController(libusb_context *context, int vid, int pid,
                                     const QString &choice, int *result, QString *openedPath)
{
    const QVector<libusb_device *> devices = controllerDevices(vid, pid, nullptr, context);
    auto chosen = std::find_if(devices.begin(), devices.end(), [&choice](libusb_device *d) {
        return choice.isEmpty() || portPathOf(d) == choice;
    });
    if (chosen == devices.end())
        chosen = std::find_if(devices.begin(), devices.end(),
                              [&choice](libusb_device *d) { return serialOf(d) == choice; });
    libusb_device_handle *handle = nullptr;
    *result = chosen == devices.end() ? LIBUSB_ERROR_NOT_FOUND : libusb_open(*chosen, &handle);
    if (handle && openedPath)
        *openedPath = portPathOf(*chosen);
    unrefAll(devices);
    return handle;
}
