// quorvex-update as a user runs it. Many controllers at once: --all and --watch.
#include "clifixture.h"
#include "randombytes.h"
#include "testfiles.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <csignal>

class CliManyTest : public CliFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUp(); }
    void cleanup() { tearDown(); }
    void allUpdatesEveryControllerAtOnce_data();
    void allUpdatesEveryControllerAtOnce();
    void watchWritesEachPluggingOnce();
    void watchStopLetsTheWriteFinish();
    void watchLetsEndedRunsGo();
    void checkAllWritesNothing();
    void checkAllUpToDateExitsOne();
    void allTellsTheFirstFailureInPortOrder();
    void manyRunsAreWiredAsOne_data();
    void manyRunsAreWiredAsOne();
    void sharedSerialNumbersGoByPortPath();
    void allOnATerminalRedrawsOneLine();
};

// Every controller runs at once with its own exchange and write; one that
// fails (at a block, or unplugged) leaves the others whole, and the status is
// its failure's. One the server finds up to date restarts unwritten.
void CliManyTest::allUpdatesEveryControllerAtOnce_data()
{
    QTest::addColumn<int>("controllers");
    QTest::addColumn<int>("failing"); // -1: none
    QTest::addColumn<qsim::Fault>("fault");
    QTest::addColumn<int>("current"); // the one already up to date; -1: none
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("summary");

    const qsim::Fault none{qsim::FaultKind::Stall, {}};
    QTest::newRow("two good") << 2 << -1 << none << -1 << int(DONE)
                              << "2 controllers: 2 done, 0 up to date, 0 failed";
    QTest::newRow("four, one failing at a block")
        << 4 << 2 << qsim::Fault{qsim::FaultKind::Stall, {qsim::DFU_DNLOAD, 5}} << -1
        << int(WRITE_FAILED) << "4 controllers: 3 done, 0 up to date, 1 failed";
    QTest::newRow("four, one unplugged")
        << 4 << 1 << qsim::Fault{qsim::FaultKind::Unplug, {qsim::DFU_DNLOAD, 5}} << -1
        << int(CONTROLLER_FAILED) << "4 controllers: 3 done, 0 up to date, 1 failed";
    QTest::newRow("four, one up to date")
        << 4 << -1 << none << 3 << int(DONE) << "4 controllers: 3 done, 1 up to date, 0 failed";
}

void CliManyTest::allUpdatesEveryControllerAtOnce()
{
    QFETCH(int, controllers);
    QFETCH(int, failing);
    QFETCH(qsim::Fault, fault);
    QFETCH(int, current);
    QFETCH(int, status);
    QFETCH(QString, summary);
    const std::vector<uint8_t> currentBlock = currentInfoBlock();
    for (int i = 0; i < controllers; ++i) {
        qsim::ControllerConfig config;
        if (i == current)
            config.infoBlock = currentBlock;
        plug(config);
    }
    if (failing >= 0)
        plugged[size_t(failing)]->addFault(fault);
    const Bytes image = randomBytes(IMAGE_SIZE, 21);
    const std::vector<uint8_t> unwritten = plugged.front()->readFlash(qsim::IMAGE_BASE, IMAGE_SIZE);
    auto served = serveKnowing(controllers, currentBlock, image);
    const Run result = run({"update", "--all", "--yes"});
    served.get();
    QCOMPARE(result.status, status);
    QVERIFY2(result.finalLine().startsWith(summary), qPrintable(result.out + result.err));
    for (int i = 0; i < controllers; ++i) {
        const qsim::SimController &c = *plugged[size_t(i)];
        const QString who = QString::fromStdString(c.serial());
        QCOMPARE(c.record().leftDfu, i != failing);
        // Its lines are its own: no other run's success under its name.
        if (i == failing) {
            QVERIFY2(!result.out.contains(who + ": Successfully programmed"),
                     qPrintable(result.out));
            continue;
        }
        QVERIFY(c.readFlash(qsim::IMAGE_BASE, IMAGE_SIZE) == (i == current ? unwritten : image));
        QVERIFY2(result.out.contains(who + (i == current ? ": Already version 1.2.3\n"
                                                         : ": Successfully programmed\n")),
                 qPrintable(result.out));
    }
}

