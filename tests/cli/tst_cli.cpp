// quorvex-update run as a child process, as over ssh: no display, no
// terminal. The simulated controllers live in this process; the child reaches
// them through the umockdev preload and the UMOCKDEV_DIR it inherits.
#include "randombytes.h"
#include "simcontroller.h"
#include "testfiles.h"
#include "updateserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <future>
#include <optional>

using testserver::Bytes;

namespace {

// One limit for a single wait: for the child's end, for an expected text, for a simulated request
// or for the JSON validator. It bounds a hang and is no measure of speed, and a test that waits
// several times may take several times as long before it fails.
constexpr int RUN_TIMEOUT_MS = 60000;
// A result object of --json output, counted to know how many runs ended.
constexpr char RESULT_OBJECT[] = "\"type\":\"result\"";
// A stop outside the write ends the run within this.
constexpr int STOP_WITHIN_MS = 2000;
// bwPollTimeout of a block: a 20-block write takes over a second.
constexpr uint32_t SLOW_BLOCK_MS = 60;
// bwPollTimeout of a block for a write that a stop lands in: 20 blocks take
// a few tenths of a second.
constexpr uint32_t STOPPED_BLOCK_MS = 20;
// bwPollTimeout of the idle states: a 20-block read-back takes over a second.
constexpr uint32_t SLOW_STATUS_MS = 60;
// The flash that a backup reads, and the largest image that install accepts. With the 12-byte
// header it makes a package of 393216 bytes, the length that the message for an oversize file
// names. In blocks of 1024 bytes it is 383 whole ones and a last one of 1012.
constexpr int IMAGE_AREA_SIZE = 393204;
// The package bytes before the image. Tests add it to reach the image in a file or an answer:
// damaged[HEADER_SIZE + 7] is the image's eighth byte. A 20000-byte image thus makes the 20012
// payload bytes that the -v lines report.
constexpr int HEADER_SIZE = 12;
// One byte for each part of the version: the program prints 0x00010203 as 1.2.3, the text that the
// check, question and JSON tests look for.
constexpr uint32_t VERSION_1_2_3 = 0x00010203;
// Crosses the second erase point and ends with a short block.
constexpr int IMAGE_SIZE = 20000;
// A bare name, so the dynamic loader looks for the library in its own search path. start puts it
// into the child's environment, and what the child starts inherits it, so the program is reached
// through script or bash as well.
const char *const PRELOAD = "libumockdev-preload.so.0";

// The exit statuses that the tests expect of the program. The data rows keep them as int, hence
// the int(...) around them, since QCOMPARE wants two values of one type. A child that crashes or
// hangs gives -1, which is none of these.
enum Status
{
    DONE = 0,
    // What check gives when the server has nothing newer; update ends with DONE in the same case.
    // finalLine reads standard output for it, as for DONE.
    NOTHING_NEW = 1,
    // Covers more than a malformed command line: also several controllers with no clear choice
    // between them, and a question that is needed when there is no terminal to ask it on.
    USAGE = 2,
    NO_CONTROLLER = 3,
    ACCESS = 4,
    NET = 5,
    SERVER_ERROR = 6,
    // install gives this for a file that it cannot use at all, so also for one that is missing or
    // is a directory, besides a wrong checksum or length.
    DAMAGED_PACKAGE = 7,
    WRITE_FAILED = 8,
    VERIFY_MISMATCH = 9,
    // Comes from backup and from --verify alike, when the controller refuses to have its flash
    // read.
    READ_NOT_ALLOWED = 10,
    // For a controller that stalls while it is read, is unplugged, or does not take the leave. A
    // block refused during a write is WRITE_FAILED instead, while an unplugging in mid-write
    // counts here.
    CONTROLLER_FAILED = 11,
    FILE_NOT_WRITTEN = 12,
    CANCELLED = 13,
    DECLINED = 14,
};

// What a child left behind. When it ran on a pseudo-terminal, its error lines are in out as well,
// because the terminal carries both streams; such tests search out for a failure's text instead of
// calling finalLine.
struct Run
{
    // Stays -1 when the child was killed at the time limit, and is set to -1 when a signal ended
    // it, so neither can be taken for a Status value.
    int status = -1;
    QString out;
    QString err;
    // The last line the program printed: of standard error after a failure.
    QString finalLine() const
    {
        // The closing line is on standard output for the two successful statuses and on standard
        // error for the others, -1 included. Empty lines are skipped, so the line break that ends
        // the stream does not count as a last line. A stream without text gives a null string.
        const QString &stream = status == DONE || status == NOTHING_NEW ? out : err;
        const QStringList lines = stream.split('\n', Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.last();
    }
};

// One DFU request apart from status polls, as a short word ("U2:1024", "A").
QString requestWord(const qsim::Request &r)
{
    if (r.request == qsim::DFU_ABORT)
        return "A";
    if (r.request == qsim::DFU_CLRSTATUS)
        return "CLR";
    // The word holds the block number and the length asked for, not the bytes returned:
    // "U385:1012" is the last block of a whole backup.
    if (r.request == qsim::DFU_UPLOAD)
        return QString("U%1:%2").arg(r.value).arg(r.length);
    // The order of the tests matters here. A DNLOAD without data is the leave request whatever its
    // block number, so it is picked out before block 0, whose first data byte is a command. The
    // set-address command 0x21 becomes "C21", data block 5 "D5" and the leave "Z". A class request
    // of another kind gives a null string.
    if (r.request == qsim::DFU_DNLOAD && r.length == 0)
        return "Z";
    if (r.request == qsim::DFU_DNLOAD && r.value == 0)
        return QString("C%1").arg(r.data.empty() ? 0 : r.data[0], 2, 16, QChar('0'));
    return r.request == qsim::DFU_DNLOAD ? QString("D%1").arg(r.value) : QString();
}

// Children start with default signal dispositions, as from a shell: this
// process ignores SIGPIPE (GLib's sockets do so). Qt 6 replaced the virtual
// function with a modifier.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
class ShellProcess : public QProcess
{
public:
    ShellProcess()
    {
        // Runs in the child between fork and exec, where just async-signal-safe calls such as
        // signal are allowed. An ignored signal stays ignored across exec, so without this the
        // program would start with SIGPIPE ignored, and the closed-pipe test would not meet the
        // signal at all.
        setChildProcessModifier([] { ::signal(SIGPIPE, SIG_DFL); });
    }
};
#else
class ShellProcess : public QProcess
{
protected:
    // The Qt 5 form of the same step: QProcess calls it in the forked child shortly before exec,
    // so the same limits on what it may call apply.
    void setupChildProcess() override { ::signal(SIGPIPE, SIG_DFL); }
};
#endif

// The one child of process pid.
pid_t onlyChild(pid_t pid)
{
    // The kernel lists the child process numbers here, separated by spaces. One child gives its
    // number; none or several give 0, because toInt fails on them, and a file that cannot be
    // opened gives -1. The caller checks for a number above 1 before it signals, since kill takes
    // 0 and -1 as whole groups of processes.
    QFile children(QString("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly))
        return -1;
    return pid_t(children.readAll().trimmed().toInt());
}

QStringList requestWords(const qsim::Record &record)
{
    // The words keep the order of the requests, so a test can compare a whole exchange, as leave
    // does with {"CLR", "Z"}. Leaving out the status polls keeps such lists to the steps
    // themselves.
    QStringList words;
    for (const qsim::Request &r : record.classRequests())
        if (r.request != qsim::DFU_GETSTATUS)
            words << requestWord(r);
    return words;
}

} // namespace

// A typical test plugs simulated controllers, starts a server thread if the command asks the
// server, runs the program, and compares its status and last line with what the controllers
// recorded and hold in flash. Short cases go through run, which blocks until the child ends. Tests
// that act in mid-run use start, then waitForOutput or the controller's waitFor, and then finish.
// Bus, server and directory live as long as the class, so cleanup has to undo what a test leaves
// in them.
class CliTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name: initTestCase runs once before the tests, cleanup after
    // each data row, and a slot ending in _data fills the rows of the test it is named after. A
    // new test has to be declared in this section to run at all; helpers belong in the private
    // part below, where they are not taken for tests.
    void initTestCase();
    void cleanup();
    void commandLines_data();
    void commandLines();
    void listShowsEveryController();
    void deviceChoosesTheController();
    void deviceSerialOfTwoIsAsked();
    void helpFitsEightyColumns_data();
    void helpFitsEightyColumns();
    void backupWritesTheImageAreaAsAPackage();
    void backupRefusals_data();
    void backupRefusals();
    void leave_data();
    void leave();
    void updates_data();
    void updates();
    void writeFailureThenRetry();
    void verbosity_data();
    void verbosity();
    void installRefusesPackageFiles_data();
    void installRefusesPackageFiles();
    void backupThenInstallRestoresTheFlash();
    void verify_data();
    void verify();
    void check_data();
    void check();
    void questionAfterTheServerAnswered_data();
    void questionAfterTheServerAnswered();
    void jsonRuns_data();
    void jsonRuns();
    void plainOutputHasNoControlCharacters();
    void outputModeFollowsStandardOutput();
    void terminalBarRedrawsOnOneLine();
    void terminalBarFitsTheWidth_data();
    void terminalBarFitsTheWidth();
    void terminalBarFollowsANewWidth();
    void promptAnswers_data();
    void promptAnswers();
    void stopSignalsInEveryPhase_data();
    void stopSignalsInEveryPhase();
    void stopWhileWritingFinishesTheWrite();
    void closedPipeEndsOutputNotTheWrite();
    void allUpdatesEveryControllerAtOnce_data();
    void allUpdatesEveryControllerAtOnce();
    void watchWritesEachPluggingOnce();
    void watchStopLetsTheWriteFinish();
    void watchLetsEndedRunsGo();
    void checkAllWritesNothing();

private:
    // Plugs in one more controller. The reference may be used until the test ends, also while the
    // controller is unplugged: some tests unplug it and plug it in again through it.
    qsim::SimController &plug(qsim::ControllerConfig config = {}, const QString &serial = {});
    Run run(const QStringList &arguments, const QString &program = QUORVEX_UPDATE);
    void start(QProcess &process, const QStringList &arguments,
               const QString &program = QUORVEX_UPDATE);
    static Run finish(QProcess &process);
    static void validateJson(const QString &out);
    static bool waitForOutput(QProcess &process, const QByteArray &text, int times = 1);
    QString portPathOf(const qsim::SimController &controller);
    Run runOnTerminal(const QString &command, int columns = 80, const QByteArray &input = {});

    std::future<testserver::Request> serve(const Bytes &answer);
    std::future<void> serveKnowing(int connections, const std::vector<uint8_t> &currentBlock,
                                   const Bytes &image);

    std::unique_ptr<qsim::SimBus> bus;
    std::unique_ptr<testserver::UpdateServer> server;
    // Pointers to the controllers of the bus, in plugging order. The size gives the next default
    // serial number, back() is the controller that updates() chooses, and front() lends its
    // untouched flash for a comparison. cleanup empties the list, so no test sees the controllers
    // of another.
    std::vector<qsim::SimController *> plugged;
    QTemporaryDir dir;
};

void CliTest::initTestCase()
{
    // The bus has to exist before the first child starts, because a child copies this process's
    // environment at that moment and finds the simulated devices through it. If a check in this
    // function fails, Qt Test runs none of the tests.
    bus = std::make_unique<qsim::SimBus>();
    QVERIFY(dir.isValid());
    server = std::make_unique<testserver::UpdateServer>();
    // This one listening socket serves all tests, so a test has to serve as many connections as
    // its run makes. The port is fixed, so two of these test processes cannot listen at the same
    // time in one network namespace.
    QVERIFY(server->listen("127.0.0.1", testserver::DEFAULT_PORT));
}

std::future<testserver::Request> CliTest::serve(const Bytes &answer)
{
    // A thread of its own is needed because run blocks this one until the child ends; for the same
    // reason serve has to be called before run. The answer is copied into the task, and the
    // request comes back through the future. That future waits in its destructor, so a check that
    // ends the test early does not leave the thread behind.
    return std::async(std::launch::async, [this, answer] { return server->serveOne(answer); });
}

// Serves connections as the server knows controllers, by their info block:
// up to date for the one whose block is currentBlock, image for the others.
std::future<void> CliTest::serveKnowing(int connections, const std::vector<uint8_t> &currentBlock,
                                        const Bytes &image)
{
    // The capture copies the block and the image, since the caller's arguments may be gone while
    // the task runs: checkAllWritesNothing passes a temporary image. Connections are taken one at
    // a time, so controllers that run at once wait their turn here, and their order does not
    // matter.
    return std::async(std::launch::async, [=] {
        for (int i = 0; i < connections; ++i) {
            const int fd = server->acceptConnection(testserver::UpdateServer::ACCEPT_TIMEOUT_MS);
            const Bytes request = testserver::readRequest(fd).bytes;
            // The info block is looked for anywhere in the raw request, so the form around it need
            // not be known here. The match has to be exact: a single differing byte makes the
            // controller one that is offered the image. An empty currentBlock would match any
            // request that has bytes in it.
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

// The info block of a controller the server finds up to date.
static std::vector<uint8_t> currentInfoBlock()
{
    std::vector<uint8_t> block = qsim::defaultInfoBlock();
    // Flips all eight bits of the first byte. The block then differs from the default one that the
    // other controllers carry, whatever that byte holds, and keeps its length.
    block[0] ^= 0xff;
    return block;
}

void CliTest::cleanup()
{
    // A test may have left some controllers unplugged, hence the check. The others have to go,
    // since the next test's program would find them on the bus, and a command without --device
    // refuses to choose between two.
    for (qsim::SimController *controller : plugged)
        if (controller->plugged())
            controller->unplug();
    plugged.clear();
    // backupRefusals and stopSignalsInEveryPhase count the files in this directory and rely on
    // finding it empty at their start. A subdirectory is not removed here, so a test that makes
    // one has to remove it itself.
    for (const QString &name : QDir(dir.path()).entryList(QDir::Files))
        QFile::remove(dir.filePath(name));
}

// Serial numbers in plugging order unless given: QVX0000001, QVX0000002, ...
qsim::SimController &CliTest::plug(qsim::ControllerConfig config, const QString &serial)
{
    // A serial number in the passed config is overwritten, so a fixed one has to come as the
    // second argument. The default is the count so far plus one, padded to seven digits: with one
    // controller plugged the next is QVX0000002, even if the first was given a serial number of
    // its own.
    config.serial =
        (serial.isEmpty() ? QString("QVX%1").arg(plugged.size() + 1, 7, 10, QChar('0')) : serial)
            .toStdString();
    qsim::SimController &controller = bus->addController(config);
    plugged.push_back(&controller);
    return controller;
}

void CliTest::start(QProcess &process, const QStringList &arguments, const QString &program)
{
    // The child gets this process's environment with the preload added, not a new one, so that
    // what the bus has set there reaches it. The JSON validator is started without this step.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", PRELOAD);
    // An instrumented build runs under the preload too.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    process.setProcessEnvironment(env);
    process.start(program, arguments);
}

// Every --json output is checked against the schema.
Run CliTest::run(const QStringList &arguments, const QString &program)
{
    ShellProcess process;
    start(process, arguments, program);
    const Run result = finish(process);
    // Checked here, so that a test which calls run cannot forget it. A child begun with start is
    // not covered; watchWritesEachPluggingOnce calls validateJson itself.
    if (arguments.contains("--json"))
        validateJson(result.out);
    return result;
}

void CliTest::validateJson(const QString &out)
{
    QProcess validator;
    validator.start("python3", {JSON_VALIDATOR, JSON_SCHEMA});
    // The output goes to the validator's standard input. Closing the write channel gives it the
    // end of its input, without which a reader of the whole stream would wait until the time
    // limit.
    validator.write(out.toUtf8());
    validator.closeWriteChannel();
    // QVERIFY returns from this function alone. A schema error marks the running test as failed,
    // but run still hands its result back and the caller's own checks go on.
    QVERIFY(validator.waitForFinished(RUN_TIMEOUT_MS));
    QVERIFY2(validator.exitCode() == 0, validator.readAllStandardError().constData());
}

Run CliTest::finish(QProcess &process)
{
    Run result;
    // waitForFinished also takes in the child's output while it waits, so a long output does not
    // block the child on a full pipe. At the limit the child is killed and waited for once more,
    // so that it cannot hold a controller during the next test; the caller gets -1 and empty
    // texts.
    if (!process.waitForFinished(RUN_TIMEOUT_MS)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // The exit code means nothing after a crash, so a child ended by a signal is given -1. Its
    // output is kept in that case, for the message of the check that fails.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// True once the process has printed text on standard output.
// True once text is on the process's output so far, times times.
bool CliTest::waitForOutput(QProcess &process, const QByteArray &text, int times)
{
    QElapsedTimer clock;
    clock.start();
    // peek leaves the text in the buffer, so the count covers all output since the start and
    // finish still returns the whole of it. times is therefore a total: the watch test asks for 2
    // results, then 3, then 4. A further wait gets what is left of the one limit, and a child that
    // ends without the text makes waitForReadyRead fail before that.
    while (process.peek(process.bytesAvailable()).count(text) < times)
        if (clock.hasExpired(RUN_TIMEOUT_MS) ||
            !process.waitForReadyRead(int(RUN_TIMEOUT_MS - clock.elapsed())))
            return false;
    return true;
}

// The port path that list gives the controller, found by its USB address.
QString CliTest::portPathOf(const qsim::SimController &controller)
{
    // This runs a child of its own, so it comes before the run under test. The address is compared
    // because serial numbers may repeat.
    const Run listed = run({"list", "--json"});
    for (const QString &line : listed.out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (object["type"] == "controller" && object["address"] == controller.deviceAddress())
            return object["path"].toString();
    }
    // No line matched. The null string would be refused by the program as an empty --device, so
    // the mistake shows in the status.
    return {};
}

// command run by sh on a pseudo-terminal of columns columns (script(1) gives
// the program one), with input typed into it.
Run CliTest::runOnTerminal(const QString &command, int columns, const QByteArray &input)
{
    QProcess process;
    // stty runs first in the same shell, so the width is in force before the program draws its
    // first line.
    const QString line = QString("stty cols %1 rows 24; %2").arg(columns).arg(command);
    // script runs the line on a new pseudo-terminal: -q drops its own messages, -e makes it end
    // with the command's status, and its record of the session goes to /dev/null. Standard output
    // and standard error share the terminal, so both arrive in out, with \r\n as line ends.
    start(process, {"-qec", line, "/dev/null"}, "script");
    // The input is sent without waiting for a question and stays in the terminal until the program
    // reads it. A test that must see the question first uses start and waitForOutput instead, as
    // promptAnswers does.
    process.write(input);
    return finish(process);
}

void CliTest::commandLines_data()
{
    // finalLine is looked for with contains, so a row may give just the telling part of the line.
    // openFailure travels as int because no metatype is declared here for qsim::OpenFailure; the
    // test turns it back.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("controllers");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("finalLine"); // a part of it
    QTest::addColumn<int>("openFailure");   // of every controller plugged

    QTest::newRow("no command") << QStringList{} << 0 << int(USAGE)
                                << "Try 'quorvex-update --help'." << int(qsim::OpenFailure::None);
    QTest::newRow("unknown command")
        << QStringList{"flash"} << 0 << int(USAGE) << "Try 'quorvex-update --help'."
        << int(qsim::OpenFailure::None);
    QTest::newRow("unknown option")
        << QStringList{"list", "--yes"} << 1 << int(USAGE) << "Try 'quorvex-update --help'."
        << int(qsim::OpenFailure::None);
    QTest::newRow("backup without file")
        << QStringList{"backup"} << 1 << int(USAGE) << "Try 'quorvex-update --help'."
        << int(qsim::OpenFailure::None);
    QTest::newRow("wait not a number")
        << QStringList{"leave", "--wait", "soon"} << 1 << int(USAGE)
        << "Try 'quorvex-update --help'." << int(qsim::OpenFailure::None);
    // A controller is plugged in for this row, so the refusal cannot come from an empty bus:
    // watching without --yes is wrong in itself.
    QTest::newRow("watch without yes")
        << QStringList{"update", "--watch"} << 1 << int(USAGE) << "Try 'quorvex-update --help'."
        << int(qsim::OpenFailure::None);
    QTest::newRow("watch and all")
        << QStringList{"check", "--watch", "--all"} << 1 << int(USAGE)
        << "Try 'quorvex-update --help'." << int(qsim::OpenFailure::None);
    QTest::newRow("all and wait") << QStringList{"check", "--all", "--wait", "5"} << 1 << int(USAGE)
                                  << "Try 'quorvex-update --help'." << int(qsim::OpenFailure::None);
    // Help ends with DONE, so its last line is read from standard output. That line is expected to
    // hold 14, the highest of the Status values.
    QTest::newRow("help") << QStringList{"--help"} << 0 << int(DONE) << "14  "
                          << int(qsim::OpenFailure::None);
    // Help, not the command: leave must not run.
    QTest::newRow("help-all of a command") << QStringList{"leave", "--help-all"} << 1 << int(DONE)
                                           << "The command." << int(qsim::OpenFailure::None);
    QTest::newRow("version") << QStringList{"--version"} << 0 << int(DONE)
                             << "quorvex-update " PROJECT_VERSION << int(qsim::OpenFailure::None);
    QTest::newRow("no controller")
        << QStringList{"leave"} << 0 << int(NO_CONTROLLER)
        << "No controller in update mode was found: hold TAP + Options while plugging it in"
        << int(qsim::OpenFailure::None);
    QTest::newRow("no controller at the port")
        << QStringList{"leave", "--device", "9-9"} << 1 << int(NO_CONTROLLER)
        << "No controller in update mode has the port path or serial number '9-9'"
        << int(qsim::OpenFailure::None);
    // An empty ID is a usage error. Were it treated as no --device at all, the one controller
    // present would be chosen and would leave update mode.
    QTest::newRow("--device empty")
        << QStringList{"leave", "--device", ""} << 1 << int(USAGE) << "Try 'quorvex-update --help'."
        << int(qsim::OpenFailure::None);
    QTest::newRow("-v is verbose, not the version")
        << QStringList{"-v", "leave"} << 0 << int(NO_CONTROLLER) << "No controller in update mode"
        << int(qsim::OpenFailure::None);
    QTest::newRow("-V") << QStringList{"-V"} << 0 << int(DONE) << "quorvex-update " PROJECT_VERSION
                        << int(qsim::OpenFailure::None);
    // Its value is not taken for the command.
    QTest::newRow("--wait before the command")
        << QStringList{"--wait", "1", "leave"} << 0 << int(NO_CONTROLLER)
        << "No controller in update mode" << int(qsim::OpenFailure::None);
    // Zero is a valid number of seconds: the row ends as one without a controller does, not with
    // the usage error that "soon" gets.
    QTest::newRow("--wait 0") << QStringList{"leave", "--wait", "0"} << 0 << int(NO_CONTROLLER)
                              << "No controller in update mode" << int(qsim::OpenFailure::None);
    QTest::newRow("usage error, --json")
        << QStringList{"leave", "--json", "--wait", "soon"} << 0 << int(USAGE)
        << "--wait needs a number of seconds" << int(qsim::OpenFailure::None);
    QTest::newRow("list none") << QStringList{"list"} << 0 << int(NO_CONTROLLER)
                               << "No controller in update mode was found: hold TAP + Options "
                                  "while plugging it in, then try again."
                               << int(qsim::OpenFailure::None);
    QTest::newRow("list, none at the port")
        << QStringList{"list", "--device", "garbage"} << 1 << int(NO_CONTROLLER)
        << "No controller in update mode has the port path or serial number 'garbage'"
        << int(qsim::OpenFailure::None);
    QTest::newRow("list two") << QStringList{"list"} << 2 << int(DONE) << "\tbus 001\taddress "
                              << int(qsim::OpenFailure::None);
    // Default serial numbers follow the plugging order, so the second of the two is QVX0000002. It
    // has to be on the last line printed.
    QTest::newRow("list by serial number")
        << QStringList{"list", "--device", "QVX0000002"} << 2 << int(DONE) << "\tQVX0000002\t"
        << int(qsim::OpenFailure::None);
    // With --json nobody can be asked either, so two controllers without --device end as they do
    // in plain output.
    QTest::newRow("--json, two without --device")
        << QStringList{"leave", "--json"} << 2 << int(USAGE) << "choose one with --device ID."
        << int(qsim::OpenFailure::None);
    QTest::newRow("two without --device")
        << QStringList{"leave"} << 2 << int(USAGE)
        << "2 controllers are in update mode: choose one with --device ID."
        << int(qsim::OpenFailure::None);
    // There but refusing the open: told at once, without waiting out --wait.
    QTest::newRow("access refused")
        << QStringList{"leave", "--wait", "30"} << 1 << int(ACCESS)
        << "This user may not open the controller: install the udev rule"
        << int(qsim::OpenFailure::Access);
    // An open that fails for another reason than missing rights ends with the same status but with
    // a text of its own.
    QTest::newRow("open fails") << QStringList{"leave", "--wait", "30"} << 1 << int(ACCESS)
                                << "The controller could not be taken over"
                                << int(qsim::OpenFailure::Io);
}

// Exit statuses and final lines for command lines that need no server.
void CliTest::commandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, controllers);
    QFETCH(int, status);
    QFETCH(QString, finalLine);
    QFETCH(int, openFailure);

    qsim::ControllerConfig config;
    config.openFailure = qsim::OpenFailure(openFailure);
    for (int i = 0; i < controllers; ++i)
        plug(config);
    const Run result = run(arguments);
    QCOMPARE(result.status, status);
    QVERIFY2(result.finalLine().contains(finalLine), qPrintable(result.out + result.err));
    // Whatever the row, nothing may have been written: not by a refused command line, and not by
    // list or leave.
    for (qsim::SimController *controller : plugged)
        QVERIFY(controller->record().writes.empty());
}

void CliTest::helpFitsEightyColumns_data()
{
    QTest::addColumn<QString>("command");
    // The empty string means the help of the program itself. The row is then named "program",
    // since an empty row name would tell nothing in the test's output.
    for (const char *command : {"", "list", "check", "update", "install", "backup", "leave"})
        QTest::newRow(*command ? command : "program") << QString(command);
}

// Every line of every command's help fits an 80-column terminal.
void CliTest::helpFitsEightyColumns()
{
    QFETCH(QString, command);
    const Run result =
        run(command.isEmpty() ? QStringList{"--help"} : QStringList{command, "--help"});
    QCOMPARE(result.status, int(DONE));
    // Guards the loop below, which an empty output would pass at any width.
    QVERIFY(result.out.count('\n') > 5);
    for (const QString &line : result.out.split('\n'))
        QVERIFY2(line.size() <= 80, qPrintable(line));
}

// Sorted by port path, numbers as numbers (1-9 before 1-10), each with its
// serial number.
void CliTest::listShowsEveryController()
{
    for (int i = 0; i < 3; ++i)
        plug();
    const Run result = run({"list"});
    QCOMPARE(result.status, int(DONE));
    QVector<QVector<int>> order;
    for (qsim::SimController *controller : plugged) {
        // portPathOf takes the path from the JSON list, so this compares the plain list with the
        // JSON one. The address is padded to three digits, as in "address 005".
        const QString path = portPathOf(*controller);
        const QString line = QString("%1\t%2\tbus 001\taddress %3")
                                 .arg(path, QString::fromStdString(controller->serial()))
                                 .arg(controller->deviceAddress(), 3, 10, QChar('0'));
        QVERIFY2(result.out.contains(line + "\n"), qPrintable(result.out));
    }
    for (const QString &line : result.out.split('\n', Qt::SkipEmptyParts)) {
        QVector<int> numbers;
        // The path is split into its numbers, "1-10" into 1 and 10, because as text "1-10" would
        // sort before "1-9".
        for (const QString &number : line.section('\t', 0, 0).split(QRegularExpression("[-.]")))
            numbers << number.toInt();
        order << numbers;
    }
    QCOMPARE(order.size(), 3);
    // QVector compares element by element, which gives the order of the ports. is_sorted alone
    // would accept equal neighbours, so the two inequalities rule out one controller listed twice.
    QVERIFY2(std::is_sorted(order.begin(), order.end()) && order[0] != order[1] &&
                 order[1] != order[2],
             qPrintable(result.out));
}

// With two plugged in, --device picks the one whose flash is read.
void CliTest::deviceChoosesTheController()
{
    plug();
    qsim::SimController &second = plug();
    const Bytes image = randomBytes(IMAGE_AREA_SIZE, 2);
    // The first controller does not get this content, so a package that holds it shows that
    // --device was followed.
    second.loadFlash(qsim::IMAGE_BASE, image);
    const QString file = dir.filePath("second.qpk");
    const Run result = run({"backup", "--device", portPathOf(second), file});
    QCOMPARE(result.status, int(DONE));
    const Bytes package = readFile(file);
    QVERIFY(Bytes(package.begin() + HEADER_SIZE, package.end()) == image);
}

// Two controllers share the serial number that --device gives: both are
// listed and neither is used, as without --device.
void CliTest::deviceSerialOfTwoIsAsked()
{
    const QString shared = "QVX0000007";
    plug({}, shared);
    // This one has a serial number of its own, QVX0000002 as the second plugged, and so must not
    // appear in the list that the refusal prints.
    plug();
    plug({}, shared);
    const Run result = run({"leave", "--device", shared});
    QCOMPARE(result.status, int(USAGE));
    QCOMPARE(result.out.count("\t" + shared + "\t"), 2);
    // Two lines in all, both with the shared number: the third controller is not offered. The loop
    // below then shows that the leave went to none of the three.
    QCOMPARE(result.out.count('\n'), 2);
    QVERIFY2(result.finalLine().startsWith("2 controllers in update mode have the serial number "
                                           "'QVX0000007': choose one"),
             qPrintable(result.err));
    for (qsim::SimController *controller : plugged)
        QVERIFY(!controller->record().leftDfu);
}

void CliTest::backupWritesTheImageAreaAsAPackage()
{
    qsim::SimController &controller = plug();
    const Bytes image = randomBytes(IMAGE_AREA_SIZE, 3);
    controller.loadFlash(qsim::IMAGE_BASE, image);
    const QString file = dir.filePath("backup.qpk");
    const Run result = run({"backup", file});
    QCOMPARE(result.status, int(DONE));
    QVERIFY(result.out.contains("Saved 393204 bytes to " + file + "\n"));
    // A backup has the same form as a package from the server, with 0 as its version, and that is
    // why install can take it back.
    QVERIFY(readFile(file) == testserver::imagePackage(image, 0));
    // Read with one set-address and 1024-byte uploads; nothing erased or written.
    const QStringList words = requestWords(controller.record());
    QCOMPARE(words.first(), QString("C21"));
    QCOMPARE(words.count("U2:1024"), 1);
    // The read takes 383 uploads of 1024 bytes, blocks 2 to 384, and then block 385 with the
    // remaining 1012. That U2:1024 comes once shows that the numbering runs through; in a write it
    // starts again at 2 after the second erase.
    QCOMPARE(words.filter(QRegularExpression("^U\\d+:1024$")).size(), IMAGE_AREA_SIZE / 1024);
    QVERIFY(words.contains(
        QString("U%1:%2").arg(2 + IMAGE_AREA_SIZE / 1024).arg(IMAGE_AREA_SIZE % 1024)));
    QVERIFY(controller.record().erases.empty());
    QVERIFY(controller.record().writes.empty());
    QCOMPARE(controller.state(), uint8_t(qsim::STATE_IDLE));
    // The uploads follow each other without status polls, as a DfuSe read needs none.
    const std::vector<qsim::Request> sent = controller.record().classRequests();
    const auto isUpload = [](const qsim::Request &r) { return r.request == qsim::DFU_UPLOAD; };
    const auto first = std::find_if(sent.begin(), sent.end(), isUpload);
    // base() of the reverse iterator points one past the last upload, so the range covers the
    // first upload to the last. Any other request between them, a status poll too, fails the check
    // below.
    const auto last = std::find_if(sent.rbegin(), sent.rend(), isUpload).base();
    QVERIFY(std::all_of(first, last, isUpload));
}

void CliTest::backupRefusals_data()
{
    QTest::addColumn<int>("fault"); // -1: none
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<bool>("force");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("finalLine");

    const QString name = "backup.qpk";
    const QString notWritten = "The backup file exists or could not be written";
    QTest::newRow("file exists") << -1 << name << true << false << int(FILE_NOT_WRITTEN)
                                 << notWritten;
    QTest::newRow("file exists, --force")
        << -1 << name << true << true << int(DONE) << "flash was saved";
    QTest::newRow("no such directory")
        << -1 << "none/" + name << false << false << int(FILE_NOT_WRITTEN) << notWritten;
    QTest::newRow("reading refused")
        << int(qsim::FaultKind::RefuseUpload) << name << false << false << int(READ_NOT_ALLOWED)
        << "this controller does not allow reading its flash";
    // --force allows the old file to be replaced, but by a whole backup and nothing less. After
    // the refused read its three bytes must still be there.
    QTest::newRow("reading refused, file kept")
        << int(qsim::FaultKind::RefuseUpload) << name << true << true << int(READ_NOT_ALLOWED)
        << "this controller does not allow reading its flash";
    QTest::newRow("block stalled while reading")
        << int(qsim::FaultKind::Stall) << name << false << false << int(CONTROLLER_FAILED)
        << "the controller refused a block. The controller stays in update mode: do not unplug "
           "it, run the command again.";
    QTest::newRow("unplugged while reading")
        << int(qsim::FaultKind::Unplug) << name << false << false << int(CONTROLLER_FAILED)
        << "The controller was disconnected.";
}

// A backup that cannot be whole leaves no file and never replaces one
// without --force (tst_packagefile: on every filesystem).
void CliTest::backupRefusals()
{
    QFETCH(int, fault);
    QFETCH(QString, name);
    QFETCH(bool, fileExists);
    QFETCH(bool, force);
    QFETCH(int, status);
    QFETCH(QString, finalLine);

    qsim::SimController &controller = plug();
    const Bytes image = randomBytes(IMAGE_AREA_SIZE, 4);
    controller.loadFlash(qsim::IMAGE_BASE, image);
    if (fault >= 0) {
        qsim::Fault f{qsim::FaultKind(fault), {}};
        // The fault waits for an UPLOAD, so the steps before the read go through. A whole backup
        // has 384 uploads, so the 100th is well inside it.
        f.at.request = qsim::DFU_UPLOAD;
        // Read-out protection refuses the first UPLOAD; the other faults come mid-read.
        f.at.nth = f.kind == qsim::FaultKind::RefuseUpload ? 1 : 100;
        f.at.times = 0;
        controller.addFault(f);
    }
    const QString file = dir.filePath(name);
    const Bytes old = {1, 2, 3};
    if (fileExists)
        writeFile(file, old);
    const Run result =
        run(QStringList{"backup", file} + (force ? QStringList{"--force"} : QStringList{}));
    QCOMPARE(result.status, status);
    QVERIFY2(result.finalLine().contains(finalLine), qPrintable(result.err));
    // After a success the file holds the new package, with or without an old one before it. After
    // a failure it holds the old bytes if there was a file, and otherwise it must read as empty
    // and not exist.
    const Bytes expected = status == DONE ? testserver::imagePackage(image, 0) : old;
    QVERIFY(readFile(file) == (fileExists || status == DONE ? expected : Bytes{}));
    QCOMPARE(QFile::exists(file), fileExists || status == DONE);
    // The destination is the one file that may be found: nothing half-written may be left beside
    // it. For "none/backup.qpk" the list must be empty.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), QFile::exists(file) ? 1 : 0);
    // A destination that cannot take the backup is found before the flash is read.
    if (status == FILE_NOT_WRITTEN) {
        QVERIFY2(result.out.contains("Not saving to " + file + ": "), qPrintable(result.out));
        QVERIFY(controller.record().classRequests().empty());
    }
}

void CliTest::leave_data()
{
    // keptError has the controller in its error state before the leave; leaveFault strikes the
    // leave request itself. requests is compared as a whole, so one request too many fails the row
    // as well.
    QTest::addColumn<bool>("keptError");
    QTest::addColumn<int>("leaveFault");       // a FaultKind on the leave request, or -1
    QTest::addColumn<QStringList>("requests"); // apart from status polls
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("finalLine");
    QTest::newRow("idle") << false << -1 << QStringList{"Z"} << int(DONE) << "left update mode";
    // An earlier failure stays until CLRSTATUS, which is sent only then.
    QTest::newRow("in dfuERROR") << true << -1 << QStringList{"CLR", "Z"} << int(DONE)
                                 << "left update mode";
    QTest::newRow("refused") << false << int(qsim::FaultKind::Stall) << QStringList{"Z"}
                             << int(CONTROLLER_FAILED)
                             << "The controller did not leave update mode";
    // Taken, then the poll after it answers with an error: still in update mode.
    QTest::newRow("error after the leave")
        << false << int(qsim::FaultKind::ErrorState) << QStringList{"Z"} << int(CONTROLLER_FAILED)
        << "The controller did not leave update mode";
}

// leave starts the firmware, or says that the controller stayed in update mode.
void CliTest::leave()
{
    QFETCH(bool, keptError);
    QFETCH(int, leaveFault);
    QFETCH(QStringList, requests);
    QFETCH(int, status);
    QFETCH(QString, finalLine);
    qsim::SimController &controller = plug();
    if (keptError) {
        // The fault is tied to GETSTATUS, so the program's first status poll finds the error
        // state, as it would after an earlier failed run. It then has to clear the error before
        // the leave can be taken.
        qsim::Fault error{qsim::FaultKind::ErrorState, {}};
        error.at.request = qsim::DFU_GETSTATUS;
        controller.addFault(error);
    }
    if (leaveFault >= 0) {
        qsim::Fault fault{qsim::FaultKind(leaveFault), {}};
        // The zero-length request is the one DNLOAD that leave sends, so a fault on DNLOAD hits
        // just that.
        fault.at.request = qsim::DFU_DNLOAD;
        controller.addFault(fault);
    }
    const Run result = run({"leave"});
    QCOMPARE(result.status, status);
    QVERIFY2(result.finalLine().contains(finalLine), qPrintable(result.out + result.err));
    // The controller's own record decides whether it left, so a message that claims a leave which
    // did not happen fails here.
    QCOMPARE(controller.record().leftDfu, status == DONE);
    QCOMPARE(requestWords(controller.record()), requests);
}

// Columns travel as QVariant, so a type that Qt does not know has to be declared before the first
// addColumn or QFETCH that names it. The macro has to stand outside any namespace or class.
Q_DECLARE_METATYPE(std::optional<Bytes>)
Q_DECLARE_METATYPE(qsim::Fault)

void CliTest::updates_data()
{
    // A row without an answer has to end before the server is asked. Bytes{} is an answer too: the
    // server takes the request and closes the connection without a reply.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("controllers");
    QTest::addColumn<std::optional<Bytes>>("answer"); // none: no server answers
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("finalLine");
    QTest::addColumn<bool>("written");

    const Bytes image = randomBytes(IMAGE_SIZE, 5);
    const Bytes good = testserver::frameAnswer(testserver::imagePackage(image, VERSION_1_2_3));
    Bytes damaged = testserver::imagePackage(image, VERSION_1_2_3);
    // One flipped bit behind the header. The announced length still fits, so it is the checksum
    // that has to find the damage.
    damaged[HEADER_SIZE + 7] ^= 1;
    const QStringList yes = {"update", "--yes"};
    const std::optional<Bytes> none;

    QTest::newRow("good update")
        << yes << 1 << std::optional<Bytes>(good) << int(DONE)
        << "The new firmware is written and the controller restarts with it." << true;
    QTest::newRow("good update, verified")
        << yes + QStringList{"--verify"} << 1 << std::optional<Bytes>(good) << int(DONE)
        << "The new firmware is written and the controller restarts with it." << true;
    QTest::newRow("up to date") << yes << 1
                                << std::optional<Bytes>(testserver::frameAnswer(
                                       testserver::upToDatePackage(VERSION_1_2_3)))
                                << int(DONE) << "already has the newest firmware" << false;
    // The server closes the connection without an answer.
    QTest::newRow("net error") << yes << 1 << std::optional<Bytes>(Bytes{}) << int(NET)
                               << "The update server did not send an update package" << false;
    QTest::newRow("server error") << yes << 1
                                  << std::optional<Bytes>(
                                         testserver::frameAnswer(testserver::errorPackage(-2)))
                                  << int(SERVER_ERROR)
                                  << "The update server reported the error above" << false;
    QTest::newRow("damaged package")
        << yes << 1 << std::optional<Bytes>(testserver::frameAnswer(damaged))
        << int(DAMAGED_PACKAGE) << "arrived damaged or incomplete" << false;
    // Off a terminal the server is asked all the same; the refusal comes
    // where the question would.
    QTest::newRow("no terminal, no --yes")
        << QStringList{"update"} << 1 << std::optional<Bytes>(good) << int(USAGE)
        << "Not started: there is no terminal to ask; add --yes." << false;
    QTest::newRow("no terminal, no --yes, up to date")
        << QStringList{"update"} << 1
        << std::optional<Bytes>(testserver::frameAnswer(testserver::upToDatePackage(VERSION_1_2_3)))
        << int(DONE) << "already has the newest firmware" << false;
    QTest::newRow("no controller")
        << yes << 0 << none << int(NO_CONTROLLER) << "hold TAP + Options" << false;
    QTest::newRow("two, no --device") << yes << 2 << none << int(USAGE) << "--device ID" << false;
    // The port path is not known when the rows are made, so updates() exchanges the word "second"
    // for the path of the last controller plugged.
    QTest::newRow("two, --device")
        << yes + QStringList{"--device", "second"} << 2 << std::optional<Bytes>(good) << int(DONE)
        << "The new firmware is written" << true;
}

// Whole updates against the local server: exit status, final line, and the
// flash of the controller that was chosen (the last one plugged).
void CliTest::updates()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, controllers);
    QFETCH(std::optional<Bytes>, answer);
    QFETCH(int, status);
    QFETCH(QString, finalLine);
    QFETCH(bool, written);

    for (int i = 0; i < controllers; ++i)
        plug();
    const int device = int(arguments.indexOf("second"));
    if (device >= 0)
        arguments[device] = portPathOf(*plugged.back());
    // The thread has to be ready before run blocks this one. Without an answer the future is
    // empty, and calling get on it would be an error, hence the condition further down.
    auto served = answer ? serve(*answer) : std::future<testserver::Request>();
    const Run result = run(arguments);
    QCOMPARE(result.status, status);
    QVERIFY2(result.finalLine().contains(finalLine), qPrintable(result.out + result.err));
    // The window's button is no way to try again here.
    QVERIFY(!(result.out + result.err).contains("Search for device"));
    if (answer)
        QVERIFY(served.get().complete);
    for (qsim::SimController *controller : plugged) {
        const bool chosen = controller == plugged.back();
        // In a row with two controllers this also shows that the one not chosen was left alone.
        QCOMPARE(!controller->record().writes.empty(), written && chosen);
    }
    // randomBytes gives the same bytes again for the same size and seed, here 20000 and 5 as in
    // updates_data, so the image needs no column of its own.
    if (written)
        QVERIFY(plugged.back()->readFlash(qsim::IMAGE_BASE, IMAGE_SIZE) ==
                randomBytes(IMAGE_SIZE, 5));
    // A refusal leaves the controller idle in update mode.
    if (status == USAGE && answer) {
        // USAGE together with an answer is the refusal for want of a terminal, which comes after
        // the exchange. The row with two controllers is refused before that and has no answer.
        QVERIFY(!plugged.back()->record().leftDfu);
        QCOMPARE(plugged.back()->state(), uint8_t(qsim::STATE_IDLE));
    }
}

// A block the controller refuses fails the write; run again without
// replugging, the update completes.
void CliTest::writeFailureThenRetry()
{
    qsim::SimController &controller = plug();
    qsim::Fault refuse{qsim::FaultKind::Stall, {}};
    refuse.at.request = qsim::DFU_DNLOAD;
    // Numbering starts anew after the second erase, so this 20-block image has two blocks numbered
    // 5, at offsets 3072 and 19456. The write ends at the first of them.
    refuse.at.block = 5;
    controller.addFault(refuse);
    const Bytes image = randomBytes(IMAGE_SIZE, 6);
    const Bytes good = testserver::frameAnswer(testserver::imagePackage(image, VERSION_1_2_3));
    auto first = serve(good);
    const Run failed = run({"update", "--yes"});
    QCOMPARE(failed.status, int(WRITE_FAILED));
    QVERIFY2(failed.finalLine().contains("Writing the new firmware failed"),
             qPrintable(failed.err));
    QVERIFY2(failed.finalLine().endsWith("do not unplug it, run the command again."),
             qPrintable(failed.err));
    first.get();
    if (!controller.plugged())
        controller.plug();
    // A second exchange needs a second serve, since a task takes one connection.
    auto second = serve(good);
    const Run retried = run({"update", "--yes"});
    QCOMPARE(retried.status, int(DONE));
    second.get();
    // The first run left some blocks written before it failed, so the whole image is compared: the
    // retry has to write it from its start.
    QVERIFY(controller.readFlash(qsim::IMAGE_BASE, IMAGE_SIZE) == image);
}

void CliTest::verbosity_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Bytes>("answer");
    QTest::addColumn<int>("stallBlock");   // 0: none
    QTest::addColumn<QStringList>("told"); // on standard output or error
    QTest::addColumn<QStringList>("untold");

    const Bytes good = testserver::frameAnswer(
        testserver::imagePackage(randomBytes(IMAGE_SIZE, 17), VERSION_1_2_3));
    // 20012 is the 12-byte header plus the 20000 image bytes. The image crosses 0x4000, so there
    // are two erases, the second at 0x0800C000 + 0x4000 = 0x08010000.
    const QStringList steps = {"looking up update.quorvex.com",
                               "update.quorvex.com is 127.0.0.1 (",
                               "connected to 127.0.0.1 port 80 (",
                               "sent POST /upfile3.php, ",
                               "answer: HTTP/1.0 200 OK, marker at byte ",
                               "received 20012 payload bytes (",
                               "DNLOAD set address 0x08007E80",
                               "DNLOAD erase 0x0800C000",
                               "DNLOAD erase 0x08010000"};
    // Data blocks are numbered from 2, so block 3 lies 1024 bytes into the image: 0x0800C000 +
    // 0x400 = 0x0800C400. The 512 bytes read at 0x08007E80 are the info block that the server is
    // asked about.
    const QStringList requests = {"DNLOAD block 3 (1024 bytes at 0x0800C400)",
                                  "UPLOAD block 2 (512 bytes at 0x08007E80)",
                                  "GETSTATUS: OK, dfuDNLOAD-IDLE, poll timeout 0 ms"};
    // The same lists serve both ways round: a single -v must tell the steps and leave out the
    // single requests, and -vv must tell both.
    QTest::newRow("-v") << QStringList{"update", "--yes", "-v"} << good << 0 << steps << requests;
    QTest::newRow("-vv") << QStringList{"update", "--yes", "-vv"} << good << 0 << steps + requests
                         << QStringList{};
    // The option counts wherever it stands, before the command or after it, so this row expects
    // what -vv gives.
    QTest::newRow("--verbose --verbose") << QStringList{"--verbose", "update", "--verbose", "--yes"}
                                         << good << 0 << requests << QStringList{};
    QTest::newRow("-q") << QStringList{"update", "--yes", "-q"} << good << 0
                        << QStringList{"The new firmware is written"}
                        << QStringList{"Detected Quorvex", "Programming...", "looking up"};
    // The plain lines after a failure name the step and the answer.
    QTest::newRow("block stalled")
        << QStringList{"update", "--yes"} << good << 5
        << QStringList{"Error occured: -10\nBlock 5 at 0x0800CC00: the controller stalled the "
                       "request\n"}
        << QStringList{"DNLOAD"};
    // At -v ordinary blocks go unmentioned, but the one that fails is named: block 4 went through
    // and must not appear. Block 5 is the fourth block, so it lies at 0x0800C000 + 3 * 1024 =
    // 0x0800CC00.
    QTest::newRow("stalled, -v")
        << QStringList{"update", "--yes", "-v"} << good << 5
        << QStringList{"DNLOAD block 5 (1024 bytes at 0x0800CC00): LIBUSB_ERROR_PIPE"}
        << QStringList{"DNLOAD block 4"};
    // Quiet output keeps the line that says what failed.
    QTest::newRow("-q, block stalled")
        << QStringList{"update", "--yes", "-q"} << good << 5
        << QStringList{"Block 5 at 0x0800CC00: the controller stalled the request\n"}
        << QStringList{"Error occured", "Programming..."};
    // Quiet output gives the cause but leaves out the numbered "Net error" line; the next row
    // expects both in plain output.
    QTest::newRow("-q, no answer from the server")
        << QStringList{"-q", "update", "--yes"} << Bytes{} << 0
        << QStringList{"update.quorvex.com port 80: the server closed the connection\n"}
        << QStringList{"Net error", "Checking for update"};
    QTest::newRow("no answer from the server")
        << QStringList{"update", "--yes"} << Bytes{} << 0
        << QStringList{"Net error: -1\nupdate.quorvex.com port 80: the server closed the "
                       "connection\n"}
        << QStringList{};
}

// -v tells the exchange and the DFU commands, -vv every request, -q only the
// result; a failure names its step in plain lines.
void CliTest::verbosity()
{
    QFETCH(QStringList, arguments);
    QFETCH(Bytes, answer);
    QFETCH(int, stallBlock);
    QFETCH(QStringList, told);
    QFETCH(QStringList, untold);

    qsim::SimController &controller = plug();
    // 0 can mean no stall, because the data blocks of a write are numbered from 2.
    if (stallBlock > 0) {
        qsim::Fault stall{qsim::FaultKind::Stall, {}};
        stall.at.request = qsim::DFU_DNLOAD;
        stall.at.block = stallBlock;
        controller.addFault(stall);
    }
    auto served = serve(answer);
    const Run result = run(arguments);
    served.get();
    // The rows do not say on which stream a text belongs, so both are searched together.
    const QString all = result.out + result.err;
    for (const QString &text : told)
        QVERIFY2(all.contains(text), qPrintable(text + "\n---\n" + all));
    for (const QString &text : untold)
        QVERIFY2(!all.contains(text), qPrintable(text + "\n---\n" + all));
}

void CliTest::installRefusesPackageFiles_data()
{
    // contents is unused for "missing" and "directory", where nothing is written to the path.
    QTest::addColumn<Bytes>("contents");
    // "file", "missing", "directory", or "unasked": a file, no --yes, no terminal
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("finalLine");

    const Bytes image = randomBytes(IMAGE_SIZE, 7);
    const Bytes good = testserver::imagePackage(image, VERSION_1_2_3);
    Bytes badCrc = good;
    // The last byte belongs to the image, so the header stays as it was and its checksum no longer
    // fits.
    badCrc.back() ^= 1;
    // 11 bytes, one fewer than a header.
    const Bytes shortOne(good.begin(), good.begin() + HEADER_SIZE - 1);
    Bytes truncated = good;
    // The header still announces 20000 bytes, with 19999 left behind it.
    truncated.pop_back();
    // One byte over the limit: 12 + 393204 + 1 = 393217, where the message names 393216. The row
    // with the largest image has that byte less and must be accepted, so the two rows hold the
    // limit from both sides.
    Bytes oversize = testserver::imagePackage(randomBytes(IMAGE_AREA_SIZE, 8), VERSION_1_2_3);
    oversize.push_back(0);
    const Bytes largest = testserver::imagePackage(randomBytes(IMAGE_AREA_SIZE, 8), VERSION_1_2_3);

    QTest::newRow("good") << good << "file" << int(DONE) << "The new firmware is written";
    QTest::newRow("largest image")
        << largest << "file" << int(DONE) << "The new firmware is written";
    QTest::newRow("bad CRC") << badCrc << "file" << int(DAMAGED_PACKAGE)
                             << "its checksum does not match its image; nothing was written.";
    QTest::newRow("shorter than its header")
        << shortOne << "file" << int(DAMAGED_PACKAGE) << "shorter than the 12-byte header";
    QTest::newRow("bad length") << truncated << "file" << int(DAMAGED_PACKAGE)
                                << "announces 20000 image bytes, but it holds 19999";
    QTest::newRow("oversize") << oversize << "file" << int(DAMAGED_PACKAGE)
                              << "longer than 393216 bytes";
    QTest::newRow("empty") << Bytes{} << "file" << int(DAMAGED_PACKAGE) << "shorter than";
    // The package that says "up to date" is a header with no image. From the server it is a valid
    // answer; as a file to install it is refused.
    QTest::newRow("empty image") << testserver::upToDatePackage(VERSION_1_2_3) << "file"
                                 << int(DAMAGED_PACKAGE) << "its image is empty";
    QTest::newRow("missing") << Bytes{} << "missing" << int(DAMAGED_PACKAGE) << "no such file";
    QTest::newRow("a directory") << Bytes{} << "directory" << int(DAMAGED_PACKAGE)
                                 << "it is not a file";
    // Off a terminal the file is judged first; the refusal comes where the
    // question would.
    QTest::newRow("no terminal, no --yes")
        << good << "unasked" << int(USAGE)
        << "Not started: there is no terminal to ask; add --yes.";
    // Damage is reported before the missing terminal, so this row ends with DAMAGED_PACKAGE where
    // a good file ends with USAGE.
    QTest::newRow("bad CRC, no terminal, no --yes")
        << badCrc << "unasked" << int(DAMAGED_PACKAGE) << "its checksum does not match";
}

// install judges the file before anything is erased: a refused file writes
// nothing and sends the controller no request; no server is asked. Off a
// terminal, a good file is refused once the controller is found.
void CliTest::installRefusesPackageFiles()
{
    QFETCH(Bytes, contents);
    QFETCH(QString, kind);
    QFETCH(int, status);
    QFETCH(QString, finalLine);

    qsim::SimController &controller = plug();
    const QString path = dir.filePath(kind == "directory" ? "sub" : "package.qpk");
    if (kind == "file" || kind == "unasked")
        writeFile(path, contents);
    if (kind == "directory")
        QVERIFY(QDir(dir.path()).mkdir("sub"));
    const Run result = run(kind == "unasked" ? QStringList{"install", path}
                                             : QStringList{"install", "--yes", path});
    // cleanup removes plain files alone, so the directory goes here, before the first check that
    // could leave the function. For the other kinds the path names no directory, and nothing is
    // removed.
    QDir(path).removeRecursively();
    QCOMPARE(result.status, status);
    QVERIFY2(result.finalLine().contains(finalLine), qPrintable(result.out + result.err));
    // The good file without --yes. The controller has to be found first, so the output names it,
    // but it is neither erased nor written nor sent away.
    if (status == USAGE) {
        QVERIFY2(result.out.contains("Detected Quorvex"), qPrintable(result.out));
        QVERIFY(controller.record().writes.empty() && controller.record().erases.empty());
        QVERIFY(!controller.record().leftDfu);
        return;
    }
    if (status != DONE) {
        // Stricter than a check for writes: a refused file must not cause a single DFU request, so
        // the file has to be judged before the controller is touched.
        QVERIFY(controller.record().classRequests().empty());
        return;
    }
    // Just the rows that end with DONE come this far. Their contents are longer than the header,
    // so the unsigned subtraction cannot wrap around.
    const size_t length = contents.size() - HEADER_SIZE;
    QVERIFY(controller.readFlash(qsim::IMAGE_BASE, uint32_t(length)) ==
            Bytes(contents.begin() + HEADER_SIZE, contents.end()));
    QVERIFY(controller.record().leftDfu);
}

// A backup installed again gives back the flash byte for byte.
void CliTest::backupThenInstallRestoresTheFlash()
{
    qsim::SimController &controller = plug();
    const Bytes before = randomBytes(IMAGE_AREA_SIZE, 9);
    controller.loadFlash(qsim::IMAGE_BASE, before);
    const QString file = dir.filePath("before.qpk");
    QCOMPARE(run({"backup", file}).status, int(DONE));
    // Other content in between, so that an install which wrote nothing could not pass for a
    // restore.
    controller.loadFlash(qsim::IMAGE_BASE, randomBytes(IMAGE_AREA_SIZE, 10));
    // backup leaves the controller idle in update mode, so it is found again without being plugged
    // in anew. The image fills the whole area, so the comparison below covers all of it.
    const Run restored = run({"install", "--yes", "--verify", file});
    QCOMPARE(restored.status, int(DONE));
    QVERIFY(controller.readFlash(qsim::IMAGE_BASE, IMAGE_AREA_SIZE) == before);
}

void CliTest::verify_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("finalLine");

    // Block 5 of the first run of blocks lands at 0x0800CC00; its byte 100 (0x64) is changed.
    QTest::newRow("one byte changed") << int(qsim::FaultKind::CorruptByte) << int(VERIFY_MISMATCH)
                                      << "differs from the new firmware";
    // The write itself succeeds in this row; the refusal comes with the first read after it.
    QTest::newRow("reading back refused")
        << int(qsim::FaultKind::RefuseUpload) << int(READ_NOT_ALLOWED)
        << "this controller does not allow reading its flash";
}

// --verify catches a controller that reports a block written but changed one
// byte of it, and says so when the controller refuses reading back; either
// way the controller stays in update mode.
void CliTest::verify()
{
    QFETCH(int, fault);
    QFETCH(int, status);
    QFETCH(QString, finalLine);

    qsim::SimController &controller = plug();
    qsim::Fault f{qsim::FaultKind(fault), {}};
    // The changed byte is one of a block on its way into flash, so that fault belongs to DNLOAD
    // and block 5. The refusal belongs to the uploads of the read-back.
    f.at.request = fault == int(qsim::FaultKind::CorruptByte) ? qsim::DFU_DNLOAD : qsim::DFU_UPLOAD;
    f.at.block = fault == int(qsim::FaultKind::CorruptByte) ? 5 : -1;
    // The fault has to be there in the second run too. The first run already writes block 5, or
    // would already use up a refusal if it read anything back.
    f.at.times = 0;
    controller.addFault(f);
    const QString file = dir.filePath("package.qpk");
    writeFile(file, testserver::imagePackage(randomBytes(IMAGE_SIZE, 11), VERSION_1_2_3));
    const Run plain = run({"install", "--yes", file});
    QCOMPARE(plain.status, int(DONE)); // without --verify the damage goes unseen
    // The first run ended with the leave, so the controller has to be plugged in again to be in
    // update mode. Clearing the record makes leftDfu below speak of the second run alone.
    controller.plug();
    controller.clearRecord();
    const Run verified = run({"install", "--yes", "--verify", file});
    QCOMPARE(verified.status, status);
    QVERIFY2(verified.finalLine().contains(finalLine), qPrintable(verified.err));
    if (fault == int(qsim::FaultKind::CorruptByte))
        QVERIFY(verified.out.contains("Verify failed at 0x0800CC64\n"));
    QVERIFY(controller.plugged());
    // Flash that does not match, or that could not be checked, must not be started, so no leave
    // may follow either failure.
    QVERIFY(!controller.record().leftDfu);
}

void CliTest::check_data()
{
    QTest::addColumn<Bytes>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("finalLine");
    QTest::addColumn<bool>("left"); // the controller left update mode

    // NOTHING_NEW and not DONE: for check, DONE means that an update is there, so a script can
    // tell the two cases apart by the status.
    QTest::newRow("up to date") << testserver::frameAnswer(
                                       testserver::upToDatePackage(VERSION_1_2_3))
                                << int(NOTHING_NEW) << "up to date (version 1.2.3)" << true;
    QTest::newRow("update available")
        << testserver::frameAnswer(
               testserver::imagePackage(randomBytes(IMAGE_SIZE, 14), VERSION_1_2_3))
        << int(DONE) << "update available: version 1.2.3, 20000 bytes" << false;
    // The controller is let go after a server error as well. Of these rows, just the one with an
    // update keeps it in update mode.
    QTest::newRow("server error") << testserver::frameAnswer(testserver::errorPackage(-2))
                                  << int(SERVER_ERROR)
                                  << "The update server reported the error above" << true;
}

// check asks the server and writes nothing; an available update leaves the
// controller idle in update mode, ready for update.
void CliTest::check()
{
    QFETCH(Bytes, answer);
    QFETCH(int, status);
    QFETCH(QString, finalLine);
    QFETCH(bool, left);

    qsim::SimController &controller = plug();
    auto served = serve(answer);
    const Run result = run({"check"});
    QCOMPARE(result.status, status);
    QVERIFY2(result.finalLine().startsWith(finalLine), qPrintable(result.out + result.err));
    QVERIFY(served.get().complete);
    QVERIFY(controller.record().erases.empty());
    QVERIFY(controller.record().writes.empty());
    QCOMPARE(controller.record().leftDfu, left);
    // Idle, and not merely still plugged in, so that an update run straight afterwards can begin
    // without a replugging.
    if (!left)
        QCOMPARE(controller.state(), uint8_t(qsim::STATE_IDLE));
}

void CliTest::questionAfterTheServerAnswered_data()
{
    QTest::addColumn<bool>("upToDate");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("written");

    QTest::newRow("yes") << false << QByteArray("y\n") << int(DONE) << true;
    QTest::newRow("no") << false << QByteArray("n\n") << int(DECLINED) << false;
    // Return by itself counts as no, as the capital N in the question says.
    QTest::newRow("nothing typed") << false << QByteArray("\n") << int(DECLINED) << false;
    // Nothing is typed because nothing is asked; the program has to end by itself.
    QTest::newRow("up to date: no question") << true << QByteArray() << int(DONE) << false;
}

// On a terminal, update asks once the server has said what it would write.
void CliTest::questionAfterTheServerAnswered()
{
    QFETCH(bool, upToDate);
    QFETCH(QByteArray, typed);
    QFETCH(int, status);
    QFETCH(bool, written);

    qsim::SimController &controller = plug();
    const Bytes image = randomBytes(IMAGE_SIZE, 15);
    // The typed answer is sent at once, while the exchange still goes on, so a question asked too
    // early would be answered too. The order of the texts in the output is checked for that
    // reason.
    auto served =
        serve(testserver::frameAnswer(upToDate ? testserver::upToDatePackage(VERSION_1_2_3)
                                               : testserver::imagePackage(image, VERSION_1_2_3)));
    const Run result = runOnTerminal(QString("%1 update").arg(QUORVEX_UPDATE), 80, typed);
    QCOMPARE(result.status, status);
    QVERIFY(served.get().complete);
    // Version and length are those of the package just received, so the question cannot be put in
    // these words before the server has answered.
    const QString question = "Write version 1.2.3 (20000 bytes) to the controller? [y/N]";
    QCOMPARE(result.out.count(question), upToDate ? 0 : 1);
    // Asked after the server answered.
    QVERIFY(upToDate ||
            result.out.indexOf("Checking for update...") < result.out.indexOf(question));
    QCOMPARE(!controller.record().writes.empty(), written);
    // The controller may leave after a write or when it is up to date. After a no it has to stay
    // in update mode.
    QVERIFY(!controller.record().leftDfu || written || upToDate);
}

void CliTest::jsonRuns_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<std::optional<Bytes>>("answer");
    QTest::addColumn<QStringList>("stages"); // of the progress objects, in order
    QTest::addColumn<int>("total");          // bytes of every progress object
    QTest::addColumn<QJsonObject>("result"); // a part of it

