/*
 * Finds the matching USB devices and turns them into plain descriptions or one open handle.
 * Listing, describing and opening share a path: controllerDevices takes a reference to each match,
 * the work is done on those devices, and unrefAll gives the references back before the function
 * returns. A choice is resolved by one template, chosenOf, which runs on finished ControllerInfo
 * records as well as on live devices. Nothing is kept between calls, so each listing or opening
 * scans the bus afresh.
 */
#include "controllers.h"

#include <QRegularExpression>

#include <algorithm>
#include <libusb.h>

namespace {

// USB allows at most 7 tiers of hubs.
constexpr int MAX_PORT_DEPTH = 7;
// USB string descriptors hold at most 126 characters.
constexpr int SERIAL_CAPACITY = 256;

// The bus number comes first, then the port on each tier. When libusb reports an error, depth is
// negative, the loop is skipped and the bus number stands alone, so numbers[0] always exists.
QVector<int> portNumbersOf(libusb_device *device)
{
    uint8_t ports[MAX_PORT_DEPTH];
    const int depth = libusb_get_port_numbers(device, ports, MAX_PORT_DEPTH);
    QVector<int> numbers{libusb_get_bus_number(device)};
    for (int i = 0; i < depth; ++i)
        numbers << ports[i];
    return numbers;
}

// The first port follows a dash and later ones a dot: {1, 2, 10} becomes "1-2.10".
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
    // On an error list is still null, and the loop below would dereference it.
    if (count < 0)
        return found;
    for (libusb_device **dev = list; *dev; ++dev)
        if (isController(*dev, vid, pid))
            found << libusb_ref_device(*dev);
    // The 1 also drops the list's own reference to every device; the matches survive through the
    // reference taken in the loop.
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
    // Index 0 means the device has no serial number string, so it is ruled out before the device
    // is opened.
    if (libusb_get_device_descriptor(device, &desc) != 0 || desc.iSerialNumber == 0 ||
        libusb_open(device, &handle) != 0)
        return {};
    unsigned char text[SERIAL_CAPACITY];
    const int length =
        libusb_get_string_descriptor_ascii(handle, desc.iSerialNumber, text, sizeof text);
    libusb_close(handle);
    return length > 0 ? QString::fromLatin1(reinterpret_cast<char *>(text), length) : QString();
}

// Serial numbers are read for the port paths that known does not hold; none
// when withSerial is false.
QVector<ControllerInfo> infoOf(const QVector<libusb_device *> &devices, bool withSerial,
                               const QStringList &known = {})
{
    QVector<ControllerInfo> controllers;
    for (libusb_device *device : devices) {
        const QString path = portPathOf(device);
        const bool read = withSerial && !known.contains(path);
        controllers.append({libusb_get_bus_number(device), libusb_get_device_address(device), path,
                            read ? serialOf(device) : QString()});
    }
    return controllers;
}

// The reverse of portPathOf: "1-2.10" becomes {1, 2, 10}. A part that is not a number counts as 0.
QVector<int> portNumbersOf(const QString &portPath)
{
    QVector<int> numbers;
    for (const QString &number : portPath.split(QRegularExpression("[-.]")))
        numbers << number.toInt();
    return numbers;
}

// The rule of a choice: a port path first (it needs no opening), then the
// serial number, read only when no port path is the choice.
template <typename Item, typename Path, typename Serial>
QVector<Item> chosenOf(const QVector<Item> &items, const QString &choice, Path pathOf,
                       Serial serialOf)
{
    if (choice.isEmpty())
        return items;
    // At most one item is returned here, while the serial number loop below collects every match,
    // since several controllers may report the same one.
    for (const Item &item : items)
        if (pathOf(item) == choice)
            return {item};
    QVector<Item> bySerial;
    for (const Item &item : items)
        if (serialOf(item) == choice)
            bySerial << item;
    return bySerial;
}

} // namespace

QVector<ControllerInfo> listControllers(int vid, int pid, int *listResult)
{
    const QVector<libusb_device *> devices = controllerDevices(vid, pid, listResult);
    const QVector<ControllerInfo> controllers = infoOf(devices, false);
    unrefAll(devices);
    return controllers;
}

QVector<ControllerInfo> describeControllers(int vid, int pid, const QStringList &known)
{
    const QVector<libusb_device *> devices = controllerDevices(vid, pid);
    QVector<ControllerInfo> controllers = infoOf(devices, true, known);
    unrefAll(devices);
    std::sort(controllers.begin(), controllers.end(),
              [](const ControllerInfo &a, const ControllerInfo &b) {
                  return portPathLess(a.portPath, b.portPath);
              });
    return controllers;
}

bool portPathLess(const QString &a, const QString &b)
{
    // Vectors compare element by element, and a shorter one that is a prefix comes first: "1-2"
    // before "1-2.1".
    return portNumbersOf(a) < portNumbersOf(b);
}

QVector<ControllerInfo> chooseControllers(const QVector<ControllerInfo> &present,
                                          const QString &choice)
{
    return chosenOf(
        present, choice, [](const ControllerInfo &c) { return c.portPath; },
        [](const ControllerInfo &c) { return c.serial; });
}

libusb_device_handle *openController(libusb_context *context, int vid, int pid,
                                     const QString &choice, int *result, QString *openedPath)
{
    const QVector<libusb_device *> devices = controllerDevices(vid, pid, nullptr, context);
    // chosen borrows its pointers from devices and holds no references of its own, so only devices
    // is released, and not before the last use of chosen.
    const QVector<libusb_device *> chosen = chosenOf(devices, choice, portPathOf, serialOf);
    libusb_device_handle *handle = nullptr;
    *result = chosen.isEmpty() ? LIBUSB_ERROR_NOT_FOUND : libusb_open(chosen.first(), &handle);
    if (handle && openedPath)
        *openedPath = portPathOf(chosen.first());
    // An open handle keeps its own reference to its device, so it outlives this release.
    unrefAll(devices);
    return handle;
}
