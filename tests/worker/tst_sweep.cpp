// A fault at every request of a small update, for each way a controller
// misbehaves, against the simulated controller and the local update server:
// the invariants a firmware tool must keep, whatever the log says.
//
// The transaction is driven directly, without the window's device wait, so
// that each run takes milliseconds; the window's own part (buttons, close) is
// tst_worker's. QUORVEX_SWEEP_SHARD=I/N runs every Nth case from case I, so
// that CTest can run the sweep in parallel processes.
#include "outcome.h"
#include "programfirmwareworker.h"
#include "randombytes.h"
#include "simcontroller.h"
#include "updatelog.h"
#include "updateserver.h"

#include <QtTest>

#include <libusb.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using testserver::Bytes;

namespace {

// Crosses the second erase point and ends with a short block.
constexpr int IMAGE_SIZE = 17000;
constexpr uint32_t VERSION = 0x00020100;
constexpr int SERVE_POLL_MS = 50;
constexpr int OPEN_TIMEOUT_MS = 5000;
// A run of about a hundred requests and a loopback exchange, with room for a
// loaded machine; a fault that is never answered adds its timeout.
constexpr int RUN_BOUND_MS = 3000;
constexpr int REQUEST_TIMEOUT_MS = 5000;

const qsim::FaultKind KINDS[] = {
    qsim::FaultKind::Stall,    qsim::FaultKind::ShortStatus, qsim::FaultKind::ErrorState,
    qsim::FaultKind::NoAnswer, qsim::FaultKind::Unplug,
};
const char *const KIND_NAMES[] = {"stall", "short answer", "status error", "timeout", "unplug"};

// Serves every connection with the answer set last and remembers what came.
class ServerLoop
{
public:
    explicit ServerLoop(const Bytes &answer) : answer(answer)
    {
        server.listen("127.0.0.1", testserver::DEFAULT_PORT);
        thread = std::thread([this] {
            while (!stopping) {
                const auto [bytes, how] = nextAnswer(generationServed);
                testserver::Request r = server.serveOne(bytes, how, SERVE_POLL_MS);
                std::lock_guard<std::mutex> lock(mutex);
                if (!r.bytes.empty())
                    requests.push_back(r);
            }
        });
    }
    // Returns once the loop serves the new answer.
    void setAnswer(const Bytes &bytes, const testserver::Delivery &how = {})
    {
        std::unique_lock<std::mutex> lock(mutex);
        answer = bytes;
        delivery = how;
        const int wanted = ++generation;
        changed.wait(lock, [&] { return generationServed == wanted; });
    }
    ~ServerLoop()
    {
        stopping = true;
        thread.join();
    }
    std::vector<testserver::Request> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(requests);
    }

private:
    std::pair<Bytes, testserver::Delivery> nextAnswer(int &served)
    {
        std::lock_guard<std::mutex> lock(mutex);
        served = generation;
        changed.notify_all();
        return {answer, delivery};
    }

    Bytes answer;
    testserver::Delivery delivery;
    int generation = 0;
    int generationServed = -1;
    std::condition_variable changed;
    testserver::UpdateServer server;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<testserver::Request> requests;
    std::thread thread;
};

std::pair<int, int> shard()
{
    const QStringList parts = qEnvironmentVariable("QUORVEX_SWEEP_SHARD", "0/1").split('/');
    return {parts.value(0).toInt(), std::max(1, parts.value(1).toInt())};
}

} // namespace

struct ServerCase
{
    bool listening;
    Bytes answer;
    testserver::Delivery delivery;
};

Q_DECLARE_METATYPE(qsim::FaultKind)
Q_DECLARE_METATYPE(ServerCase)
Q_DECLARE_METATYPE(Outcome)

class SweepTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void faultAtEveryRequest_data();
    void faultAtEveryRequest();
    void serverMisbehaves_data();
    void serverMisbehaves();

private:
    struct Run
    {
        QStringList log;
        Outcome outcome;
        qint64 ms;
    };
    Run runTransaction();
    bool flashHoldsImage() const;
    void freshController();

    std::unique_ptr<qsim::SimBus> bus;
    qsim::SimController *controller = nullptr;
    std::unique_ptr<ServerLoop> server;
    Bytes image;
    Bytes goodAnswer;
    Bytes oldImage;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(FIRMWARE_BUFFER_SIZE);
    // The class requests of a good update, up to the first poll after the leave.
    std::vector<qsim::Request> good;
};