    const Bytes image = randomBytes(IMAGE_SIZE, 16);
    const QJsonObject updated{{"status", DONE},
                              {"outcome", "updated"},
                              {"newVersion", "1.2.3"},
                              {"imageBytes", IMAGE_SIZE}};
    // A bare file name; jsonRuns moves it into the test's own directory.
    QTest::newRow("backup") << QStringList{"backup", "backup.qpk"} << std::optional<Bytes>()
                            << QStringList{"reading"} << IMAGE_AREA_SIZE
                            << QJsonObject{{"status", DONE}, {"outcome", "backed-up"}};
    // Progress counts image bytes, not blocks or steps, so both stages have the total 20000.
    QTest::newRow("update") << QStringList{"update", "--yes", "--verify"}
                            << std::optional<Bytes>(testserver::frameAnswer(
                                   testserver::imagePackage(image, VERSION_1_2_3)))
                            << QStringList{"writing", "verifying"} << IMAGE_SIZE << updated;
    // No progress objects are expected here, so total is not compared with anything and 0 just
    // fills the column.
    QTest::newRow("up to date")
        << QStringList{"update", "--yes"}
        << std::optional<Bytes>(testserver::frameAnswer(testserver::upToDatePackage(VERSION_1_2_3)))
        << QStringList{} << 0
        << QJsonObject{{"status", DONE}, {"outcome", "up-to-date"}, {"installedVersion", "1.2.3"}};
    QTest::newRow("check, up to date")
        << QStringList{"check"}
        << std::optional<Bytes>(testserver::frameAnswer(testserver::upToDatePackage(VERSION_1_2_3)))
        << QStringList{} << 0
        << QJsonObject{
               {"status", NOTHING_NEW}, {"outcome", "up-to-date"}, {"installedVersion", "1.2.3"}};
}

// Every line is an object of the schema (checked by run()); progress counts
// bytes of one total per stage, and the result names the controller.
void CliTest::jsonRuns()
{
    QFETCH(QStringList, arguments);
    QFETCH(std::optional<Bytes>, answer);
    QFETCH(QStringList, stages);
    QFETCH(int, total);
    QFETCH(QJsonObject, result);

    qsim::SimController &controller = plug();
    // Taken before the run under test, which ends with a leave in some rows; after that the
    // controller would no longer be listed.
    const QString path = portPathOf(controller);
    for (QString &argument : arguments)
        if (argument.endsWith(".qpk"))
            argument = dir.filePath(argument);
    auto served = answer ? serve(*answer) : std::future<testserver::Request>();
    // this-> is needed because the variable has the same name as the method and hides it.
    const Run run = this->run(arguments + QStringList{"--json"});
    QStringList seen;
    QJsonObject last;
    for (const QString &line : run.out.split('\n', Qt::SkipEmptyParts)) {
        // Overwritten line by line, so that after the loop it holds the last object printed, which
        // has to be the result.
        last = QJsonDocument::fromJson(line.toUtf8()).object();
        if (last["type"] != "progress")
            continue;
        // Repeats within a stage are folded into one entry. A stage that came back after another
        // would add a further entry and fail the comparison with stages.
        if (seen.isEmpty() || seen.last() != last["stage"].toString())
            seen << last["stage"].toString();
        QCOMPARE(last["total"].toInt(), total);
    }
    QCOMPARE(seen, stages);
    // Just the keys that the row gives are compared, so the result object may hold more.
    for (const QString &key : result.keys())
        QCOMPARE(last[key], result[key]);
    // The parentheses are needed because the preprocessor would split the macro's argument at the
    // commas inside the braces. Both fields have to match and no others may be there.
    QCOMPARE(last["controller"].toObject(),
             (QJsonObject{{"path", path}, {"serial", "QVX0000001"}}));
    if (answer)
        served.get();
}

void CliTest::plainOutputHasNoControlCharacters()
{
    plug();
    const Run result = run({"backup", dir.filePath("backup.qpk")});
    QCOMPARE(result.status, int(DONE));
    QVERIFY(result.out.contains("progress 100% 393204 bytes reading\n"));
    // The category holds carriage return, escape and tab, so with the line break as the one
    // exception neither a redrawn bar nor colours can hide in plain output.
    for (const QChar c : result.out + result.err)
        QVERIFY2(c == '\n' || c.category() != QChar::Other_Control, qPrintable(result.out));
}

// Started from a terminal with its output piped, as `| tee log` does: plain
// lines, no bar.
void CliTest::outputModeFollowsStandardOutput()
{
    plug();
    // The program has the terminal for its input and its errors, but a pipe for its output, and
    // the output has to decide. The status is that of cat, the last command of the pipe, so the
    // 100% line is what shows that the backup went through.
    const Run result =
        runOnTerminal(QString("%1 backup %2 | cat").arg(QUORVEX_UPDATE, dir.filePath("b.qpk")));
    QVERIFY2(result.status == DONE, qPrintable(result.out + result.err));
    QVERIFY2(result.out.contains("progress 100% 393204 bytes reading"), qPrintable(result.out));
    // This sequence erases to the end of the line and starts each redraw of the bar, so its
    // absence means that no bar was drawn.
    QVERIFY(!result.out.contains("\033[K"));
}

void CliTest::terminalBarFitsTheWidth_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("finished"); // the bar's last form, as a pattern
    // With the byte count the text would take 27 characters, too many for 20 columns. Without it
    // "100%  reading" takes 13.
    QTest::newRow("20") << 20 << "^100%  reading$";
    QTest::newRow("40") << 40 << "^100%  393204 bytes  reading$";
    // The bar takes what the text leaves, with the last column kept free: two brackets, 49 "#" and
    // the 28 characters " 100%  393204 bytes  reading" make 79. At 200 columns 169 "#" make 199 in
    // the same way.
    QTest::newRow("80") << 80 << "^\\[#{49}\\] 100%  393204 bytes  reading$";
    QTest::newRow("200") << 200 << "^\\[#{169}\\] 100%  393204 bytes  reading$";
}

