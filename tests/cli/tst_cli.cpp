// quorvex-update run as a child process, as over ssh: no display, no
// terminal. The simulated controllers live in this process; the child reaches
// them through the umockdev preload and the UMOCKDEV_DIR it inherits.
#include "simcontroller.h"
#include "updateserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <random>

using testserver::Bytes;

namespace {

constexpr int RUN_TIMEOUT_MS = 60000;
constexpr int IMAGE_AREA_SIZE = 393204;
constexpr int HEADER_SIZE = 12;
const char *const PRELOAD = "libumockdev-preload.so.0";

enum Status
{
    DONE = 0,
    UP_TO_DATE = 1,
    USAGE = 2,
    NO_CONTROLLER = 3,
    ACCESS = 4,
    NET = 5,
    SERVER_ERROR = 6,
    DAMAGED_PACKAGE = 7,
    WRITE_FAILED = 8,
    VERIFY_MISMATCH = 9,
    READ_NOT_ALLOWED = 10,
    CONTROLLER_FAILED = 11,
    FILE_NOT_WRITTEN = 12,
};

Bytes randomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto &b : bytes)
        b = static_cast<unsigned char>(random());
    return bytes;
}

Bytes readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return Bytes(bytes.begin(), bytes.end());
}

void writeFile(const QString &path, const Bytes &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
}

struct Run
{
    int status = -1;
    QString out;
    QString err;
    // The last line the program printed: of standard error after a failure.
    QString finalLine() const
    {
        const QString &stream = status == DONE || status == UP_TO_DATE ? out : err;
        const QStringList lines = stream.split('\n', Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.last();
    }
};

// One DFU request apart from status polls, as a short word ("U2:1024", "A").
QString requestWord(const qsim::Request &r)
{
    if (r.request == qsim::DFU_ABORT)
        return "A";
    if (r.request == qsim::DFU_UPLOAD)
        return QString("U%1:%2").arg(r.value).arg(r.length);
    if (r.request == qsim::DFU_DNLOAD && r.length == 0)
        return "Z";
    if (r.request == qsim::DFU_DNLOAD && r.value == 0)
        return QString("C%1").arg(r.data.empty() ? 0 : r.data[0], 2, 16, QChar('0'));
    return r.request == qsim::DFU_DNLOAD ? QString("D%1").arg(r.value) : QString();
}

QStringList requestWords(const qsim::Record &record)
{
    QStringList words;
    for (const qsim::Request &r : record.classRequests())
        if (r.request != qsim::DFU_GETSTATUS)
            words << requestWord(r);
    return words;
}

} // namespace

class CliTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void commandLines_data();
    void commandLines();
    void listShowsEveryController();
    void deviceChoosesTheController();
    void backupWritesTheImageAreaAsAPackage();
    void backupRefusals_data();
    void backupRefusals();
    void leaveStartsTheFirmware();
    void jsonLinesAreObjects();
    void plainOutputHasNoControlCharacters();

private:
    qsim::SimController &plug(const qsim::ControllerConfig &config = {});
    Run run(const QStringList &arguments);
    QString portPathOf(const qsim::SimController &controller);

    std::unique_ptr<qsim::SimBus> bus;
    std::vector<qsim::SimController *> plugged;
    QTemporaryDir dir;
};

void CliTest::initTestCase()
{
    bus = std::make_unique<qsim::SimBus>();
    QVERIFY(dir.isValid());
}

void CliTest::cleanup()
{
    for (qsim::SimController *controller : plugged)
        if (controller->plugged())
            controller->unplug();
    plugged.clear();
    for (const QString &name : QDir(dir.path()).entryList(QDir::Files))
        QFile::remove(dir.filePath(name));
}

qsim::SimController &CliTest::plug(const qsim::ControllerConfig &config)
{
    qsim::SimController &controller = bus->addController(config);
    plugged.push_back(&controller);
    return controller;
}

