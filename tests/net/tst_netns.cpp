// httpConnect and the whole exchange with the server program on port 80,
// run inside a private network namespace (see tests/server/in-netns.sh)
// where UPDATE_SERVER_HOST and MULTI_ADDRESS_HOST name loopback addresses.
#include "http.h"
#include "netsupport.h"
#include "package.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Applies to each wait on the server process separately, so starting and finishing may take 10 s
// each before the test fails.
constexpr int PROCESS_WAIT_MS = 10000;
const char LAST_ADDRESS[] = "127.0.0.3";

// Yields an empty array when the file can't be opened, so a missing file looks like an empty one
// and shows up only where the result is compared.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class NamespaceTest : public QObject
{
    Q_OBJECT

private slots:
    void wholeExchangeWithTheServerProgram();
    void connectsToTheLastAddress();
    void failedConnectLeavesNoDescriptor_data();
    void failedConnectLeavesNoDescriptor();
    void cancelStopsTheConnect();
    void cancelStopsTheNameLookup();
};

// What the update transaction does, against quorvex-update-server serving a
// package made by quorvex-mkpackage.
void NamespaceTest::wholeExchangeWithTheServerProgram()
{
    QTemporaryDir dir;
    const QString image = dir.filePath("image.bin");
    const QString package = dir.filePath("package.bin");
    const QString request = dir.filePath("request.bin");
    QFile imageFile(image);
    QVERIFY(imageFile.open(QIODevice::WriteOnly));
    // The image is 5000 filler bytes plus a 12-byte tail, 5012 in all; the tail makes a truncated
    // or shifted image differ from the original.
    imageFile.write(QByteArray(5000, '\x3C') + "end of image");
    // Closing flushes Qt's write buffer, without which the packaging program could read a short
    // image.
    imageFile.close();
    // Blocks until the program has ended and returns its exit code, so the package is complete
    // before the server loads it.
    QCOMPARE(QProcess::execute(QUORVEX_MKPACKAGE, {image, "2.5.9", package}), 0);

    QProcess server;
    // No --port is given, so the server takes its default, and --connections 1 makes it exit by
    // itself after this exchange; the wait for its end below depends on that.
    server.start(QUORVEX_UPDATE_SERVER,
                 {"--package", package, "--save-request", request, "--connections", "1"});
    // The server prints its line only once it is listening, so waiting for it keeps the connect
    // below from coming too early and being refused.
    QVERIFY(server.waitForReadyRead(PROCESS_WAIT_MS));
    QCOMPARE(server.readLine(), QByteArray("listening on 127.0.0.1:80\n"));

    Upload upload;
    upload.host = UPDATE_SERVER_HOST;
    GuardedBuffer dest(PACKAGE_CAPACITY, UNTOUCHED);
    const int sock = httpConnect(UPDATE_SERVER_HOST);
    QVERIFY(sock > 0);
    const int received = callUpload(sock, upload, dest);
    QCOMPARE(httpClose(sock), 0);
    // The process has to end before the request file is read below; by then the saved request is
    // written and closed.
    QVERIFY(server.waitForFinished(PROCESS_WAIT_MS));
    QCOMPARE(server.exitCode(), 0);

    const QByteArray served = readAll(package);
    QCOMPARE(received, served.size());
    // Only the first received bytes are compared, since the buffer is larger than the package.
    QCOMPARE(bytes(dest.contents()).left(received), served);
    const UpdatePackage judged = judgePackage(dest.data(), received);
    QCOMPARE(judged.form, PACKAGE_IMAGE);
    // Each part of the version takes one byte: 2.5.9 becomes 2 << 16 | 5 << 8 | 9, which is
    // 0x020509.
    QCOMPARE(judged.version, 0x00020509u);
    QCOMPARE(readAll(request), bytes(expectedRequest(upload)));
}