// No redraw reaches the last column, so none wraps; percentage, bytes and
// stage from 40 columns on.
void CliTest::terminalBarFitsTheWidth()
{
    QFETCH(int, columns);
    QFETCH(QString, finished);
    plug();
    const Run result =
        runOnTerminal(QString("%1 backup %2").arg(QUORVEX_UPDATE, dir.filePath("b.qpk")), columns);
    QVERIFY2(result.status == DONE, qPrintable(result.out + result.err));
    // A redraw begins with a carriage return and an erase of the line, so the split gives one
    // piece for each redraw. mid(1) drops what was printed before the first.
    const QStringList redraws = result.out.split("\r\033[K").mid(1);
    QVERIFY(redraws.size() > 2);
    // A piece is cut at its first carriage return: the last one runs on into the lines after the
    // bar, and the terminal ends lines with \r\n. The size has to stay below the width, as text
    // that fills the last column could wrap.
    for (const QString &redraw : redraws)
        QVERIFY2(redraw.section('\r', 0, 0).size() < columns, qPrintable(redraw));
    QVERIFY2(redraws.last().section('\r', 0, 0).contains(QRegularExpression(finished)),
             qPrintable(redraws.last()));
}

// The terminal narrowed during the run (SIGWINCH): the redraws after it fit
// the new width.
void CliTest::terminalBarFollowsANewWidth()
{
    constexpr int NARROW = 30;
    qsim::SimController &controller = plug();
    // 60 ms for each of the 20 blocks make the write last over 1.2 s, so the change of width at
    // 0.6 s falls in the middle of it.
    controller.setTimings({0, SLOW_BLOCK_MS, 0});
    const QString file = dir.filePath("package.qpk");
    writeFile(file, testserver::imagePackage(randomBytes(IMAGE_SIZE, 18), VERSION_1_2_3));
    // The program runs in the background, so that the shell can narrow the terminal meanwhile. $!
    // is the program's process number: the shell signals it and then waits for it, which also
    // makes the program's exit status that of the line.
    const QString command =
        QString("%1 install --yes %2 & sleep 0.6; stty cols %3; kill -WINCH $!; wait $!")
            .arg(QUORVEX_UPDATE, file)
            .arg(NARROW);
    const Run result = runOnTerminal(command, 80);
    QVERIFY2(result.status == DONE, qPrintable(result.out + result.err));
    QStringList redraws = result.out.split("\r\033[K").mid(1);
    for (QString &redraw : redraws)
        redraw = redraw.section('\r', 0, 0);
    // The first redraw has to be longer than the new width. Otherwise a short last one would not
    // show that the program followed the change.
    QVERIFY2(redraws.first().size() > NARROW, qPrintable(redraws.first()));
    QVERIFY2(redraws.last().size() < NARROW, qPrintable(redraws.last()));
}

