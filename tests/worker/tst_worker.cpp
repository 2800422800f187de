// The update engine against the simulated controller (real libusb through
// umockdev) and the local update server on port 80 of the build's update host,
// inside a private network namespace. Its runs go through EngineRun, as the
// front ends drive it; the window's part of a run is tests/ui/tst_windowrun.
#include "enginerun.h"
#include "libusblogwatch.h"
#include "logwords.h"
#include "outcome.h"
#include "outcomewords.h"
#include "programfirmwareworker.h"
#include "requestwords.h"
#include "updatebed.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QVector>

#include <libusb.h>

#include <optional>

using testserver::Bytes;

namespace {

constexpr int RUN_TIMEOUT_MS = 30000;
// The package buffer less the package header.
constexpr int MAX_IMAGE_BYTES = 393204;
// The window's words for trying again; any front end's would do.
const RetryWords RETRY = {"click \"Search for device\" again.", "search once more."};

const QString LEAVE = "A Z";
const QString PROGRAM_START = "A C21:0800C000 C41:0800C000";

struct ServerAnswer
{
    bool listening = true;
    Bytes package;
    testserver::Framing framing;
};

// The plain line that follows a failed end.
QString plain(Outcome outcome)
{
    return OutcomeWords::line(outcome, RETRY) + "\n";
}

Bytes withChecksum(Bytes package, uint32_t checksum)
{
    for (int i = 0; i < 4; ++i)
        package[8 + i] = static_cast<unsigned char>(checksum >> (8 * i));
    return package;
}

// What a run showed: its log lines as a front end words them and its ticks.
struct RunSeen
{
    bool ended = false;
    QStringList lines;
    int ticks = 0;
};

} // namespace

Q_DECLARE_METATYPE(qsim::Fault)
Q_DECLARE_METATYPE(std::optional<qsim::Fault>)
Q_DECLARE_METATYPE(ServerAnswer)
Q_DECLARE_METATYPE(qsim::DfuFunctionalFields)
Q_DECLARE_METATYPE(Outcome)

class WorkerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void flashProgramBlocks_data();
    void flashProgramBlocks();
    void wholeRun_data();
    void wholeRun();
    void largestImage_data();
    void largestImage();
    void flashProgramRefusesPastTheBuffer();
    void appIdleConfirmsNothing();
    void installAgainAfterAFailedWrite();
    void ticksAroundTheClaim();
    void brokenController_data();
    void brokenController();

private:
    RunSeen runEngine();

    UpdateBed bed;
    std::unique_ptr<LibusbLogWatch> warnings;
    // The front end's context, which outlives every run.
    std::unique_ptr<UsbContext> usb;
};

void WorkerTest::initTestCase()
{
    QVERIFY(bed.listen());
    usb = std::make_unique<UsbContext>();
    QVERIFY(usb->initialized());
}

void WorkerTest::init()
{
    warnings = std::make_unique<LibusbLogWatch>();
}

void WorkerTest::cleanup()
{
    warnings.reset();
}

void WorkerTest::flashProgramBlocks_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("requests");
    QTest::addColumn<int>("steps"); // erases and blocks, as the progress counts them

    const QString start = "A C21:0800C000";
    QTest::newRow("0") << 0 << start << 0;
    QTest::newRow("1") << 1 << start + " C41:0800C000 D2:1" << 2;
    QTest::newRow("1024") << 1024 << start + " C41:0800C000 D2:1024" << 2;
    QTest::newRow("16384") << 16384 << start + " C41:0800C000 D2-17:1024" << 17;
    QTest::newRow("16385") << 16385 << start + " C41:0800C000 D2-17:1024 C41:08010000 D2:1" << 19;
    QTest::newRow("100000") << 100000
                            << start + " C41:0800C000 D2-17:1024 C41:08010000 D2-82:1024 D83:672"
                            << 100;
    QTest::newRow("393204, the largest")
        << MAX_IMAGE_BYTES << start + " C41:0800C000 D2-17:1024 C41:08010000 D2-368:1024 D369:1012"
        << 386;
}

