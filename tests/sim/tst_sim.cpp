// The simulated controller itself, where later tests rely on it.
#include "libusblogwatch.h"
#include "simcontroller.h"

#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <libusb.h>
#include <linux/usbdevice_fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace qsim;

namespace {
constexpr int IFACE = 0;
constexpr unsigned TIMEOUT_MS = 5000;
constexpr size_t SETUP_SIZE = 8;
using Bytes = std::vector<uint8_t>;
} // namespace

class TestSim : public QObject
{
    Q_OBJECT

    std::unique_ptr<SimBus> bus;
    SimController *first = nullptr;
    SimController *second = nullptr;

    static libusb_device *find(libusb_device **list, ssize_t n, int address)
    {
        for (ssize_t i = 0; i < n; ++i)
            if (libusb_get_device_address(list[i]) == address)
                return list[i];
        return nullptr;
    }

    static bool listed(int address)
    {
        libusb_device **list;
        const ssize_t n = libusb_get_device_list(nullptr, &list);
        const bool found = find(list, n, address) != nullptr;
        libusb_free_device_list(list, 1);
        return found;
    }

    // Opens the controller at `address` and claims interface 0.
    static libusb_device_handle *open(int address, int *error = nullptr)
    {
        libusb_device **list;
        const ssize_t n = libusb_get_device_list(nullptr, &list);
        libusb_device_handle *h = nullptr;
        const int r = libusb_open(find(list, n, address), &h);
        libusb_free_device_list(list, 1);
        if (error)
            *error = r;
        return h;
    }

    static int dnload(libusb_device_handle *h, uint16_t block, Bytes data)
    {
        return libusb_control_transfer(h, DFU_REQUEST_OUT, DFU_DNLOAD, block, IFACE, data.data(),
                                       uint16_t(data.size()), TIMEOUT_MS);
    }

    static int status(libusb_device_handle *h)
    {
        unsigned char s[STATUS_ANSWER_SIZE];
        const int n = libusb_control_transfer(h, DFU_REQUEST_IN, DFU_GETSTATUS, 0, IFACE, s,
                                              STATUS_ANSWER_SIZE, TIMEOUT_MS);
        return n == STATUS_ANSWER_SIZE ? s[STATUS_STATE_BYTE] : -1;
    }

    // A DfuSe command or data block, carried out: DNLOAD, then GETSTATUS until it is done.
    static int run(libusb_device_handle *h, uint16_t block, const Bytes &data)
    {
        if (dnload(h, block, data) != int(data.size()))
            return -1;
        int state;
        while ((state = status(h)) == STATE_DNBUSY) {
        }
        return state;
    }

    static Bytes command(uint8_t code, uint32_t address)
    {
        return {code, uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16),
                uint8_t(address >> 24)};
    }