// On a terminal (script(1) gives the program one) the bar redraws in place
// with a carriage return; once finished it ends with a line break and stays
// above the lines that follow.
void CliTest::terminalBarRedrawsOnOneLine()
{
    plug();
    const QString file = dir.filePath("backup.qpk");
    // No stty sets a width here, unlike in runOnTerminal. The bar is still expected in its
    // 80-column form with 49 "#".
    const Run result =
        run({"-qec", QString("%1 backup %2").arg(QUORVEX_UPDATE, file), "/dev/null"}, "script");
    QVERIFY2(result.status == DONE, qPrintable(result.out + result.err));
    // The bar's opening bracket is part of the pattern, so the text after the last match starts
    // with the "#" characters.
    const QString redraw = "\r\033[K[";
    QVERIFY2(result.out.count(redraw) > 2, qPrintable(result.out));
    // One redraw has to be followed straight by the next, with no line break in between; otherwise
    // the bar would run down the screen.
    QVERIFY(result.out.contains(QRegularExpression(" \\d+%  \\d+ bytes  reading\r\033\\[K\\[")));
    // The bar as it ended, and what follows it.
    const QStringList rest = result.out.section(redraw, -1).split("\r\n");
    QCOMPARE(rest.value(0), QString(49, '#') + "] 100%  393204 bytes  reading");
    // The empty string at the end comes from the final line break: nothing may be printed after
    // the last line.
    QCOMPARE(rest.mid(1), (QStringList{"Saved 393204 bytes to " + file,
                                       "The controller's flash was saved; install the file to "
                                       "restore it.",
                                       ""}));
}

