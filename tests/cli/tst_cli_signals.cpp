// quorvex-update as a user runs it. The signals whose default would end the
// process, from another process as kill sends them, with the program's
// default dispositions: none cuts the flash write short; SIGUSR1 prints the
// progress and ends nothing.
#include "clifixture.h"
#include "randombytes.h"
#include "testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <sys/resource.h>
#include <utility>

namespace {

// Whether the process ignores signal, by /proc/PID/status.
bool ignores(pid_t pid, int signal)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QString prefix = "SigIgn:";
    for (const QString &line : QString::fromLatin1(status.readAll()).split('\n'))
        if (line.startsWith(prefix))
            return (line.mid(prefix.size()).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// A file size limit (ulimit -f) far below a backup's size.
constexpr rlim_t FILE_SIZE_LIMIT = 10240;

// Started with the file size limit: a write past it fails with EFBIG, and
// the kernel sends SIGXFSZ.
void limitFileSize()
{
    const rlimit limit = {FILE_SIZE_LIMIT, FILE_SIZE_LIMIT};
    setrlimit(RLIMIT_FSIZE, &limit);
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
class LimitedProcess : public ShellProcess
{
public:
    LimitedProcess()
    {
        setChildProcessModifier([] {
            ::signal(SIGPIPE, SIG_DFL);
            limitFileSize();
        });
    }
};
#else
class LimitedProcess : public ShellProcess
{
protected:
    void setupChildProcess() override
    {
        ShellProcess::setupChildProcess();
        limitFileSize();
    }
};
#endif

// The answer to SIGUSR1 during the write, on standard error.
const QRegularExpression WRITE_PROGRESS("^progress +\\d+% \\d+ bytes writing$",
                                        QRegularExpression::MultilineOption);

} // namespace

class CliSignalsTest : public CliFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUp(); }
    void cleanup() { tearDown(); }
    void signalDuringTheWrite_data();
    void signalDuringTheWrite();
    void signalWhileWaiting_data();
    void signalWhileWaiting();
    void fileSizeLimitFailsTheBackup();

private:
    static void signalRows();
    pid_t started(ShellProcess &process, const QStringList &arguments, int signal);
};

// The signals caught besides INT, TERM, HUP, QUIT and PIPE (each of which
// the command tests in every phase).
void CliSignalsTest::signalRows()
{
    QTest::addColumn<int>("signal");
    const std::pair<const char *, int> rows[] = {
        {"SIGUSR1", SIGUSR1},     {"SIGUSR2", SIGUSR2},   {"SIGALRM", SIGALRM},
        {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},   {"SIGXCPU", SIGXCPU},
        {"SIGXFSZ", SIGXFSZ},     {"SIGIO", SIGIO},       {"SIGPWR", SIGPWR},
        {"SIGSTKFLT", SIGSTKFLT}, {"SIGRTMIN", SIGRTMIN}, {"SIGRTMAX", SIGRTMAX},
    };
    for (const auto &row : rows)
        QTest::newRow(row.first) << row.second;
}

// Starts the program; the signal will reach it with its default disposition,
// not ignored on the way. (Its blocked set is no proof: glibc blocks every
// signal for a moment while it starts a thread.)
pid_t CliSignalsTest::started(ShellProcess &process, const QStringList &arguments, int signal)
{
    start(process, arguments);
    if (!process.waitForStarted())
        return -1;
    const pid_t pid = pid_t(process.processId());
    if (ignores(pid, signal))
        return -1;
    return pid;
}

void CliSignalsTest::signalDuringTheWrite_data()
{
    signalRows();
}

// The image is written whole: after SIGUSR1, which prints the write's
// progress on standard error, the update ends as it would have; after any
// other, the run stops there with the write done, as after a Ctrl-C.
void CliSignalsTest::signalDuringTheWrite()
{
    QFETCH(int, signal);
    const bool progress = signal == SIGUSR1;
    qsim::SimController &controller = plug();
    controller.setTimings({0, SLOW_BLOCK_MS, 0});
    const Bytes image = randomBytes(IMAGE_SIZE, 21);
    const QString file = dir.filePath("package.qpk");
    writeFile(file, testserver::imagePackage(image, VERSION_1_2_3));
    ShellProcess process;
    const pid_t target = started(process, {"install", "--yes", file}, signal);
    QVERIFY2(target > 1, "the program did not start with the signal's default disposition");
    QVERIFY(controller.waitFor([](const qsim::Record &r) { return r.writes.size() >= 3; },
                               RUN_TIMEOUT_MS));
    QCOMPARE(kill(target, signal), 0);
    const Run result = finish(process);
    const QString all = result.out + result.err;
    const size_t blocks = controller.record().writes.size();
    QVERIFY2(controller.readFlash(qsim::IMAGE_BASE, IMAGE_SIZE) == image,
             qPrintable(QString("%1 blocks written; status %2; %3")
                            .arg(blocks)
                            .arg(result.status)
                            .arg(all.right(300))));
    QCOMPARE(result.status, int(DONE));
    QVERIFY2(result.out.contains("Successfully programmed\n"), qPrintable(all));
    QCOMPARE(result.err.count(WRITE_PROGRESS), progress ? 1 : 0);
    QCOMPARE(all.contains("The new firmware is written; as asked, the run stopped there"),
             !progress);
    QCOMPARE(controller.record().leftDfu, progress);
}

void CliSignalsTest::signalWhileWaiting_data()
{
    signalRows();
}

// Outside the write a stop ends the run at once, nothing written; SIGUSR1
// tells that there is no progress yet, and the wait goes on until a stop.
void CliSignalsTest::signalWhileWaiting()
{
    QFETCH(int, signal);
    const bool progress = signal == SIGUSR1;
    ShellProcess process;
    const pid_t target = started(process, {"update", "--yes", "--wait", "30"}, signal);
    QVERIFY2(target > 1, "the program did not start with the signal's default disposition");
    QVERIFY(waitForOutput(process, "Waiting for Quorvex"));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(kill(target, signal), 0);
    if (progress) {
        process.setReadChannel(QProcess::StandardError);
        QVERIFY(waitForOutput(process, "progress: nothing written or read yet\n"));
        process.setReadChannel(QProcess::StandardOutput);
        QCOMPARE(process.state(), QProcess::Running);
        clock.restart();
        QCOMPARE(kill(target, SIGTERM), 0);
    }
    const Run result = finish(process);
    QVERIFY2(clock.elapsed() < STOP_WITHIN_MS, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(result.status, int(CANCELLED));
    QVERIFY2(result.err.contains("The update was stopped before anything was written."),
             qPrintable(result.out + result.err));
}

// The kernel's SIGXFSZ for the program's own write past the limit is that
// write's failure: the backup says so, with its status and no file left.
void CliSignalsTest::fileSizeLimitFailsTheBackup()
{
    qsim::SimController &controller = plug();
    const QString file = dir.filePath("backup.qpk");
    LimitedProcess process;
    start(process, {"backup", file});
    const Run result = finish(process);
    QCOMPARE(result.status, int(FILE_NOT_WRITTEN));
    const QString all = result.out + result.err;
    QVERIFY2(all.contains("it cannot be written there: File too large"),
             qPrintable(all.right(300)));
    QVERIFY(!requestWords(controller.record()).filter("U").isEmpty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 0);
}

QTEST_GUILESS_MAIN(CliSignalsTest)
#include "tst_cli_signals.moc"
