// httpUploadRecv against the local update server over real sockets, and the
// searches that read the answer.
#include "http.h"
#include "netsupport.h"

#include <QTest>
#include <QVector>

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <numeric>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using testserver::Framing;

// A framed answer is the head, the marker, the payload's length and the payload. The tests find
// their split points by counting from these sizes.
constexpr std::size_t MARKER_SIZE = 4;
constexpr std::size_t LENGTH_SIZE = 4;
constexpr std::size_t MARKER_AND_LENGTH = MARKER_SIZE + LENGTH_SIZE;
const std::string STATUS_OK = "200 OK";
// These two sizes are the part of the request body that is not uploaded data: 129 + 28 = 157
// bytes.
constexpr int PART_HEADER_SIZE = 129;
constexpr int DELIMITER_SIZE = 28;
// The longest host that still fits together with the default path, file name and field name; a
// longer one of those would lower it.
constexpr int LONGEST_HOST = 872;
constexpr int HEAD_LIMIT = 65536; // bytes read before the marker has ended
constexpr int SILENT_SERVER_WAIT_MS = 300;
// The exchange's bounds scaled down, so that a test takes about a second.
constexpr HttpBounds SCALED_BOUNDS = {300, 400, 500};
// The rate counts only after a minute of grace and then asks for 1 byte a second, so in these
// short tests the silence is the bound that can end the exchange.
constexpr HttpBounds SILENCE_ONLY = {SILENT_SERVER_WAIT_MS, 60000, 1};
// How far past its due time an exchange may end on a busy machine.
constexpr std::chrono::milliseconds LATENESS(500);
const char TRAILER[] = "TRAILER";
// The body is then 157 bytes, a number of three digits.
constexpr int CONTENT_LENGTH_DIGITS = 3; // of an upload of no bytes
// The digits of INT_MAX, 2147483647.
constexpr int LONGEST_CONTENT_LENGTH_DIGITS = 10;

Bytes toBytes(const QByteArray &data)
{
    return Bytes(data.begin(), data.end());
}

// Each byte is 7 more than the one before, modulo 256: 3, 10, 17 and so on. As 7 is odd, the
// pattern repeats only after 256 bytes, so a piece that is lost, doubled or moved by less than
// that shows in a comparison.
Bytes payload(std::size_t size)
{
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<unsigned char>(i * 7 + 3);
    return data;
}

Bytes answer(const Bytes &payload, const Framing &framing = {})
{
    return testserver::frameAnswer(payload, framing);
}

// Announces a length that need not match the payload that is sent, so a test can promise less than
// comes, or a negative number.
Framing withLength(int32_t length)
{
    Framing framing;
    framing.announcedLength = length;
    return framing;
}

// Bytes of a framed answer before its marker.
std::size_t headSize(const Bytes &answer, const Bytes &payload)
{
    // Holds only for an answer that has its marker and was framed from this very payload; the
    // sizes are unsigned and would wrap otherwise.
    return answer.size() - payload.size() - MARKER_AND_LENGTH;
}

Framing withStatus(const std::string &protocol, const std::string &status)
{
    Framing framing;
    framing.protocol = protocol;
    framing.status = status;
    return framing;
}

// The Content-Type line padded so that the marker ends at markerEnd.
Framing markerEndingAt(const Bytes &payload, std::size_t markerEnd)
{
    Framing framing;
    // The padding is the difference between the wanted end and the unpadded one. markerEnd must
    // not be the smaller, since the unsigned subtraction would wrap to a huge length.
    const std::size_t unpadded = headSize(answer(payload), payload) + MARKER_SIZE;
    framing.contentTypeLine += std::string(markerEnd - unpadded, 'x');
    return framing;
}

// A status line, then one header line that never ends.
Bytes endlessHead(std::size_t size)
{
    const std::string start = "HTTP/1.0 200 OK\r\nX-Padding: ";
    Bytes head(start.begin(), start.end());
    // Fills up with 'x' to exactly size bytes, so neither a line end nor a Content-Type follows.
    head.resize(size, 'x');
    return head;
}

// The whole request's size besides the uploaded bytes, at the longest content length.
int requestOverhead()
{
    Upload upload;
    upload.data.clear();
    // The request is built with no data, so its Content-Length has 3 digits; a data length near
    // INT_MAX needs 10, which makes the head 7 bytes longer.
    return int(expectedRequest(upload).size()) - CONTENT_LENGTH_DIGITS +
           LONGEST_CONTENT_LENGTH_DIGITS;
}

// The offset of the first match, or data.size() when there is none; callers look for texts that
// the answer holds.
std::size_t indexOf(const Bytes &data, const std::string &text)
{
    return std::search(data.begin(), data.end(), text.begin(), text.end()) - data.begin();
}

// An empty list of offsets keeps the answer in one piece. Rows cut the list with mid(0, 1) to let
// the server close after the first piece.
QByteArrayList chunks(const Bytes &data, const std::vector<std::size_t> &offsets)
{
    QByteArrayList list;
    for (const Bytes &piece : splitAt(data, offsets))
        list << bytes(piece);
    return list;
}

// Bytes beyond the payload in the same send: a receive that asks for more
// than is missing reads them.
QByteArrayList withTrailer(QByteArrayList list)
{
    list.last() += TRAILER;
    return list;
}

std::vector<Bytes> toChunks(const QByteArrayList &list)
{
    std::vector<Bytes> result;
    for (const QByteArray &chunk : list)
        result.push_back(toBytes(chunk));
    return result;
}