void CliTest::promptAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("finalLine");
    // A capital Y counts as yes; questionAfterTheServerAnswered types the small one.
    QTest::newRow("yes") << QByteArray("Y\n") << int(DONE) << "The new firmware is written";
    const QString declined = "Nothing was written; the controller stays in update mode.";
    QTest::newRow("no") << QByteArray("n\n") << int(DECLINED) << declined;
    QTest::newRow("empty") << QByteArray("\n") << int(DECLINED) << declined;
}

// Without --yes, install asks on the terminal (script gives it one) and
// writes only after a yes.
void CliTest::promptAnswers()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    QFETCH(QString, finalLine);
    qsim::SimController &controller = plug();
    const QString file = dir.filePath("package.qpk");
    writeFile(file, testserver::imagePackage(randomBytes(IMAGE_SIZE, 16), VERSION_1_2_3));
    ShellProcess process;
    start(process, {"-qec", QString("%1 install %2").arg(QUORVEX_UPDATE, file), "/dev/null"},
          "script");
    // The test waits for the question before it types. A program that wrote without asking would
    // end without this text, and the wait would fail.
    QVERIFY(waitForOutput(process, "[y/N] "));
    process.write(answer);
    const Run result = finish(process);
    QCOMPARE(result.status, status);
    // The search is in out and not in finalLine: after a no, finalLine would read standard error,
    // which stays empty when the program runs on a terminal.
    QVERIFY2(result.out.contains(finalLine), qPrintable(result.out));
    QCOMPARE(controller.record().writes.empty(), status != DONE);
}

