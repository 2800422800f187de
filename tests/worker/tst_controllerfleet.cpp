// ControllerFleet and the controller listing against simulated controllers
// through the real libusb: the choice, the order, the names, and each run on
// its own context with its own lines and outcome.
#include "controllerfleet.h"
#include "logwords.h"
#include "randombytes.h"
#include "simcontroller.h"
#include "updateserver.h"

#include <QTest>
#include <QTimer>
#include <QVector>

#include <set>

namespace {

constexpr int IMAGE_SIZE = 20000;
constexpr uint32_t VERSION_1_2_3 = 0x00010203;
// A device on the bus that is no controller: it takes a port.
constexpr uint16_t OTHER_VID = 0x1d6b;
constexpr uint16_t OTHER_PID = 0x0002;
constexpr uint8_t GET_DESCRIPTOR = 6;
constexpr int STRING_DESCRIPTOR = 3;
constexpr int RUN_TIMEOUT_MS = 60000;

// The controller's string descriptors read, but for the list of languages:
// its serial number each time.
int serialReads(const qsim::SimController &controller)
{
    int reads = 0;
    for (const qsim::Request &r : controller.record().requests)
        reads += !r.isClass() && r.request == GET_DESCRIPTOR && r.value >> 8 == STRING_DESCRIPTOR &&
                 (r.value & 0xff) != 0;
    return reads;
}

QString pathOf(const qsim::SimController &controller)
{
    for (const ControllerInfo &c : describeControllers(qsim::QUORVEX_VID, qsim::QUORVEX_PID))
        if (c.address == controller.deviceAddress())
            return c.portPath;
    return {};
}

QByteArray package(unsigned seed)
{
    const testserver::Bytes bytes =
        testserver::imagePackage(randomBytes(IMAGE_SIZE, seed), VERSION_1_2_3);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

} // namespace

class FleetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void listingSortsPortPathsByTheirNumbers();
    void portPathLess_data();
    void portPathLess();
    void chooseControllers_data();
    void chooseControllers();
    void oneRunsTheChosenControllerReadingItsSerialOnce();
    void allGivesEachRunItsOwnContextLinesAndOutcome();
    void namesAreUniqueWhereSerialsCollide();
    void watchRunsEachPluggingUntilStopped();

private:
    qsim::SimController &plug(const std::string &serial);

    std::unique_ptr<qsim::SimBus> bus;
    std::vector<qsim::SimController *> plugged;
    // The front end's, made once the bus is there.
    std::unique_ptr<UsbContext> usb;
};

void FleetTest::initTestCase()
{
    bus = std::make_unique<qsim::SimBus>();
    usb = std::make_unique<UsbContext>();
    QVERIFY(usb->initialized());
}

void FleetTest::cleanup()
{
    for (qsim::SimController *controller : plugged)
        if (controller->plugged())
            controller->unplug();
    plugged.clear();
}

qsim::SimController &FleetTest::plug(const std::string &serial)
{
    qsim::ControllerConfig config;
    config.serial = serial;
    qsim::SimController &controller = bus->addController(config);
    plugged.push_back(&controller);
    return controller;
}

// Controllers at ports 1-2 and 1-10, the first test on the bus: compared as
// strings, "1-10" would come first.
void FleetTest::listingSortsPortPathsByTheirNumbers()
{
    constexpr int PORTS_BETWEEN = 7;
    bus->addOtherDevice(OTHER_VID, OTHER_PID);
    plug("QVX-PORT-2");
    for (int i = 0; i < PORTS_BETWEEN; ++i)
        bus->addOtherDevice(OTHER_VID, OTHER_PID);
    plug("QVX-PORT-10");
    const QVector<ControllerInfo> listed =
        describeControllers(qsim::QUORVEX_VID, qsim::QUORVEX_PID);
    QCOMPARE(listed.size(), 2);
    QCOMPARE(listed[0].portPath, QString("1-2"));
    QCOMPARE(listed[1].portPath, QString("1-10"));
    QCOMPARE(listed[0].serial, QString("QVX-PORT-2"));
}

void FleetTest::portPathLess_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::newRow("port") << "1-2"
                          << "1-10";
    QTest::newRow("bus") << "2-1"
                         << "10-1";
    QTest::newRow("hub port") << "1-2.9"
                              << "1-2.10";
    QTest::newRow("behind a hub after the hub's port") << "1-2"
                                                       << "1-2.1";
}

void FleetTest::portPathLess()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QVERIFY(::portPathLess(a, b));
    QVERIFY(!::portPathLess(b, a));
}

void FleetTest::chooseControllers_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QStringList>("paths"); // of the chosen ones

    QTest::newRow("none: every one") << QString() << QStringList{"1-1", "1-2", "1-3"};
    QTest::newRow("a port path") << "1-2" << QStringList{"1-2"};
    QTest::newRow("a serial number") << "QVX0000001" << QStringList{"1-1"};
    QTest::newRow("a serial number two share") << "QVX0000007" << QStringList{"1-2", "1-3"};
    // 1-3's serial number is the port path of 1-1.
    QTest::newRow("the port path before a serial number") << "1-1" << QStringList{"1-1"};
    QTest::newRow("neither") << "9-9" << QStringList{};
}

// The rule openController has: a port path first, then the serial number.
void FleetTest::chooseControllers()
{
    QFETCH(QString, choice);
    QFETCH(QStringList, paths);
    const QVector<ControllerInfo> present = {
        {1, 2, "1-1", "QVX0000001"}, {1, 3, "1-2", "QVX0000007"}, {1, 4, "1-3", "QVX0000007"}};
    QVector<ControllerInfo> withPathAsSerial = present;
    withPathAsSerial[2].serial = "1-1";
    QStringList chosen;
    for (const ControllerInfo &c :
         ::chooseControllers(choice == "1-1" ? withPathAsSerial : present, choice))
        chosen << c.portPath;
    QCOMPARE(chosen, paths);
}