// Controllers plugged one after another, one of them twice, are each written
// once per plugging; the one that fails stays in update mode and is not tried
// again. A stop then ends the session with the summary and the failure's status.
void CliManyTest::watchWritesEachPluggingOnce()
{
    qsim::SimController &first = plug();
    qsim::SimController &failing = plug();
    failing.addFault({qsim::FaultKind::Stall, {qsim::DFU_DNLOAD, 5}});
    qsim::SimController &later = plug();
    later.unplug();
    const Bytes image = randomBytes(IMAGE_SIZE, 31);
    const QString file = dir.filePath("package.qpk");
    writeFile(file, testserver::imagePackage(image, VERSION_1_2_3));
    ShellProcess process;
    start(process, {"install", "--watch", "--yes", "--json", file});
    QVERIFY(waitForOutput(process, RESULT_OBJECT, 2));
    later.plug();
    QVERIFY(waitForOutput(process, RESULT_OBJECT, 3));
    first.plug();
    QVERIFY(waitForOutput(process, RESULT_OBJECT, 4));
    QCOMPARE(kill(pid_t(process.processId()), SIGTERM), 0);
    const Run result = finish(process);
    validateJson(result.out);
    QCOMPARE(result.status, int(WRITE_FAILED));
    QStringList results;
    QString summary;
    for (const QString &line : result.out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (object["type"] != "result")
            continue;
        if (object["outcome"] == "summary")
            summary = object["text"].toString();
        else
            results << object["of"].toString() + " " + object["outcome"].toString();
    }
    QCOMPARE(results.size(), 4);
    QCOMPARE(results.filter("QVX0000001").size(), 2);
    QCOMPARE(results.filter("QVX0000002").size(), 1);
    QVERIFY2(summary.startsWith("4 controllers: 3 done, 0 up to date, 1 failed"),
             qPrintable(summary));
    QVERIFY(first.readFlash(qsim::IMAGE_BASE, IMAGE_SIZE) == image);
    QVERIFY(later.readFlash(qsim::IMAGE_BASE, IMAGE_SIZE) == image);
}

// SIGTERM during a write: the write finishes whole, the run stops there as a
// stopped write does, and the summary ends the session.
void CliManyTest::watchStopLetsTheWriteFinish()
{
    qsim::SimController &controller = plug();
    controller.setTimings({0, STOPPED_BLOCK_MS, 0});
    const Bytes image = randomBytes(IMAGE_SIZE, 32);
    const QString file = dir.filePath("package.qpk");
    writeFile(file, testserver::imagePackage(image, VERSION_1_2_3));
    ShellProcess process;
    start(process, {"install", "--watch", "--yes", file});
    QVERIFY(controller.waitFor([](const qsim::Record &r) { return r.writes.size() >= 3; },
                               RUN_TIMEOUT_MS));
    QCOMPARE(kill(pid_t(process.processId()), SIGTERM), 0);
    const Run result = finish(process);
    QCOMPARE(result.status, int(DONE));
    QVERIFY2(
        result.err.contains("QVX0000001: quorvex-update will stop when the write has finished"),
        qPrintable(result.err));
    QVERIFY2(result.out.contains("QVX0000001: The new firmware is written; as asked, the run "
                                 "stopped there"),
             qPrintable(result.out));
    QVERIFY2(result.finalLine().startsWith("1 controller: 1 done, 0 up to date, 0 failed"),
             qPrintable(result.out));
    QVERIFY(controller.readFlash(qsim::IMAGE_BASE, IMAGE_SIZE) == image);
    QVERIFY(!controller.record().leftDfu);
}

