// The time bounds of httpConnect and httpUploadRecv's silence, each in full:
// slow, so ctest runs them on their own, beside the rest (label net-slow),
// inside the private network namespace. The rate bound is tested scaled down
// (tst_http) and in full by bench/server-bounds.sh.
#include "http.h"
#include "netsupport.h"

#include <QtTest>

#include <future>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds LATENESS(1000);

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

int runBoundTests(int argc, char **argv)
{
    BoundTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bound.moc"
