// The time bounds of httpConnect and httpUploadRecv, each in full: slow, so
// ctest runs them on their own, beside the rest (label net-slow), inside the
// private network namespace.
#include "http.h"
#include "netsupport.h"

#include <QtTest>

#include <future>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Less than the socket's own 30 s receive timeout, which each byte restarts.
constexpr std::chrono::seconds TRICKLE_PAUSE(2);
constexpr std::chrono::milliseconds LATENESS(1000);

std::chrono::milliseconds since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Sends the answer one byte per TRICKLE_PAUSE until it is sent or `done` is ready.
void trickle(int fd, const Bytes &answer, std::future<void> done)
{
    testserver::readRequest(fd);
    for (unsigned char byte : answer)
        if (done.wait_for(TRICKLE_PAUSE) == std::future_status::ready ||
            send(fd, &byte, 1, MSG_NOSIGNAL) != 1)
            break;
    close(fd);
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
    void trickleEndsAtTheExchangeBound();
    void connectEndsAtItsTimeout();
};

void BoundTest::trickleEndsAtTheExchangeBound()
{
    testserver::UpdateServer server;
    QVERIFY(server.listen("127.0.0.1", HTTP_PORT));
    const int sock = httpConnect(UPDATE_SERVER_HOST);
    QVERIFY(sock > 0);
    std::promise<void> clientDone;
    std::thread serving(
        trickle, server.acceptConnection(testserver::UpdateServer::ACCEPT_TIMEOUT_MS),
        testserver::frameAnswer(testserver::upToDatePackage(1)), clientDone.get_future());

    Upload upload;
    upload.host = UPDATE_SERVER_HOST;
    GuardedBuffer dest(upload.capacity, UNTOUCHED);
    const Clock::time_point start = Clock::now();
    const int result = callUpload(sock, upload, dest);
    const std::chrono::milliseconds elapsed = since(start);
    clientDone.set_value();
    serving.join();
    httpClose(sock);

    QCOMPARE(result, HTTP_ERROR_TIMEOUT);
    const std::chrono::milliseconds bound(HTTP_EXCHANGE_BOUND_MS);
    QVERIFY2(elapsed >= bound && elapsed < bound + LATENESS, qPrintable(took(elapsed)));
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
    const std::chrono::milliseconds timeout(HTTP_CONNECT_TIMEOUT_MS);
    QVERIFY2(elapsed >= timeout && elapsed < timeout + LATENESS, qPrintable(took(elapsed)));
    QCOMPARE(openDescriptors(), before);
}

int runBoundTests(int argc, char **argv)
{
    BoundTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bound.moc"