// The erase points and block numbers for images of every shape, and the
// image landing where it belongs.
void WorkerTest::flashProgramBlocks()
{
    QFETCH(int, length);
    QFETCH(QString, requests);
    QFETCH(int, steps);

    qsim::SimController &controller = bed.bus->addController();
    QCOMPARE(libusb_init(nullptr), 0);
    libusb_device_handle *handle =
        libusb_open_device_with_vid_pid(nullptr, qsim::QUORVEX_VID, qsim::QUORVEX_PID);
    QVERIFY(handle);
    QCOMPARE(libusb_claim_interface(handle, 0), 0);

    Bytes image = randomBytes(size_t(length), unsigned(length));
    Bytes package = testserver::imagePackage(image, VERSION_1_2_3);
    package.resize(FIRMWARE_BUFFER_SIZE);
    ProgramFirmwareWorker worker(qsim::QUORVEX_VID, qsim::QUORVEX_PID, 1, nullptr);
    worker.setFirmwareBuffer(package.data());
    QSignalSpy ticks(&worker, SIGNAL(incrementProgress()));
    QSignalSpy progress(&worker, &ProgramFirmwareWorker::flashProgress);

    int result = worker.flashProgram(handle, length);
    worker.setFirmwareBuffer(nullptr);
    libusb_close(handle);
    libusb_exit(nullptr);
    controller.unplug();

    QCOMPARE(result, 0);
    QCOMPARE(ticks.count(), 6);
    QCOMPARE(progress.isEmpty(), steps == 0);
    if (steps > 0) {
        QCOMPARE(progress.last().at(0).toInt(), steps);
        QCOMPARE(progress.last().at(1).toInt(), steps);
    }
    qsim::Record record = controller.record();
    QCOMPARE(requestWords(record), requests);
    for (const qsim::BlockWrite &write : record.writes)
        QCOMPARE(write.notErased, 0u);
    QVERIFY(flashImageArea(controller, image.size()) == image);
}