Run CliTest::run(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", PRELOAD);
    // An instrumented build runs under the preload too.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    process.setProcessEnvironment(env);
    process.start(QUORVEX_UPDATE, arguments);
    Run result;
    if (!process.waitForFinished(RUN_TIMEOUT_MS)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// The port path that list gives the controller, found by its USB address.
QString CliTest::portPathOf(const qsim::SimController &controller)
{
    const Run listed = run({"list", "--json"});
    for (const QString &line : listed.out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (object["type"] == "controller" && object["address"] == controller.deviceAddress())
            return object["path"].toString();
    }
    return {};
}

void CliTest::commandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("controllers");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("finalLine"); // a part of it

    QTest::newRow("no command") << QStringList{} << 0 << int(USAGE)
                                << "Try 'quorvex-update --help'.";
    QTest::newRow("unknown command")
        << QStringList{"flash"} << 0 << int(USAGE) << "Try 'quorvex-update --help'.";
    QTest::newRow("unknown option")
        << QStringList{"list", "--yes"} << 1 << int(USAGE) << "Try 'quorvex-update --help'.";
    QTest::newRow("backup without file")
        << QStringList{"backup"} << 1 << int(USAGE) << "Try 'quorvex-update --help'.";
    QTest::newRow("wait not a number") << QStringList{"leave", "--wait", "soon"} << 1 << int(USAGE)
                                       << "Try 'quorvex-update --help'.";
    QTest::newRow("help") << QStringList{"--help"} << 0 << int(DONE) << "12  ";
    QTest::newRow("no controller")
        << QStringList{"leave"} << 0 << int(NO_CONTROLLER)
        << "No Quorvex in update mode was found: hold TAP + Options while plugging it in";
    QTest::newRow("no controller at the port")
        << QStringList{"leave", "--device", "9-9"} << 1 << int(NO_CONTROLLER)
        << "No Quorvex in update mode was found";
    QTest::newRow("list none") << QStringList{"list"} << 0 << int(NO_CONTROLLER)
                               << "No Quorvex in update mode was found";
    QTest::newRow("list two") << QStringList{"list"} << 2 << int(DONE) << "\tbus 001\taddress ";
    QTest::newRow("two without --device")
        << QStringList{"leave"} << 2 << int(USAGE)
        << "2 controllers are in update mode: choose one with --device PATH.";
}

// Exit statuses and final lines for command lines that need no server.
void CliTest::commandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, controllers);
    QFETCH(int, status);
    QFETCH(QString, finalLine);

    for (int i = 0; i < controllers; ++i)
        plug();
    const Run result = run(arguments);
    QCOMPARE(result.status, status);
    QVERIFY2(result.finalLine().contains(finalLine), qPrintable(result.out + result.err));
    for (qsim::SimController *controller : plugged)
        QVERIFY(controller->record().writes.empty());
}

void CliTest::listShowsEveryController()
{
    qsim::SimController &first = plug();
    qsim::SimController &second = plug();
    const Run result = run({"list"});
    QCOMPARE(result.status, int(DONE));
    for (qsim::SimController *controller : {&first, &second}) {
        const QString line = QString("%1\tbus 001\taddress %2")
                                 .arg(portPathOf(*controller))
                                 .arg(controller->deviceAddress(), 3, 10, QChar('0'));
        QVERIFY2(result.out.contains(line + "\n"), qPrintable(result.out));
    }
    QVERIFY(portPathOf(first) != portPathOf(second));
}

// With two plugged in, --device picks the one whose flash is read.
void CliTest::deviceChoosesTheController()
{
    plug();
    qsim::SimController &second = plug();
    const Bytes image = randomBytes(IMAGE_AREA_SIZE, 2);
    second.loadFlash(qsim::IMAGE_BASE, image);
    const QString file = dir.filePath("second.qpk");
    const Run result = run({"backup", "--device", portPathOf(second), file});
    QCOMPARE(result.status, int(DONE));
    const Bytes package = readFile(file);
    QVERIFY(Bytes(package.begin() + HEADER_SIZE, package.end()) == image);
}

void CliTest::backupWritesTheImageAreaAsAPackage()
{
    qsim::SimController &controller = plug();
    const Bytes image = randomBytes(IMAGE_AREA_SIZE, 3);
    controller.loadFlash(qsim::IMAGE_BASE, image);
    const QString file = dir.filePath("backup.qpk");
    const Run result = run({"backup", file});
    QCOMPARE(result.status, int(DONE));
    QVERIFY(result.finalLine().contains(file));
    QVERIFY(readFile(file) == testserver::imagePackage(image, 0));
    // Read with one set-address and 1024-byte uploads; nothing erased or written.
    const QStringList words = requestWords(controller.record());
    QCOMPARE(words.first(), QString("C21"));
    QCOMPARE(words.count("U2:1024"), 1);
    QCOMPARE(words.filter(QRegularExpression("^U\\d+:1024$")).size(), IMAGE_AREA_SIZE / 1024);
    QVERIFY(words.contains(
        QString("U%1:%2").arg(2 + IMAGE_AREA_SIZE / 1024).arg(IMAGE_AREA_SIZE % 1024)));
    QVERIFY(controller.record().erases.empty());
    QVERIFY(controller.record().writes.empty());
    QCOMPARE(controller.state(), uint8_t(qsim::STATE_IDLE));
}

