// The DFU layer against the simulated controller, through the real libusb.
#include "dfu.h"
#include "functional.h"
#include "libusblogwatch.h"
#include "readback.h"
#include "simcontroller.h"
#include "sleepms.h"

#include <QTest>
#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <libusb.h>
#include <memory>
#include <thread>

using namespace qsim;

namespace {

// sleep_ms calls nanosleep; the test records what it is asked for on this thread.
thread_local bool recordSleeps = false;
// Filled by the nanosleep below while recordSleeps is set on the same thread, so sleeps of other
// threads never mix in. A test clears it before it starts recording.
thread_local std::vector<timespec> sleeps;

constexpr int IFACE = 0;
constexpr int64_t NS_PER_MS = 1000000;
// Room for scheduling delays in the upper bounds of measured times. The lower bounds get none,
// because a sleep or a timeout may run late but must not end early.
constexpr int64_t SLEEP_SLACK_MS = 100;
// What the controller is given to answer a request, written out rather than
// taken from the layer, so that a shorter timeout there fails.
constexpr int64_t REQUEST_TIMEOUT_MS = 5000;
// A poll timeout far beyond the cancel tests' bound.
constexpr int LONG_POLL_MS = 30000;
// Long enough for the wait to be asleep when the cancel falls due, and short against LONG_POLL_MS,
// so a sleep that ignored the cancel would overrun the bound clearly.
constexpr int CANCEL_AFTER_MS = 200;

using Clock = std::chrono::steady_clock;
// A cancel check that is due at the time its context holds.
bool cancelDue(const void *at)
{
    // The context must point to a Clock::time_point that outlives the installed check. The
    // comparison includes equality, so a check whose time was taken just before it was installed
    // is due at the first call.
    return Clock::now() >= *static_cast<const Clock::time_point *>(at);
}

using Bytes = std::vector<uint8_t>;
using Call = std::function<int(libusb_device_handle *)>;

// download_cmd and upload_cmd of a data block of `length` bytes.
Call downloadBlock(int length)
{
    // The length is captured by value because the test row keeps the function after this one has
    // returned. Each call makes its own zero-filled buffer, and block number 2 is the first one
    // that carries data in DfuSe.
    return [length](libusb_device_handle *h) {
        std::vector<unsigned char> d(length);
        return download_cmd(h, IFACE, d.data(), 2, length);
    };
}

Call uploadBlock(int length)
{
    // The bytes read are dropped with the buffer; a row that uses this looks only at the result
    // and at the requests sent.
    return [length](libusb_device_handle *h) {
        std::vector<unsigned char> d(length);
        return upload_cmd(h, IFACE, d.data(), 2, length);
    };
}

} // namespace

// A definition in the executable is found before the C library's, so calls made by the layer under
// test land here. It needs C linkage to have the same symbol name, and it notes the duration
// before it sleeps for real, so timing stays as it would be without it.
extern "C" int nanosleep(const timespec *duration, timespec *rest)
{
    using Real = int (*)(const timespec *, timespec *);
    // RTLD_NEXT looks for the symbol after this object in the search order; a plain call by name
    // would come back to this function and recurse without end. The static keeps the lookup to
    // one.
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "nanosleep"));
    if (recordSleeps)
        sleeps.push_back(*duration);
    return real(duration, rest);
}

// Qt Test stores row values in QVariant, so the types used in addColumn and QFETCH must be known
// to the meta-type system.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(Fault)

class TestDfu : public QObject
{
    Q_OBJECT

    std::unique_ptr<SimBus> bus;
    // Not owned: it points at the controller the bus handed out and must not be used once the bus
    // is reset in cleanupTestCase.
    SimController *controller = nullptr;
    // One open handle serves all tests. Only reconnect() replaces it, after the controller left
    // DFU mode or was unplugged.
    libusb_device_handle *handle = nullptr;
    std::unique_ptr<LibusbLogWatch> watch;

    void open()
    {
        // The null context is libusb's default one, so libusb_init(nullptr) has to come before
        // this. The interface is claimed as well, since control transfers to an interface need it
        // claimed.
        handle = libusb_open_device_with_vid_pid(nullptr, QUORVEX_VID, QUORVEX_PID);
        QVERIFY(handle);
        QCOMPARE(libusb_claim_interface(handle, IFACE), 0);
    }

    // Goes around the layer under test, so no pre-wait poll is sent first. The data comes by value
    // because libusb takes a non-const buffer. The result is the byte count, or a negative libusb
    // error.
    int raw(uint8_t request, uint16_t value, Bytes data = {})
    {
        return libusb_control_transfer(handle, DFU_REQUEST_OUT, request, value, IFACE, data.data(),
                                       static_cast<uint16_t>(data.size()), DFU_TIMEOUT_MS);
    }

    Bytes rawIn(uint8_t request, uint16_t value, uint16_t length)
    {
        Bytes data(length);
        const int n = libusb_control_transfer(handle, DFU_REQUEST_IN, request, value, IFACE,
                                              data.data(), length, DFU_TIMEOUT_MS);
        // A negative result is an error and becomes an empty answer; a short transfer keeps only
        // the bytes that came. Callers therefore tell a good status answer by its size.
        data.resize(std::max(n, 0));
        return data;
    }

    Bytes rawStatus() { return rawIn(DFU_GETSTATUS, 0, STATUS_ANSWER_SIZE); }

    // Brings the controller into `state` with raw requests, then forgets them.
    void enter(uint8_t state)
    {
        Bytes status = rawStatus();
        // Waits until a command still being carried out has ended. The size is tested before the
        // state byte is read, so a failed poll, which gives an empty answer, ends the loop instead
        // of being indexed.
        while (status.size() == STATUS_ANSWER_SIZE && status[STATUS_STATE_BYTE] == STATE_DNBUSY)
            status = rawStatus();
        // The order matters: dfuERROR is left only by clearing the status, and the abort that
        // follows then brings the other idle states to dfuIDLE.
        if (controller->state() == STATE_ERROR)
            raw(DFU_CLRSTATUS, 0);
        raw(DFU_ABORT, 0);
        if (state == STATE_ERROR)
            raw(DFU_CLRSTATUS, 0); // not valid in dfuIDLE: the controller enters dfuERROR
        // The block is read in full, which keeps the controller in dfuUPLOAD-IDLE; a short one
        // would end the upload and return it to dfuIDLE.
        if (state == STATE_UPLOAD_IDLE)
            rawIn(DFU_UPLOAD, 2, 16);
        // A set-address command for 0x0800C000, low byte first. The request alone leaves the
        // controller in dfuDNLOAD-SYNC, because the command is carried out only once a status
        // request follows.
        if (state == STATE_DNLOAD_SYNC || state == STATE_DNLOAD_IDLE)
            raw(DFU_DNLOAD, 0, {DFUSE_SET_ADDRESS, 0x00, 0xC0, 0x00, 0x08});
        // The first poll starts the command and reports dfuDNBUSY; the second finds it done and
        // reports dfuDNLOAD-IDLE.
        if (state == STATE_DNLOAD_IDLE) {
            rawStatus();
            rawStatus();
        }
        // Checked on the controller itself, not by another poll, which could move it on. Clearing
        // the record afterwards lets the tests count only their own requests.
        QCOMPARE(controller->state(), state);
        controller->clearRecord();
    }