void WorkerTest::wholeRun_data()
{
    QTest::addColumn<ServerAnswer>("answer");
    QTest::addColumn<std::optional<qsim::Fault>>("fault");
    QTest::addColumn<bool>("claimBusy");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<int>("bar");
    QTest::addColumn<QString>("requests");
    QTest::addColumn<int>("imageBytes"); // written at the image base; the rest untouched
    QTest::addColumn<bool>("leftDfu");

    const Bytes image = sampleImage();
    const Bytes good = testserver::imagePackage(image, VERSION_1_2_3);
    const QStringList checking = {"Detected Quorvex\n", "Checking for update...\n"};
    const QStringList programming =
        checking + QStringList{"Downloaded new version 1.2.3\n", "Programming...\n"};
    // 20000 bytes: 16 blocks, the second erase, 3 more and a last one of 544.
    const QString written =
        READ_INFO + " " + PROGRAM_START + " D2-17:1024 C41:08010000 D2-4:1024 D5:544";
    auto refuse = [](int command, uint32_t address) {
        qsim::Fault f{qsim::FaultKind::RefuseCommand, {}};
        f.at.request = qsim::DFU_DNLOAD;
        f.at.command = command;
        f.at.address = address;
        return std::optional<qsim::Fault>(f);
    };
    qsim::Fault stallBlock5{qsim::FaultKind::Stall, {}};
    stallBlock5.at.request = qsim::DFU_DNLOAD;
    stallBlock5.at.block = 5;
    const std::optional<qsim::Fault> none;
    Bytes shortPackage = good;
    shortPackage.resize(good.size() - 1);

    qsim::Fault lastBlockFails{qsim::FaultKind::ErrorState, {}};
    lastBlockFails.at.request = qsim::DFU_DNLOAD;
    lastBlockFails.at.address = qsim::SECOND_ERASE_ADDRESS + 3 * 1024;
    auto atUpload = [](qsim::FaultKind kind) {
        qsim::Fault f{kind, {}};
        f.at.request = qsim::DFU_UPLOAD;
        f.shortLength = 100;
        return std::optional<qsim::Fault>(f);
    };
    const QString writeFailed = plain(Outcome::WriteFailed);
    auto unread = [](const QString &answer) {
        return QStringList{"Detected Quorvex\n", "Info block at 0x08007E80: " + answer + "\n",
                           plain(Outcome::InfoBlockUnreadable)};
    };
    const QString stalled = "the controller stalled the request";

    QTest::newRow("image written") << ServerAnswer{true, good, {}} << none << false
                                   << programming + QStringList{"Successfully programmed\n"} << 29
                                   << written + " " + LEAVE << IMAGE_SIZE << true;
    QTest::newRow("info block upload ends in dfuIDLE")
        << ServerAnswer{true, good, {}} << atUpload(qsim::FaultKind::UploadToIdle) << false
        << programming + QStringList{"Successfully programmed\n"} << 29 << written + " " + LEAVE
        << IMAGE_SIZE << true;
    QTest::newRow("up to date") << ServerAnswer{true,
                                                testserver::upToDatePackage(VERSION_1_2_3),
                                                {}}
                                << none << false << checking + QStringList{"Already version 1.2.3"}
                                << 23 << READ_INFO + " " + LEAVE << 0 << true;
    QTest::newRow("error number") << ServerAnswer{true, testserver::errorPackage(-2), {}} << none
                                  << false
                                  << checking + QStringList{"Error occured: -2\n",
                                                            plain(Outcome::ServerError)}
                                  << 23 << READ_INFO + " " + LEAVE << 0 << true;
    QTest::newRow("checksum mismatch")
        << ServerAnswer{true, withChecksum(good, 0x12345678), {}} << none << false
        << checking + QStringList{"Error occured: 66051\n", plain(Outcome::PackageDamaged)} << 23
        << READ_INFO + " " + LEAVE << 0 << true;
    QTest::newRow("short package")
        << ServerAnswer{true, shortPackage, {}} << none << false
        << checking + QStringList{"Error occured: 66051\n", plain(Outcome::PackageDamaged)} << 23
        << READ_INFO + " " + LEAVE << 0 << true;
    QTest::newRow("net error") << ServerAnswer{false, {}, {}} << none << false
                               << checking +
                                      QStringList{
                                          "Net error: -1\n",
                                          "update.quorvex.com port 80: Connection refused\n",
                                          plain(Outcome::NetUnreachable)}
                               << 23 << READ_INFO + " " + LEAVE << 0 << true;
    QTest::newRow("info block pointer refused")
        << ServerAnswer{false, {}, {}} << refuse(qsim::DFUSE_SET_ADDRESS, qsim::INFO_BLOCK_ADDRESS)
        << false << unread(stalled) << 10 << "C21:08007E80! A" << 0 << false;
    QTest::newRow("info block upload stalled")
        << ServerAnswer{false, {}, {}} << atUpload(qsim::FaultKind::Stall) << false
        << unread(stalled) << 14 << "C21:08007E80 A U2:512! A" << 0 << false;
    QTest::newRow("info block short")
        << ServerAnswer{false, {}, {}} << atUpload(qsim::FaultKind::ShortStatus) << false
        << unread("the controller sent 100 bytes") << 14 << "C21:08007E80 A U2:512 A" << 0 << false;
    QTest::newRow("claim refused busy")
        << ServerAnswer{false, {}, {}} << none << true
        << QStringList{"error occurred: -6", plain(Outcome::ControllerBusy)} << 8 << "" << 0
        << false;
    QTest::newRow("image base refused")
        << ServerAnswer{true, good, {}} << refuse(qsim::DFUSE_SET_ADDRESS, qsim::IMAGE_BASE)
        << false
        << programming + QStringList{"Error occured: -8\n",
                                     "Set address 0x0800C000: " + stalled + "\n", writeFailed}
        << 26 << READ_INFO + " A C21:0800C000!" << 0 << false;
    QTest::newRow("second erase refused")
        << ServerAnswer{true, good, {}} << refuse(qsim::DFUSE_ERASE, qsim::SECOND_ERASE_ADDRESS)
        << false
        << programming + QStringList{"Error occured: -9\n",
                                     "Erase at 0x08010000: " + stalled + "\n", writeFailed}
        << 28 << READ_INFO + " " + PROGRAM_START + " D2-17:1024 C41:08010000!" << 0x4000 << false;
    QTest::newRow("block refused")
        << ServerAnswer{true, good, {}} << std::optional<qsim::Fault>(stallBlock5) << false
        << programming + QStringList{"Error occured: -10\n",
                                     "Block 5 at 0x0800CC00: " + stalled + "\n", writeFailed}
        << 28 << READ_INFO + " " + PROGRAM_START + " D2-4:1024 D5:1024!" << 3 * 1024 << false;
    qsim::Fault leaveHangs{qsim::FaultKind::NoAnswer, {qsim::DFU_DNLOAD, 0}};
    leaveHangs.at.nth = 2; // the info block pointer, then the leave
    QTest::newRow("leave unanswered")
        << ServerAnswer{true, testserver::upToDatePackage(VERSION_1_2_3), {}}
        << std::optional<qsim::Fault>(leaveHangs) << false
        << checking + QStringList{"Already version 1.2.3"} << 23 << READ_INFO + " A Z!" << 0
        << false;
    // The image is whole, but the controller refuses the restart: the window says so.
    qsim::Fault restartRefused{qsim::FaultKind::Stall, {qsim::DFU_DNLOAD, 0}};
    restartRefused.at.nth = 5; // after the two pointers and the two erases
    QTest::newRow("restart refused")
        << ServerAnswer{true, good, {}} << std::optional<qsim::Fault>(restartRefused) << false
        << programming + QStringList{"Successfully programmed\n", plain(Outcome::NotRestarted)}
        << 29 << written + " A Z!" << IMAGE_SIZE << false;
    // The controller takes the last block, then reports through its status
    // that writing it failed.
    QTest::newRow("last block fails in the status")
        << ServerAnswer{true, good, {}} << std::optional<qsim::Fault>(lastBlockFails) << false
        << programming + QStringList{"Error occured: -10\n",
                                     "Block 5 at 0x08010C00: the controller answered errWRITE in "
                                     "dfuERROR\n",
                                     writeFailed}
        << 28 << written << IMAGE_SIZE - 544 << false;
}

