#include "controllers.h"

#include <algorithm>
#include <libusb.h>

namespace {

// USB allows at most 7 tiers of hubs.
constexpr int MAX_PORT_DEPTH = 7;

QString portPathOf(libusb_device *device)
{
    uint8_t ports[MAX_PORT_DEPTH];
    const int depth = libusb_get_port_numbers(device, ports, MAX_PORT_DEPTH);
    QString path = QString::number(libusb_get_bus_number(device));
    for (int i = 0; i < depth; ++i)
        path += (i == 0 ? "-" : ".") + QString::number(ports[i]);
    return path;
}

bool isController(libusb_device *device, int vid, int pid)
{
    libusb_device_descriptor desc;
    return libusb_get_device_descriptor(device, &desc) == 0 && desc.idVendor == vid &&
           desc.idProduct == pid;
}

// The controllers on the bus, each with a reference the caller gives back.
QVector<libusb_device *> controllerDevices(int vid, int pid, int *listResult = nullptr)
{
    QVector<libusb_device *> found;
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(nullptr, &list);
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

} // namespace

QVector<ControllerInfo> listControllers(int vid, int pid, int *listResult)
{
    const QVector<libusb_device *> devices = controllerDevices(vid, pid, listResult);
    QVector<ControllerInfo> controllers;
    for (libusb_device *device : devices)
        controllers.append(
            {libusb_get_bus_number(device), libusb_get_device_address(device), portPathOf(device)});
    unrefAll(devices);
    return controllers;
}

libusb_device_handle *openController(int vid, int pid, const QString &portPath, int *result)
{
    const QVector<libusb_device *> devices = controllerDevices(vid, pid);
    auto chosen = std::find_if(devices.begin(), devices.end(), [&portPath](libusb_device *d) {
        return portPath.isEmpty() || portPathOf(d) == portPath;
    });
    libusb_device_handle *handle = nullptr;
    *result = chosen == devices.end() ? LIBUSB_ERROR_NOT_FOUND : libusb_open(*chosen, &handle);
    unrefAll(devices);
    return handle;
}