// The payload stands at the start of dest and nothing was written after it.
void verifyDest(const Outcome &outcome, const QByteArray &expected)
{
    // An error code is negative and counts as nothing placed, so after a failure the whole
    // destination must still hold UNTOUCHED. A non-negative result is taken as the number of bytes
    // written.
    const std::size_t placed = std::max(outcome.result, 0);
    QCOMPARE(bytes(Bytes(outcome.dest.begin(), outcome.dest.begin() + placed)), expected);
    QVERIFY(std::all_of(outcome.dest.begin() + placed, outcome.dest.end(),
                        [](unsigned char byte) { return byte == UNTOUCHED; }));
}

// A trace hook that keeps the lines in a QStringList.
void collectTrace(void *lines, const char *line)
{
    // `lines` must be the QStringList given to httpSetTrace, and that list must live until the
    // hook is taken out again.
    static_cast<QStringList *>(lines)->append(line);
}

bool descriptorOpen(int fd)
{
    // F_GETFD changes nothing and fails on a number that is no open descriptor.
    return fcntl(fd, F_GETFD) != -1;
}

} // namespace

// The slots run in the order of their declaration. A QCOMPARE or QVERIFY that fails returns from
// the function it stands in: in a test slot this ends the row, in verifyDest only the helper,
// after which the slot goes on.
class HttpTest : public QObject
{
    Q_OBJECT

private slots:
    void requestByteForByte();
    void sendPieces_data();
    void sendPieces();
    void answerCases_data();
    void answerCases();
    void failureReasons_data();
    void failureReasons();
    void traceTellsTheResult();
    void everySplitIntoTwoReceives();
    void oneByteInEachReceive();
    void cancelStopsTheExchange_data();
    void cancelStopsTheExchange();
    void failedConnectIsAReceiveFailure();
    void serverMisbehaviourOverTcp_data();
    void serverMisbehaviourOverTcp();
    void boundsEndTheExchange_data();
    void boundsEndTheExchange();
    void textsThatDoNotFit_data();
    void textsThatDoNotFit();
    void findString_data();
    void findString();
    void findData_data();
    void findData();
    void strnicmp_data();
    void strnicmp();
    void closeRefusesNonPositive();
};

void HttpTest::requestByteForByte()
{
    Upload upload;
    upload.data = payload(512);
    const Bytes package = testserver::imagePackage(payload(2000), 0x00010203);
    const Outcome outcome = exchangeOverTcp(answer(package), {}, upload);

    const Bytes expected = expectedRequest(upload);
    QVERIFY(outcome.request.complete);
    QCOMPARE(bytes(outcome.request.bytes), bytes(expected));
    // Content-Length counts the multipart body alone: 129 + 512 + 28 = 669. The literal also
    // guards against expectedRequest and the client sharing the same error.
    QVERIFY(bytes(expected).contains("\r\nContent-Length: 669\r\n\r\n"));
    QCOMPARE(outcome.result, int(package.size()));
    verifyDest(outcome, bytes(package));
}

void HttpTest::sendPieces_data()
{
    QTest::addColumn<int>("dataLength");
    QTest::addColumn<QVector<int>>("pieces");
    QTest::newRow("512 bytes") << 512 << QVector<int>{512};
    // The data goes out in pieces of at most 1460 bytes: 1460 + 1460 + 80 = 3000.
    QTest::newRow("3000 bytes") << 3000 << QVector<int>{1460, 1460, 80};
    // No data means no send for it at all, not an empty one, which would appear as a packet of its
    // own.
    QTest::newRow("no bytes") << 0 << QVector<int>{};
}

// Each send of the client arrives as one packet of its own.
void HttpTest::sendPieces()
{
    QFETCH(int, dataLength);
    QFETCH(QVector<int>, pieces);
    Upload upload;
    upload.data = payload(dataLength);
    const Bytes expected = expectedRequest(upload);
    const Outcome outcome = exchangeInPackets(answer(testserver::upToDatePackage(1)), upload);

    // The HTTP head is what remains of the request once the part header, the data and the closing
    // delimiter are taken off. The expected order is head, part header, data pieces, delimiter.
    std::vector<std::size_t> sends = {
        expected.size() - PART_HEADER_SIZE - dataLength - DELIMITER_SIZE, PART_HEADER_SIZE};
    sends.insert(sends.end(), pieces.begin(), pieces.end());
    sends.push_back(DELIMITER_SIZE);
    QCOMPARE(outcome.request.receiveSizes, sends);
    QCOMPARE(bytes(outcome.request.bytes), bytes(expected));
    // An up-to-date package is the bare header of three 4-byte words.
    QCOMPARE(outcome.result, 12);
}

