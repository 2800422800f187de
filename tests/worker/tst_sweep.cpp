// A fault at every request and a stop at every request of each command
// (update, install, install with a read-back, backup, leave), for each way a
// controller misbehaves, against the simulated controller and the local
// update server: the invariants a firmware tool must keep, whatever the log
// says, and a second run of the same command that succeeds at once.
//
// Each run is an EngineRun, as the programs drive the engine: on a thread and
// in a libusb context of its own, stopped from the front end's thread,
// without the window's pauses. A request that is never answered
// times out after SWEEP_TIMEOUT_MS here (the real 5 s are tst_dfu's and
// tst_worker's). QUORVEX_SWEEP_SHARD=I/N runs every Nth case from case I, so
// that CTest can run the sweep in parallel processes.
#include "dfu.h"
#include "enginerun.h"
#include "exitstatus.h"
#include "logwords.h"
#include "outcome.h"
#include "outcomewords.h"
#include "package.h"
#include "randombytes.h"
#include "simcontroller.h"
#include "updateserver.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using testserver::Bytes;

namespace {

// Crosses the second erase point and ends with a short block.
constexpr int IMAGE_SIZE = 17000;
constexpr uint32_t VERSION = 0x00020100;
constexpr int SERVE_POLL_MS = 10;
// A run of a few hundred requests and a loopback exchange, with room for a
// loaded machine under the sanitizers (4.1 s seen on two cores, where the
// bus may show a replugged controller late); a fault that is never answered
// adds its timeout.
constexpr int RUN_BOUND_MS = 8000;
// Far beyond any answer of the simulated controller, even under the sanitizers.
constexpr unsigned int SWEEP_TIMEOUT_MS = 200;
constexpr int WAIT_SECONDS = 5;
// The class requests a failing check shows.
constexpr size_t SEEN_REQUESTS = 6;

// The window's retry words, written out: a changed outcome line must fail here
// (the window's own tests hold its words).
const RetryWords RETRY = {"click \"Search for device\" again.", "search once more."};
// The line after a request that timed out, written out.
const QString SILENT_LINE =
    "The controller stopped answering. The controller stays in update mode: do not unplug it, "
    "click \"Search for device\" again. If it fails again, unplug it, hold TAP + Options while "
    "plugging it in and search once more.\n";

enum class Command
{
    Update,
    Install,
    Verify, // install with a read-back
    Backup,
    Leave,
};
const Command COMMANDS[] = {Command::Update, Command::Install, Command::Verify, Command::Backup,
                            Command::Leave};
const char *const COMMAND_NAMES[] = {"update", "install", "verify", "backup", "leave"};

// What a good run of a command ends with.
const Outcome GOOD_OUTCOMES[] = {Outcome::Programmed, Outcome::Programmed, Outcome::Programmed,
                                 Outcome::BackedUp, Outcome::Left};

bool writes(Command command)
{
    return command == Command::Update || command == Command::Install || command == Command::Verify;
}

// A fault kind, or a stop asked for when the request arrives.
struct Kind
{
    qsim::FaultKind fault;
    const char *name;
};
const Kind KINDS[] = {
    {qsim::FaultKind::Stall, "stall"},
    {qsim::FaultKind::ShortStatus, "short answer"},
    {qsim::FaultKind::ErrorState, "status error"},
    {qsim::FaultKind::NoAnswer, "timeout"},
    {qsim::FaultKind::Unplug, "unplug"},
    {qsim::FaultKind::Notify, "stop"},
};

// Serves every connection with the answer set last and remembers what came.
class ServerLoop
{
public:
    explicit ServerLoop(const Bytes &answer) : answer(answer)
    {
        server.listen("127.0.0.1", testserver::DEFAULT_PORT);
        thread = std::thread([this] {
            while (!stopping) {
                const auto [bytes, how] = nextAnswer();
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
        waitForNextServe(lock);
    }
    ~ServerLoop()
    {
        stopping = true;
        thread.join();
    }
    // The requests of every connection served so far: it waits until the
    // connection under way, if any, has been stored.
    std::vector<testserver::Request> take()
    {
        std::unique_lock<std::mutex> lock(mutex);
        waitForNextServe(lock);
        return std::move(requests);
    }

private:
    void waitForNextServe(std::unique_lock<std::mutex> &lock)
    {
        const int wanted = ++generation;
        changed.wait(lock, [&] { return generationServed == wanted; });
    }

    std::pair<Bytes, testserver::Delivery> nextAnswer()
    {
        std::lock_guard<std::mutex> lock(mutex);
        generationServed = generation;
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

bool leaveTaken(const qsim::Record &record)
{
    const std::vector<qsim::Request> sent = record.classRequests();
    return std::any_of(sent.begin(), sent.end(), [](const qsim::Request &r) {
        return r.request == qsim::DFU_DNLOAD && r.length == 0 && r.status == 0;
    });
}

bool uploadAnswered(const qsim::Record &record)
{
    const std::vector<qsim::Request> sent = record.classRequests();
    return std::any_of(sent.begin(), sent.end(), [](const qsim::Request &r) {
        return r.request == qsim::DFU_UPLOAD && r.status == 0;
    });
}

bool sameRequest(const qsim::Request &a, const qsim::Request &b)
{
    return a.requestType == b.requestType && a.request == b.request && a.value == b.value &&
           a.length == b.length && ((a.requestType & qsim::REQUEST_DIR_IN) || a.data == b.data);
}

// A backup reads the image area in 384 alike UPLOADs, one block number after
// another: besides its first and last ALIKE_ENDS blocks, every ALIKE_STRIDE-th
// stands for them, which keeps the sweep's time within bounds.
constexpr int ALIKE_ENDS = 4;
constexpr int ALIKE_STRIDE = 64;

bool standsInForAlikeBlocks(const std::vector<qsim::Request> &sent, size_t i)
{
    const auto upload = [](const qsim::Request &r) { return r.request == qsim::DFU_UPLOAD; };
    const size_t first = size_t(std::find_if(sent.begin(), sent.end(), upload) - sent.begin());
    const size_t count = size_t(std::count_if(sent.begin(), sent.end(), upload));
    if (!upload(sent[i]) || count < 2 * ALIKE_ENDS)
        return true;
    const size_t k = i - first;
    return k < ALIKE_ENDS || k >= count - ALIKE_ENDS || k % ALIKE_STRIDE == 0;
}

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
Q_DECLARE_METATYPE(Command)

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
    Run run(Command command, unsigned int requestTimeoutMs = DFU_TIMEOUT_MS);
    void stopRun();
    bool flashHoldsImage() const;
    bool backupHoldsFlash() const;
    void freshController();
    QString seen(const Run &run) const;
    void checkFirstRun(Command command, qsim::FaultKind kind, const Run &first);
    void checkSecondRun(Command command);

    std::unique_ptr<qsim::SimBus> bus;
    qsim::SimController *controller = nullptr;
    // The front end's own context, outliving every run.
    std::unique_ptr<UsbContext> usb;
    std::unique_ptr<ServerLoop> server;
    QTemporaryDir directory;
    QString backupPath;
    Bytes image;
    Bytes goodAnswer;
    QByteArray package;
    Bytes oldImage;
    // The run under way, for a stop at a request.
    std::atomic<EngineRun *> running{nullptr};
    // The class requests of each command's good run, up to the first poll
    // after the leave.
    std::vector<qsim::Request> good[std::size(COMMANDS)];
};

void SweepTest::initTestCase()
{
    bus = std::make_unique<qsim::SimBus>();
    controller = &bus->addController();
    usb = std::make_unique<UsbContext>();
    QVERIFY(usb->initialized());
    QVERIFY(directory.isValid());
    backupPath = directory.filePath("backup.qvx");
    image = randomBytes(IMAGE_SIZE, 1);
    oldImage = randomBytes(IMAGE_SIZE, 2);
    const Bytes packageBytes = testserver::imagePackage(image, VERSION);
    package =
        QByteArray(reinterpret_cast<const char *>(packageBytes.data()), int(packageBytes.size()));
    goodAnswer = testserver::frameAnswer(packageBytes);
    server = std::make_unique<ServerLoop>(goodAnswer);

    for (Command command : COMMANDS) {
        freshController();
        const Run reference = run(command);
        const QByteArray saw = seen(reference).toUtf8();
        QVERIFY2(reference.outcome == GOOD_OUTCOMES[int(command)], saw);
        QVERIFY2(!writes(command) || flashHoldsImage(), saw);
        const std::vector<qsim::Request> sent = controller->record().classRequests();
        auto leave = std::find_if(sent.begin(), sent.end(), [](const qsim::Request &r) {
            return r.request == qsim::DFU_DNLOAD && r.length == 0;
        });
        QVERIFY2((leave == sent.end()) == (command == Command::Backup), saw);
        good[int(command)].assign(sent.begin(), leave == sent.end() ? leave : leave + 2);
        QVERIFY2(int(server->take().size()) == (command == Command::Update ? 1 : 0), saw);
    }
}

void SweepTest::cleanupTestCase()
{
    server.reset();
    usb.reset();
}

// In update mode and idle, with an older image in flash: plugged in anew
// unless it is idle already (after a backup), which saves the replug.
void SweepTest::freshController()
{
    controller->clearFaults();
    const bool idle = controller->plugged() && controller->state() == qsim::STATE_IDLE;
    if (controller->plugged() && !idle)
        controller->unplug();
    controller->loadFlash(qsim::IMAGE_BASE, std::vector<uint8_t>(oldImage.begin(), oldImage.end()));
    if (!idle)
        controller->plug();
    controller->clearRecord();
}

bool SweepTest::flashHoldsImage() const
{
    return controller->readFlash(qsim::IMAGE_BASE, IMAGE_SIZE) ==
           std::vector<uint8_t>(image.begin(), image.end());
}

// The backup file holds the image area as the flash has it now.
bool SweepTest::backupHoldsFlash() const
{
    QFile file(backupPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray saved = file.readAll().mid(PACKAGE_HEADER_SIZE);
    const std::vector<uint8_t> flash = controller->readFlash(qsim::IMAGE_BASE, IMAGE_AREA_SIZE);
    return saved == QByteArray(reinterpret_cast<const char *>(flash.data()), int(flash.size()));
}

// One run of the command, as the command line drives the engine: its log
// lines and its end arrive queued on this thread, whose event loop runs
// meanwhile.
SweepTest::Run SweepTest::run(Command command, unsigned int requestTimeoutMs)
{
    Run run{{}, Outcome::Cancelled, 0};
    WorkerOptions options;
    options.waitSeconds = WAIT_SECONDS;
    options.scanPauses = false;
    if (command != Command::Update)
        options.package = package;
    options.verify = command == Command::Verify;
    QFile::remove(backupPath);
    EngineRun engine(*usb, options);
    connect(&engine.worker(), &ProgramFirmwareWorker::logged, this,
            [&run](const LogEvent &event) { run.log << LogWords::line(event, RETRY); });
    QEventLoop ended;
    connect(&engine, &EngineRun::finished, &ended, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    running = &engine;
    engine.start([this, command, requestTimeoutMs](ProgramFirmwareWorker &worker) {
        dfu_set_request_timeout(requestTimeoutMs);
        if (command == Command::Backup)
            worker.backup(backupPath, false);
        else if (command == Command::Leave)
            worker.leave();
        else
            worker.executeMain();
    });
    ended.exec();
    running = nullptr;
    run.ms = timer.elapsed();
    run.outcome = engine.worker().outcome();
    return run;
}

// Asked on the simulator's thread while the request waits: the front end's
// thread stops the run before the controller answers, as a Ctrl-C or a
// closed window would at that moment.
void SweepTest::stopRun()
{
    QMetaObject::invokeMethod(
        running.load(), [this] { running.load()->stop(); }, Qt::BlockingQueuedConnection);
}

void SweepTest::faultAtEveryRequest_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<int>("nth");
    QTest::addColumn<qsim::FaultKind>("kind");
    const auto [index, count] = shard();
    // Up to its read-back a verify sends what an install sends, swept there.
    const std::vector<qsim::Request> &install = good[int(Command::Install)];
    const std::vector<qsim::Request> &verify = good[int(Command::Verify)];
    const size_t sharedWithInstall = size_t(
        std::mismatch(verify.begin(), verify.end(), install.begin(), install.end(), sameRequest)
            .first -
        verify.begin());
    int number = 0;
    for (Command command : COMMANDS) {
        const std::vector<qsim::Request> &sent = good[int(command)];
        for (size_t i = command == Command::Verify ? sharedWithInstall : 0; i < sent.size(); ++i) {
            const qsim::Request &r = sent[i];
            if (command == Command::Backup && !standsInForAlikeBlocks(sent, i))
                continue;
            for (const Kind &kind : KINDS) {
                // A zero-length OUT request has nothing to shorten.
                const bool applies = kind.fault != qsim::FaultKind::ShortStatus ||
                                     (r.requestType & qsim::REQUEST_DIR_IN) || r.length > 0;
                if (!applies || number++ % count != index)
                    continue;
                QTest::addRow("%s: request %zu (bRequest %d, wValue %d) %s",
                              COMMAND_NAMES[int(command)], i + 1, r.request, r.value, kind.name)
                    << command << int(i + 1) << kind.fault;
            }
        }
    }
}

void SweepTest::faultAtEveryRequest()
{
    QFETCH(Command, command);
    QFETCH(int, nth);
    QFETCH(qsim::FaultKind, kind);
    freshController();
    qsim::Fault fault{kind, {}};
    fault.at.nth = nth;
    fault.notify = [this] { stopRun(); };
    controller->addFault(fault);

    const Run first = run(command, SWEEP_TIMEOUT_MS);
    checkFirstRun(command, kind, first);
    if (QTest::currentTestFailed())
        return;
    const qsim::Record record = controller->record();
    // A controller that left update mode, or took the leave and leaves at its
    // next poll, starts its firmware: the user puts it into update mode again,
    // as after an unplugged one.
    if (!controller->plugged() || leaveTaken(record)) {
        QVERIFY2(kind == qsim::FaultKind::Unplug || leaveTaken(record), seen(first).toUtf8());
        if (controller->plugged())
            controller->unplug();
        controller->plug();
    }
    controller->clearFaults();
    controller->clearRecord();
    checkSecondRun(command);
}

// What a failing check saw: the outcome, its exit status, the last log lines
// and the simulator's record of the run's last class requests.
QString SweepTest::seen(const Run &run) const
{
    const qsim::Record record = controller->record();
    const std::vector<qsim::Request> sent = record.classRequests();
    QStringList last;
    for (size_t i = sent.size() > SEEN_REQUESTS ? sent.size() - SEEN_REQUESTS : 0; i < sent.size();
         ++i)
        last << QString("%1:%2/%3/%4=%5")
                    .arg(i + 1)
                    .arg(sent[i].request)
                    .arg(sent[i].value)
                    .arg(sent[i].length)
                    .arg(sent[i].status);
    return QString("outcome %1, exit status %2, %3 ms; last log lines: %4; controller %5, state "
                   "%6, %7 faults fired, %8 requests, the last (n:bRequest/wValue/wLength=status): "
                   "%9")
        .arg(outcomeName(run.outcome))
        .arg(exitStatusOf(run.outcome))
        .arg(run.ms)
        .arg(run.log.mid(std::max(0, int(run.log.size()) - 3)).join("|"))
        .arg(controller->plugged() ? "plugged" : "unplugged")
        .arg(controller->state())
        .arg(record.faultsFired)
        .arg(sent.size())
        .arg(last.join(' '));
}

// The first run's invariants: the fault fired, the run ended in time, success
// is claimed only over what was done, and every end says what happened.
void SweepTest::checkFirstRun(Command command, qsim::FaultKind kind, const Run &first)
{
    const std::vector<testserver::Request> asked = server->take();
    const qsim::Record record = controller->record();
    const QByteArray saw = seen(first).toUtf8();
    QVERIFY2(record.faultsFired == 1, saw);
    const int bound = RUN_BOUND_MS + (kind == qsim::FaultKind::NoAnswer ? SWEEP_TIMEOUT_MS : 0);
    QVERIFY2(first.ms < bound, saw);
    const bool programmed = first.log.contains("Successfully programmed\n");
    QVERIFY2(!programmed || flashHoldsImage(), saw);
    // Left or restarted: the controller took the leave and did not answer the
    // poll after it with an error, which keeps it in update mode.
    const bool keptError = controller->plugged() && controller->state() == qsim::STATE_ERROR;
    const bool tookLeave = leaveTaken(record) && !keptError;
    QVERIFY2(first.outcome != Outcome::Programmed || (programmed && tookLeave), saw);
    QVERIFY2(first.outcome != Outcome::WrittenNotStarted || programmed, saw);
    QVERIFY2(first.outcome != Outcome::NotRestarted || programmed, saw);
    QVERIFY2(first.outcome != Outcome::BackedUp || backupHoldsFlash(), saw);
    QVERIFY2(first.outcome != Outcome::Left || tookLeave, saw);
    // Read-out protection refuses the first UPLOAD, not one after blocks were read.
    QVERIFY2(first.outcome != Outcome::ReadBackRefused || !uploadAnswered(record), saw);
    QVERIFY2(!first.log.isEmpty(), saw);
    if (isFailure(first.outcome))
        QVERIFY2(first.log.last() == OutcomeWords::line(first.outcome, RETRY) + "\n", saw);
    if (first.outcome == Outcome::ControllerSilent)
        QVERIFY2(first.log.last() == SILENT_LINE, saw);
    if (kind == qsim::FaultKind::Unplug)
        QVERIFY2(!isFailure(first.outcome) || first.outcome == Outcome::ControllerGone, saw);
    if (kind == qsim::FaultKind::Notify)
        QVERIFY2(!isFailure(first.outcome) || first.outcome == Outcome::Cancelled, saw);
    // The server hears of the controller only with its whole info block; a
    // stop may come before the connection.
    const bool read = first.log.contains("Checking for update...\n");
    if (kind == qsim::FaultKind::Notify)
        QVERIFY2(int(asked.size()) <= (read ? 1 : 0), saw);
    else
        QVERIFY2(int(asked.size()) == (read ? 1 : 0), saw);
    if (!asked.empty()) {
        const Bytes info = qsim::defaultInfoBlock();
        const Bytes &sent = asked.front().bytes;
        QVERIFY2(std::search(sent.begin(), sent.end(), info.begin(), info.end()) != sent.end(),
                 saw);
    }
    QVERIFY2(command == Command::Update || !read, saw);
}

// Asked again without replugging, the controller does what the command asks.
void SweepTest::checkSecondRun(Command command)
{
    const Run second = run(command);
    server->take();
    const QByteArray saw = seen(second).toUtf8();
    QVERIFY2(second.outcome == GOOD_OUTCOMES[int(command)], saw);
    if (writes(command)) {
        QVERIFY2(second.log.last() == QString("Successfully programmed\n"), saw);
        QVERIFY2(flashHoldsImage(), saw);
    }
    QVERIFY2(command != Command::Backup || backupHoldsFlash(), saw);
    QVERIFY2(command == Command::Backup || controller->record().leftDfu, saw);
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
    const Run ended = run(Command::Update);
    if (!this->server)
        this->server = std::make_unique<ServerLoop>(goodAnswer);
    this->server->setAnswer(goodAnswer);
    this->server->take();

    const QByteArray saw = seen(ended).toUtf8();
    QVERIFY2(ended.outcome == outcome, saw);
    QVERIFY2(flashHoldsImage() == (outcome == Outcome::Programmed), saw);
    QVERIFY2(ended.log.contains("Checking for update...\n"), saw);
    if (isFailure(outcome))
        QVERIFY2(ended.log.last() == OutcomeWords::line(outcome, RETRY) + "\n", saw);
    QVERIFY2(ended.ms < RUN_BOUND_MS, saw);
    QVERIFY2(controller->record().leftDfu, saw);
}

QTEST_GUILESS_MAIN(SweepTest)
#include "tst_sweep.moc"