    static std::vector<Request> pollsOf(const Record &r)
    {
        // Keeps the order in which the polls were sent. After a layer request, entry 0 is the poll
        // of its pre-wait, and the polls of the wait that follows start at entry 1.
        std::vector<Request> out;
        for (const Request &q : r.classRequests())
            if (q.request == DFU_GETSTATUS)
                out.push_back(q);
        return out;
    }

private slots:
    void initTestCase()
    {
        // The bus and its controller come first, since open() looks for the controller directly
        // after libusb is initialised.
        bus = std::make_unique<SimBus>();
        controller = &bus->addController();
        QCOMPARE(libusb_init(nullptr), 0);
        open();
    }

    // Plugs the controller in again after it left DFU mode, and opens it anew.
    void reconnect()
    {
        // The old handle belongs to the device that is about to disappear, so it is closed before
        // the unplug. It is set to null so that nothing can use it until open() fills it again.
        libusb_close(handle);
        handle = nullptr;
        controller->unplug();
        controller->plug();
        // Read after the plug, so that the wait below looks for the device as it is now and not
        // for the one that was unplugged.
        const int address = controller->deviceAddress();
        // libusb may learn of the new device a little later, so this retries until the address
        // turns up; opening at once could find nothing.
        QTRY_VERIFY(listed(address));
        open();
    }

    static bool listed(int address)
    {
        libusb_device **list;
        const ssize_t n = libusb_get_device_list(nullptr, &list);
        bool found = false;
        for (ssize_t i = 0; i < n; ++i)
            found = found || libusb_get_device_address(list[i]) == address;
        // The second argument drops the reference held on each device as well as the list, so
        // repeated calls while reconnect() waits do not keep old devices alive.
        libusb_free_device_list(list, 1);
        return found;
    }

    void init()
    {
        // Started first, so that it also covers the requests that prepare the controller.
        watch = std::make_unique<LibusbLogWatch>();
        // Faults and timings are reset before enter(), whose own polls would otherwise set off a
        // fault left by an earlier test or wait out its delays.
        controller->clearFaults();
        controller->setTimings({});
        enter(STATE_IDLE);
    }

    void cleanup()
    {
        // Cleared first, or a remaining fault could hit the poll on the next line and the leave
        // would not be completed.
        controller->clearFaults();
        rawStatus(); // completes a leave the test started
        // Covers tests that made the controller leave DFU mode and those whose fault unplugged it.
        // Without the reconnect, the next init() would send its requests through a dead handle.
        if (controller->record().leftDfu || !controller->plugged())
            reconnect();
        watch.reset();
    }

    void cleanupTestCase()
    {
        // The handle is closed before its libusb context ends, and the bus goes last, so libusb
        // has let go of the device before the device vanishes.
        libusb_close(handle);
        libusb_exit(nullptr);
        bus.reset();
    }

    // Every request as the transfer table gives it, and the polls around it.
    void requestFields_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("sequence"); // bRequest of each class request
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("length");
        QTest::addColumn<Bytes>("data");