void HttpTest::answerCases_data()
{
    QTest::addColumn<QByteArrayList>("received");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("placed");
    QTest::addColumn<QByteArray>("unread");

    const Bytes small = payload(100);
    const Bytes good = answer(small);
    const std::size_t head = headSize(good, small);
    const std::size_t status = indexOf(good, STATUS_OK);
    const Bytes big = payload(1500);
    const Bytes bigAnswer = answer(big);
    const QByteArray none;

    QTest::newRow("one chunk") << chunks(good, {}) << PACKAGE_CAPACITY << 100 << bytes(small)
                               << none;
    Framing folded;
    folded.status = "200 ok";
    folded.contentTypeLine = "content-type: application/octet-stream";
    QTest::newRow("status and header in lower case")
        << chunks(answer(small, folded), {}) << PACKAGE_CAPACITY << 100 << bytes(small) << none;
    Framing noBlank;
    // The client looks for "Content-Type: " with its blank, so this header counts as absent.
    noBlank.contentTypeLine = "Content-Type:application/octet-stream";
    QTest::newRow("Content-Type: without blank")
        << chunks(answer(small, noBlank), {}) << PACKAGE_CAPACITY << -2 << none << none;
    Framing noType;
    noType.contentTypeLine.clear();
    QTest::newRow("no Content-Type")
        << chunks(answer(small, noType), {}) << PACKAGE_CAPACITY << -2 << none << none;
    Framing noMarker;
    noMarker.marker = false;
    QTest::newRow("no marker") << chunks(answer(small, noMarker), {}) << PACKAGE_CAPACITY << -2
                               << none << none;
    // The first receive ends after "200" and the second begins with " OK", so the status has to be
    // judged on the collected bytes, not on one receive.
    QTest::newRow("200 OK split over two receives")
        << chunks(good, {status + 3}) << PACKAGE_CAPACITY << 100 << bytes(small) << none;
    QTest::newRow("HTTP/1.1") << chunks(answer(small, withStatus("HTTP/1.1", "200 OK")), {})
                              << PACKAGE_CAPACITY << 100 << bytes(small) << none;
    QTest::newRow("http/1.1 in lower case")
        << chunks(answer(small, withStatus("http/1.1", "200 OK")), {}) << PACKAGE_CAPACITY << 100
        << bytes(small) << none;
    QTest::newRow("HTTP/2.0") << chunks(answer(small, withStatus("HTTP/2.0", "200 OK")), {})
                              << PACKAGE_CAPACITY << -1 << none << none;
    QTest::newRow("HTTP/1.0 200 OX") << chunks(answer(small, withStatus("HTTP/1.0", "200 OX")), {})
                                     << PACKAGE_CAPACITY << -1 << none << none;
    QTest::newRow("other status") << chunks(answer(small, withStatus("HTTP/1.0", "404 Not Found")),
                                            {})
                                  << PACKAGE_CAPACITY << -1 << none << none;
    Framing serverError = withStatus("HTTP/1.0", "500 Internal Server Error");
    // The accepted status line stands here inside a header, with a good package behind it. A
    // search for it through the whole head would take the error page for an update; only the first
    // line may decide.
    serverError.contentTypeLine = "X-Was: HTTP/1.0 200 OK\r\n" + serverError.contentTypeLine;
    QTest::newRow("500 with 200 OK and a package after it")
        << chunks(answer(small, serverError), {}) << PACKAGE_CAPACITY << -1 << none << none;
    // Only the first piece is sent, then the connection ends. Before the status is known this is
    // -1, while an end after a good status line, as in the rows below, is -2.
    QTest::newRow("closed within the status line")
        << chunks(good, {status + 3}).mid(0, 1) << PACKAGE_CAPACITY << -1 << none << none;
    const std::size_t statusLineEnd = indexOf(good, "\r\n") + 2;
    QTest::newRow("Content-Type only in a later receive")
        << chunks(good, {statusLineEnd}) << PACKAGE_CAPACITY << 100 << bytes(small) << none;
    QTest::newRow("closed after the status line")
        << chunks(good, {statusLineEnd}).mid(0, 1) << PACKAGE_CAPACITY << -2 << none << none;
    QTest::newRow("closed within the marker") << chunks(good, {head + MARKER_SIZE / 2}).mid(0, 1)
                                              << PACKAGE_CAPACITY << -2 << none << none;
    // The limit covers the head and the marker but not what follows: here the marker's last byte
    // is byte 65536, and the length and payload are still read.
    const Bytes atLimit = answer(small, markerEndingAt(small, HEAD_LIMIT));
    QTest::newRow("marker ends at the head limit")
        << chunks(atLimit, {}) << PACKAGE_CAPACITY << 100 << bytes(small) << none;
    // The client stops after exactly 65536 bytes. Left unread are the marker's last byte, the 4 of
    // the length and the 100 of the payload, 105 in all.
    const Bytes pastLimit = answer(small, markerEndingAt(small, HEAD_LIMIT + 1));
    QTest::newRow("marker ends one byte past the head limit")
        << chunks(pastLimit, {}) << PACKAGE_CAPACITY << HTTP_ERROR_HEAD_TOO_LONG << none
        << bytes(Bytes(pastLimit.begin() + HEAD_LIMIT, pastLimit.end()));
    // 196608 bytes are offered and 65536 read; the other 131072 must still be in the socket, which
    // shows that the client gave up at the limit instead of draining the answer.
    const Bytes endless = endlessHead(3 * HEAD_LIMIT);
    QTest::newRow("a head without end")
        << chunks(endless, {}) << PACKAGE_CAPACITY << HTTP_ERROR_HEAD_TOO_LONG << none
        << bytes(Bytes(endless.begin() + HEAD_LIMIT, endless.end()));
    // With nothing to fetch the client must not receive again, so the trailer, a chunk of its own,
    // stays unread.
    QTest::newRow("length 0") << (chunks(answer({}), {}) << TRAILER) << PACKAGE_CAPACITY << 0
                              << none << QByteArray(TRAILER);
    // 100 bytes arrive but 60 are announced: the other 40 came in the same receive and are
    // dropped, neither copied to the destination nor counted.
    QTest::newRow("payload wholly in the first chunk")
        << (chunks(answer(small, withLength(60)), {}) << TRAILER) << PACKAGE_CAPACITY << 60
        << bytes(small).left(60) << QByteArray(TRAILER);
    // Where the payload starts in the answer; offsets added to it are counts of payload bytes.
    const std::size_t bigHead = headSize(bigAnswer, big) + MARKER_AND_LENGTH;
    // 600 bytes are missing after the first receive, and the trailer lies directly behind them.
    // The next receive must ask for exactly 600, or it would swallow part of the trailer.
    QTest::newRow("1500 with 900 in the first receive")
        << withTrailer(chunks(bigAnswer, {bigHead + 900})) << PACKAGE_CAPACITY << 1500 << bytes(big)
        << QByteArray(TRAILER);
    QTest::newRow("1500 with 100 in the first receive")
        << withTrailer(chunks(bigAnswer, {bigHead + 100})) << PACKAGE_CAPACITY << 1500 << bytes(big)
        << QByteArray(TRAILER);
    // An end within the payload is no error code: the result is the 900 bytes that came, so it is
    // for the caller to notice that the package is short.
    QTest::newRow("closed during the payload")
        << chunks(bigAnswer, {bigHead + 900}).mid(0, 1) << PACKAGE_CAPACITY << 900
        << bytes(big).left(900) << none;
    // The first receive holds no byte of the length, in the next row it holds two of the four;
    // both times the client has to go on receiving before it can read the number.
    QTest::newRow("marker at the end of the chunk")
        << chunks(good, {head + MARKER_SIZE}) << PACKAGE_CAPACITY << 100 << bytes(small) << none;
    QTest::newRow("length over two receives")
        << chunks(good, {head + MARKER_SIZE + LENGTH_SIZE / 2}) << PACKAGE_CAPACITY << 100
        << bytes(small) << none;
    QTest::newRow("closed within the length")
        << chunks(good, {head + MARKER_SIZE + LENGTH_SIZE / 2}).mid(0, 1) << PACKAGE_CAPACITY << -2
        << none << none;
    QTest::newRow("negative length")
        << chunks(answer(small, withLength(-1)), {}) << PACKAGE_CAPACITY << -2 << none << none;
    // One byte too many for the destination: refused before a byte is written, not cut to fit. The
    // next row shows that the capacity itself is allowed.
    QTest::newRow("length over the capacity") << chunks(good, {}) << 99 << -2 << none << none;
    QTest::newRow("length equal to the capacity")
        << chunks(good, {}) << 100 << 100 << bytes(small) << none;
    QTest::newRow("closed without an answer")
        << QByteArrayList() << PACKAGE_CAPACITY << -1 << none << none;
}