void CliTest::stopSignalsInEveryPhase_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<int>("signal");
    // prompt is the question of update, wait the search for a controller, exchange the talk with
    // the server, write and verify the two parts of install, and backup the reading of the flash.
    // A further phase also needs an entry in the test's arguments map and a sign to wait for
    // before the signal is sent.
    const QStringList phases = {"prompt", "wait", "exchange", "write", "verify", "backup"};
    const std::pair<const char *, int> stops[] = {
        {"SIGHUP", SIGHUP}, {"SIGPIPE", SIGPIPE}, {"SIGQUIT", SIGQUIT},
        {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM},
    };
    // Six phases with five signals each make 30 rows, named like "write, SIGINT".
    for (const QString &phase : phases)
        for (const auto &stop : stops)
            QTest::addRow("%s, %s", qPrintable(phase), stop.first) << phase << stop.second;
}

// Every stop signal in every phase of a run: during the write (and the
// read-back after it) the image is written whole and told so; anywhere else
// the run ends at once with the cancelled status and nothing written.
void CliTest::stopSignalsInEveryPhase()
{
    QFETCH(QString, phase);
    QFETCH(int, signal);
    const bool written = phase == "write" || phase == "verify";
    const Bytes image = randomBytes(IMAGE_SIZE, 14);
    const QString file = dir.filePath(phase == "backup" ? "backup.qpk" : "package.qpk");
    if (phase != "backup")
        writeFile(file, testserver::imagePackage(image, VERSION_1_2_3));
    // The wait phase needs an empty bus, as the program has to be still looking for a controller
    // when the signal comes.
    qsim::SimController *controller = phase == "wait" ? nullptr : &plug();
    // The write is slowed down by its blocks, 20 ms each, so that the signal can land among them.
    // The other phases have the idle states slowed down instead, and their blocks take no extra
    // time.
    if (controller)
        controller->setTimings(
            {0, phase == "write" ? STOPPED_BLOCK_MS : 0, phase == "write" ? 0 : SLOW_STATUS_MS});
    std::future<testserver::Request> silentServer;
    if (phase == "exchange") {
        // The server takes the request and does not answer, so the program stays in the exchange
        // until the signal ends it.
        testserver::Delivery silent;
        silent.silent = true;
        silentServer =
            std::async(std::launch::async, [this, silent] { return server->serveOne({}, silent); });
    }
    // The question comes once the server has offered the image.
    std::future<testserver::Request> offered;
    if (phase == "prompt")
        offered = serve(testserver::frameAnswer(testserver::imagePackage(image, VERSION_1_2_3)));
    // exec turns the shell that script starts into the program itself, so the signal goes to the
    // program and not to a shell around it. The 30 s of --wait are far more than STOP_WITHIN_MS,
    // so the wait running out cannot pass for the effect of the signal.
    const QMap<QString, QStringList> arguments = {
        {"prompt", {"-qec", QString("exec %1 update").arg(QUORVEX_UPDATE), "/dev/null"}},
        {"wait", {"update", "--yes", "--wait", "30"}},
        {"exchange", {"update", "--yes"}},
        {"write", {"install", "--yes", file}},
        {"verify", {"install", "--yes", "--verify", file}},
        {"backup", {"backup", file}},
    };
    ShellProcess process;
    start(process, arguments[phase], phase == "prompt" ? "script" : QUORVEX_UPDATE);
    QVERIFY(process.waitForStarted());
    pid_t target = pid_t(process.processId());
    if (phase == "prompt") {
        QVERIFY(waitForOutput(process, "[y/N] "));
        target = onlyChild(target); // script's child: the shell that became the tool
    }
    QVERIFY(target > 1); // never a process group
    if (phase == "wait")
        QVERIFY(waitForOutput(process, "Waiting for Quorvex"));
    if (phase == "exchange")
        QVERIFY(waitForOutput(process, "Checking for update..."));
    // Three of the 20 blocks are written by then, so the signal lands within the write and well
    // before its end.
    if (phase == "write")
        QVERIFY(controller->waitFor([](const qsim::Record &r) { return r.writes.size() >= 3; },
                                    RUN_TIMEOUT_MS));
    // A read-back has 20 uploads and a backup 384, so after three there is still reading to
    // interrupt. Of the request words just those for uploads contain a U.
    if (phase == "verify" || phase == "backup")
        QVERIFY(controller->waitFor(
            [](const qsim::Record &r) { return requestWords(r).filter("U").size() >= 3; },
            RUN_TIMEOUT_MS));
    // The clock starts right before the signal and is read after the child and the server threads
    // have ended, so STOP_WITHIN_MS has to cover all of that.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(kill(target, signal), 0);
    const Run result = finish(process);
    const QString all = result.out + result.err;
    if (silentServer.valid())
        silentServer.get();
    if (offered.valid())
        offered.get();
    if (written) {
        QCOMPARE(result.status, int(DONE));
        QVERIFY2(all.contains("The new firmware is written; as asked, the run stopped there"),
                 qPrintable(all));
        QVERIFY(controller->readFlash(qsim::IMAGE_BASE, IMAGE_SIZE) == image);
        // The image is whole but not started: the stop holds back the leave, so the controller
        // stays in update mode.
        QVERIFY(!controller->record().leftDfu);
        return;
    }
    QVERIFY2(clock.elapsed() < STOP_WITHIN_MS, qPrintable(QString::number(clock.elapsed())));
    // script ends with the tool's status.
    QCOMPARE(result.status, int(CANCELLED));
    QVERIFY2(all.contains(phase == "backup"
                              ? "The command was stopped; the controller is unchanged."
                              : "The update was stopped before anything was written."),
             qPrintable(all));
    if (controller)
        QVERIFY(controller->record().writes.empty());
    // A backup that was stopped must leave no file. In the other phases the package written at the
    // start is the one file there, whether the command uses it or not.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), phase == "backup" ? 0 : 1);
}