void CliTest::backupRefusals_data()
{
    QTest::addColumn<int>("fault"); // -1: none
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<bool>("force");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("finalLine");

    QTest::newRow("file exists") << -1 << true << false << int(FILE_NOT_WRITTEN) << "add --force";
    QTest::newRow("file exists, --force") << -1 << true << true << int(DONE) << "Saved the flash";
    QTest::newRow("reading refused")
        << int(qsim::FaultKind::RefuseUpload) << false << false << int(READ_NOT_ALLOWED)
        << "this controller does not allow reading its flash";
    QTest::newRow("reading refused, file kept")
        << int(qsim::FaultKind::RefuseUpload) << true << true << int(READ_NOT_ALLOWED)
        << "this controller does not allow reading its flash";
    QTest::newRow("unplugged while reading")
        << int(qsim::FaultKind::Unplug) << false << false << int(CONTROLLER_FAILED) << "went away";
}

// A backup that cannot be whole leaves no file and never replaces one
// without --force.
void CliTest::backupRefusals()
{
    QFETCH(int, fault);
    QFETCH(bool, fileExists);
    QFETCH(bool, force);
    QFETCH(int, status);
    QFETCH(QString, finalLine);

    qsim::SimController &controller = plug();
    const Bytes image = randomBytes(IMAGE_AREA_SIZE, 4);
    controller.loadFlash(qsim::IMAGE_BASE, image);
    if (fault >= 0) {
        qsim::Fault f{qsim::FaultKind(fault), {}};
        f.at.request = qsim::DFU_UPLOAD;
        f.at.nth = 100;
        f.at.times = 0;
        controller.addFault(f);
    }
    const QString file = dir.filePath("backup.qpk");
    const Bytes old = {1, 2, 3};
    if (fileExists)
        writeFile(file, old);
    const Run result =
        run(QStringList{"backup", file} + (force ? QStringList{"--force"} : QStringList{}));
    QCOMPARE(result.status, status);
    QVERIFY2(result.finalLine().contains(finalLine), qPrintable(result.err));
    const Bytes expected = status == DONE ? testserver::imagePackage(image, 0) : old;
    QVERIFY(readFile(file) == (fileExists || status == DONE ? expected : Bytes{}));
    QCOMPARE(QFile::exists(file), fileExists || status == DONE);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), QFile::exists(file) ? 1 : 0);
}

void CliTest::leaveStartsTheFirmware()
{
    qsim::SimController &controller = plug();
    const Run result = run({"leave"});
    QCOMPARE(result.status, int(DONE));
    QVERIFY(result.finalLine().contains("left update mode"));
    QVERIFY(controller.record().leftDfu);
    QCOMPARE(requestWords(controller.record()), (QStringList{"A", "Z"}));
}

// Every line of --json output is one object; the last is the result.
void CliTest::jsonLinesAreObjects()
{
    plug();
    const Run result = run({"backup", "--json", dir.filePath("backup.qpk")});
    QCOMPARE(result.status, int(DONE));
    QJsonObject object;
    QSet<QString> types;
    int lastPercent = -1;
    for (const QString &line : result.out.split('\n', Qt::SkipEmptyParts)) {
        QJsonParseError error;
        object = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(line));
        types << object["type"].toString();
        if (object["type"] == "progress") {
            QVERIFY(object["percent"].toInt() >= lastPercent);
            lastPercent = object["percent"].toInt();
            QCOMPARE(object["stage"].toString(), QString("reading"));
        }
    }
    QCOMPARE(types, (QSet<QString>{"log", "progress", "result"}));
    QCOMPARE(lastPercent, 100);
    QCOMPARE(object["type"].toString(), QString("result"));
    QCOMPARE(object["status"].toInt(), int(DONE));
    QCOMPARE(object["outcome"].toString(), QString("done"));
}

void CliTest::plainOutputHasNoControlCharacters()
{
    plug();
    const Run result = run({"backup", dir.filePath("backup.qpk")});
    QCOMPARE(result.status, int(DONE));
    QVERIFY(result.out.contains("progress 100% 393204 bytes reading\n"));
    for (const QChar c : result.out + result.err)
        QVERIFY2(c == '\n' || c.category() != QChar::Other_Control, qPrintable(result.out));
}

QTEST_GUILESS_MAIN(CliTest)
#include "tst_cli.moc"