// Every way a run ends, through EngineRun as the window starts it: the log,
// the ticks, the requests, the flash and the leave; then a second update.
void WorkerTest::wholeRun()
{
    QFETCH(ServerAnswer, answer);
    QFETCH(std::optional<qsim::Fault>, fault);
    QFETCH(bool, claimBusy);
    QFETCH(QStringList, log);
    QFETCH(int, bar);
    QFETCH(QString, requests);
    QFETCH(int, imageBytes);
    QFETCH(bool, leftDfu);

    qsim::ControllerConfig config;
    config.claimBusy = claimBusy;
    qsim::SimController &controller = bed.bus->addController(config);
    if (fault)
        controller.addFault(*fault);
    const std::vector<uint8_t> before = flashImageArea(controller, IMAGE_SIZE);

    // Without a listener the connection is refused.
    std::future<testserver::Request> served;
    if (answer.listening)
        served = bed.serve(testserver::frameAnswer(answer.package, answer.framing));
    else
        bed.server.reset();

    const RunSeen first = runEngine();

    QVERIFY(first.ended);
    QCOMPARE(first.lines, log);
    QCOMPARE(first.ticks, bar);
    qsim::Record record = controller.record();
    // A row's fault must have acted, or the row could not tell it from none.
    QCOMPARE(record.faultsFired > 0, fault.has_value());
    QCOMPARE(requestWords(record), requests);
    QCOMPARE(record.leftDfu, leftDfu);
    std::vector<uint8_t> expected = before;
    std::copy_n(sampleImage().begin(), imageBytes, expected.begin());
    QVERIFY(flashImageArea(controller, IMAGE_SIZE) == expected);
    if (served.valid()) {
        testserver::Request request = served.get();
        QVERIFY(request.complete);
        const Bytes info = qsim::defaultInfoBlock();
        QVERIFY(std::search(request.bytes.begin(), request.bytes.end(), info.begin(), info.end()) !=
                request.bytes.end());
    }

    // A second update runs to its end.
    if (!bed.server)
        QVERIFY(bed.listen());
    controller.clearFaults();
    controller.setClaimBusy(false);
    // A controller that left update mode is plugged in again in it; one that
    // stayed is asked again as it is.
    if (!controller.plugged())
        controller.plug();
    controller.clearRecord();
    auto second = bed.serve(testserver::frameAnswer(testserver::upToDatePackage(VERSION_1_2_3)));
    const RunSeen again = runEngine();
    QVERIFY(second.get().complete);
    QVERIFY2(again.ended && again.lines.last() == "Already version 1.2.3",
             qPrintable(again.lines.join('|')));
    QCOMPARE(again.ticks, 23);
    QVERIFY(controller.record().leftDfu);
}