        const QByteArray poll(1, DFU_GETSTATUS);
        // The only request is the poll itself. The six bytes are the status, three bytes of poll
        // timeout, the state and a string index; in dfuIDLE with nothing wrong, only the state is
        // not zero.
        QTest::newRow("get_status")
            << Call([](auto h) { return get_status(h, IFACE); }) << poll << int(DFU_REQUEST_IN) << 0
            << 6 << Bytes{0, 0, 0, 0, STATE_IDLE, 0};
        // The expected sequence is a poll followed by the download: the layer waits for the
        // controller before it sends the block. The block number 7 must arrive in wValue and the
        // three bytes unchanged.
        QTest::newRow("download_cmd") << Call([](auto h) {
            unsigned char d[] = {1, 2, 3};
            return download_cmd(h, IFACE, d, 7, 3);
        }) << poll + char(DFU_DNLOAD) << int(DFU_REQUEST_OUT)
                                      << 7 << 3 << Bytes{1, 2, 3};
        QTest::newRow("download_cmd length 0")
            << Call([](auto h) { return download_cmd(h, IFACE, nullptr, 0, 0); })
            << poll + char(DFU_DNLOAD) << int(DFU_REQUEST_OUT) << 0 << 0 << Bytes{};
        // Nothing has been programmed at the place block 2 reads from, so four erased bytes come
        // back. As with a download, one poll goes out before the request.
        QTest::newRow("upload_cmd") << Call([](auto h) {
            unsigned char d[4];
            return upload_cmd(h, IFACE, d, 2, 4);
        }) << poll + char(DFU_UPLOAD)
                                    << int(DFU_REQUEST_IN) << 2 << 4 << Bytes(4, ERASED);
        // Sends the same request as upload_cmd but without the poll before it, so the sequence
        // holds the upload alone.
        QTest::newRow("upload_block") << Call([](auto h) {
            unsigned char d[4];
            return upload_block(h, IFACE, d, 2, 4);
        }) << QByteArray(1, DFU_UPLOAD)
                                      << int(DFU_REQUEST_IN) << 2 << 4 << Bytes(4, ERASED);
        QTest::newRow("FLASH_set_address")
            << Call([](auto h) { return FLASH_set_address(h, IFACE, 0x0800C000); })
            << poll + char(DFU_DNLOAD) << int(DFU_REQUEST_OUT) << 0 << 5
            << Bytes{0x21, 0x00, 0xC0, 0x00, 0x08};
        // The command byte is followed by the address, low byte first: 0x08010000 becomes 00 00 01
        // 08.
        QTest::newRow("FLASH_erase_address")
            << Call([](auto h) { return FLASH_erase_address(h, IFACE, 0x08010000); })
            << poll + char(DFU_DNLOAD) << int(DFU_REQUEST_OUT) << 0 << 5
            << Bytes{0x41, 0x00, 0x00, 0x01, 0x08};
        // DFU_abort returns nothing; the wrapper gives 0 so that one comparison serves all rows.
        QTest::newRow("DFU_abort") << Call([](auto h) {
            DFU_abort(h, IFACE);
            return 0;
        }) << QByteArray(1, DFU_ABORT)
                                   << int(DFU_REQUEST_OUT) << 0 << 0 << Bytes{};
    }

    void requestFields()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, sequence);
        QFETCH(int, type);
        QFETCH(int, value);
        QFETCH(int, length);
        QFETCH(Bytes, data);
        QCOMPARE(call(handle), 0);
        const std::vector<Request> sent = controller->record().classRequests();
        QByteArray codes;
        for (const Request &r : sent)
            codes += char(r.request);
        // This also guards the use of sent.back() below: no expected sequence is empty, and a
        // mismatch leaves the test here.
        QCOMPARE(codes, sequence);
        for (const Request &r : sent)
            QCOMPARE(r.index, IFACE);
        const Request &last = sent.back();
        QCOMPARE(int(last.requestType), type);
        QCOMPARE(int(last.value), value);
        QCOMPARE(int(last.length), length);
        QCOMPARE(last.data, data);
    }

    // get_status gives bStatus of a good answer and -1 for anything else.
    void getStatusResult_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("fault"); // -1 none, else a FaultKind
        QTest::addColumn<int>("result");
        QTest::newRow("idle") << int(STATE_IDLE) << -1 << 0;
        // An error reported by the controller is a valid answer, so its status comes back as a
        // positive number. Only a failed or short transfer gives -1.
        QTest::newRow("error status is a good answer")
            << int(STATE_ERROR) << -1 << int(STATUS_ERR_UNKNOWN);
        QTest::newRow("stall") << int(STATE_IDLE) << int(FaultKind::Stall) << -1;
        QTest::newRow("5 bytes") << int(STATE_IDLE) << int(FaultKind::ShortStatus) << -1;
    }

    void getStatusResult()
    {
        QFETCH(int, state);
        QFETCH(int, fault);
        QFETCH(int, result);
        enter(uint8_t(state));
        // Added after enter(), because the polls in there would otherwise meet the fault before
        // get_status does.
        if (fault >= 0) {
            Fault f{FaultKind(fault), {DFU_GETSTATUS}};
            f.shortLength = 5;
            controller->addFault(f);
        }
        QCOMPARE(get_status(handle, IFACE), result);
    }

    // The state each wait ends in, its result and how many polls it took.
    void waitEnds_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<Call>("wait");
        QTest::addColumn<int>("failingPoll"); // 0: none
        QTest::addColumn<int>("faultKind");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("polls");

        // The two idle waits return nothing, so their wrappers give 0 and their rows are judged by
        // the number of polls alone.
        const Call idle = [](auto h) {
            wait_idle(h, IFACE);
            return 0;
        };
        const Call idleUp = [](auto h) {
            wait_idle_up(h, IFACE);
            return 0;
        };
        const Call readyDn = [](auto h) { return wait_ready_dn(h, IFACE); };
        const Call readyUp = [](auto h) { return wait_ready_up(h, IFACE); };
        const int stall = int(FaultKind::Stall);
        const int shortAnswer = int(FaultKind::ShortStatus);

        // For the ready waits the expected result is the number of the state seen last: here 2 for
        // dfuIDLE, below 9 for dfuUPLOAD-IDLE, 5 for dfuDNLOAD-IDLE and 10 for dfuERROR.
        QTest::newRow("wait_ready_up in dfuIDLE") << int(STATE_IDLE) << readyUp << 0 << 0 << 2 << 1;
        QTest::newRow("wait_ready_up in dfuUPLOAD-IDLE")
            << int(STATE_UPLOAD_IDLE) << readyUp << 0 << 0 << 9 << 1;
        QTest::newRow("wait_ready_up in dfuDNLOAD-IDLE")
            << int(STATE_DNLOAD_IDLE) << readyUp << 0 << 0 << 5 << 1;
        QTest::newRow("wait_ready_up in dfuERROR")
            << int(STATE_ERROR) << readyUp << 0 << 0 << 10 << 1;
        QTest::newRow("wait_ready_dn in dfuERROR")
            << int(STATE_ERROR) << readyDn << 0 << 0 << 10 << 1;
        // Poll 1 starts the command and answers dfuDNBUSY, poll 2 answers dfuDNLOAD-IDLE, hence
        // the result 5 after two polls.
        QTest::newRow("wait_ready_dn through dfuDNBUSY")
            << int(STATE_DNLOAD_SYNC) << readyDn << 0 << 0 << 5 << 2;
        // Not in update mode any more: no poll changes that, and it confirms nothing.
        QTest::newRow("wait_ready_dn ends in appIDLE")
            << int(STATE_DNLOAD_SYNC) << readyDn << 1 << int(FaultKind::ReportAppIdle) << 0 << 1;
        // 255 stands for no state seen: the very first poll failed, so there is nothing to report.
        // A short answer counts as a failed poll in the same way.
        QTest::newRow("wait_ready_dn, first poll stalls")
            << int(STATE_DNLOAD_SYNC) << readyDn << 1 << stall << 255 << 1;
        QTest::newRow("wait_ready_dn, first answer short")
            << int(STATE_DNLOAD_SYNC) << readyDn << 1 << shortAnswer << 255 << 1;
        QTest::newRow("wait_ready_up, first answer short")
            << int(STATE_IDLE) << readyUp << 1 << shortAnswer << 255 << 1;
        // Poll 1 answers dfuDNBUSY and poll 2 stalls. The failed poll ends the wait but does not
        // overwrite the state, so the result is dfuDNBUSY and not 255.
        QTest::newRow("wait_ready_dn keeps the last state seen")
            << int(STATE_DNLOAD_SYNC) << readyDn << 2 << stall << int(STATE_DNBUSY) << 2;
        QTest::newRow("wait_ready_dn polls on in dfuIDLE")
            << int(STATE_IDLE) << readyDn << 3 << stall << int(STATE_IDLE) << 3;
        QTest::newRow("wait_idle ends in dfuIDLE") << int(STATE_IDLE) << idle << 0 << 0 << 0 << 1;
        QTest::newRow("wait_idle ends in dfuDNLOAD-IDLE")
            << int(STATE_DNLOAD_IDLE) << idle << 0 << 0 << 0 << 1;
        QTest::newRow("wait_idle ends in dfuERROR") << int(STATE_ERROR) << idle << 0 << 0 << 0 << 1;
        QTest::newRow("wait_idle polls on in dfuUPLOAD-IDLE")
            << int(STATE_UPLOAD_IDLE) << idle << 3 << stall << 0 << 3;
        QTest::newRow("wait_idle ends on a failed poll")
            << int(STATE_UPLOAD_IDLE) << idle << 1 << stall << 0 << 1;
        QTest::newRow("wait_idle_up ends in dfuUPLOAD-IDLE")
            << int(STATE_UPLOAD_IDLE) << idleUp << 0 << 0 << 0 << 1;
        QTest::newRow("wait_idle_up ends in dfuERROR")
            << int(STATE_ERROR) << idleUp << 0 << 0 << 0 << 1;
        QTest::newRow("wait_idle_up polls on in dfuDNLOAD-IDLE")
            << int(STATE_DNLOAD_IDLE) << idleUp << 3 << stall << 0 << 3;
        // States only a host request ends: three polls, then the wait gives up.
        QTest::newRow("wait_ready_dn gives up in dfuIDLE")
            << int(STATE_IDLE) << readyDn << 0 << 0 << int(STATE_IDLE) << 3;
        QTest::newRow("wait_ready_dn gives up in dfuUPLOAD-IDLE")
            << int(STATE_UPLOAD_IDLE) << readyDn << 0 << 0 << int(STATE_UPLOAD_IDLE) << 3;
        QTest::newRow("wait_idle gives up in dfuUPLOAD-IDLE")
            << int(STATE_UPLOAD_IDLE) << idle << 0 << 0 << 0 << 3;
        QTest::newRow("wait_idle_up gives up in dfuDNLOAD-IDLE")
            << int(STATE_DNLOAD_IDLE) << idleUp << 0 << 0 << 0 << 3;
    }

    void waitEnds()
    {
        QFETCH(int, state);
        QFETCH(Call, wait);
        QFETCH(int, failingPoll);
        QFETCH(int, faultKind);
        QFETCH(int, result);
        QFETCH(int, polls);
        enter(uint8_t(state));
        // The count in nth starts when the fault is added, so the polls of enter() above do not
        // use it up: 3 means the third poll of the wait itself.
        if (failingPoll) {
            Fault f{FaultKind(faultKind), {DFU_GETSTATUS}};
            f.at.nth = failingPoll;
            controller->addFault(f);
        }
        QCOMPARE(wait(handle), result);
        QCOMPARE(int(pollsOf(controller->record()).size()), polls);
        // The count of all class requests equals the count of polls, so a wait sends nothing else
        // and does not try to mend the state by itself.
        QCOMPARE(int(controller->record().classRequests().size()), polls);
    }

    // A step counts only with an OK status in the state it should reach; an
    // error status or a state outside DFU 1.1 ends the wait at its first answer.
    void confirmJudges_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("up");   // confirm_up, else confirm_dn
        QTest::addColumn<int>("fault"); // -1 none, else a FaultKind at the first poll
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("polls");
        const int none = -1;
        const int status = int(FaultKind::ReportStatus);
        const int state = int(FaultKind::ReportState);
        // The first poll reports dfuDNBUSY and the second dfuDNLOAD-IDLE with an OK status, which
        // together count as the step done.
        QTest::newRow("dn: carried out")
            << int(STATE_DNLOAD_SYNC) << false << none << DFU_STEP_DONE << 2;
        QTest::newRow("dn: error status in dfuDNLOAD-IDLE")
            << int(STATE_DNLOAD_IDLE) << false << status << DFU_STEP_FAILED << 1;
        QTest::newRow("dn: error status while busy")
            << int(STATE_DNLOAD_SYNC) << false << status << DFU_STEP_FAILED << 1;
        QTest::newRow("dn: state 0x42")
            << int(STATE_DNLOAD_SYNC) << false << state << DFU_STEP_UNKNOWN_STATE << 1;
        // dfuIDLE is not an error but also not where a download step should end. The wait polls
        // three times before it gives up, and the step is then judged to be in the wrong state.
        QTest::newRow("dn: dfuIDLE")
            << int(STATE_IDLE) << false << none << DFU_STEP_WRONG_STATE << 3;
        QTest::newRow("dn: the poll stalls")
            << int(STATE_DNLOAD_IDLE) << false << int(FaultKind::Stall) << DFU_STEP_NO_ANSWER << 1;
        QTest::newRow("up: dfuUPLOAD-IDLE")
            << int(STATE_UPLOAD_IDLE) << true << none << DFU_STEP_DONE << 1;
        // An upload may also end in dfuIDLE, because a block shorter than asked for finishes the
        // upload. Both idle states therefore count as done.
        QTest::newRow("up: dfuIDLE") << int(STATE_IDLE) << true << none << DFU_STEP_DONE << 1;
        QTest::newRow("up: error status in dfuUPLOAD-IDLE")
            << int(STATE_UPLOAD_IDLE) << true << status << DFU_STEP_FAILED << 1;
        // Unlike the download step in dfuIDLE above, this is decided at the first answer:
        // wait_ready_up takes dfuDNLOAD-IDLE as an end, and the judgement comes after it.
        QTest::newRow("up: dfuDNLOAD-IDLE")
            << int(STATE_DNLOAD_IDLE) << true << none << DFU_STEP_WRONG_STATE << 1;
        QTest::newRow("up: dfuERROR") << int(STATE_ERROR) << true << none << DFU_STEP_FAILED << 1;
    }

    void confirmJudges()
    {
        QFETCH(int, state);
        QFETCH(bool, up);
        QFETCH(int, fault);
        QFETCH(int, code);
        QFETCH(int, polls);
        enter(uint8_t(state));
        if (fault >= 0)
            controller->addFault({FaultKind(fault), {DFU_GETSTATUS}});
        const DfuStep step = up ? confirm_up(handle, IFACE) : confirm_dn(handle, IFACE);
        QCOMPARE(step.code, code);
        QCOMPARE(int(pollsOf(controller->record()).size()), polls);
        // The step must also carry the details an error message needs: the status the controller
        // reported or, for the next check, the unknown state as it was received.
        if (fault == int(FaultKind::ReportStatus))
            QCOMPARE(int(step.status), int(STATUS_ERR_PROG));
        if (fault == int(FaultKind::ReportState))
            QCOMPARE(int(step.state), 0x42);
    }

    // The functional descriptor comes from libusb's copy: no request goes out.
    void functionalDescriptorSendsNothing()
    {
        controller->clearRecord();
        const DfuFunctional functional = dfu_functional_descriptor(handle, IFACE);
        QVERIFY(functional.found);
        QCOMPARE(int(functional.attributes), 0x0B);
        QCOMPARE(int(functional.transferSize), int(TRANSFER_SIZE));
        QCOMPARE(int(functional.version), int(DFUSE_VERSION));
        QVERIFY(controller->record().requests.empty());
        // An interface that does not exist gives a record with found unset rather than an error.
        QVERIFY(!dfu_functional_descriptor(handle, IFACE + 1).found);
    }

    // Descriptors are walked by their lengths; a short or zero-length one ends the walk.
    void parseFunctional_data()
    {
        QTest::addColumn<Bytes>("extra");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("transferSize");
        // Bytes 5 and 6 hold the transfer size, low byte first: 00 04 is 0x0400, or 1024. The
        // first byte is the descriptor's own length and the second its type.
        const Bytes functional = {9, 0x21, 0x0B, 0xFF, 0, 0x00, 0x04, 0x1A, 0x01};
        // The functional descriptor after a class descriptor of 5 bytes.
        const Bytes afterOther = {5, 0x24, 1, 2, 3, 9, 0x21, 0x0B, 0xFF, 0, 0x00, 0x04, 0x1A, 0x01};
        QTest::newRow("alone") << functional << true << 1024;
        QTest::newRow("after another") << afterOther << true << 1024;
        // The length byte still says 9 but only 8 bytes are there, so the descriptor must not be
        // read past the end of the buffer.
        QTest::newRow("cut short") << Bytes(functional.begin(), functional.end() - 1) << false << 0;
        // A walk that steps by the length would stay on this descriptor for ever. The type byte
        // matches, so the length has to be judged before the type.
        QTest::newRow("a zero length first") << Bytes{0, 0x21, 9, 0x21} << false << 0;
        // The type fits and the transfer size could even be read, but a descriptor of 7 bytes
        // lacks the version and is not accepted.
        QTest::newRow("too short a length")
            << Bytes{7, 0x21, 0x0B, 0xFF, 0, 0x00, 0x04} << false << 0;
        QTest::newRow("none") << Bytes{} << false << 0;
    }

    void parseFunctional()
    {
        QFETCH(Bytes, extra);
        QFETCH(bool, found);
        QFETCH(int, transferSize);
        const DfuFunctional functional = dfu_parse_functional(extra.data(), int(extra.size()));
        QCOMPARE(functional.found, found);
        QCOMPARE(int(functional.transferSize), transferSize);
    }

    // A wait sleeps exactly the poll timeout of the answer before, and polls at once first.
    void sleepsPollTimeout_data()
    {
        QTest::addColumn<int>("pollMs");
        QTest::newRow("0") << 0;
        // Both low bytes are set and differ: 0x0102 is 258 ms, while swapped bytes would give 513
        // ms and a dropped upper byte 2 ms, each outside the range checked below.
        QTest::newRow("0x0102") << 0x0102;
    }

    void sleepsPollTimeout()
    {
        QFETCH(int, pollMs);
        controller->setTimings({uint32_t(pollMs), 0, 0});
        QCOMPARE(FLASH_erase_address(handle, IFACE, IMAGE_BASE), 0);
        QCOMPARE(wait_ready_dn(handle, IFACE), int(STATE_DNLOAD_IDLE));
        const Record r = controller->record();
        const std::vector<Request> p = pollsOf(r);
        QCOMPARE(int(p.size()), 3); // pre-wait, dfuDNBUSY, dfuDNLOAD-IDLE
        // The poll timeout stands in the answer from byte 1 on, low byte first. This makes sure
        // the controller really asked for the time that the sleep is measured against.
        QCOMPARE(int(p[1].data[1] | p[1].data[2] << 8), pollMs);
        // Request 0 is the pre-wait's poll and request 1 the erase, so this is the time from the
        // erase to the first poll after it. No sleep belongs there, because no answer has asked
        // for one yet.
        const int64_t firstPollMs = (p[1].timeNs - r.classRequests()[1].timeNs) / NS_PER_MS;
        const int64_t sleptMs = (p[2].timeNs - p[1].timeNs) / NS_PER_MS;
        QVERIFY2(firstPollMs < SLEEP_SLACK_MS, qPrintable(QString::number(firstPollMs)));
        QVERIFY2(sleptMs >= pollMs && sleptMs < pollMs + SLEEP_SLACK_MS,
                 qPrintable(QString::number(sleptMs)));
        // The controller's own count of polls that came before its timeout had passed; it backs up
        // the times measured here.
        QCOMPARE(r.earlyPolls, 0);
    }

    // A controller that stays busy is polled again after the cap, not after
    // the hours it asks for, and given up once the bound has passed.
    void waitBound()
    {
        // 0x010005 ms, more than the bound: a wait that dropped byte 3 would poll after 5 ms.
        Fault busy{FaultKind::StayBusy, {DFU_DNLOAD}};
        busy.busyPollMs = 0x010005;
        controller->addFault(busy);
        QCOMPARE(FLASH_set_address(handle, IFACE, IMAGE_BASE), 0);
        const int64_t startNs = nowNs();
        QCOMPARE(wait_ready_dn(handle, IFACE), int(STATE_DNBUSY));
        const std::vector<Request> p = pollsOf(controller->record());
        // The pre-wait's poll, then one at once and one after each capped
        // sleep; the last sleep is cut at the bound.
        QCOMPARE(int(p.size()), 2 + DFU_WAIT_BOUND_MS / DFU_POLL_TIMEOUT_CAP_MS);
        // Entry 1 is the poll sent at once, so the first sleep ends at entry 2. The last poll is
        // left out because its sleep may be shorter than the cap.
        for (size_t i = 2; i + 1 < p.size(); ++i) {
            const int64_t sleptMs = (p[i].timeNs - p[i - 1].timeNs) / NS_PER_MS;
            QVERIFY2(sleptMs >= DFU_POLL_TIMEOUT_CAP_MS &&
                         sleptMs < DFU_POLL_TIMEOUT_CAP_MS + SLEEP_SLACK_MS,
                     qPrintable(QString::number(sleptMs)));
        }
        // Measured up to the last poll, so it shows that the controller was asked once more at the
        // bound before it was given up.
        const int64_t waitedMs = (p.back().timeNs - startNs) / NS_PER_MS;
        QVERIFY2(waitedMs >= DFU_WAIT_BOUND_MS && waitedMs < DFU_WAIT_BOUND_MS + SLEEP_SLACK_MS,
                 qPrintable(QString::number(waitedMs)));
    }

    // A state that does not end the wait, with a poll timeout of 0: the sleeps
    // between polls grow from 1 ms to 100 ms instead of spinning.
    void waitBacksOff()
    {
        Fault busy{FaultKind::StayBusy, {DFU_DNLOAD}};
        controller->addFault(busy);
        // The sleep doubles after each answer until 64, where 128 would be next and the limit of
        // 100 takes over. The second 100 shows that it stays there.
        const QVector<long> expected = {1, 2, 4, 8, 16, 32, 64, 100, 100};
        // After the pre-wait's poll, a sleep follows each answered poll; then one stalls.
        Fault end{FaultKind::Stall, {DFU_GETSTATUS}};
        // The first poll is the pre-wait's, nine more are answered and followed by a sleep, and
        // the eleventh stalls: 1 + 9 + 1. This ends the wait without running to its time bound.
        end.at.nth = 1 + expected.size() + 1;
        controller->addFault(end);
        QCOMPARE(FLASH_set_address(handle, IFACE, IMAGE_BASE), 0);
        // Recording starts only after the command was sent, so that a sleep in its pre-wait could
        // not appear in the list.
        sleeps.clear();
        recordSleeps = true;
        QCOMPARE(wait_ready_dn(handle, IFACE), int(STATE_DNBUSY));
        recordSleeps = false;
        QVector<long> slept;
        for (const timespec &t : sleeps)
            slept.push_back(long(t.tv_sec) * 1000 + t.tv_nsec / NS_PER_MS);
        QCOMPARE(slept, expected);
    }

    // A request never answered fails after the whole timeout, not sooner.
    void unansweredRequestTakesTheTimeout_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<int>("request");
        QTest::addColumn<int>("result");
        // Asks for the record's result instead of get_status, which gives -1 for each failure and
        // could not tell a timeout from a stall.
        QTest::newRow("status poll") << Call([](auto h) { return dfu_get_status(h, IFACE).result; })
                                     << int(DFU_GETSTATUS) << int(LIBUSB_ERROR_TIMEOUT);
        // The fault matches only the download, so the poll before it is answered and the time
        // measured is that of one request.
        QTest::newRow("data block")
            << downloadBlock(16) << int(DFU_DNLOAD) << int(LIBUSB_ERROR_TIMEOUT);
    }

    void unansweredRequestTakesTheTimeout()
    {
        QFETCH(Call, call);
        QFETCH(int, request);
        QFETCH(int, result);
        controller->addFault({FaultKind::NoAnswer, {request}});
        const int64_t startNs = nowNs();
        QCOMPARE(call(handle), result);
        const int64_t tookMs = (nowNs() - startNs) / NS_PER_MS;
        // The slack is ten times the usual one here, so the accepted range runs from 5000 ms to
        // just under 6000 ms.
        QVERIFY2(tookMs >= REQUEST_TIMEOUT_MS && tookMs < REQUEST_TIMEOUT_MS + SLEEP_SLACK_MS * 10,
                 qPrintable(QString::number(tookMs)));
    }

    // A cancel ends a long poll sleep within a slice and stops every request
    // after it; without a check the layer asks nothing.
    void cancelEndsWaitsAndRequests()
    {
        Fault busy{FaultKind::StayBusy, {DFU_DNLOAD}};
        busy.busyPollMs = LONG_POLL_MS;
        controller->addFault(busy);
        QCOMPARE(FLASH_set_address(handle, IFACE, IMAGE_BASE), 0);
        const Clock::time_point cancelAt =
            Clock::now() + std::chrono::milliseconds(CANCEL_AFTER_MS);
        // Setting a check returns the one that was there before. None was set, which shows that no
        // earlier test left its own behind. The new one holds the address of a local variable and
        // has to be removed before this method ends.
        QVERIFY(!dfu_set_cancel_check({cancelDue, &cancelAt}).asked);
        const int64_t startNs = nowNs();
        QCOMPARE(wait_ready_dn(handle, IFACE), int(STATE_DNBUSY));
        const int64_t tookMs = (nowNs() - startNs) / NS_PER_MS;
        // Counted before the next call, so that the last comparison can show that the cancelled
        // download never reached the controller, not even with its pre-wait poll.
        const size_t sent = controller->record().classRequests().size();
        const int afterCancel = download_cmd(handle, IFACE, nullptr, 0, 0);
        // Takes the check off before the comparisons below, since a failed one leaves the method
        // at once and the check would then point to a variable that no longer exists.
        QVERIFY(dfu_set_cancel_check({}).context == &cancelAt);
        // The cancel cannot be noticed before it is due at 200 ms, and then at most one sleep
        // slice passes before the check is asked again.
        QVERIFY2(tookMs >= CANCEL_AFTER_MS &&
                     tookMs < CANCEL_AFTER_MS + DFU_CANCEL_SLICE_MS + SLEEP_SLACK_MS,
                 qPrintable(QString::number(tookMs)));
        QCOMPARE(afterCancel, int(LIBUSB_ERROR_INTERRUPTED));
        QCOMPARE(controller->record().classRequests().size(), sent);
    }

    // The status record, the cancel check and the last result are the calling
    // thread's: a run stopped on one thread leaves another's polls alone.
    void stateBelongsToTheCallingThread()
    {
        constexpr int ROUNDS = 200;
        // Holds both threads until each can run, so that their loops overlap and state shared by
        // mistake would show.
        std::atomic<bool> go{false};
        // Plain integers are enough: each is written by one thread and read only after that thread
        // was joined.
        int stoppedWrong = 0;
        int runningWrong = 0;
        std::thread stopped([&] {
            dfu_set_cancel_check({[](const void *) { return true; }, nullptr});
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < ROUNDS; ++i) {
                const DfuStep step = confirm_dn(handle, IFACE);
                // The check on this thread says stop from the start, so no poll goes out: no state
                // is seen and the result is that of an interrupted request.
                stoppedWrong +=
                    step.state != DFU_STATE_NONE_SEEN || step.result != LIBUSB_ERROR_INTERRUPTED;
            }
        });
        std::thread running([&] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < ROUNDS; ++i) {
                const DfuStep step = confirm_up(handle, IFACE);
                // A good poll gives the number of bytes received as its result, here the six of a
                // full status answer.
                runningWrong += step.state != DFU_STATE_IDLE || step.result != STATUS_ANSWER_SIZE;
            }
        });
        go = true;
        stopped.join();
        running.join();
        QCOMPARE(stoppedWrong, 0);
        QCOMPARE(runningWrong, 0);
        QVERIFY(!dfu_set_cancel_check({}).asked);
        // In dfuIDLE confirm_up needs one poll, so the running thread accounts for all 200 and the
        // stopped one for none.
        QCOMPARE(int(pollsOf(controller->record()).size()), ROUNDS);
    }

    // From any state a run, a stop or a crash leaves, the ready step reaches
    // dfuIDLE with one poll and at most one request to mend the state.
    void readyStep_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("pollFails");
        QTest::addColumn<QByteArray>("sequence");
        QTest::addColumn<int>("endState");
        const QByteArray poll(1, DFU_GETSTATUS);
        const QByteArray abort(1, DFU_ABORT);
        QTest::newRow("dfuIDLE") << int(STATE_IDLE) << false << poll << int(STATE_IDLE);
        // An error is cleared instead of aborted, because an abort does not leave dfuERROR.
        QTest::newRow("dfuERROR") << int(STATE_ERROR) << false << poll + char(DFU_CLRSTATUS)
                                  << int(STATE_IDLE);
        QTest::newRow("dfuDNLOAD-IDLE")
            << int(STATE_DNLOAD_IDLE) << false << poll + abort << int(STATE_IDLE);
        QTest::newRow("dfuUPLOAD-IDLE")
            << int(STATE_UPLOAD_IDLE) << false << poll + abort << int(STATE_IDLE);
        // The first poll finds the command still busy, the second finds it done in dfuDNLOAD-IDLE,
        // and the abort then leads to dfuIDLE.
        QTest::newRow("dfuDNLOAD-SYNC, waited out")
            << int(STATE_DNLOAD_SYNC) << false << poll + poll + abort << int(STATE_IDLE);
        // An error seen by an earlier poll is no reason: only this poll counts.
        QTest::newRow("dfuERROR, the poll fails")
            << int(STATE_ERROR) << true << poll << int(STATE_ERROR);
    }

    void readyStep()
    {
        QFETCH(int, state);
        QFETCH(bool, pollFails);
        QFETCH(QByteArray, sequence);
        QFETCH(int, endState);
        enter(uint8_t(state));
        // A command carried out over 20 ms: dfuDNLOAD-SYNC is dfuDNBUSY after this poll.
        controller->setTimings({0, 0, 20});
        rawStatus(); // the status record holds this state from an earlier poll
        controller->clearRecord();
        // Added after the raw poll above, so that the fault hits the poll of the ready step and
        // the older answer is all the status record has.
        if (pollFails)
            controller->addFault({FaultKind::Stall, {DFU_GETSTATUS}});
        DFU_make_ready(handle, IFACE);
        QByteArray codes;
        for (const Request &r : controller->record().classRequests())
            codes += char(r.request);
        QCOMPARE(codes, sequence);
        QCOMPARE(int(controller->state()), endState);
    }

    // After a stop the ready step still goes out, keeps the result that
    // tells why the run ended, and a controller that does not answer costs
    // the short bound, not the whole timeout.
    void readyAfterStop_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::newRow("answers") << true;
        QTest::newRow("does not answer") << false;
    }

    void readyAfterStop()
    {
        QFETCH(bool, answers);
        enter(STATE_UPLOAD_IDLE);
        if (!answers)
            controller->addFault({FaultKind::NoAnswer, {DFU_GETSTATUS}});
        // Already due when it is installed, so the layer counts as stopped from the first request
        // on.
        const Clock::time_point cancelAt = Clock::now();
        QVERIFY(!dfu_set_cancel_check({cancelDue, &cancelAt}).asked);
        // Leaves the result of a stopped request behind, which the ready step must not replace
        // with the outcome of its own requests.
        QCOMPARE(get_status(handle, IFACE), -1);
        const int64_t startNs = nowNs();
        DFU_make_ready_after_stop(handle, IFACE);
        const int64_t tookMs = (nowNs() - startNs) / NS_PER_MS;
        QCOMPARE(get_status(handle, IFACE), -1);
        // The ready step has to send requests although a stop is in force. The context that comes
        // back shows that the same check is in place again afterwards.
        QVERIFY(dfu_set_cancel_check({}).context == &cancelAt);
        QVERIFY2(tookMs < 500 + SLEEP_SLACK_MS, qPrintable(QString::number(tookMs)));
        // Without an answer the state is not known, so no abort is sent and the controller stays
        // in dfuUPLOAD-IDLE.
        QCOMPARE(int(controller->state()), answers ? int(STATE_IDLE) : int(STATE_UPLOAD_IDLE));
    }

    // The request goes out whatever way its pre-wait ended; the refusal is the result.
    void sentAnyway_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("preWaitFails");
        QTest::addColumn<Call>("call");
        QTest::addColumn<int>("request");
        QTest::addColumn<int>("result");
        const Call down = downloadBlock(8);
        const Call up = uploadBlock(8);
        const Call command = [](auto h) { return FLASH_erase_address(h, IFACE, IMAGE_BASE); };
        // LIBUSB_ERROR_PIPE is how libusb reports a stalled control request, which is the
        // controller's refusal in a state where the request is not valid.
        QTest::newRow("download_cmd in dfuERROR")
            << int(STATE_ERROR) << false << down << int(DFU_DNLOAD) << int(LIBUSB_ERROR_PIPE);
        QTest::newRow("DfuSe command in dfuERROR")
            << int(STATE_ERROR) << false << command << int(DFU_DNLOAD) << int(LIBUSB_ERROR_PIPE);
        QTest::newRow("upload_cmd in dfuERROR")
            << int(STATE_ERROR) << false << up << int(DFU_UPLOAD) << int(LIBUSB_ERROR_PIPE);
        // Only the poll stalls; the controller is still in dfuIDLE and accepts the block, so the
        // result is 0 in spite of the failed wait.
        QTest::newRow("download_cmd after a failed poll")
            << int(STATE_IDLE) << true << down << int(DFU_DNLOAD) << 0;
        QTest::newRow("upload_cmd after a failed poll")
            << int(STATE_IDLE) << true << up << int(DFU_UPLOAD) << 0;
    }

    void sentAnyway()
    {
        QFETCH(int, state);
        QFETCH(bool, preWaitFails);
        QFETCH(Call, call);
        QFETCH(int, request);
        QFETCH(int, result);
        enter(uint8_t(state));
        if (preWaitFails)
            controller->addFault({FaultKind::Stall, {DFU_GETSTATUS}});
        QCOMPARE(call(handle), result);
        const std::vector<Request> sent = controller->record().classRequests();
        // One poll and one request: a failed wait is not repeated, and neither is a refused
        // request.
        QCOMPARE(int(sent.size()), 2);
        QCOMPARE(int(sent[1].request), request);
    }

    // libusb's error codes and a short transfer's byte count pass through.
    void transferResults_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("result");
        const Call down = downloadBlock(16);
        const Call up = uploadBlock(16);
        const Call setAddress = [](auto h) { return FLASH_set_address(h, IFACE, IMAGE_BASE); };
        const Call erase = [](auto h) { return FLASH_erase_address(h, IFACE, IMAGE_BASE); };
        const Fault stallDn{FaultKind::Stall, {DFU_DNLOAD}};
        // Matches a download whose command is an erase, so other commands would pass; stallDn
        // above hits a download whatever it carries.
        const Fault refuse{FaultKind::RefuseCommand, {DFU_DNLOAD, 0, DFUSE_ERASE}};
        QTest::newRow("download stalled") << down << stallDn << int(LIBUSB_ERROR_PIPE);
        QTest::newRow("upload stalled")
            << up << Fault{FaultKind::Stall, {DFU_UPLOAD}} << int(LIBUSB_ERROR_PIPE);
        QTest::newRow("set address stalled") << setAddress << stallDn << int(LIBUSB_ERROR_PIPE);
        QTest::newRow("erase refused") << erase << refuse << int(LIBUSB_ERROR_PIPE);
        QTest::newRow("download unanswered")
            << down << Fault{FaultKind::NoAnswer, {DFU_DNLOAD}} << int(LIBUSB_ERROR_TIMEOUT);
        // The controller is unplugged by the fault, and cleanup() plugs it in again for the next
        // row.
        QTest::newRow("set address, controller gone")
            << setAddress << Fault{FaultKind::Unplug, {DFU_DNLOAD}} << int(LIBUSB_ERROR_NO_DEVICE);
    }

    void transferResults()
    {
        QFETCH(Call, call);
        QFETCH(Fault, fault);
        QFETCH(int, result);
        controller->addFault(fault);
        QCOMPARE(call(handle), result);
    }

    void shortUploadCount()
    {
        constexpr uint32_t LEFT = 100;
        // The address is set 100 bytes before the end of the flash. Block 2 starts at that
        // address, so a request for a full block can be given only those 100 bytes.
        QCOMPARE(FLASH_set_address(handle, IFACE, FLASH_BASE + FLASH_SIZE - LEFT), 0);
        QCOMPARE(wait_ready_dn(handle, IFACE), int(STATE_DNLOAD_IDLE));
        // After the command the controller is in dfuDNLOAD-IDLE, where an upload is not valid; the
        // abort returns it to dfuIDLE first.
        DFU_abort(handle, IFACE);
        unsigned char d[TRANSFER_SIZE];
        QCOMPARE(upload_cmd(handle, IFACE, d, 2, TRANSFER_SIZE), int(LEFT));
    }

    // Read-out protection refuses the first UPLOAD; a stall after blocks were
    // read is a failed read, and the next read passes.
    void readbackStall_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("blocksRead");
        Fault stall20{FaultKind::Stall, {DFU_UPLOAD}};
        // The twentieth upload stalls, so 19 blocks were read before it. Having read some is what
        // makes this a stalled read rather than a refused one.
        stall20.at.nth = 20;
        QTest::newRow("first block stalled")
            << Fault{FaultKind::Stall, {DFU_UPLOAD}} << READBACK_REFUSED << 0;
        QTest::newRow("first block refused")
            << Fault{FaultKind::RefuseUpload, {DFU_UPLOAD}} << READBACK_REFUSED << 0;
        QTest::newRow("block 20 stalled") << stall20 << READBACK_STALLED << 19;
    }

    void readbackStall()
    {
        QFETCH(Fault, fault);
        QFETCH(int, result);
        QFETCH(int, blocksRead);
        // Longer than the 20 blocks the last row needs, so the stall falls inside the read and not
        // after its end.
        constexpr int LENGTH = 24 * READBACK_BLOCK_SIZE;
        controller->addFault(fault);
        std::vector<unsigned char> dest(LENGTH);
        int read = 0;
        // Assigns instead of adding, because the callback is given the total so far. When the
        // first block fails it has nothing to report and read stays 0.
        const ReadProgress progress = [](void *context, int bytes) {
            *static_cast<int *>(context) = bytes;
        };
        QCOMPARE(read_flash(handle, IFACE, IMAGE_BASE, dest.data(), LENGTH, progress, &read).code,
                 result);
        // One firing shows that the result comes from the injected fault and that the failed block
        // was not asked for again.
        QCOMPARE(controller->record().faultsFired, 1);
        QCOMPARE(read, blocksRead * READBACK_BLOCK_SIZE);
        controller->clearFaults();
        // The failed read can leave the controller in dfuERROR, where the next upload would be
        // refused; this brings it back to dfuIDLE.
        DFU_make_ready(handle, IFACE);
        QCOMPARE(read_flash(handle, IFACE, IMAGE_BASE, dest.data(), LENGTH, nullptr, nullptr).code,
                 0);
        QVERIFY(dest == controller->readFlash(IMAGE_BASE, LENGTH));
    }

    void sleepMs_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<long>("seconds");
        QTest::addColumn<long>("nanoseconds");
        // The time is split because nanosleep rejects a nanosecond part of a full second or more:
        // 1500 ms is 1 s and 500000000 ns.
        QTest::newRow("1500") << 1500 << 1L << 500000000L;
        QTest::newRow("0") << 0 << 0L << 0L;
        QTest::newRow("7") << 7 << 0L << 7000000L;
    }

    void sleepMs()
    {
        QFETCH(int, ms);
        QFETCH(long, seconds);
        QFETCH(long, nanoseconds);
        sleeps.clear();
        recordSleeps = true;
        sleep_ms(ms);
        recordSleeps = false;
        // One call is expected for 0 ms too, so a zero duration is passed on and not skipped. It
        // also makes the use of entry 0 below valid.
        QCOMPARE(int(sleeps.size()), 1);
        QCOMPARE(long(sleeps[0].tv_sec), seconds);
        QCOMPARE(long(sleeps[0].tv_nsec), nanoseconds);
    }
};

// Runs the tests with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TestDfu)
#include "tst_dfu.moc"