void SweepTest::initTestCase()
{
    bus = std::make_unique<qsim::SimBus>();
    controller = &bus->addController();
    QCOMPARE(libusb_init(nullptr), 0);
    image = randomBytes(IMAGE_SIZE, 1);
    oldImage = randomBytes(IMAGE_SIZE, 2);
    goodAnswer = testserver::frameAnswer(testserver::imagePackage(image, VERSION));
    server = std::make_unique<ServerLoop>(goodAnswer);

    freshController();
    const Run reference = runTransaction();
    QCOMPARE(reference.outcome, Outcome::Programmed);
    QVERIFY(flashHoldsImage());
    const std::vector<qsim::Request> sent = controller->record().classRequests();
    auto leave = std::find_if(sent.begin(), sent.end(), [](const qsim::Request &r) {
        return r.request == qsim::DFU_DNLOAD && r.length == 0;
    });
    QVERIFY(leave != sent.end() && leave + 1 != sent.end());
    good.assign(sent.begin(), leave + 2);
    QVERIFY(server->take().size() == 1);
}

void SweepTest::cleanupTestCase()
{
    server.reset();
    libusb_exit(nullptr);
}

// Plugged in anew in update mode, with an older image in flash.
void SweepTest::freshController()
{
    if (controller->plugged())
        controller->unplug();
    controller->clearFaults();
    controller->loadFlash(qsim::IMAGE_BASE, std::vector<uint8_t>(oldImage.begin(), oldImage.end()));
    controller->plug();
    controller->clearRecord();
}

bool SweepTest::flashHoldsImage() const
{
    return controller->readFlash(qsim::IMAGE_BASE, IMAGE_SIZE) ==
           std::vector<uint8_t>(image.begin(), image.end());
}

// One transaction on the controller as it is, as a run does after its claim.
SweepTest::Run SweepTest::runTransaction()
{
    Run run{{}, Outcome::Cancelled, 0};
    libusb_device_handle *handle = nullptr;
    QElapsedTimer opening;
    opening.start();
    while (!handle && opening.elapsed() < OPEN_TIMEOUT_MS)
        handle = libusb_open_device_with_vid_pid(nullptr, qsim::QUORVEX_VID, qsim::QUORVEX_PID);
    if (!handle || libusb_claim_interface(handle, 0) != 0) {
        if (handle)
            libusb_close(handle);
        run.log << "not opened";
        return run;
    }
    ProgramFirmwareWorker worker(qsim::QUORVEX_VID, qsim::QUORVEX_PID, 1, nullptr);
    worker.setFirmwareBuffer(buffer.data());
    QMetaObject::Connection logged = connect(UpdateLog::instance(), &UpdateLog::lineWritten,
                                             [&run](const QString &line) { run.log << line; });
    QElapsedTimer timer;
    timer.start();
    worker.programFirmware(handle);
    run.ms = timer.elapsed();
    disconnect(logged);
    worker.setFirmwareBuffer(nullptr);
    run.outcome = worker.outcome();
    return run;
}

void SweepTest::faultAtEveryRequest_data()
{
    QTest::addColumn<int>("nth");
    QTest::addColumn<qsim::FaultKind>("kind");
    const auto [index, count] = shard();
    int number = 0;
    for (size_t i = 0; i < good.size(); ++i) {
        const qsim::Request &r = good[i];
        for (size_t k = 0; k < std::size(KINDS); ++k) {
            // A zero-length OUT request has nothing to shorten.
            const bool applies = KINDS[k] != qsim::FaultKind::ShortStatus ||
                                 (r.requestType & qsim::REQUEST_DIR_IN) || r.length > 0;
            if (!applies || number++ % count != index)
                continue;
            QTest::addRow("request %zu (bRequest %d, wValue %d) %s", i + 1, r.request, r.value,
                          KIND_NAMES[k])
                << int(i + 1) << KINDS[k];
        }
    }
}