// Each entry of `received` is what one receive of the client gets.
void HttpTest::answerCases()
{
    QFETCH(QByteArrayList, received);
    QFETCH(int, capacity);
    QFETCH(int, result);
    QFETCH(QByteArray, placed);
    QFETCH(QByteArray, unread);

    Upload upload;
    upload.capacity = capacity;
    const Outcome outcome = exchangeInChunks(toChunks(received), upload);
    QCOMPARE(outcome.result, result);
    verifyDest(outcome, placed);
    QCOMPARE(bytes(outcome.unread), unread);
}

void HttpTest::failureReasons_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("reason");

    const Bytes small = payload(100);
    const Bytes good = answer(small);
    // The %1 takes the server's first line without its line end, made printable and cut in length
    // as the rows below show.
    const QString notOk = "the server answered \"%1\", not \"HTTP/1.x 200 OK\"";
    QTest::newRow("302") << bytes(answer(small, withStatus("HTTP/1.1", "302 Found")))
                         << PACKAGE_CAPACITY << -1 << notOk.arg("HTTP/1.1 302 Found");
    // An interim answer is not skipped, even with a good one right behind it: the first status
    // line is final.
    QTest::newRow("100 Continue before the answer")
        << "HTTP/1.1 100 Continue\r\n\r\n" + bytes(good) << PACKAGE_CAPACITY << -1
        << notOk.arg("HTTP/1.1 100 Continue");
    // The length 6 is given because the NUL would otherwise end the string after "200". In the
    // reason the NUL appears as \x00, so the text after it is kept.
    QTest::newRow("NUL in the status line")
        << bytes(answer(small, withStatus("HTTP/1.0", std::string("200\0OK", 6))))
        << PACKAGE_CAPACITY << -1 << notOk.arg("HTTP/1.0 200\\x00OK");
    // Control bytes are written out as \x1B and \x07, so a server can't steer the terminal that
    // shows the trace.
    QTest::newRow("escape sequence in the status line")
        << bytes(answer(small, withStatus("HTTP/1.0", "\x1b]0;title\x07"))) << PACKAGE_CAPACITY
        << -1 << notOk.arg("HTTP/1.0 \\x1B]0;title\\x07");
    // The quoted line is cut at 64 characters: 9 of "HTTP/1.0 " and 55 of the 100 x.
    QTest::newRow("long status line")
        << bytes(answer(small, withStatus("HTTP/1.0", std::string(100, 'x')))) << PACKAGE_CAPACITY
        << -1 << notOk.arg("HTTP/1.0 " + QString(55, 'x'));
    Framing noType;
    noType.contentTypeLine.clear();
    QTest::newRow("no Content-Type")
        << bytes(answer(small, noType)) << PACKAGE_CAPACITY << -2
        << "the server closed the connection before \"Content-Type: \"";
    Framing noMarker;
    noMarker.marker = false;
    QTest::newRow("no marker") << bytes(answer(small, noMarker)) << PACKAGE_CAPACITY << -2
                               << "the server closed the connection before the payload marker";
    // Two of the length's four bytes are sent, which separates this reason from the one for a
    // missing marker.
    const std::size_t lengthStart = headSize(good, small) + MARKER_SIZE;
    QTest::newRow("closed within the length")
        << bytes(good).left(int(lengthStart) + 2) << PACKAGE_CAPACITY << -2
        << "the server closed the connection before the payload length";
    // The upper number is the capacity of the call, here PACKAGE_CAPACITY; in the next row it is
    // 99.
    QTest::newRow("negative length")
        << bytes(answer(small, withLength(-1))) << PACKAGE_CAPACITY << -2
        << "the answer announces a payload of -1 bytes, not 0 to 393216";
    QTest::newRow("length over the capacity")
        << bytes(good) << 99 << -2 << "the answer announces a payload of 100 bytes, not 0 to 99";
    // The reason names the first thing still missing. This head never had a Content-Type; in the
    // next row it was found and the marker was not.
    QTest::newRow("a head without Content-Type")
        << bytes(endlessHead(2 * HEAD_LIMIT)) << PACKAGE_CAPACITY << HTTP_ERROR_HEAD_TOO_LONG
        << "65536 bytes came without \"Content-Type: \"";
    QTest::newRow("marker past the head limit")
        << bytes(answer(small, markerEndingAt(small, HEAD_LIMIT + 1))) << PACKAGE_CAPACITY
        << HTTP_ERROR_HEAD_TOO_LONG << "65536 bytes came without the payload marker";
    QTest::newRow("closed without an answer")
        << QByteArray() << PACKAGE_CAPACITY << -1 << "the server closed the connection";
}