// A window's update: the engine with the default options on a thread of its
// own, its log and ticks seen on this thread.
RunSeen WorkerTest::runEngine()
{
    EngineRun run(*usb, WorkerOptions{});
    RunSeen seen;
    connect(&run.worker(), &ProgramFirmwareWorker::logged, this,
            [&](const LogEvent &event) { seen.lines << LogWords::line(event, RETRY); });
    connect(&run.worker(), &ProgramFirmwareWorker::incrementProgress, this, [&] { ++seen.ticks; });
    QSignalSpy finished(&run, &EngineRun::finished);
    run.start([](ProgramFirmwareWorker &engine) { engine.executeMain(); });
    seen.ended = finished.wait(RUN_TIMEOUT_MS);
    return seen;
}

void WorkerTest::largestImage_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QStringList>("end");
    QTest::newRow("the largest image")
        << MAX_IMAGE_BYTES
        << QStringList{"Downloaded new version 1.2.3\n", "Programming...\n",
                       "Successfully programmed\n"};
    QTest::newRow("one byte more")
        << MAX_IMAGE_BYTES + 1
        << QStringList{"Net error: -2\n",
                       "update.quorvex.com port 80: the answer announces a payload of 393217 "
                       "bytes, not 0 to 393216\n",
                       plain(Outcome::NetBadAnswer)};
}

// The largest package the buffer holds is written whole; one byte more is
// refused with nothing written.
void WorkerTest::largestImage()
{
    QFETCH(int, length);
    QFETCH(QStringList, end);
    qsim::SimController &controller = bed.bus->addController();
    const Bytes image = randomBytes(size_t(length), 2);
    auto served =
        bed.serve(testserver::frameAnswer(testserver::imagePackage(image, VERSION_1_2_3)));
    const RunSeen seen = runEngine();
    served.get();
    QVERIFY2(seen.ended && seen.lines.mid(seen.lines.size() - end.size()) == end,
             qPrintable(seen.lines.join('|')));
    const bool written = length == MAX_IMAGE_BYTES;
    const std::vector<uint8_t> flash = flashImageArea(controller, size_t(MAX_IMAGE_BYTES));
    QVERIFY(written ? flash == std::vector<uint8_t>(image.begin(), image.begin() + MAX_IMAGE_BYTES)
                    : flash == std::vector<uint8_t>(size_t(MAX_IMAGE_BYTES), qsim::ERASED));
    QVERIFY(controller.record().leftDfu);
}

// flashProgram itself reads no further than the buffer: one byte more than the
// largest image sends nothing.
void WorkerTest::flashProgramRefusesPastTheBuffer()
{
    ProgramFirmwareWorker worker(qsim::QUORVEX_VID, qsim::QUORVEX_PID, 1, nullptr);
    QSignalSpy ticks(&worker, SIGNAL(incrementProgress()));
    QVERIFY(worker.flashProgram(nullptr, MAX_IMAGE_BYTES + 1) != 0);
    QCOMPARE(ticks.count(), 0);
}

// A status answer of appIDLE (state 0) is no confirmation: the write stops
// at its first step.
void WorkerTest::appIdleConfirmsNothing()
{
    qsim::SimController &controller = bed.bus->addController();
    qsim::Fault appIdle{qsim::FaultKind::ReportAppIdle, {qsim::DFU_GETSTATUS}};
    appIdle.at.times = 0;
    controller.addFault(appIdle);
    QCOMPARE(libusb_init(nullptr), 0);
    libusb_device_handle *handle =
        libusb_open_device_with_vid_pid(nullptr, qsim::QUORVEX_VID, qsim::QUORVEX_PID);
    QVERIFY(handle);
    QCOMPARE(libusb_claim_interface(handle, 0), 0);
    Bytes package = testserver::imagePackage(sampleImage(), VERSION_1_2_3);
    package.resize(FIRMWARE_BUFFER_SIZE);
    ProgramFirmwareWorker worker(qsim::QUORVEX_VID, qsim::QUORVEX_PID, 1, nullptr);
    worker.setFirmwareBuffer(package.data());
    const int result = worker.flashProgram(handle, IMAGE_SIZE);
    worker.setFirmwareBuffer(nullptr);
    libusb_close(handle);
    libusb_exit(nullptr);
    controller.unplug();
    QVERIFY(result != 0);
    QCOMPARE(worker.outcome(), Outcome::WriteFailed);
    QVERIFY(controller.record().erases.empty()); // stopped at the image base
}