void NamespaceTest::connectsToTheLastAddress()
{
    testserver::UpdateServer server;
    // Listens on this one address alone, so reaching it means httpConnect went on past an address
    // that did not accept.
    QVERIFY(server.listen(LAST_ADDRESS, HTTP_PORT));
    int failure = -1;
    const int sock = httpConnect(MULTI_ADDRESS_HOST, nullptr, &failure);
    QVERIFY(sock > 0);
    QCOMPARE(failure, HTTP_CONNECT_OK);

    // Asks the socket itself who its peer is, as a successful connect alone would not tell which
    // address answered.
    sockaddr_in peer;
    socklen_t size = sizeof peer;
    QCOMPARE(getpeername(sock, reinterpret_cast<sockaddr *>(&peer), &size), 0);
    QCOMPARE(QString(inet_ntoa(peer.sin_addr)), QString(LAST_ADDRESS));
    QCOMPARE(ntohs(peer.sin_port), HTTP_PORT);
    QCOMPARE(httpClose(sock), 0);
}

// The "refused" row holds only while nothing listens on port 80 of UPDATE_SERVER_HOST, so no
// server may be left running by another test.
void NamespaceTest::failedConnectLeavesNoDescriptor_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("failure");
    QTest::newRow("refused") << QByteArray(UPDATE_SERVER_HOST) << HTTP_CONNECT_REFUSED;
    QTest::newRow("unknown name") << QByteArray("unknown.quorvex.test") << HTTP_CONNECT_NO_NAME;
}

void NamespaceTest::failedConnectLeavesNoDescriptor()
{
    QFETCH(QByteArray, host);
    QFETCH(int, failure);
    // Counted right before the call, so that a socket left open by the failed attempt shows as a
    // higher count afterwards.
    const int before = openDescriptors();
    int kind = -1;
    QCOMPARE(httpConnect(host.constData(), nullptr, &kind), -1);
    QCOMPARE(kind, failure);
    QCOMPARE(openDescriptors(), before);
}

// A connect that would wait for its whole timeout.
void NamespaceTest::cancelStopsTheConnect()
{
    // Set up before the descriptors are counted, so the listener's own sockets are in both counts
    // and cancel out.
    const FullListener listener("127.0.0.1", HTTP_PORT);
    QVERIFY(listener.full());
    const int before = openDescriptors();
    int failure = -1;
    // Armed directly before the connect, since the delay runs from here and slow steps in between
    // would use it up.
    cancelAfter(CANCEL_DELAY);
    QCOMPARE(httpConnect(UPDATE_SERVER_HOST, cancelDue, &failure), -1);
    // The time is taken before any further check, so that the checks don't add to the measured
    // lateness.
    const std::chrono::milliseconds late = sinceCancel(std::chrono::steady_clock::now());
    QCOMPARE(failure, HTTP_CONNECT_CANCELLED);
    QVERIFY2(late < CANCEL_GRACE, qPrintable(QString("%1 ms after the cancel").arg(late.count())));
    QCOMPARE(openDescriptors(), before);
}

// A resolver that never answers holds gethostbyname for its whole timeout
// and retries (10 s with glibc's defaults).
void NamespaceTest::cancelStopsTheNameLookup()
{
    const SilentNameServer nameServer;
    QVERIFY(nameServer.listening());
    int failure = -1;
    cancelAfter(CANCEL_DELAY);
    // The failure kind tells the two ways out apart: a lookup that ran to its end would not report
    // HTTP_CONNECT_CANCELLED.
    QCOMPARE(httpConnect("unanswered.quorvex.test", cancelDue, &failure), -1);
    const std::chrono::milliseconds late = sinceCancel(std::chrono::steady_clock::now());
    QCOMPARE(failure, HTTP_CONNECT_CANCELLED);
    QVERIFY2(late < CANCEL_GRACE, qPrintable(QString("%1 ms after the cancel").arg(late.count())));
}

// Gets argv with the mode option already removed by main, because QTest would reject an option it
// doesn't know. The result is nonzero when a test fails and becomes the exit code of the program.
int runNamespaceTests(int argc, char **argv)
{
    NamespaceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_netns.moc"
