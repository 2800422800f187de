// crc32 and the three forms of the update package.
#include "crc32.h"
#include "netsupport.h"
#include "package.h"
#include "zlibreference.h"

#include <QRandomGenerator>
#include <QTest>

#include <climits>
#include <cstring>

// Checks crc32 against known values, against zlib and against itself in two steps, then gives
// judgePackage packages that are whole, cut short or wrong in one field. A package is three 4-byte
// words, lowest byte first (image length, version, checksum), with the image behind them. A slot
// with a _data partner runs once for each row of that partner, and PackageForm must be a metatype
// before it can be a column there. Each package is copied into a GuardedBuffer of exactly its
// size, so the verdict has to come from the received bytes.
Q_DECLARE_METATYPE(PackageForm)

namespace {

const unsigned char DIGITS[] = "123456789";
// Leaves out the closing NUL, the tenth byte of DIGITS.
constexpr uint32_t DIGITS_LENGTH = 9;
constexpr int RANDOM_ROUNDS = 200;
constexpr int RANDOM_MAX_LENGTH = 3000;
// Fixed, so that a failing round comes again in the next run.
constexpr quint32 RANDOM_SEED = 20240611;

// Writes each word lowest byte first, whatever the host's order: 0x00010203 becomes 03 02 01 00.
QByteArray header(uint32_t imageLength, uint32_t version, uint32_t checksum)
{
    QByteArray result;
    for (uint32_t word : {imageLength, version, checksum})
        for (int i = 0; i < int(sizeof word); ++i)
            result.append(char(word >> (CHAR_BIT * i)));
    return result;
}

Bytes randomBytes(QRandomGenerator &random, int length)
{
    Bytes data(length);
    for (unsigned char &byte : data)
        byte = static_cast<unsigned char>(random.bounded(256));
    return data;
}

} // namespace

class CrcPackageTest : public QObject
{
    Q_OBJECT

private slots:
    void crcValues_data();
    void crcValues();
    void crcNullPointerGivesZero();
    void crcChainsAndAgreesWithZlib();
    void versionParts();
    void packageForms_data();
    void packageForms();
};

void CrcPackageTest::crcValues_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<quint32>("expected");

    const QByteArray digits(reinterpret_cast<const char *>(DIGITS), DIGITS_LENGTH);
    QTest::newRow("digits, package seed") << digits << 0xFFFFFFFFu << 0xD202D277u;
    // The standard CRC-32 check value: seed 0 means a fresh start, as in zlib.
    QTest::newRow("digits, seed 0") << digits << 0u << 0xCBF43926u;
    QTest::newRow("no bytes keep the seed") << QByteArray() << 0x12345678u << 0x12345678u;
    // The seed is inverted on entry, so 0xFFFFFFFF starts the register at 0, where zero bytes
    // leave it.
    QTest::newRow("zeros keep the package seed")
        << QByteArray(1000, '\0') << 0xFFFFFFFFu << 0xFFFFFFFFu;
}

void CrcPackageTest::crcValues()
{
    QFETCH(QByteArray, data);
    QFETCH(quint32, seed);
    QFETCH(quint32, expected);
    // A null start would give 0, not the seed, so the row without bytes points at a real byte.
    const unsigned char none = 0;
    const unsigned char *start =
        data.isEmpty() ? &none : reinterpret_cast<const unsigned char *>(data.constData());
    QCOMPARE(crc32(seed, start, data.size()), static_cast<unsigned long>(expected));
}

void CrcPackageTest::crcNullPointerGivesZero()
{
    for (unsigned long seed : {0ul, 0xFFFFFFFFul, 0x12345678ul})
        for (uint32_t length : {0u, DIGITS_LENGTH, 0xFFFFFFFFu})
            QCOMPARE(crc32(seed, nullptr, length), 0ul);
}

void CrcPackageTest::crcChainsAndAgreesWithZlib()
{
    QRandomGenerator random(RANDOM_SEED);
    for (int round = 0; round < RANDOM_ROUNDS; ++round) {
        // At least one byte, because an empty vector may hand out a null pointer, for which crc32
        // gives 0.
        const Bytes data = randomBytes(random, random.bounded(1, RANDOM_MAX_LENGTH));
        const unsigned long seed = random.generate();
        // bounded excludes its upper limit; the + 1 lets the split fall at the very end, which
        // leaves the second call no bytes.
        const uint32_t split = random.bounded(int(data.size()) + 1);
        const unsigned long whole = crc32(seed, data.data(), data.size());
        QCOMPARE(whole, zlibCrc32(seed, data.data(), data.size()));
        const unsigned long first = crc32(seed, data.data(), split);
        QCOMPARE(crc32(first, data.data() + split, data.size() - split), whole);
    }
}