// A write of a local package that failed leaves the error in the
// controller; the next install clears it and writes the whole image.
void WorkerTest::installAgainAfterAFailedWrite()
{
    qsim::SimController &controller = bed.bus->addController();
    qsim::Fault blockFails{qsim::FaultKind::ErrorState, {qsim::DFU_DNLOAD}};
    blockFails.at.block = 5;
    controller.addFault(blockFails);
    QCOMPARE(libusb_init(nullptr), 0);
    WorkerOptions options;
    const Bytes package = testserver::imagePackage(sampleImage(), VERSION_1_2_3);
    options.package =
        QByteArray(reinterpret_cast<const char *>(package.data()), int(package.size()));
    QVector<Outcome> outcomes;
    QVector<int> results; // a failed write is no success to the caller either
    for (int run = 0; run < 2; ++run) {
        ProgramFirmwareWorker worker(qsim::QUORVEX_VID, qsim::QUORVEX_PID, 1, nullptr, options);
        results << worker.executeMain();
        outcomes << worker.outcome();
        controller.clearFaults();
    }
    libusb_exit(nullptr);
    QCOMPARE(outcomes, (QVector<Outcome>{Outcome::WriteFailed, Outcome::Programmed}));
    QCOMPARE(results, (QVector<int>{-1, 0}));
    QVERIFY(flashImageArea(controller, IMAGE_SIZE) == sampleImage());
    QVERIFY(controller.record().leftDfu);
    controller.unplug();
}

// Tick 7 comes after the kernel driver's detach is arranged and before the
// claim, tick 8 after the claim, also when the claim is refused.
void WorkerTest::ticksAroundTheClaim()
{
    qsim::ControllerConfig config;
    config.claimBusy = true;
    qsim::SimController &controller = bed.bus->addController(config);
    QCOMPARE(libusb_init(nullptr), 0);
    ProgramFirmwareWorker worker(qsim::QUORVEX_VID, qsim::QUORVEX_PID, 1, nullptr);
    QVector<int> claimsAtTick;
    connect(&worker, &ProgramFirmwareWorker::incrementProgress, this,
            [&] { claimsAtTick << controller.record().claims; });
    QVERIFY(worker.executeMain() != 0);
    QCOMPARE(worker.outcome(), Outcome::ControllerBusy);
    libusb_exit(nullptr);
    controller.unplug();
    QCOMPARE(claimsAtTick, (QVector<int>{0, 0, 0, 0, 0, 0, 0, 1}));
}