// A production line plugs controllers all day: an ended run gives back what
// it held, so the session's open files come back to as many as it had
// waiting before the first plugging. An ended run is let go at the next look
// at the bus, which a loaded machine may delay: the count is awaited.
void CliManyTest::watchLetsEndedRunsGo()
{
    constexpr int PLUGGINGS = 8;
    constexpr int SETTLE_MS = 10000; // a hundred of the session's looks at the bus
    constexpr char WAITING_OBJECT[] = "\"type\":\"waiting\"";
    qsim::SimController &controller = plug();
    controller.unplug();
    const QString file = dir.filePath("package.qpk");
    writeFile(file, testserver::imagePackage(randomBytes(IMAGE_SIZE, 33), VERSION_1_2_3));
    ShellProcess process;
    start(process, {"install", "--watch", "--yes", "--json", file});
    const auto openFiles = [&process] {
        return QDir(QString("/proc/%1/fd").arg(process.processId()))
            .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
            .size();
    };
    const auto told = [&process] { return QString(process.peek(process.bytesAvailable())); };
    QVERIFY2(waitForOutput(process, WAITING_OBJECT), qPrintable(told()));
    const int waiting = openFiles();
    // Each plugging waits until the controller is off the bus after its leave
    // and the session let the run go: that look saw it gone, so it sees the
    // plugging as a new one.
    for (int i = 1; i <= PLUGGINGS; ++i) {
        controller.plug();
        QVERIFY2(waitForOutput(process, RESULT_OBJECT, i), qPrintable(told()));
        QVERIFY(controller.waitFor([i](const qsim::Record &r) { return r.unplugs > i; },
                                   RUN_TIMEOUT_MS));
        QVERIFY2(QTest::qWaitFor([&] { return openFiles() == waiting; }, SETTLE_MS),
                 qPrintable(QString("after plugging %1: %2 open files, %3 while waiting")
                                .arg(i)
                                .arg(openFiles())
                                .arg(waiting)));
    }
    QCOMPARE(kill(pid_t(process.processId()), SIGTERM), 0);
    const Run result = finish(process);
    QCOMPARE(result.status, int(DONE));
}

// check --all asks for every controller and writes none: one with an update
// stays idle in update mode, the up-to-date one restarts, and the status says
// an update is there.
void CliManyTest::checkAllWritesNothing()
{
    qsim::SimController &behind = plug();
    qsim::ControllerConfig config;
    config.infoBlock = currentInfoBlock();
    qsim::SimController &current = plug(config);
    const std::vector<uint8_t> unwritten = behind.readFlash(qsim::IMAGE_BASE, IMAGE_SIZE);
    auto served = serveKnowing(2, config.infoBlock, randomBytes(IMAGE_SIZE, 34));
    const Run result = run({"check", "--all"});
    served.get();
    QCOMPARE(result.status, int(DONE));
    QVERIFY2(
        result.finalLine().startsWith("2 controllers: 1 with an update, 1 up to date, 0 failed"),
        qPrintable(result.out + result.err));
    for (const qsim::SimController *c : {&behind, &current}) {
        QVERIFY(c->readFlash(qsim::IMAGE_BASE, IMAGE_SIZE) == unwritten);
        QVERIFY(c->record().writes.empty());
    }
    QVERIFY(!behind.record().leftDfu);
    QVERIFY(current.record().leftDfu);
}

// check --all with every controller up to date: nothing to write, status 1,
// as for one controller.
void CliManyTest::checkAllUpToDateExitsOne()
{
    qsim::ControllerConfig config;
    config.infoBlock = currentInfoBlock();
    plug(config);
    plug(config);
    auto served = serveKnowing(2, config.infoBlock, randomBytes(IMAGE_SIZE, 35));
    const Run result = run({"check", "--all"});
    served.get();
    QCOMPARE(result.status, int(NOTHING_NEW));
    QVERIFY2(
        result.finalLine().startsWith("2 controllers: 0 with an update, 2 up to date, 0 failed"),
        qPrintable(result.out + result.err));
}

// Two fail differently: the status is that of the first in port order (a
// refused block), whichever ended first.
void CliManyTest::allTellsTheFirstFailureInPortOrder()
{
    plug();
    plug().addFault({qsim::FaultKind::Stall, {qsim::DFU_DNLOAD, 5}});
    plug().addFault({qsim::FaultKind::Unplug, {qsim::DFU_DNLOAD, 3}});
    const QString file = dir.filePath("package.qpk");
    writeFile(file, testserver::imagePackage(randomBytes(IMAGE_SIZE, 36), VERSION_1_2_3));
    const Run result = run({"install", "--all", "--yes", file});
    QCOMPARE(result.status, int(WRITE_FAILED));
    QVERIFY2(result.finalLine().startsWith("3 controllers: 1 done, 0 up to date, 2 failed"),
             qPrintable(result.out + result.err));
}