// Ctrl-C during the flash write never cuts it: the program says so once, and
// once more for a second Ctrl-C, writes the image whole, and then stops as the
// window's Close does: no read-back, no leave, the write reported done.
void CliTest::stopWhileWritingFinishesTheWrite()
{
    qsim::SimController &controller = plug();
    controller.setTimings({0, SLOW_BLOCK_MS, 0});
    const Bytes image = randomBytes(IMAGE_SIZE, 12);
    const QString file = dir.filePath("package.qpk");
    writeFile(file, testserver::imagePackage(image, VERSION_1_2_3));
    ShellProcess process;
    start(process, {"install", "--yes", "--verify", file});
    // Three signals: after the first erase, after 3 blocks and after 6. The first brings the "will
    // stop" line and the second the "Still writing" line. The third must add nothing, since both
    // lines are counted once below.
    for (size_t writes : {0, 3, 6}) {
        QVERIFY(controller.waitFor(
            [writes](const qsim::Record &r) {
                // The erase is asked for even with 0 writes, because a signal that came before it
                // would cancel the run instead of being put off until the write's end.
                return !r.erases.empty() && r.writes.size() >= writes;
            },
            RUN_TIMEOUT_MS));
        QCOMPARE(kill(pid_t(process.processId()), SIGINT), 0);
    }
    const Run result = finish(process);
    QCOMPARE(result.status, int(DONE));
    QCOMPARE(result.err.count("will stop when the write has finished"), 1);
    QCOMPARE(result.err.count("Still writing: the write is not cut short"), 1);
    QVERIFY2(result.out.contains("Successfully programmed\n"), qPrintable(result.out));
    QVERIFY2(result.finalLine().startsWith("The new firmware is written; as asked, the run "
                                           "stopped there"),
             qPrintable(result.out));
    QVERIFY(controller.readFlash(qsim::IMAGE_BASE, IMAGE_SIZE) == image);
    QVERIFY(!controller.record().leftDfu);
    // --verify was given, yet a stopped run must not read anything back.
    for (const qsim::Request &r : controller.record().classRequests())
        QVERIFY(r.request != qsim::DFU_UPLOAD);
}

