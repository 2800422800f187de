/*
 * Runs the program as a child process against simulated controllers and an update server on the
 * loopback address, and gathers its exit status and output into a Run. setUp has to come first,
 * since plug needs its bus and serve its server. Answers are served on another thread, because run
 * blocks the test's own thread until the child ends. A test that acts in mid-run calls start,
 * waitForOutput and finish in that order; waiting just peeks at the output, so finish still gets
 * all of it. tearDown unplugs the controllers and removes the files, as bus and directory are
 * shared by the tests.
 */
#include "clifixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

#include <algorithm>
#include <csignal>

namespace {

const char *const PRELOAD = "libumockdev-preload.so.0";
constexpr uint8_t GET_DESCRIPTOR = 6;
constexpr int STRING_DESCRIPTOR = 3;

// One DFU request apart from status polls, as a short word ("U2:1024", "A").
QString requestWord(const qsim::Request &r)
{
    if (r.request == qsim::DFU_ABORT)
        return "A";
    if (r.request == qsim::DFU_CLRSTATUS)
        return "CLR";
    if (r.request == qsim::DFU_UPLOAD)
        return QString("U%1:%2").arg(r.value).arg(r.length);
    // Tested before the commands of block 0, as a DNLOAD without data counts as "Z" whatever its
    // block number.
    if (r.request == qsim::DFU_DNLOAD && r.length == 0)
        return "Z";
    if (r.request == qsim::DFU_DNLOAD && r.value == 0)
        return QString("C%1").arg(r.data.empty() ? 0 : r.data[0], 2, 16, QChar('0'));
    return r.request == qsim::DFU_DNLOAD ? QString("D%1").arg(r.value) : QString();
}

} // namespace