void SweepTest::faultAtEveryRequest()
{
    QFETCH(int, nth);
    QFETCH(qsim::FaultKind, kind);
    freshController();
    qsim::Fault fault{kind, {}};
    fault.at.nth = nth;
    controller->addFault(fault);

    const Run first = runTransaction();
    const std::vector<testserver::Request> asked = server->take();
    const qsim::Record record = controller->record();

    // The fault fired: it was applied to its request.
    QCOMPARE(record.faultsFired, 1);
    const int bound = RUN_BOUND_MS + (kind == qsim::FaultKind::NoAnswer ? REQUEST_TIMEOUT_MS : 0);
    QVERIFY2(first.ms < bound, qPrintable(QString::number(first.ms)));
    // Success is claimed only over the written image, and every end says what happened.
    const bool programmed = first.log.contains("Successfully programmed\n");
    QVERIFY(!programmed || flashHoldsImage());
    QVERIFY(!first.log.isEmpty());
    if (isFailure(first.outcome))
        QCOMPARE(first.log.last(), outcomeText(first.outcome) + "\n");
    else
        QCOMPARE(first.log.last(), QString("Successfully programmed\n"));
    // The server hears of the controller only with its whole info block.
    const bool read = first.log.contains("Checking for update...\n");
    QCOMPARE(int(asked.size()), read ? 1 : 0);
    if (read) {
        const Bytes info = qsim::defaultInfoBlock();
        const Bytes &sent = asked.front().bytes;
        QVERIFY(std::search(sent.begin(), sent.end(), info.begin(), info.end()) != sent.end());
    }
    if (kind == qsim::FaultKind::Unplug) {
        QVERIFY(programmed || first.outcome == Outcome::ControllerGone);
        return;
    }
    if (programmed)
        return;

    // Asked again without replugging, the controller takes the update.
    QVERIFY(controller->plugged());
    controller->clearFaults();
    const Run second = runTransaction();
    server->take();
    QCOMPARE(second.log.last(), QString("Successfully programmed\n"));
    QVERIFY(flashHoldsImage());
}

void SweepTest::serverMisbehaves_data()
{
    QTest::addColumn<ServerCase>("server");
    QTest::addColumn<Outcome>("outcome");
    if (shard().first != 0)
        return;
    const Bytes package = testserver::imagePackage(image, VERSION);
    Bytes badChecksum = package;
    badChecksum[8] ^= 1;
    testserver::Framing error;
    error.status = "500 Internal Server Error";
    testserver::Delivery everyByte;
    everyByte.pauseMs = 0;
    for (size_t at = 1; at < 200; ++at)
        everyByte.splitAt.push_back(at);
    testserver::Delivery cutShort;
    cutShort.closeAfter = long(goodAnswer.size() / 2);

    QTest::newRow("refused") << ServerCase{false, {}, {}} << Outcome::NetUnreachable;
    QTest::newRow("up to date")
        << ServerCase{true, testserver::frameAnswer(testserver::upToDatePackage(VERSION)), {}}
        << Outcome::UpToDate;
    QTest::newRow("error number")
        << ServerCase{true, testserver::frameAnswer(testserver::errorPackage(-5)), {}}
        << Outcome::ServerError;
    QTest::newRow("server error with a package")
        << ServerCase{true, testserver::frameAnswer(package, error), {}} << Outcome::NetBadAnswer;
    QTest::newRow("checksum mismatch")
        << ServerCase{true, testserver::frameAnswer(badChecksum), {}} << Outcome::PackageDamaged;
    // Only a whole 12-byte header carries the server's error number.
    const Bytes errorNumber = testserver::errorPackage(-5);
    QTest::newRow("shorter than a header")
        << ServerCase{true,
                      testserver::frameAnswer(Bytes(errorNumber.begin(), errorNumber.end() - 1)),
                      {}}
        << Outcome::PackageDamaged;
    // Longer than the 12 bytes of the up-to-date form: an image of length 0.
    Bytes empty = testserver::imagePackage({}, VERSION);
    empty.push_back(0);
    QTest::newRow("empty image") << ServerCase{true, testserver::frameAnswer(empty), {}}
                                 << Outcome::PackageDamaged;
    QTest::newRow("cut short") << ServerCase{true, goodAnswer, cutShort} << Outcome::PackageDamaged;
    QTest::newRow("one byte per send")
        << ServerCase{true, goodAnswer, everyByte} << Outcome::Programmed;
}

// Whatever the server sends, a package is written only when it is whole and
// its checksum matches, and every end says what happened; after a judged
// answer the controller leaves update mode.
void SweepTest::serverMisbehaves()
{
    if (shard().first != 0)
        QSKIP("the first shard serves these");
    QFETCH(ServerCase, server);
    QFETCH(Outcome, outcome);
    freshController();
    if (server.listening)
        this->server->setAnswer(server.answer, server.delivery);
    else
        this->server.reset();
    const Run run = runTransaction();
    if (!this->server)
        this->server = std::make_unique<ServerLoop>(goodAnswer);
    this->server->setAnswer(goodAnswer);
    this->server->take();

    QCOMPARE(int(run.outcome), int(outcome));
    QCOMPARE(flashHoldsImage(), outcome == Outcome::Programmed);
    QVERIFY(run.log.contains("Checking for update...\n"));
    if (isFailure(outcome))
        QCOMPARE(run.log.last(), outcomeText(outcome) + "\n");
    QVERIFY(run.ms < RUN_BOUND_MS);
    QVERIFY(controller->record().leftDfu);
}

QTEST_GUILESS_MAIN(SweepTest)
#include "tst_sweep.moc"