private slots:
    void initTestCase()
    {
        bus = std::make_unique<SimBus>();
        bus->addOtherDevice(0x1234, 0x0001);
        first = &bus->addController();
        ControllerConfig config;
        config.serial = "QVX0000002";
        second = &bus->addController(config);
        QCOMPARE(libusb_init(nullptr), 0);
    }

    void cleanupTestCase()
    {
        libusb_exit(nullptr);
        bus.reset();
    }

    // libusb 1.0.26 lists the device plugged in last first.
    void listOrder()
    {
        LibusbLogWatch watch;
        libusb_device **list;
        const ssize_t n = libusb_get_device_list(nullptr, &list);
        QCOMPARE(n, ssize_t(3));
        QCOMPARE(libusb_get_device_address(list[0]), uint8_t(second->deviceAddress()));
        QCOMPARE(libusb_get_device_address(list[1]), uint8_t(first->deviceAddress()));
        libusb_device_descriptor d;
        QCOMPARE(libusb_get_device_descriptor(list[2], &d), 0);
        QCOMPARE(d.idVendor, uint16_t(0x1234));
        libusb_device_handle *h =
            libusb_open_device_with_vid_pid(nullptr, QUORVEX_VID, QUORVEX_PID);
        QCOMPARE(libusb_get_device_address(libusb_get_device(h)), uint8_t(second->deviceAddress()));
        unsigned char product[64];
        QVERIFY(libusb_get_string_descriptor_ascii(h, 2, product, sizeof product) > 0);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(product)), QByteArray(PRODUCT_STRING));
        libusb_close(h);
        libusb_free_device_list(list, 1);
    }

    // Erased flash reads 0xFF, programming only clears bits, and a write onto
    // flash that was not erased is recorded.
    void flashSemantics()
    {
        LibusbLogWatch watch;
        libusb_device_handle *h = open(first->deviceAddress());
        QVERIFY(h);
        first->loadFlash(IMAGE_BASE, Bytes(IMAGE_MAX_SIZE, 0x5A));
        first->clearRecord();
        QCOMPARE(run(h, 0, command(DFUSE_SET_ADDRESS, IMAGE_BASE)), int(STATE_DNLOAD_IDLE));
        QCOMPARE(run(h, 2, {0x0F, 0xF0}), int(STATE_DNLOAD_IDLE));
        QCOMPARE(first->readFlash(IMAGE_BASE, 2), (Bytes{0x0A, 0x50}));
        QCOMPARE(first->record().writes.at(0).notErased, 2u);

        // The two erase points clear the whole image area, and nothing below it.
        QCOMPARE(run(h, 0, command(DFUSE_ERASE, IMAGE_BASE)), int(STATE_DNLOAD_IDLE));
        QCOMPARE(run(h, 0, command(DFUSE_ERASE, SECOND_ERASE_ADDRESS)), int(STATE_DNLOAD_IDLE));
        QCOMPARE(first->readFlash(IMAGE_BASE, IMAGE_MAX_SIZE), Bytes(IMAGE_MAX_SIZE, ERASED));
        QCOMPARE(first->readFlash(INFO_BLOCK_ADDRESS, INFO_BLOCK_SIZE), defaultInfoBlock());

        // Block n lands at the erase address + (n - 2) * 1024.
        QCOMPARE(run(h, 3, {0x12}), int(STATE_DNLOAD_IDLE));
        QCOMPARE(first->readFlash(SECOND_ERASE_ADDRESS + TRANSFER_SIZE, 1), Bytes{0x12});
        QCOMPARE(first->record().writes.back().notErased, 0u);

        // The read-only area refuses erasing.
        QCOMPARE(run(h, 0, command(DFUSE_ERASE, INFO_BLOCK_ADDRESS)), int(STATE_ERROR));
        libusb_close(h);
        first->unplug();
        first->plug();
    }

    static int request(libusb_device_handle *h, uint8_t bRequest)
    {
        return libusb_control_transfer(h, DFU_REQUEST_OUT, bRequest, 0, IFACE, nullptr, 0,
                                       TIMEOUT_MS);
    }

    // A failure reported through the status stays, as DFU 1.1 has it: every
    // poll shows dfuERROR, downloads are refused and ABORT does not end it;
    // only CLRSTATUS does. A GETSTATUS hit by the fault reports it itself.
    void errorStateStaysUntilCleared_data()
    {
        QTest::addColumn<int>("faultedRequest");
        QTest::newRow("block fails when carried out") << int(DFU_DNLOAD);
        QTest::newRow("status poll reports it") << int(DFU_GETSTATUS);
        QTest::newRow("after an abort") << int(DFU_ABORT);
    }

    void errorStateStaysUntilCleared()
    {
        QFETCH(int, faultedRequest);
        LibusbLogWatch watch;
        QTRY_VERIFY(listed(first->deviceAddress()));
        libusb_device_handle *h = open(first->deviceAddress());
        QVERIFY(h);
        first->addFault({FaultKind::ErrorState, {faultedRequest}});
        // The abort comes after the erase: the erase itself still succeeds.
        const int erased = faultedRequest == DFU_ABORT ? STATE_DNLOAD_IDLE : STATE_ERROR;
        QCOMPARE(run(h, 0, command(DFUSE_ERASE, IMAGE_BASE)), erased);
        if (faultedRequest == DFU_ABORT)
            QCOMPARE(request(h, DFU_ABORT), 0);
        for (int poll = 0; poll < 3; ++poll)
            QCOMPARE(status(h), int(STATE_ERROR));
        QCOMPARE(dnload(h, 0, command(DFUSE_SET_ADDRESS, IMAGE_BASE)), int(LIBUSB_ERROR_PIPE));
        QCOMPARE(request(h, DFU_ABORT), 0);
        QCOMPARE(status(h), int(STATE_ERROR));
        QCOMPARE(request(h, DFU_CLRSTATUS), 0);
        QCOMPARE(status(h), int(STATE_IDLE));
        QCOMPARE(run(h, 0, command(DFUSE_SET_ADDRESS, IMAGE_BASE)), int(STATE_DNLOAD_IDLE));
        first->clearFaults();
        libusb_close(h);
    }

    static int upload(libusb_device_handle *h, uint16_t length)
    {
        Bytes data(length);
        return libusb_control_transfer(h, DFU_REQUEST_IN, DFU_UPLOAD, 2, IFACE, data.data(), length,
                                       TIMEOUT_MS);
    }

    // Faults aimed at one kind of request pass over the others, however they
    // were selected: the info block reads and the address command goes
    // through, then the data block is changed and the image's read is refused.
    void aimedFaultsWaitForTheirRequest()
    {
        LibusbLogWatch watch;
        QTRY_VERIFY(listed(first->deviceAddress()));
        libusb_device_handle *h = open(first->deviceAddress());
        QVERIFY(h);
        first->clearRecord();
        first->addFault({FaultKind::RefuseUpload, {}});
        Fault corrupt{FaultKind::CorruptByte, {}};
        corrupt.corruptOffset = 1;
        first->addFault(corrupt);
        QCOMPARE(run(h, 0, command(DFUSE_SET_ADDRESS, INFO_BLOCK_ADDRESS)), int(STATE_DNLOAD_IDLE));
        QCOMPARE(request(h, DFU_ABORT), 0);
        QCOMPARE(upload(h, INFO_BLOCK_SIZE), int(INFO_BLOCK_SIZE));
        QCOMPARE(request(h, DFU_ABORT), 0);
        QCOMPARE(run(h, 0, command(DFUSE_ERASE, IMAGE_BASE)), int(STATE_DNLOAD_IDLE));
        QCOMPARE(run(h, 2, {0x12, 0x34}), int(STATE_DNLOAD_IDLE));
        QCOMPARE(first->readFlash(IMAGE_BASE, 2), (Bytes{0x12, 0x34 ^ ERASED}));
        QCOMPARE(request(h, DFU_ABORT), 0);
        QCOMPARE(run(h, 0, command(DFUSE_SET_ADDRESS, IMAGE_BASE)), int(STATE_DNLOAD_IDLE));
        QCOMPARE(request(h, DFU_ABORT), 0);
        QCOMPARE(upload(h, TRANSFER_SIZE), int(LIBUSB_ERROR_PIPE));
        QCOMPARE(first->record().faultsFired, 2);
        QCOMPARE(request(h, DFU_CLRSTATUS), 0);
        first->clearFaults();
        libusb_close(h);
    }

    // A zero-length DNLOAD, then GETSTATUS: the controller leaves and drops off the bus.
    void leave()
    {
        LibusbLogWatch watch;
        QTRY_VERIFY(listed(second->deviceAddress()));
        const int address = second->deviceAddress();
        libusb_device_handle *h = open(address);
        QVERIFY(h);
        QCOMPARE(dnload(h, 0, {}), 0);
        QVERIFY(!second->record().leftDfu);
        QCOMPARE(status(h), int(STATE_MANIFEST));
        QVERIFY(second->record().leftDfu);
        QTRY_VERIFY(!listed(address));
        QCOMPARE(status(h), -1);
        libusb_close(h);
        second->plug();
        QTRY_VERIFY(listed(second->deviceAddress()));
    }

    // A program that dies between submitting a request and reaping its answer
    // leaves that answer behind: the next program gets its own answers.
    void answersStayWithTheirProgram()
    {
        LibusbLogWatch watch;
        const QByteArray node =
            QString::asprintf("/dev/bus/usb/001/%03d", first->deviceAddress()).toLatin1();
        const pid_t child = fork();
        if (child == 0) {
            // Raw usbfs calls only: libusb's threads did not come along.
            unsigned char buffer[SETUP_SIZE + STATUS_ANSWER_SIZE] = {
                DFU_REQUEST_IN, DFU_GETSTATUS, 0, 0, IFACE, 0, STATUS_ANSWER_SIZE, 0};
            usbdevfs_urb urb = {};
            urb.type = USBDEVFS_URB_TYPE_CONTROL;
            urb.buffer = buffer;
            urb.buffer_length = sizeof buffer;
            const int fd = ::open(node.constData(), O_RDWR);
            _exit(fd >= 0 && ioctl(fd, USBDEVFS_SUBMITURB, &urb) == 0 ? 0 : 1);
        }
        int exited = -1;
        QCOMPARE(waitpid(child, &exited, 0), child);
        QCOMPARE(exited, 0);
        libusb_device_handle *h = open(first->deviceAddress());
        QVERIFY(h);
        QCOMPARE(status(h), int(STATE_IDLE));
        QCOMPARE(status(h), int(STATE_IDLE));
        libusb_close(h);
    }

    // A controller plugged in while a client scans the bus shows up, and goes again.
    void plugWhileScanning()
    {
        LibusbLogWatch watch;
        second->unplug();
        QTRY_VERIFY(!listed(second->deviceAddress()) && second->deviceAddress() == 0);
        second->plugAfter(300);
        QVERIFY(!second->plugged());
        QTRY_VERIFY(second->plugged() && listed(second->deviceAddress()));
    }

    void openAndClaimFailures_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<bool>("claimBusy");
        QTest::addColumn<int>("openResult");
        QTest::addColumn<int>("claimResult");
        QTest::newRow("no access")
            << int(OpenFailure::Access) << false << int(LIBUSB_ERROR_ACCESS) << 0;
        QTest::newRow("not a device") << int(OpenFailure::Io) << false << int(LIBUSB_ERROR_IO) << 0;
        QTest::newRow("claim busy")
            << int(OpenFailure::None) << true << 0 << int(LIBUSB_ERROR_BUSY);
    }

    void openAndClaimFailures()
    {
        QFETCH(int, failure);
        QFETCH(bool, claimBusy);
        QFETCH(int, openResult);
        QFETCH(int, claimResult);
        LibusbLogWatch watch;
        watch.expect("couldn't open USB device|requires write access");
        second->unplug();
        second->setOpenFailure(OpenFailure(failure));
        second->setClaimBusy(claimBusy);
        second->plug();
        QTRY_VERIFY(listed(second->deviceAddress()));
        int result = 1;
        libusb_device_handle *h = open(second->deviceAddress(), &result);
        QCOMPARE(result, openResult);
        if (h) {
            libusb_set_auto_detach_kernel_driver(h, 1);
            QCOMPARE(libusb_claim_interface(h, IFACE), claimResult);
            libusb_close(h);
        }
        second->setOpenFailure(OpenFailure::None);
        second->setClaimBusy(false);
    }

    // umockdev connects to each listener's socket, sends a uevent without an
    // address and ends the process if that fails. The kernel would hold a
    // uevent for a listener whose queue is full and drop one for a listener
    // that is gone: so does the simulator's process.
    void ueventsReachListenersAsTheKernelWould()
    {
        QTemporaryDir dir;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = dir.filePath("event7").toLocal8Bit();
        strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        const auto *to = reinterpret_cast<const sockaddr *>(&address);
        const int listener = socket(AF_UNIX, SOCK_DGRAM, 0);
        const int sender = socket(AF_UNIX, SOCK_DGRAM, 0);
        QVERIFY(bind(listener, to, sizeof address) == 0 &&
                ::connect(sender, to, sizeof address) == 0);
        char byte = 'u';
        iovec part{&byte, 1};
        msghdr uevent{};
        uevent.msg_iov = &part;
        uevent.msg_iovlen = 1;
        while (send(sender, &byte, 1, MSG_DONTWAIT) == 1) {
        }
        std::thread reader([listener] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            char read;
            recv(listener, &read, 1, 0);
        });
        const ssize_t intoFullQueue = sendmsg(sender, &uevent, MSG_DONTWAIT);
        reader.join();
        close(listener);
        const ssize_t toListenerGone = sendmsg(sender, &uevent, MSG_DONTWAIT);
        close(sender);
        QCOMPARE(intoFullQueue, ssize_t(1));
        QCOMPARE(toListenerGone, ssize_t(1));
    }
};

QTEST_GUILESS_MAIN(TestSim)
#include "tst_sim.moc"
