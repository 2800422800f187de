// The caught signals: each tells what it asks once the event loop runs; a
// stop ends a wait in a system call, which no event loop sees, and SIGUSR1
// lets it go on.
#include "stopsignals.h"

#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds POLL_INTERVAL(1);
// How long a signal sent may stay undelivered before the test gives up.
constexpr std::chrono::seconds DELIVERY_BOUND(5);

// Whether the thread waits in read.
bool waitsInRead(pid_t thread)
{
    std::ifstream syscall("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return syscall >> number && number == SYS_read;
}

// Whether a signal sent to the process waits for a thread to take it.
bool pending(int signal)
{
    std::ifstream status("/proc/self/status");
    for (std::string field; status >> field;)
        if (field == "ShdPnd:") {
            unsigned long long mask = 0;
            status >> std::hex >> mask;
            return (mask >> (signal - 1)) & 1;
        }
    return false;
}

// Sent by a child process, as kill from a shell sends it.
void sendFromAnotherProcess(int signal)
{
    const pid_t child = fork();
    if (child == 0) {
        kill(getppid(), signal);
        _exit(0);
    }
    waitpid(child, nullptr, 0);
}

} // namespace

class StopSignalsTest : public QObject
{
    Q_OBJECT

private slots:
    void tellsWhatEachAsks_data();
    void tellsWhatEachAsks();
    void endsAWaitInASystemCall_data();
    void endsAWaitInASystemCall();
    void ownFailedWriteStopsNothing_data();
    void ownFailedWriteStopsNothing();
};

void StopSignalsTest::tellsWhatEachAsks_data()
{
    QTest::addColumn<int>("signal");
    for (const int signal : StopSignals::caught())
        QTest::addRow("SIG%s", sigabbrev_np(signal)) << signal;
}

// Every signal whose default would end the process is caught: SIGUSR1 asks
// for the progress, every other one to stop.
void StopSignalsTest::tellsWhatEachAsks()
{
    QFETCH(int, signal);
    const bool progress = signal == SIGUSR1;
    StopSignals caught;
    QSignalSpy stops(&caught, &StopSignals::stopRequested);
    QSignalSpy progressQuestions(&caught, &StopSignals::progressAsked);
    sendFromAnotherProcess(signal);
    QTRY_COMPARE(stops.count() + progressQuestions.count(), 1);
    QCOMPARE(progressQuestions.count(), progress ? 1 : 0);
}

void StopSignalsTest::endsAWaitInASystemCall_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("ends");
    QTest::newRow("SIGINT") << SIGINT << true;
    QTest::newRow("SIGTERM") << SIGTERM << true;
    QTest::newRow("SIGHUP") << SIGHUP << true;
    QTest::newRow("SIGALRM") << SIGALRM << true;
    QTest::newRow("SIGUSR1") << SIGUSR1 << false;
}

// This thread reads a pipe; the signal comes from another thread (kill)
// once the read waits, and a byte once the signal was taken: by then the
// read's end is decided.
void StopSignalsTest::endsAWaitInASystemCall()
{
    QFETCH(int, signal);
    QFETCH(bool, ends);
    StopSignals caught;
    QSignalSpy stops(&caught, &StopSignals::stopRequested);
    QSignalSpy progressQuestions(&caught, &StopSignals::progressAsked);
    int pipeFds[2];
    QCOMPARE(pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t reader = gettid();
    std::atomic<bool> delivered{false};
    auto sender = std::async(std::launch::async, [&] {
        while (!waitsInRead(reader))
            std::this_thread::sleep_for(POLL_INTERVAL);
        kill(getpid(), signal);
        const auto deadline = std::chrono::steady_clock::now() + DELIVERY_BOUND;
        while (pending(signal) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(POLL_INTERVAL);
        delivered = !pending(signal);
        // Released either way, so that the test fails instead of hanging.
        [[maybe_unused]] const ssize_t written = write(pipeFds[1], "x", 1);
    });
    char byte;
    const ssize_t count = read(pipeFds[0], &byte, 1);
    const int error = errno;
    sender.get();
    close(pipeFds[0]);
    close(pipeFds[1]);
    QVERIFY2(delivered, "the signal was never taken");
    if (ends)
        QVERIFY2(count == -1 && error == EINTR,
                 qPrintable(QString("the read went on until it got %1 byte").arg(count)));
    else
        QVERIFY2(count == 1, qPrintable(QString("the read ended: %1").arg(strerror(error))));
    QTRY_COMPARE(stops.count() + progressQuestions.count(), 1);
    QCOMPARE(stops.count(), ends ? 1 : 0);
}

void StopSignalsTest::ownFailedWriteStopsNothing_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGPIPE") << SIGPIPE;
    QTest::newRow("SIGXFSZ") << SIGXFSZ;
}

// The kernel's SIGPIPE for a write to a pipe that no one reads and its
// SIGXFSZ for a write past the file size limit come with the write's
// failure, which tells it; then SIGUSR1, after anything that the failure
// would have told.
void StopSignalsTest::ownFailedWriteStopsNothing()
{
    QFETCH(int, signal);
    StopSignals caught;
    QSignalSpy stops(&caught, &StopSignals::stopRequested);
    QSignalSpy progressQuestions(&caught, &StopSignals::progressAsked);
    ssize_t written;
    int error;
    if (signal == SIGPIPE) {
        int pipeFds[2];
        QCOMPARE(pipe2(pipeFds, O_CLOEXEC), 0);
        close(pipeFds[0]);
        written = write(pipeFds[1], "x", 1);
        error = errno;
        close(pipeFds[1]);
    } else {
        QTemporaryFile file;
        QVERIFY(file.open());
        rlimit limit;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &limit), 0);
        const rlimit none = {0, limit.rlim_max};
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &none), 0);
        written = write(file.handle(), "x", 1);
        error = errno;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    QVERIFY2(written == -1 && error == (signal == SIGPIPE ? EPIPE : EFBIG),
             qPrintable(QString("the write gave %1: %2").arg(written).arg(strerror(error))));
    kill(getpid(), SIGUSR1);
    QTRY_COMPARE(progressQuestions.count(), 1);
    QCOMPARE(stops.count(), 0);
}

QTEST_GUILESS_MAIN(StopSignalsTest)

#include "tst_stopsignals.moc"
