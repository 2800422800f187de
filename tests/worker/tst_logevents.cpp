// A run's log as events, through EngineRun to the front end's thread: a good
// and a failing install on the simulated controller carry no words, and every
// event reads in words through src/words, the lines as the front ends show them.
#include "enginerun.h"
#include "logwords.h"
#include "outcomewords.h"
#include "randombytes.h"
#include "simcontroller.h"
#include "updateserver.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

namespace {

constexpr int IMAGE_SIZE = 20000;
constexpr uint32_t VERSION_1_2_3 = 0x00010203;
constexpr int RUN_TIMEOUT_MS = 60000;
const RetryWords RETRY = {"try again.", "try once more."};

// The QByteArray constructor copies the bytes, so the result outlives the local vector it is built
// from.
QByteArray package()
{
    const testserver::Bytes bytes =
        testserver::imagePackage(randomBytes(IMAGE_SIZE, 1), VERSION_1_2_3);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

} // namespace

// QTest::addColumn and QFETCH pass values through QVariant, which needs these types declared as
// metatypes.
Q_DECLARE_METATYPE(std::optional<qsim::Fault>)
Q_DECLARE_METATYPE(Outcome)

class LogEventsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eventsCarryNoWordsAndReadInWords_data();
    void eventsCarryNoWordsAndReadInWords();

private:
    // Members are destroyed in reverse order, so the context declared below goes before the bus.
    std::unique_ptr<qsim::SimBus> bus;
    std::unique_ptr<UsbContext> usb;
};

void LogEventsTest::initTestCase()
{
    bus = std::make_unique<qsim::SimBus>();
    usb = std::make_unique<UsbContext>();
    QVERIFY(usb->initialized());
}

void LogEventsTest::eventsCarryNoWordsAndReadInWords_data()
{
    QTest::addColumn<std::optional<qsim::Fault>>("fault");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QStringList>("lines");
    // Both rows start with these three lines: the good one then expects five in all, the refused
    // one six.
    const QStringList written = {"Detected Quorvex\n", "Downloaded new version 1.2.3\n",
                                 "Programming...\n"};
    QTest::newRow("good") << std::optional<qsim::Fault>() << Outcome::Programmed
                          << written + QStringList{"Verifying...\n", "Successfully programmed\n"};
    // The 5 in the fault is the block number that the expected log line names.
    QTest::newRow("block refused")
        << std::optional<qsim::Fault>({qsim::FaultKind::Stall, {qsim::DFU_DNLOAD, 5}})
        << Outcome::WriteFailed
        << written + QStringList{"Error occured: -10\n",
                                 "Block 5 at 0x0800CC00: the controller stalled the request\n",
                                 OutcomeWords::line(Outcome::WriteFailed, RETRY) + "\n"};
}

// Each row plugs in its own controller, runs one install to its end and compares the collected
// lines, in order, with the row's.
void LogEventsTest::eventsCarryNoWordsAndReadInWords()
{
    QFETCH(std::optional<qsim::Fault>, fault);
    QFETCH(Outcome, outcome);
    QFETCH(QStringList, lines);

    qsim::SimController &controller = bus->addController();
    if (fault)
        controller.addFault(*fault);
    WorkerOptions options;
    options.package = package();
    options.scanPauses = false;
    options.verify = true;
    EngineRun run(*usb, options);
    QStringList shown;
    QStringList worded; // events that carry words of their own
    int elsewhere = 0;  // events not on this thread
    // With this object as the context, an event emitted on another thread is queued to this one,
    // so the lists need no lock. Connected before the start, so no early event is missed.
    connect(&run.worker(), &ProgramFirmwareWorker::logged, this, [&](const LogEvent &event) {
        elsewhere += QThread::currentThread() != thread();
        if (!event.text.isEmpty() || !event.reason.isEmpty())
            worded << event.text + event.reason;
        shown << LogWords::line(event, RETRY);
    });
    // Made before the start to catch the signal; its wait runs the event loop, which also delivers
    // queued log events.
    QSignalSpy finished(&run, &EngineRun::finished);
    run.start([](ProgramFirmwareWorker &worker) { worker.executeMain(); });
    const bool ended = finished.wait(RUN_TIMEOUT_MS);
    const int faultsFired = controller.record().faultsFired;
    // Unplugged before the checks, because a failed check returns at once and would leave the
    // controller on the bus for the next row.
    controller.unplug();
    const QByteArray saw = QString("outcome %1, log: %2")
                               .arg(int(run.worker().outcome()))
                               .arg(shown.join('|'))
                               .toUtf8();

    QVERIFY2(ended, saw);
    QVERIFY2(run.worker().outcome() == outcome, saw);
    // A row with a fault must have hit it, or its outcome would prove nothing.
    QVERIFY2(!fault || faultsFired > 0, saw);
    QVERIFY2(worded.isEmpty(), qPrintable(worded.join('|')));
    QCOMPARE(elsewhere, 0);
    // A null QString equals an empty one, so this catches an event that came out without words.
    QVERIFY2(!shown.contains(QString()), saw);
    QCOMPARE(shown, lines);
}

QTEST_GUILESS_MAIN(LogEventsTest)
#include "tst_logevents.moc"