// --device SERIAL: the run opens the controller with that serial number, the
// middle one of three in any order, and its serial number is read only by the
// listing.
void FleetTest::oneRunsTheChosenControllerReadingItsSerialOnce()
{
    qsim::SimController &first = plug("QVX-ONE-A");
    qsim::SimController &chosen = plug("QVX-ONE-B");
    qsim::SimController &last = plug("QVX-ONE-C");
    WorkerOptions options;
    options.devicePath = "QVX-ONE-B";
    options.waitSeconds = 0;
    options.scanPauses = false;
    ControllerFleet fleet(*usb, options);
    fleet.one([](ProgramFirmwareWorker &worker) { worker.leave(); });
    QCOMPARE(int(fleet.ends().size()), 1);
    QCOMPARE(fleet.ends().front().outcome, Outcome::Left);
    QCOMPARE(fleet.ends().front().controller.serial, QString("QVX-ONE-B"));
    QVERIFY(chosen.record().leftDfu);
    QVERIFY(!first.record().leftDfu);
    QVERIFY(!last.record().leftDfu);
    QCOMPARE(serialReads(chosen), 1);
}

// Three at once: one written whole, one failing at a block, one unplugged.
// Each run has a libusb context of its own and only its own log lines; the
// summary counts outcomes, the first failure the one in port order.
void FleetTest::allGivesEachRunItsOwnContextLinesAndOutcome()
{
    plug("QVX-ALL-1");
    plug("QVX-ALL-2").addFault({qsim::FaultKind::Stall, {qsim::DFU_DNLOAD, 5}});
    plug("QVX-ALL-3").addFault({qsim::FaultKind::Unplug, {qsim::DFU_DNLOAD, 7}});
    WorkerOptions options;
    options.package = package(1);
    options.scanPauses = false;
    options.logOutcome = false;
    ControllerFleet fleet(*usb, options);
    std::map<QString, QStringList> lines;
    std::set<libusb_context *> contexts;
    connect(&fleet, &ControllerFleet::runStarted, this, [&](EngineRun *run, const QString &name) {
        contexts.insert(run->usbContext());
        connect(&run->worker(), &ProgramFirmwareWorker::logged, this,
                [&lines, name](const LogEvent &event) {
                    lines[name] << LogWords::line(event, {}).trimmed();
                });
    });
    fleet.all([](ProgramFirmwareWorker &worker) { worker.executeMain(); });
    QCOMPARE(int(contexts.size()), 3);
    QVERIFY(!contexts.count(usb->get()));
    QVERIFY(!contexts.count(nullptr));
    QCOMPARE(fleet.ends()[0].outcome, Outcome::Programmed);
    QCOMPARE(fleet.ends()[1].outcome, Outcome::WriteFailed);
    QCOMPARE(fleet.ends()[2].outcome, Outcome::ControllerGone);
    QVERIFY2(lines["QVX-ALL-1"].contains("Successfully programmed"),
             qPrintable(lines["QVX-ALL-1"].join('\n')));
    for (const char *failed : {"QVX-ALL-2", "QVX-ALL-3"})
        QVERIFY2(!lines[failed].contains("Successfully programmed"),
                 qPrintable(lines[failed].join('\n')));
    const ControllerFleet::Summary counts = fleet.summary();
    QCOMPARE(counts.runs, 3);
    QCOMPARE(counts.failed, 2);
    QCOMPARE(counts.upToDate, 0);
    QCOMPARE(counts.done(), 1);
    QCOMPARE(counts.firstFailure, 1);
}

// Two share a serial number: both go by their port paths, the third by its own.
void FleetTest::namesAreUniqueWhereSerialsCollide()
{
    const QString twinA = pathOf(plug("QVX-TWIN"));
    plug("QVX-SINGLE");
    const QString twinB = pathOf(plug("QVX-TWIN"));
    WorkerOptions options;
    options.scanPauses = false;
    ControllerFleet fleet(*usb, options);
    QStringList names;
    connect(&fleet, &ControllerFleet::runStarted, this,
            [&names](EngineRun *, const QString &name) { names << name; });
    fleet.all([](ProgramFirmwareWorker &worker) { worker.leave(); });
    QCOMPARE(names, (QStringList{twinA, "QVX-SINGLE", twinB}));
}

// A controller there at the start and one plugged later each get a run; a
// stop ends the watch once they ended.
void FleetTest::watchRunsEachPluggingUntilStopped()
{
    plug("QVX-WATCH-1");
    qsim::SimController &later = plug("QVX-WATCH-2");
    later.unplug();
    WorkerOptions options;
    options.scanPauses = false;
    ControllerFleet fleet(*usb, options);
    connect(&fleet, &ControllerFleet::runEnded, this, [&](EngineRun *, const auto &) {
        if (fleet.ends().size() == 1)
            later.plugAfter(0);
        else
            fleet.stop();
    });
    QTimer::singleShot(RUN_TIMEOUT_MS, &fleet, &ControllerFleet::stop);
    fleet.watch([](ProgramFirmwareWorker &worker) { worker.leave(); });
    QCOMPARE(int(fleet.ends().size()), 2);
    QCOMPARE(fleet.ends()[0].name, QString("QVX-WATCH-1"));
    QCOMPARE(fleet.ends()[1].name, QString("QVX-WATCH-2"));
    QCOMPARE(fleet.summary().done(), 2);
}

QTEST_GUILESS_MAIN(FleetTest)
#include "tst_controllerfleet.moc"