QString Run::finalLine() const
{
    // A Run left at -1 reads err too; after a timeout that is empty, and the result is a null
    // string.
    const QString &stream = status == DONE || status == NOTHING_NEW ? out : err;
    const QStringList lines = stream.split('\n', Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return {};
    const QString last = lines.last();
    return last.startsWith(ERROR_LEAD) ? last.mid(int(qstrlen(ERROR_LEAD))) : last;
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
ShellProcess::ShellProcess()
{
    setChildProcessModifier([] { ::signal(SIGPIPE, SIG_DFL); });
}
#else
void ShellProcess::setupChildProcess()
{
    ::signal(SIGPIPE, SIG_DFL);
}
#endif

// The one child of process pid.
pid_t onlyChild(pid_t pid)
{
    // The kernel lists the children as numbers separated by spaces. "4711 " gives 4711; none or
    // several give 0, because toInt then fails.
    QFile children(QString("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly))
        return -1;
    return pid_t(children.readAll().trimmed().toInt());
}

QStringList requestWords(const qsim::Record &record)
{
    QStringList words;
    for (const qsim::Request &r : record.classRequests())
        if (r.request != qsim::DFU_GETSTATUS)
            words << requestWord(r);
    return words;
}

void CliFixture::setUp()
{
    bus = std::make_unique<qsim::SimBus>();
    QVERIFY(dir.isValid());
    server = std::make_unique<testserver::UpdateServer>();
    QVERIFY(server->listen("127.0.0.1", testserver::DEFAULT_PORT));
}

std::future<testserver::Request> CliFixture::serve(const Bytes &answer)
{
    // The answer is copied into the task. A future of std::async waits in its destructor, so a
    // test that returns early still joins the thread.
    return std::async(std::launch::async, [this, answer] { return server->serveOne(answer); });
}

// Serves connections as the server knows controllers, by their info block:
// up to date for the one whose block is currentBlock, image for the others.
std::future<void> CliFixture::serveKnowing(int connections,
                                           const std::vector<uint8_t> &currentBlock,
                                           const Bytes &image)
{
    // Connections are served one after another, so controllers that run at once wait their turn
    // here.
    return std::async(std::launch::async, [=] {
        for (int i = 0; i < connections; ++i) {
            const int fd = server->acceptConnection(testserver::UpdateServer::ACCEPT_TIMEOUT_MS);
            const Bytes request = testserver::readRequest(fd).bytes;
            const bool known = std::search(request.begin(), request.end(), currentBlock.begin(),
                                           currentBlock.end()) != request.end();
            testserver::deliverAnswer(
                fd,
                testserver::frameAnswer(known ? testserver::upToDatePackage(VERSION_1_2_3)
                                              : testserver::imagePackage(image, VERSION_1_2_3)),
                {});
            testserver::finishConnection(fd, false);
        }
    });
}

int serialReads(const qsim::Record &record)
{
    int reads = 0;
    // A request for a string has 3 in the high byte of value and the index in the low one: 0x0303
    // counts, 0x0300 (the languages) does not.
    for (const qsim::Request &r : record.requests)
        reads += !r.isClass() && r.request == GET_DESCRIPTOR && r.value >> 8 == STRING_DESCRIPTOR &&
                 (r.value & 0xff) != 0;
    return reads;
}

std::vector<uint8_t> currentInfoBlock()
{
    std::vector<uint8_t> block = qsim::defaultInfoBlock();
    // One changed byte is enough for serveKnowing to tell this block from the default one.
    block[0] ^= 0xff;
    return block;
}

void CliFixture::tearDown()
{
    for (qsim::SimController *controller : plugged)
        if (controller->plugged())
            controller->unplug();
    plugged.clear();
    for (const QString &name : QDir(dir.path()).entryList(QDir::Files))
        QFile::remove(dir.filePath(name));
}

// Serial numbers in plugging order unless given: QVX0000001, QVX0000002, ...
qsim::SimController &CliFixture::plug(qsim::ControllerConfig config, const QString &serial)
{
    // A serial number already in config is overwritten. With two controllers plugged, the next one
    // gets QVX0000003.
    config.serial =
        (serial.isEmpty() ? QString("QVX%1").arg(plugged.size() + 1, 7, 10, QChar('0')) : serial)
            .toStdString();
    qsim::SimController &controller = bus->addController(config);
    plugged.push_back(&controller);
    return controller;
}

void CliFixture::start(QProcess &process, const QStringList &arguments, const QString &program)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", PRELOAD);
    // An instrumented build runs under the preload too.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    process.setProcessEnvironment(env);
    process.start(program, arguments);
}

// Every --json output is checked against the schema.
Run CliFixture::run(const QStringList &arguments, const QString &program)
{
    ShellProcess process;
    start(process, arguments, program);
    const Run result = finish(process);
    if (arguments.contains("--json"))
        validateJson(result.out);
    return result;
}

void CliFixture::validateJson(const QString &out)
{
    QProcess validator;
    validator.start("python3", {JSON_VALIDATOR, JSON_SCHEMA});
    validator.write(out.toUtf8());
    validator.closeWriteChannel();
    // QVERIFY returns from this function alone: the test is marked as failed, but run still hands
    // back its result.
    QVERIFY(validator.waitForFinished(RUN_TIMEOUT_MS));
    QVERIFY2(validator.exitCode() == 0, validator.readAllStandardError().constData());
}

Run CliFixture::finish(QProcess &process)
{
    Run result;
    // A child that outlasts the limit is killed and reaped, and the Run keeps status -1 with no
    // output.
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

// True once the process has printed text on standard output.
// True once text is on the process's output so far, times times.
bool CliFixture::waitForOutput(QProcess &process, const QByteArray &text, int times)
{
    QElapsedTimer clock;
    clock.start();
    // The count covers all output since the start, so a caller that waits again asks for the
    // total, not for the increase.
    while (process.peek(process.bytesAvailable()).count(text) < times)
        if (clock.hasExpired(RUN_TIMEOUT_MS) ||
            !process.waitForReadyRead(int(RUN_TIMEOUT_MS - clock.elapsed())))
            return false;
    return true;
}

// The port path that list gives the controller, found by its USB address.
QString CliFixture::portPathOf(const qsim::SimController &controller)
{
    const Run listed = run({"list", "--json"});
    for (const QString &line : listed.out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (object["type"] == "controller" && object["address"] == controller.deviceAddress())
            return object["path"].toString();
    }
    return {};
}

// command run by sh on a pseudo-terminal of columns columns (script(1) gives
// the program one), with input typed into it.
Run CliFixture::runOnTerminal(const QString &command, int columns, const QByteArray &input)
{
    QProcess process;
    const QString line = QString("stty cols %1 rows 24; %2").arg(columns).arg(command);
    // With -e script ends with the command's status. Standard error goes to the terminal too and
    // so arrives in out.
    start(process, {"-qec", line, "/dev/null"}, "script");
    process.write(input);
    return finish(process);
}