// Each refusal names the status line or the part of the framing it broke, in
// its HttpReason and in the trace's last line.
void HttpTest::failureReasons()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, capacity);
    QFETCH(int, result);
    QFETCH(QString, reason);

    Upload upload;
    upload.capacity = capacity;
    QStringList traced;
    // The hook is shared by all calls, so the former one is kept and put back before the checks: a
    // failing check returns at once and would leave the hook pointing at a destroyed list.
    const HttpTraceHook previous = httpSetTrace({collectTrace, &traced});
    const Outcome outcome = exchangeInChunks({toBytes(answer)}, upload);
    httpSetTrace(previous);
    QCOMPARE(outcome.result, result);
    QCOMPARE(QString::fromStdString(outcome.reason), reason);
    // The last line has the form "no package (-1, ...): reason". What stands between the number
    // and the bracket is left open.
    QVERIFY2(!traced.isEmpty() &&
                 traced.last().startsWith(QString("no package (%1, ").arg(result)) &&
                 traced.last().endsWith("): " + reason),
             qPrintable(traced.join('\n')));
}

// A bound that ends the exchange after the head is the result the trace tells.
void HttpTest::traceTellsTheResult()
{
    const Bytes big = payload(1500);
    testserver::Delivery delivery;
    // The head goes out whole and the marker is held back for 600 ms, twice the allowed silence,
    // so the exchange ends after the status and Content-Type were already accepted.
    delivery.splitAt = {headSize(answer(big), big)};
    delivery.pauseMs = 2 * SCALED_BOUNDS.silenceMs;
    delivery.stopWhenClientDone = true;
    Upload upload;
    upload.bounds = SCALED_BOUNDS;
    QStringList traced;
    const HttpTraceHook previous = httpSetTrace({collectTrace, &traced});
    const Outcome outcome = exchangeOverTcp(answer(big), delivery, upload);
    httpSetTrace(previous);
    QCOMPARE(outcome.result, HTTP_ERROR_TIMEOUT);
    // -5 is HTTP_ERROR_TIMEOUT. The trace must tell this result and not the -2 of an answer that
    // broke off before its marker.
    QVERIFY2(!traced.isEmpty() && traced.last().startsWith("no package (-5, "),
             qPrintable(traced.join('\n')));
}

// However TCP cuts the answer, it is read as if it came whole.
void HttpTest::everySplitIntoTwoReceives()
{
    const Bytes package = testserver::imagePackage(payload(24), 0x00010203);
    const Bytes good = answer(package);
    // From 1 to size - 1, so both pieces hold at least one byte. This reaches the cuts inside the
    // status, the header name, the marker, the length and the package.
    for (std::size_t split = 1; split < good.size(); ++split) {
        const Outcome outcome = exchangeInChunks(splitAt(good, {split}));
        QVERIFY2(outcome.result == int(package.size()),
                 qPrintable(QString("split at %1 gave %2").arg(split).arg(outcome.result)));
        verifyDest(outcome, bytes(package));
    }
}

void HttpTest::oneByteInEachReceive()
{
    const Bytes package = testserver::imagePackage(payload(24), 0x00010203);
    const Bytes good = answer(package);
    // The offsets 1 to size - 1 cut n bytes into n pieces of one byte each.
    std::vector<std::size_t> everyByte(good.size() - 1);
    std::iota(everyByte.begin(), everyByte.end(), 1);
    const Outcome outcome = exchangeInChunks(splitAt(good, everyByte));
    QCOMPARE(outcome.result, int(package.size()));
    verifyDest(outcome, bytes(package));
}