void CliManyTest::manyRunsAreWiredAsOne_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("--json") << true;
    QTest::newRow("plain") << false;
}

// Each of several runs tells what one run tells: -v's trace and the progress
// of the write and of the read-back, under its name.
void CliManyTest::manyRunsAreWiredAsOne()
{
    QFETCH(bool, json);
    plug();
    plug();
    const QString file = dir.filePath("package.qpk");
    writeFile(file, testserver::imagePackage(randomBytes(IMAGE_SIZE, 37), VERSION_1_2_3));
    const QStringList arguments = {"install", "--all", "--yes", "--verify", "-v", file};
    const Run result = run(arguments + (json ? QStringList{"--json"} : QStringList{}));
    QCOMPARE(result.status, int(DONE));
    for (const char *who : {"QVX0000001", "QVX0000002"}) {
        QMap<QString, int> told; // by kind: trace, writing, verifying
        if (json) {
            for (const QString &line : result.out.split('\n', Qt::SkipEmptyParts)) {
                const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
                if (object["of"] != who)
                    continue;
                ++told[object["type"] == "progress" ? object["stage"].toString()
                                                    : object["type"].toString()];
            }
        } else {
            const QString prefix = QString(who) + ": ";
            told["trace"] = int(result.err.count(prefix + "DNLOAD erase 0x0800C000"));
            told["writing"] =
                int(result.out.count(QRegularExpression(prefix + "progress .*writing")));
            told["verifying"] =
                int(result.out.count(QRegularExpression(prefix + "progress .*verifying")));
        }
        for (const char *kind : {"trace", "writing", "verifying"})
            QVERIFY2(told.value(kind) > 0,
                     qPrintable(QString("%1 %2\n%3").arg(who, kind, result.out + result.err)));
    }
}

// Two controllers with one serial number: their lines and results go by
// their port paths, which tell them apart.
void CliManyTest::sharedSerialNumbersGoByPortPath()
{
    const QString shared = "QVX0000009";
    const QStringList paths = {portPathOf(plug({}, shared)), portPathOf(plug({}, shared))};
    const QString file = dir.filePath("package.qpk");
    writeFile(file, testserver::imagePackage(randomBytes(IMAGE_SIZE, 38), VERSION_1_2_3));
    const Run result = run({"install", "--all", "--yes", file});
    QCOMPARE(result.status, int(DONE));
    for (const QString &path : paths)
        QVERIFY2(result.out.contains(path + ": Successfully programmed\n"), qPrintable(result.out));
    QVERIFY2(!result.out.contains(shared + ": "), qPrintable(result.out));
}

// On a terminal the progress of every run shares one line, redrawn: no line
// of progress scrolls. Slow blocks keep the two writes side by side.
void CliManyTest::allOnATerminalRedrawsOneLine()
{
    plug().setTimings({0, SLOW_BLOCK_MS, 0});
    plug().setTimings({0, SLOW_BLOCK_MS, 0});
    const QString file = dir.filePath("package.qpk");
    writeFile(file, testserver::imagePackage(randomBytes(IMAGE_SIZE, 39), VERSION_1_2_3));
    const Run result =
        runOnTerminal(QString("%1 install --all --yes --verify %2").arg(QUORVEX_UPDATE, file), 120);
    QCOMPARE(result.status, int(DONE));
    QVERIFY2(!result.out.contains("progress "), qPrintable(result.out));
    const QStringList redraws = result.out.split("\r\033[K").mid(1);
    QVERIFY2(redraws.size() > 2, qPrintable(result.out));
    QVERIFY2(std::any_of(redraws.begin(), redraws.end(),
                         [](const QString &redraw) {
                             return redraw.contains(QRegularExpression(
                                 "QVX0000001 \\d+% \\w+  QVX0000002 \\d+% \\w+"));
                         }),
             qPrintable(result.out));
    for (const QString &redraw : redraws)
        QVERIFY2(redraw.section('\r', 0, 0).size() < 120, qPrintable(redraw));
}

QTEST_GUILESS_MAIN(CliManyTest)
#include "tst_cli_many.moc"
