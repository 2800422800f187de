// The time bounds of httpConnect and httpUploadRecv's silence, each in full,
// and the largest package at 5 KB/s within the rate bound: slow, so ctest
// runs them on their own, beside the rest (label net-slow), inside the
// private network namespace. The rate bound's end is tested scaled down
// (tst_http) and in full by bench/server-bounds.sh.
#include "http.h"
#include "netsupport.h"
#include "package.h"

#include <QTest>

#include <future>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds LATENESS(1000);
// 512 bytes every 100 ms: 5 KB/s, five times the least rate.
constexpr std::size_t SLOW_PIECE = 512;
constexpr int SLOW_PAUSE_MS = 100;

std::chrono::milliseconds since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

QString took(std::chrono::milliseconds elapsed)
{
    return QString("took %1 ms").arg(elapsed.count());
}

} // namespace

class BoundTest : public QObject
{
    Q_OBJECT

private slots:
    void silentServerEndsAtTheSilence();
    void connectEndsAtItsTimeout();
    void largestPackageAtFiveKilobytesPerSecond();
};

// The server takes the request and sends nothing.
void BoundTest::silentServerEndsAtTheSilence()
{
    testserver::UpdateServer server;
    QVERIFY(server.listen("127.0.0.1", HTTP_PORT));
    const int sock = httpConnect(UPDATE_SERVER_HOST);
    QVERIFY(sock > 0);
    testserver::Delivery silent;
    silent.silent = true;
    auto served = std::async(std::launch::async, [&] {
        return server.serveOne(testserver::frameAnswer(testserver::upToDatePackage(1)), silent);
    });

    Upload upload;
    upload.host = UPDATE_SERVER_HOST;
    GuardedBuffer dest(upload.capacity, UNTOUCHED);
    const Clock::time_point start = Clock::now();
    const int result = callUpload(sock, upload, dest);
    const std::chrono::milliseconds elapsed = since(start);
    httpClose(sock);
    QVERIFY(served.get().complete);

    QCOMPARE(result, HTTP_ERROR_TIMEOUT);
    const std::chrono::seconds silence(30);
    QVERIFY2(elapsed >= silence && elapsed < silence + LATENESS, qPrintable(took(elapsed)));
}

// No answer to the connection request: the host drops it.
void BoundTest::connectEndsAtItsTimeout()
{
    const FullListener listener("127.0.0.1", HTTP_PORT);
    QVERIFY(listener.full());
    const int before = openDescriptors();
    int failure = -1;
    const Clock::time_point start = Clock::now();
    QCOMPARE(httpConnect(UPDATE_SERVER_HOST, nullptr, &failure), -1);
    const std::chrono::milliseconds elapsed = since(start);
    QCOMPARE(failure, HTTP_CONNECT_TIMEOUT);
    const std::chrono::seconds timeout(10);
    QVERIFY2(elapsed >= timeout && elapsed < timeout + LATENESS, qPrintable(took(elapsed)));
    QCOMPARE(openDescriptors(), before);
}

// A slow link's pace is no reason to give up: the whole package comes, in
// about 77 s.
void BoundTest::largestPackageAtFiveKilobytesPerSecond()
{
    const testserver::Bytes image(PACKAGE_CAPACITY - PACKAGE_HEADER_SIZE, 0x5A);
    const testserver::Bytes package = testserver::imagePackage(image, 0x00010203);
    testserver::Delivery slow;
    slow.pieceSize = SLOW_PIECE;
    slow.pauseMs = SLOW_PAUSE_MS;
    const Outcome outcome = exchangeOverTcp(testserver::frameAnswer(package), slow);
    QVERIFY2(outcome.result == PACKAGE_CAPACITY,
             qPrintable(QString("gave %1 after %2 ms: %3")
                            .arg(outcome.result)
                            .arg(outcome.elapsed.count())
                            .arg(QString::fromStdString(outcome.reason))));
    QVERIFY(outcome.dest == package);
}

int runBoundTests(int argc, char **argv)
{
    BoundTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bound.moc"