void HttpTest::serverMisbehaviourOverTcp_data()
{
    QTest::addColumn<QVector<int>>("splits");
    QTest::addColumn<int>("closeAfter");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("result");

    const Bytes big = payload(1500);
    const int head = int(headSize(answer(big), big));
    // The cuts fall at byte 5 of the status line, after two bytes of the length, and after 42 and
    // 1092 bytes of the payload.
    QTest::newRow("split with pauses")
        << QVector<int>{5, head + 6, head + 50, head + 1100} << -1 << false << 1500;
    // The server stops 300 bytes into the payload, and the result is that count.
    QTest::newRow("closes early") << QVector<int>{} << head + int(MARKER_AND_LENGTH) + 300 << false
                                  << 300;
    QTest::newRow("never answers") << QVector<int>{} << -1 << true << HTTP_ERROR_TIMEOUT;
}

// The server's own misbehaviours, which the end-to-end tests use too.
void HttpTest::serverMisbehaviourOverTcp()
{
    QFETCH(QVector<int>, splits);
    QFETCH(int, closeAfter);
    QFETCH(bool, silent);
    QFETCH(int, result);

    testserver::Delivery delivery;
    delivery.splitAt.assign(splits.begin(), splits.end());
    delivery.closeAfter = closeAfter;
    delivery.silent = silent;
    const Bytes big = payload(1500);
    Upload upload;
    // The pauses between the pieces must stay below these 300 ms, or the split row would end in a
    // timeout too.
    upload.bounds = SILENCE_ONLY;
    const Outcome outcome = exchangeOverTcp(answer(big), delivery, upload);
    QCOMPARE(outcome.result, result);
    verifyDest(outcome, bytes(big).left(std::max(result, 0)));
}

void HttpTest::boundsEndTheExchange_data()
{
    QTest::addColumn<int>("piece"); // bytes per send after the first; 0: one send
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<int>("firstPiece"); // 0: piece
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("endsAtMs"); // -1: no earlier than the last byte

    // Everything up to the marker, so a first piece of this size ends right before it.
    const int head = int(headSize(answer(payload(1500)), payload(1500)));
    // 2000 bytes a second, four times the least rate: done in about 800 ms,
    // twice the grace.
    QTest::newRow("steady above the rate") << 100 << 50 << 0 << false << 1500 << -1;
    QTest::newRow("silent") << 0 << 0 << 0 << true << HTTP_ERROR_TIMEOUT << 300;
    // The second send would come at 600 ms, but the silence runs out at 300, still within the
    // grace of the rate.
    QTest::newRow("silent after the head")
        << 0 << 600 << head << false << HTTP_ERROR_TIMEOUT << 300;
    // 100 bytes a second: never silent for 300 ms, too slow once the grace is over.
    QTest::newRow("trickle") << 10 << 100 << 0 << false << HTTP_ERROR_TIMEOUT << 400;
    // The average counts from the start: 600 bytes last 1.2 s at 500 bytes a second.
    QTest::newRow("burst, then a trickle") << 1 << 50 << 600 << false << HTTP_ERROR_TIMEOUT << 1200;
}

// With SCALED_BOUNDS: no progress for 300 ms, or below 500 bytes a second on
// average after the first 400 ms.
void HttpTest::boundsEndTheExchange()
{
    QFETCH(int, piece);
    QFETCH(int, pauseMs);
    QFETCH(int, firstPiece);
    QFETCH(bool, silent);
    QFETCH(int, result);
    QFETCH(int, endsAtMs);

    const Bytes big = payload(1500);
    const Bytes served = answer(big);
    testserver::Delivery delivery;
    delivery.pauseMs = pauseMs;
    delivery.silent = silent;
    // A byte every 600 ms would keep the server busy for about 15 minutes in the row "silent after
    // the head", long after the client has left.
    delivery.stopWhenClientDone = true;
    // Equal pieces are left to pieceSize. A larger first piece needs its own list: for 600 and 1
    // the cuts are at 600, 601, 602 and so on. The max keeps the loop moving when piece is 0.
    if (firstPiece == 0)
        delivery.pieceSize = std::size_t(piece);
    else
        for (std::size_t at = firstPiece; at < served.size(); at += std::max(piece, 1))
            delivery.splitAt.push_back(at);
    Upload upload;
    upload.bounds = SCALED_BOUNDS;
    const Outcome outcome = exchangeOverTcp(served, delivery, upload);
    QCOMPARE(outcome.result, result);
    if (result >= 0)
        verifyDest(outcome, bytes(big));
    const QString took = QString("took %1 ms").arg(outcome.elapsed.count());
    // Too early is as wrong as too late. In the row "burst, then a trickle" 20 bytes a second
    // still come in, so the average falls to 500 when 600 + 20t = 500t, at 1.25 s, inside the
    // window from 1.2 to 1.7 s.
    if (endsAtMs >= 0)
        QVERIFY2(outcome.elapsed >= std::chrono::milliseconds(endsAtMs) &&
                     outcome.elapsed < std::chrono::milliseconds(endsAtMs) + LATENESS,
                 qPrintable(took));
}

void HttpTest::cancelStopsTheExchange_data()
{
    QTest::addColumn<QVector<int>>("splits");
    QTest::addColumn<bool>("silent");

    const Bytes big = payload(1500);
    const int payloadStart = int(headSize(answer(big), big) + MARKER_AND_LENGTH);
    QTest::newRow("server silent") << QVector<int>{} << true;
    QTest::newRow("during the head") << QVector<int>{10} << false;
    // 700 of the 1500 bytes are already in the destination when the cancel comes; the result is
    // still the cancel code and not the count.
    QTest::newRow("during the payload") << QVector<int>{payloadStart + 700} << false;
}

