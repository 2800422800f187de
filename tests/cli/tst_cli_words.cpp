// quorvex-update as a user runs it. What it says while a watch waits, in a
// summary and in an error line, in plain words and in JSON.
#include "clifixture.h"
#include "randombytes.h"
#include "testfiles.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <csignal>

namespace {

constexpr char WAITING_OBJECT[] = "\"type\":\"waiting\"";

QList<QJsonObject> objectsOf(const QString &out, const QString &type)
{
    QList<QJsonObject> objects;
    for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (object["type"] == type)
            objects << object;
    }
    return objects;
}

} // namespace

class CliWordsTest : public CliFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUp(); }
    void cleanup() { tearDown(); }
    void watchSaysItWaits();
    void watchWithoutControllerFindsNone_data();
    void watchWithoutControllerFindsNone();
    void summaryCountsAndSeverities();
    void existingBackupHintsForce();
    void stopTypedStartsItsOwnLine();

private:
    QString package(int seed);
};

QString CliWordsTest::package(int seed)
{
    const QString file = dir.filePath("package.qpk");
    writeFile(file, testserver::imagePackage(randomBytes(IMAGE_SIZE, seed), VERSION_1_2_3));
    return file;
}

// As it starts with none to run, and again once the one that came has ended,
// with the count so far.
void CliWordsTest::watchSaysItWaits()
{
    const QString file = package(41);
    ShellProcess process;
    start(process, {"install", "--watch", "--yes", "--json", file});
    QVERIFY(waitForOutput(process, WAITING_OBJECT));
    plug();
    QVERIFY(waitForOutput(process, WAITING_OBJECT, 2));
    QCOMPARE(kill(pid_t(process.processId()), SIGTERM), 0);
    const Run result = finish(process);
    validateJson(result.out);
    QCOMPARE(result.status, int(DONE));
    const QList<QJsonObject> waiting = objectsOf(result.out, "waiting");
    QCOMPARE(waiting.size(), 2);
    QCOMPARE(waiting[0]["ended"].toInt(), 0);
    QCOMPARE(waiting[1]["ended"].toInt(), 1);
    QVERIFY(result.out.indexOf("\"outcome\":\"updated\"") < result.out.lastIndexOf(WAITING_OBJECT));
}

void CliWordsTest::watchWithoutControllerFindsNone_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("check") << QStringList{"check", "--watch"};
    QTest::newRow("update") << QStringList{"update", "--watch", "--yes"};
    QTest::newRow("install") << QStringList{"install", "--watch", "--yes"};
}

// A session that saw no controller ends as a run without one: for check, 0
// would say that an update is available.
void CliWordsTest::watchWithoutControllerFindsNone()
{
    QFETCH(QStringList, arguments);
    if (arguments.first() == "install")
        arguments << package(42);
    ShellProcess process;
    start(process, arguments);
    QVERIFY(waitForOutput(process, "Waiting for Quorvex controllers in update mode (0 so far): "
                                   "hold TAP + Options while plugging one in.\n"));
    QCOMPARE(kill(pid_t(process.processId()), SIGTERM), 0);
    const Run result = finish(process);
    QCOMPARE(result.status, int(NO_CONTROLLER));
    QVERIFY2(result.err.endsWith(QString(ERROR_LEAD) + "0 controllers: 0 " +
                                 (arguments.first() == "check" ? "with an update" : "done") +
                                 ", 0 up to date, 0 failed\n"),
             qPrintable(result.err));
}

// The summary's counts as numbers; a log line that says what failed is an
// error, and the failed run's line on standard error names the program.
void CliWordsTest::summaryCountsAndSeverities()
{
    plug();
    plug().addFault({qsim::FaultKind::Stall, {qsim::DFU_DNLOAD, 5}});
    const Run result = run({"install", "--all", "--yes", "--json", package(43)});
    QCOMPARE(result.status, int(WRITE_FAILED));
    const QList<QJsonObject> results = objectsOf(result.out, "result");
    QVERIFY(!results.isEmpty());
    const QJsonObject summary = results.last();
    QCOMPARE(summary["outcome"].toString(), QString("summary"));
    QCOMPARE(summary["controllers"].toInt(), 2);
    QCOMPARE(summary["done"].toInt(), 1);
    QCOMPARE(summary["upToDate"].toInt(), 0);
    QCOMPARE(summary["failed"].toInt(), 1);
    QStringList errors;
    for (const QJsonObject &log : objectsOf(result.out, "log"))
        if (log["severity"] == "error")
            errors << log["of"].toString();
    QVERIFY2(!errors.isEmpty() && errors.count("QVX0000002") == errors.size(),
             qPrintable(result.out));
    QVERIFY2(result.err.contains("\n" + QString(ERROR_LEAD) + "QVX0000002: ") ||
                 result.err.startsWith(QString(ERROR_LEAD) + "QVX0000002: "),
             qPrintable(result.err));
}

void CliWordsTest::existingBackupHintsForce()
{
    plug();
    const QString file = dir.filePath("backup.qpk");
    writeFile(file, Bytes{1, 2, 3});
    const Run result = run({"backup", file});
    QCOMPARE(result.status, int(FILE_NOT_WRITTEN));
    QVERIFY2(result.finalLine().endsWith("Add --force to replace the file."),
             qPrintable(result.err));
}

// The terminal echoes ^C where the cursor is: what follows starts below it.
void CliWordsTest::stopTypedStartsItsOwnLine()
{
    ShellProcess process;
    start(process, {"-qec", QString("exec %1 check --watch").arg(QUORVEX_UPDATE), "/dev/null"},
          "script");
    QVERIFY(waitForOutput(process, "Waiting for"));
    process.write("\x03");
    const Run result = finish(process);
    QCOMPARE(result.status, int(NO_CONTROLLER));
    QVERIFY2(result.out.contains("^C\r\n" + QString(ERROR_LEAD) + "0 controllers: "),
             qPrintable(result.out));
}

QTEST_GUILESS_MAIN(CliWordsTest)
#include "tst_cli_words.moc"