void WorkerTest::brokenController_data()
{
    QTest::addColumn<bool>("install"); // a local package; else an update from the server
    QTest::addColumn<qsim::DfuFunctionalFields>("functional");
    QTest::addColumn<std::optional<qsim::Fault>>("fault");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("line"); // the log line that says why
    QTest::addColumn<bool>("erased");
    QTest::addColumn<int>("withinMs");

    const qsim::DfuFunctionalFields sound;
    auto fromFirstPoll = [](qsim::FaultKind kind) {
        return std::optional<qsim::Fault>(qsim::Fault{kind, {qsim::DFU_GETSTATUS}});
    };
    qsim::Fault hugePoll{qsim::FaultKind::AnnouncePoll, {qsim::DFU_DNLOAD}};
    hugePoll.at.command = qsim::DFUSE_ERASE;
    // The make-ready poll, the info block pointer's two, the upload's pre-wait, then its own.
    qsim::Fault silentAfterUpload{qsim::FaultKind::Stall, {qsim::DFU_GETSTATUS}};
    silentAfterUpload.at.nth = 5;
    qsim::DfuFunctionalFields none;
    none.present = false;
    qsim::DfuFunctionalFields small;
    small.transferSize = 512;
    const std::optional<qsim::Fault> noFault;
    constexpr int QUICK_MS = 2000;

    QTest::newRow("error status, state as usual")
        << true << sound << fromFirstPoll(qsim::FaultKind::ReportStatus) << Outcome::WriteFailed
        << "Set address 0x0800C000: the controller answered errPROG in dfuDNBUSY" << false
        << QUICK_MS;
    // One erase and four blocks may take 6 s: the erase gets its capped 5 s,
    // the first block's capped sleep outlasts the bound.
    QTest::newRow("poll timeout of hours")
        << true << sound << std::optional<qsim::Fault>(hugePoll) << Outcome::WriteFailed
        << "Block 2 at 0x0800C000: the write took longer than the 6.00 s it may take" << true
        << 6000 + QUICK_MS;
    QTest::newRow("state 0x42")
        << true << sound << fromFirstPoll(qsim::FaultKind::ReportState) << Outcome::WriteFailed
        << "Set address 0x0800C000: the controller answered state 0x42, which DFU 1.1 does not "
           "have"
        << false << QUICK_MS;
    QTest::newRow("no DFU functional descriptor")
        << true << none << noFault << Outcome::ControllerUnsupported
        << "The controller's bootloader does not fit: it has no DFU functional descriptor." << false
        << QUICK_MS;
    QTest::newRow("512-byte transfers")
        << true << small << noFault << Outcome::ControllerUnsupported
        << "The controller's bootloader does not fit: it takes 512-byte transfers, fewer than "
           "the 1024-byte blocks."
        << false << QUICK_MS;
    QTest::newRow("status poll after the info block's upload fails")
        << false << sound << std::optional<qsim::Fault>(silentAfterUpload)
        << Outcome::InfoBlockUnreadable
        << "Info block at 0x08007E80: the controller stalled the request" << false << QUICK_MS;
}

// A controller that answers against DFU 1.1 or offers less than the update
// needs: the run ends soon with the failure it is, says why, never claims
// success, and erases nothing it must not; the server hears nothing.
void WorkerTest::brokenController()
{
    QFETCH(bool, install);
    QFETCH(qsim::DfuFunctionalFields, functional);
    QFETCH(std::optional<qsim::Fault>, fault);
    QFETCH(Outcome, outcome);
    QFETCH(QString, line);
    QFETCH(bool, erased);
    QFETCH(int, withinMs);

    qsim::ControllerConfig config;
    config.functional = functional;
    qsim::SimController &controller = bed.bus->addController(config);
    if (fault)
        controller.addFault(*fault);
    QCOMPARE(libusb_init(nullptr), 0);
    WorkerOptions options;
    options.scanPauses = false;
    options.waitSeconds = 5;
    const Bytes package = testserver::imagePackage(randomBytes(4096, 3), VERSION_1_2_3);
    if (install)
        options.package =
            QByteArray(reinterpret_cast<const char *>(package.data()), int(package.size()));
    ProgramFirmwareWorker worker(qsim::QUORVEX_VID, qsim::QUORVEX_PID, 1, nullptr, options);
    QStringList lines;
    connect(&worker, &ProgramFirmwareWorker::logged, &worker,
            [&](const LogEvent &event) { lines << LogWords::line(event, RETRY); });
    QElapsedTimer timer;
    timer.start();
    worker.executeMain();
    const qint64 tookMs = timer.elapsed();
    libusb_exit(nullptr);
    const qsim::Record record = controller.record();
    controller.unplug();
    const QByteArray saw = QString("outcome %1 in %2 ms, log: %3")
                               .arg(int(worker.outcome()))
                               .arg(tookMs)
                               .arg(lines.join('|'))
                               .toUtf8();

    QVERIFY2(worker.outcome() == outcome, saw);
    QVERIFY2(lines.contains(line + "\n"), saw);
    QVERIFY2(!lines.contains("Successfully programmed\n"), saw);
    QVERIFY2(lines.last() == plain(outcome), saw);
    QVERIFY2(tookMs < withinMs, saw);
    QVERIFY2(record.erases.empty() == !erased, saw);
    QVERIFY2(record.writes.empty(), saw);
    // The fault acted; a descriptor the tool refuses leaves the controller unasked.
    if (fault)
        QVERIFY2(record.faultsFired >= 1, saw);
    else
        QVERIFY2(record.classRequests().empty(), saw);
    QVERIFY2(bed.server->serveOne({}, {}, 0).bytes.empty(), saw);
}

QTEST_GUILESS_MAIN(WorkerTest)
#include "tst_worker.moc"