// The server holds back the rest until well after the cancel.
void HttpTest::cancelStopsTheExchange()
{
    QFETCH(QVector<int>, splits);
    QFETCH(bool, silent);

    testserver::Delivery delivery;
    delivery.splitAt.assign(splits.begin(), splits.end());
    // The hook below does all the waiting.
    delivery.pauseMs = 0;
    delivery.silent = silent;
    // The server first waits for the cancel, then for as long again as the client may take to
    // return. Were the rest sent earlier, the client could finish the exchange and the test would
    // pass or fail by chance.
    delivery.beforeEachFurtherSend = [] {
        while (!cancelDue())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(CANCEL_GRACE);
    };
    Upload upload;
    upload.cancelled = cancelDue;
    // Set right before the exchange, as the delay starts to run here.
    cancelAfter(CANCEL_DELAY);
    const Outcome outcome = exchangeOverTcp(answer(payload(1500)), delivery, upload);
    QCOMPARE(outcome.result, HTTP_ERROR_CANCELLED);
    QVERIFY2(outcome.elapsed >= CANCEL_DELAY && outcome.elapsed < CANCEL_DELAY + CANCEL_GRACE,
             qPrintable(QString("returned after %1 ms").arg(outcome.elapsed.count())));
}

// sock -1 comes from a failed connect: nothing to wait for.
void HttpTest::failedConnectIsAReceiveFailure()
{
    Upload upload;
    GuardedBuffer dest(upload.capacity, UNTOUCHED);
    // The call must come back with the receive error by itself: no server runs here that could end
    // it.
    QCOMPARE(callUpload(-1, upload, dest), HTTP_ERROR_RECEIVE);
}

void HttpTest::textsThatDoNotFit_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("fileName");
    QTest::addColumn<QByteArray>("fieldName");
    QTest::addColumn<int>("dataLength");
    QTest::addColumn<int>("result");

    // The same host as in Upload's defaults. requestOverhead is computed from those, so the last
    // row hits its limit only while the two agree.
    const QByteArray host = "update.quorvex.com";
    const QByteArray longText(1000, 'x');
    // The last length that fits; the row after it is one byte longer and refused. 12 is the size
    // of the up-to-date package that the server answers with.
    QTest::newRow("host of 872") << QByteArray(LONGEST_HOST, 'h') << QByteArray(PATH)
                                 << QByteArray(FILE_NAME) << QByteArray(FIELD_NAME) << 512 << 12;
    QTest::newRow("host of 873") << QByteArray(LONGEST_HOST + 1, 'h') << QByteArray(PATH)
                                 << QByteArray(FILE_NAME) << QByteArray(FIELD_NAME) << 512 << -3;
    QTest::newRow("long path") << host << longText << QByteArray(FILE_NAME)
                               << QByteArray(FIELD_NAME) << 512 << -3;
    QTest::newRow("long file name")
        << host << QByteArray(PATH) << longText << QByteArray(FIELD_NAME) << 512 << -3;
    QTest::newRow("long field name")
        << host << QByteArray(PATH) << QByteArray(FILE_NAME) << longText << 512 << -3;
    QTest::newRow("negative data length")
        << host << QByteArray(PATH) << QByteArray(FILE_NAME) << QByteArray(FIELD_NAME) << -1 << -3;
    // The body is INT_MAX bytes exactly, so the Content-Length itself still fits an int, but the
    // request's head on top of it does not.
    QTest::newRow("content length INT_MAX")
        << host << QByteArray(PATH) << QByteArray(FILE_NAME) << QByteArray(FIELD_NAME)
        << INT_MAX - PART_HEADER_SIZE - DELIMITER_SIZE << -3;
    // Here the sum of data, part header and delimiter already passes INT_MAX, so the client has to
    // find out without letting an int overflow.
    QTest::newRow("content length one past INT_MAX")
        << host << QByteArray(PATH) << QByteArray(FILE_NAME) << QByteArray(FIELD_NAME)
        << INT_MAX - PART_HEADER_SIZE - DELIMITER_SIZE + 1 << -3;
    // The head and the body together come to INT_MAX + 1, the smallest total that is too large.
    QTest::newRow("whole request one byte past INT_MAX")
        << host << QByteArray(PATH) << QByteArray(FILE_NAME) << QByteArray(FIELD_NAME)
        << INT_MAX - requestOverhead() + 1 << -3;
}

// A refused call sends nothing; one that fits goes out whole.
void HttpTest::textsThatDoNotFit()
{
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, fileName);
    QFETCH(QByteArray, fieldName);
    QFETCH(int, dataLength);
    QFETCH(int, result);

    Upload upload;
    upload.host = host.constData();
    upload.path = path.constData();
    upload.fileName = fileName.constData();
    upload.fieldName = fieldName.constData();
    // Only the stated length changes; upload.data keeps its 512 bytes. The huge and negative
    // lengths must therefore be refused before any data is touched.
    upload.dataLength = dataLength;
    const Outcome outcome = exchangeInChunks({answer(testserver::upToDatePackage(1))}, upload);
    QCOMPARE(outcome.result, result);
    if (result < 0)
        QVERIFY(outcome.request.bytes.empty());
    else
        QCOMPARE(bytes(outcome.request.bytes), bytes(expectedRequest(upload)));
}