// install piped into head: the pipe closes during the write; the kernel's
// SIGPIPE for the tool's own write neither kills nor stops it: the update
// goes on to the leave.
void CliTest::closedPipeEndsOutputNotTheWrite()
{
    qsim::SimController &controller = plug();
    controller.setTimings({0, SLOW_BLOCK_MS, 0});
    const Bytes image = randomBytes(IMAGE_SIZE, 15);
    const QString file = dir.filePath("package.qpk");
    writeFile(file, testserver::imagePackage(image, VERSION_1_2_3));
    // bash gives the word after the script to it as $0 and the next one as $1, so the paths need
    // no quoting of their own. PIPESTATUS[0] is the exit status of the program, where $? would be
    // that of head; plain sh has no PIPESTATUS.
    const Run result = run({"-c", "\"$0\" install --yes \"$1\" | head -n 4; exit ${PIPESTATUS[0]}",
                            QUORVEX_UPDATE, file},
                           "bash");
    QCOMPARE(result.status, int(DONE));
    // head passes on four lines and ends; what the program prints after that meets a closed pipe.
    QCOMPARE(result.out.count('\n'), 4);
    // A pipe that closes is not a request to stop, so no such line appears and the run goes on to
    // the leave. A SIGPIPE sent with kill does count as a stop, as stopSignalsInEveryPhase shows.
    QVERIFY2(!result.err.contains("will stop"), qPrintable(result.err));
    QVERIFY(controller.readFlash(qsim::IMAGE_BASE, IMAGE_SIZE) == image);
    QVERIFY(controller.record().leftDfu);
}

// Defines main with a QCoreApplication, so the test process itself needs no display either.
QTEST_GUILESS_MAIN(CliTest)
// Every controller runs at once with its own exchange and write; one that
// fails (at a block, or unplugged) leaves the others whole, and the status is
// its failure's. One the server finds up to date restarts unwritten.
void CliTest::allUpdatesEveryControllerAtOnce_data()
{
    QTest::addColumn<int>("controllers");
    QTest::addColumn<int>("failing"); // -1: none
    QTest::addColumn<qsim::Fault>("fault");
    QTest::addColumn<int>("current"); // the one already up to date; -1: none
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("summary");

    // Fills the column in the rows where failing is -1; the test then adds no fault.
    const qsim::Fault none{qsim::FaultKind::Stall, {}};
    QTest::newRow("two good") << 2 << -1 << none << -1 << int(DONE)
                              << "2 controllers: 2 done, 0 up to date, 0 failed";
    // The third controller (index 2) stalls at block 5. Its failure decides the status although
    // the three others succeed.
    QTest::newRow("four, one failing at a block")
        << 4 << 2 << qsim::Fault{qsim::FaultKind::Stall, {qsim::DFU_DNLOAD, 5}} << -1
        << int(WRITE_FAILED) << "4 controllers: 3 done, 0 up to date, 1 failed";
    QTest::newRow("four, one unplugged")
        << 4 << 1 << qsim::Fault{qsim::FaultKind::Unplug, {qsim::DFU_DNLOAD, 5}} << -1
        << int(CONTROLLER_FAILED) << "4 controllers: 3 done, 0 up to date, 1 failed";
    // A controller that is up to date is counted apart from those done, 3 + 1 + 0 = 4, and does
    // not spoil the status.
    QTest::newRow("four, one up to date")
        << 4 << -1 << none << 3 << int(DONE) << "4 controllers: 3 done, 1 up to date, 0 failed";
}

void CliTest::allUpdatesEveryControllerAtOnce()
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
        // The changed info block is what the server knows the up-to-date controller by; the others
        // keep the default block and are offered the image.
        if (i == current)
            config.infoBlock = currentBlock;
        plug(config);
    }
    if (failing >= 0)
        plugged[size_t(failing)]->addFault(fault);
    const Bytes image = randomBytes(IMAGE_SIZE, 21);
    // Read from the first controller before the run and compared later with the flash of the
    // up-to-date one. This relies on new controllers starting with equal flash.
    const std::vector<uint8_t> unwritten = plugged.front()->readFlash(qsim::IMAGE_BASE, IMAGE_SIZE);
    // One connection for each controller. The failing one counts too, as it asks the server and
    // fails afterwards, at block 5.
    auto served = serveKnowing(controllers, currentBlock, image);
    const Run result = run({"update", "--all", "--yes"});
    served.get();
    QCOMPARE(result.status, status);
    QVERIFY2(result.finalLine().startsWith(summary), qPrintable(result.out + result.err));
    for (int i = 0; i < controllers; ++i) {
        const qsim::SimController &c = *plugged[size_t(i)];
        const QString who = QString::fromStdString(c.serial());
        // The up-to-date controller restarts as well, so the failing one is the only one that has
        // not left update mode.
        QCOMPARE(c.record().leftDfu, i != failing);
        // A write that broke off leaves the flash in an unknown mixture, so nothing is checked for
        // that controller beyond the leave.
        if (i == failing)
            continue;
        QVERIFY(c.readFlash(qsim::IMAGE_BASE, IMAGE_SIZE) == (i == current ? unwritten : image));
        QVERIFY2(result.out.contains(who + (i == current ? ": Already version 1.2.3\n"
                                                         : ": Successfully programmed\n")),
                 qPrintable(result.out));
    }
}

// Controllers plugged one after another, one of them twice, are each written
// once per plugging; the one that fails stays in update mode and is not tried
// again. A stop then ends the session with the summary and the failure's status.
void CliTest::watchWritesEachPluggingOnce()
{
    qsim::SimController &first = plug();
    qsim::SimController &failing = plug();
    failing.addFault({qsim::FaultKind::Stall, {qsim::DFU_DNLOAD, 5}});
    qsim::SimController &later = plug();
    // Taken off again before the session starts, so that the program finds two controllers at
    // first and this one comes in later.
    later.unplug();
    const Bytes image = randomBytes(IMAGE_SIZE, 31);
    const QString file = dir.filePath("package.qpk");
    writeFile(file, testserver::imagePackage(image, VERSION_1_2_3));
    ShellProcess process;
    start(process, {"install", "--watch", "--yes", "--json", file});
    // The counts are totals. Two results are there once the first controller is written and the
    // failing one has failed; the test then plugs in the next controller while the failed one
    // stays on the bus.
    QVERIFY(waitForOutput(process, RESULT_OBJECT, 2));
    later.plug();
    QVERIFY(waitForOutput(process, RESULT_OBJECT, 3));
    // The first controller left update mode after its write. Plugged in again it counts as new and
    // is written a second time.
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
        // The summary is a result object as well, so it is kept apart. It is printed after the
        // stop and was not among the four results waited for.
        if (object["outcome"] == "summary")
            summary = object["text"].toString();
        else
            results << object["of"].toString() + " " + object["outcome"].toString();
    }
    QCOMPARE(results.size(), 4);
    QCOMPARE(results.filter("QVX0000001").size(), 2);
    QCOMPARE(results.filter("QVX0000002").size(), 1);
    // The summary counts runs and not devices: three controllers gave four runs, because the first
    // was plugged in twice.
    QVERIFY2(summary.startsWith("4 controllers: 3 done, 0 up to date, 1 failed"),
             qPrintable(summary));
    QVERIFY(first.readFlash(qsim::IMAGE_BASE, IMAGE_SIZE) == image);
    QVERIFY(later.readFlash(qsim::IMAGE_BASE, IMAGE_SIZE) == image);
}

// SIGTERM during a write: the write finishes whole, the run stops there as a
// stopped write does, and the summary ends the session.
void CliTest::watchStopLetsTheWriteFinish()
{
    qsim::SimController &controller = plug();
    controller.setTimings({0, STOPPED_BLOCK_MS, 0});
    const Bytes image = randomBytes(IMAGE_SIZE, 32);
    const QString file = dir.filePath("package.qpk");
    writeFile(file, testserver::imagePackage(image, VERSION_1_2_3));
    ShellProcess process;
    start(process, {"install", "--watch", "--yes", file});
    // The signal has to fall among the 20 blocks, so the test goes by the controller's own record
    // and not by the output.
    QVERIFY(controller.waitFor([](const qsim::Record &r) { return r.writes.size() >= 3; },
                               RUN_TIMEOUT_MS));
    QCOMPARE(kill(pid_t(process.processId()), SIGTERM), 0);
    const Run result = finish(process);
    QCOMPARE(result.status, int(DONE));
    // With several controllers possible in one session, the lines are expected to start with the
    // serial number of the one they speak of.
    QVERIFY2(
        result.err.contains("QVX0000001: quorvex-update will stop when the write has finished"),
        qPrintable(result.err));
    QVERIFY2(result.out.contains("QVX0000001: The new firmware is written; as asked, the run "
                                 "stopped there"),
             qPrintable(result.out));
    QVERIFY2(result.finalLine().startsWith("1 controllers: 1 done, 0 up to date, 0 failed"),
             qPrintable(result.out));
    QVERIFY(controller.readFlash(qsim::IMAGE_BASE, IMAGE_SIZE) == image);
    // As with a single stopped run, the image is whole but the controller is not restarted.
    QVERIFY(!controller.record().leftDfu);
}

// A production line plugs controllers all day: an ended run gives back what
// it held, so the session's open files stay as many after many pluggings.
void CliTest::watchLetsEndedRunsGo()
{
    constexpr int PLUGGINGS = 8;
    constexpr int LOOKS_MS = 300; // a few of the session's looks at the bus
    qsim::SimController &controller = plug();
    const QString file = dir.filePath("package.qpk");
    writeFile(file, testserver::imagePackage(randomBytes(IMAGE_SIZE, 33), VERSION_1_2_3));
    ShellProcess process;
    start(process, {"install", "--watch", "--yes", "--json", file});
    // Looks at the child's open files through /proc, so the child needs no means of its own for
    // this test.
    const auto openFiles = [&process] {
        return QDir(QString("/proc/%1/fd").arg(process.processId()))
            .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
            .size();
    };
    QList<int> counts;
    // The controller is plugged once above and seven times in this loop, which makes the 8 results
    // waited for.
    for (int i = 1; i <= PLUGGINGS; ++i) {
        QVERIFY(waitForOutput(process, RESULT_OBJECT, i));
        // The result line may be printed before the run has given back all it holds, so the
        // session gets a moment before the files are counted.
        QTest::qWait(LOOKS_MS);
        counts << openFiles();
        // None after the last: the stop must find no run going on.
        if (i < PLUGGINGS)
            controller.plug();
    }
    QCOMPARE(kill(pid_t(process.processId()), SIGTERM), 0);
    const Run result = finish(process);
    QCOMPARE(result.status, int(DONE));
    // Both counts are taken with no run going on. A file left open by each run would make the last
    // count 7 higher than the first.
    QCOMPARE(counts.last(), counts.first());
}

// check --all asks for every controller and writes none: one with an update
// stays idle in update mode, the up-to-date one restarts, and the status says
// an update is there.
void CliTest::checkAllWritesNothing()
{
    qsim::SimController &behind = plug();
    qsim::ControllerConfig config;
    config.infoBlock = currentInfoBlock();
    qsim::SimController &current = plug(config);
    const std::vector<uint8_t> unwritten = behind.readFlash(qsim::IMAGE_BASE, IMAGE_SIZE);
    // Two connections, one for each controller. The server tells them apart by the info block, so
    // it does not matter which of them asks first.
    auto served = serveKnowing(2, config.infoBlock, randomBytes(IMAGE_SIZE, 34));
    const Run result = run({"check", "--all"});
    served.get();
    // DONE as for a single check with an update: one controller that is behind is enough.
    QCOMPARE(result.status, int(DONE));
    QVERIFY2(
        result.finalLine().startsWith("2 controllers: 1 with an update, 1 up to date, 0 failed"),
        qPrintable(result.out + result.err));
    // Both controllers start with the same flash, so the one copy taken before the run serves for
    // both.
    for (const qsim::SimController *c : {&behind, &current}) {
        QVERIFY(c->readFlash(qsim::IMAGE_BASE, IMAGE_SIZE) == unwritten);
        QVERIFY(c->record().writes.empty());
    }
    QVERIFY(!behind.record().leftDfu);
    QVERIFY(current.record().leftDfu);
}

#include "tst_cli.moc"
