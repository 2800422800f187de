// The stop signals: each ends a wait in a system call, which no event loop
// sees, and is told once the event loop runs.
#include "stopsignals.h"

#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds POLL_INTERVAL(1);
// How long a wait the signal should end may go on before the test ends it.
constexpr std::chrono::seconds NO_END(5);

// Whether the thread waits in read.
bool waitsInRead(pid_t thread)
{
    std::ifstream syscall("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return syscall >> number && number == SYS_read;
}

} // namespace

class StopSignalsTest : public QObject
{
    Q_OBJECT

private slots:
    void endsAWaitInASystemCall_data();
    void endsAWaitInASystemCall();
};

void StopSignalsTest::endsAWaitInASystemCall_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
}

// This thread reads a pipe that no one writes; the signal comes from
// another process's side (kill) once the read waits.
void StopSignalsTest::endsAWaitInASystemCall()
{
    QFETCH(int, signal);
    StopSignals stops({SIGINT, SIGTERM, SIGHUP});
    QSignalSpy told(&stops, &StopSignals::stopRequested);
    int pipeFds[2];
    QCOMPARE(pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t reader = gettid();
    std::atomic<bool> ended{false};
    auto sender = std::async(std::launch::async, [&] {
        while (!waitsInRead(reader))
            std::this_thread::sleep_for(POLL_INTERVAL);
        kill(getpid(), signal);
        const auto deadline = std::chrono::steady_clock::now() + NO_END;
        while (!ended && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(POLL_INTERVAL);
        // A read the signal did not end is released, so that the test fails
        // instead of hanging.
        if (!ended) [[maybe_unused]]
            const ssize_t written = write(pipeFds[1], "x", 1);
    });
    char byte;
    const ssize_t count = read(pipeFds[0], &byte, 1);
    const int error = errno;
    ended = true;
    sender.get();
    close(pipeFds[0]);
    close(pipeFds[1]);
    QVERIFY2(count == -1 && error == EINTR,
             qPrintable(QString("the read went on until it got %1 byte").arg(count)));
    QTRY_COMPARE(told.count(), 1);
}

QTEST_GUILESS_MAIN(StopSignalsTest)

#include "tst_stopsignals.moc"