void HttpTest::findString_data()
{
    QTest::addColumn<QByteArray>("needle");
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("result");
    // The result is the offset just behind the match, where reading goes on: found at 9, plus 6
    // characters, gives 15. A miss is -1.
    QTest::newRow("status line") << QByteArray("200 OK") << QByteArray("HTTP/1.0 200 OK") << 15;
    QTest::newRow("at position 0") << QByteArray("HTTP") << QByteArray("HTTP/1.0") << 4;
    QTest::newRow("buffer shorter") << QByteArray("200 OK") << QByteArray("200") << -1;
    QTest::newRow("case folded") << QByteArray("Content-Type: ")
                                 << QByteArray("x\r\nCONTENT-type: y") << 17;
    QTest::newRow("first of two") << QByteArray("ok") << QByteArray("ok ok") << 2;
    QTest::newRow("missing") << QByteArray("200 OK") << QByteArray("HTTP/1.0 404 Not") << -1;
    // The match begins on the last byte, so comparing its second character would leave the buffer.
    QTest::newRow("cut by the length") << QByteArray("OK") << QByteArray("xxO") << -1;
    // An empty needle matches at the start and ends there, at 0.
    QTest::newRow("empty needle") << QByteArray() << QByteArray("abc") << 0;
}

// The buffer is guarded, so a look past its length faults.
void HttpTest::findString()
{
    QFETCH(QByteArray, needle);
    QFETCH(QByteArray, buffer);
    QFETCH(int, result);
    GuardedBuffer guarded(buffer.size());
    std::copy(buffer.begin(), buffer.end(), guarded.data());
    // The :: picks the function under test; the slot of the same name hides it inside the class.
    QCOMPARE(::findString(needle.constData(), reinterpret_cast<const char *>(guarded.data()),
                          buffer.size()),
             result);
}

void HttpTest::findData_data()
{
    // Bytes without a textual meaning: findData compares them exactly, where findString folds
    // case.
    const QByteArray marker("\xB0\x0B\xB0\x0B", 4);
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("result");
    // Found at 3 and 4 bytes long, so 7, the offset behind it, as with findString.
    QTest::newRow("at 3 to 6") << marker << "abc" + marker + "def" << 7;
    QTest::newRow("at the end") << marker << "ab" + marker << 6;
    QTest::newRow("cut by the length") << marker << "ab" + marker.left(3) << -1;
    QTest::newRow("buffer shorter") << marker << marker.left(2) << -1;
    QTest::newRow("case matters") << QByteArray("Ab") << QByteArray("ab") << -1;
}

void HttpTest::findData()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, buffer);
    QFETCH(int, result);
    GuardedBuffer guarded(buffer.size());
    std::copy(buffer.begin(), buffer.end(), guarded.data());
    // The pattern's size is passed along, so a pattern may hold zero bytes; findString's needle
    // ends at its NUL.
    QCOMPARE(::findData(reinterpret_cast<const unsigned char *>(pattern.constData()),
                        reinterpret_cast<const char *>(guarded.data()), pattern.size(),
                        buffer.size()),
             result);
}

void HttpTest::strnicmp_data()
{
    QTest::addColumn<QByteArray>("left");
    QTest::addColumn<QByteArray>("right");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("result");
    // The result is the difference of the first two bytes that differ after folding, here 'c' -
    // 'd', not merely a sign.
    QTest::newRow("ABC and abd") << QByteArray("ABC") << QByteArray("abd") << 3 << -1;
    // Both end after two characters, so the comparison stops at the common NUL and does not go on
    // to the count of 5.
    QTest::newRow("both end together") << QByteArray("ab") << QByteArray("ab") << 5 << 0;
    QTest::newRow("count 0") << QByteArray("a") << QByteArray("b") << 0 << 0;
    QTest::newRow("folded both ways") << QByteArray("aBc") << QByteArray("AbC") << 3 << 0;
    QTest::newRow("lower against upper") << QByteArray("a") << QByteArray("C") << 1 << -2;
    QTest::newRow("only count bytes") << QByteArray("abX") << QByteArray("ABy") << 2 << 0;
    // '[' and '{' lie 32 apart, just like a letter's two cases. Folding by that bit alone would
    // call them equal; 0x5B - 0x7B = -32 shows that only letters are folded.
    QTest::newRow("brackets are no letters") << QByteArray("[") << QByteArray("{") << 1 << -32;
    // In Latin-1 these are the two cases of one letter. Only A to Z fold, whatever the locale, so
    // the difference of 32 remains.
    QTest::newRow("bytes from 0x80 by value")
        << QByteArray("\xC4") << QByteArray("\xE4") << 1 << -32;
    // The NUL of the shorter text is compared like a character: 0 - 'c' = -99. It also shows that
    // folding goes to lower case, as 'C' would give -67.
    QTest::newRow("one text ends") << QByteArray("ab") << QByteArray("abc") << 3 << -'c';
}

void HttpTest::strnicmp()
{
    QFETCH(QByteArray, left);
    QFETCH(QByteArray, right);
    QFETCH(int, count);
    QFETCH(int, result);
    QCOMPARE(::strnicmp(left.constData(), right.constData(), count), result);
}

void HttpTest::closeRefusesNonPositive()
{
    // 0 is standard input, and -1 is what a failed connect gives. Neither may be closed; comparing
    // the state before and after also works when standard input is already closed.
    const int stdinState = fcntl(0, F_GETFD);
    QCOMPARE(httpClose(0), -1);
    QCOMPARE(httpClose(-1), -1);
    QCOMPARE(fcntl(0, F_GETFD), stdinState);

    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    // A socket numbered 0 would be refused by httpClose and the next check would fail for the
    // wrong reason.
    QVERIFY(sock > 0);
    QCOMPARE(httpClose(sock), 0);
    // A result of 0 alone would not prove that the descriptor is gone.
    QVERIFY(!descriptorOpen(sock));
}

int runHttpTests(int argc, char **argv)
{
    HttpTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_http.moc"