void CrcPackageTest::versionParts()
{
    QCOMPARE(versionMajor(0x00010203), 1);
    QCOMPARE(versionMinor(0x00010203), 2);
    QCOMPARE(versionPatch(0x00010203), 3);
    // The top byte stays out of the major part: 2, not 0x0102.
    QCOMPARE(versionMajor(0x01020304), 2);
}

void CrcPackageTest::packageForms_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<PackageForm>("form");
    QTest::addColumn<quint32>("imageLength");
    QTest::addColumn<quint32>("version");

    const QByteArray image = bytes(Bytes(40, 0xA5)) + "image";
    const QByteArray good =
        bytes(testserver::imagePackage(Bytes(image.begin(), image.end()), 0x00020304));
    QByteArray badChecksum = good;
    // Byte 20 is the image's ninth, behind the 12 of the header; the stored checksum stays as it
    // was.
    badChecksum[20] = char(badChecksum[20] ^ 1);
    const QByteArray goodChecksum = good.mid(8, 4);

    QTest::newRow("12 bytes, length 0: up to date")
        << header(0, 0x00010203, 0) << PACKAGE_UP_TO_DATE << 0u << 0x00010203u;
    QTest::newRow("12 bytes, length 5: error -2")
        << header(5, 0xFFFFFFFE, 0) << PACKAGE_ERROR << 5u << 0xFFFFFFFEu;
    // In 32 bits 0xFFFFFFF8 + 12 wraps to 4, which a plain sum would take to fit into 12 bytes.
    QTest::newRow("12 bytes, length near 2^32")
        << header(0xFFFFFFF8, 7, 0) << PACKAGE_ERROR << 0xFFFFFFF8u << 7u;
    QTest::newRow("64 bytes, length near 2^32")
        << header(0xFFFFFFF8, 7, 0) + QByteArray(52, '\0') << PACKAGE_ERROR << 0xFFFFFFF8u << 7u;
    QTest::newRow("length n - 12, checksum matches")
        << good << PACKAGE_IMAGE << quint32(image.size()) << 0x00020304u;
    // 57 bytes came, 12 + 45, but the header claims an image of 46.
    QTest::newRow("length n - 11") << header(image.size() + 1, 9, 0).left(8) + goodChecksum + image
                                   << PACKAGE_ERROR << quint32(image.size() + 1) << 9u;
    QTest::newRow("checksum differs")
        << badChecksum << PACKAGE_ERROR << quint32(image.size()) << 0x00020304u;
    QTest::newRow("more bytes behind the image")
        << good + "trailing" << PACKAGE_IMAGE << quint32(image.size()) << 0x00020304u;
    QTest::newRow("12 bytes, length 0, checksum FFFFFFFF: up to date")
        << header(0, 0x00010203, 0xFFFFFFFF) << PACKAGE_UP_TO_DATE << 0u << 0x00010203u;
    // 0xFFFFFFFF is the right checksum of no bytes under the package seed, so the refusal can't
    // rest on a mismatch.
    QTest::newRow("20 bytes, length 0, checksum FFFFFFFF: an empty image is no update")
        << header(0, 0x00010000, 0xFFFFFFFF) + QByteArray(8, 'x') << PACKAGE_ERROR << 0u
        << 0x00010000u;
    QTest::newRow("1 byte image") << bytes(testserver::imagePackage({0x42}, 0x00010000))
                                  << PACKAGE_IMAGE << 1u << 0x00010000u;
    QTest::newRow("20 bytes, length 0, checksum 0")
        << header(0, 3, 0) + QByteArray(8, 'x') << PACKAGE_ERROR << 0u << 3u;
    // Of the version only FE FF arrived; the two absent bytes count as 0.
    QTest::newRow("6 bytes: version half received")
        << header(0, 0xFFFFFFFE, 0).left(6) << PACKAGE_ERROR << 0u << 0x0000FFFEu;
    QTest::newRow("1 byte") << QByteArray(1, '\x05') << PACKAGE_ERROR << 5u << 0u;
}

// The package lies at the very end of readable memory: a read past it faults.
void CrcPackageTest::packageForms()
{
    QFETCH(QByteArray, package);
    QFETCH(PackageForm, form);
    QFETCH(quint32, imageLength);
    QFETCH(quint32, version);

    GuardedBuffer received(package.size());
    memcpy(received.data(), package.constData(), package.size());
    const UpdatePackage judged = judgePackage(received.data(), package.size());
    QCOMPARE(judged.form, form);
    QCOMPARE(judged.imageLength, imageLength);
    QCOMPARE(judged.version, version);
}

int runCrcPackageTests(int argc, char **argv)
{
    CrcPackageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crcpackage.moc"
