// The package files a backup writes: the destination check, and how the file
// is put in place without replacing one, on this filesystem and on FAT
// (fusefat, in the private mount namespace of in-netns.sh). This binary
// defines fsync, renameat2, link and rename itself: each records its call and
// forwards it to the C library's, or fails it as the test asks, as a
// filesystem without the call does.
#include "packagefile.h"
#include "randombytes.h"
#include "testfiles.h"
#include "updateserver.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

using testserver::Bytes;

namespace {

constexpr uint32_t BACKUP_VERSION = 0;
constexpr int IMAGE_SIZE = 5000;
constexpr int MOUNT_WAIT_MS = 10000;
constexpr int FAT_IMAGE_KB = 8192;
const char NAME[] = "backup.qpk";
constexpr __fsword_t FUSE_SUPER_MAGIC = 0x65735546;

// The calls of the file system functions below while recording, in order.
QStringList calls;
bool recording = false;
// The errno with which each named call fails instead of being made.
std::map<std::string, int> failures;

template <typename Function> Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// -1 with errno set when the test fails the call, else 0.
int recordCall(const char *name)
{
    if (recording)
        calls << name;
    const auto failure = failures.find(name);
    if (failure == failures.end())
        return 0;
    errno = failure->second;
    return -1;
}

QString findProgram(const QString &name)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin"}) : found;
}

} // namespace

extern "C" {

int fsync(int fd)
{
    return recordCall("fsync") != 0 ? -1 : next<int (*)(int)>("fsync")(fd);
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags)
{
    return recordCall("renameat2") != 0
               ? -1
               : next<int (*)(int, const char *, int, const char *, unsigned)>("renameat2")(
                     fromDir, from, toDir, to, flags);
}

int link(const char *from, const char *to)
{
    return recordCall("link") != 0 ? -1
                                   : next<int (*)(const char *, const char *)>("link")(from, to);
}

int rename(const char *from, const char *to)
{
    return recordCall("rename") != 0
               ? -1
               : next<int (*)(const char *, const char *)>("rename")(from, to);
}
}

class PackageFileTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void destinationCheck_data();
    void destinationCheck();
    void placedWithoutReplacing_data();
    void placedWithoutReplacing();
    void onFat_data();
    void onFat();

private:
    // Writes the image to dir/NAME as the backup does, with an older file
    // there when `existing`; checks what the directory holds afterwards.
    void writeAndCheck(const QString &dir, bool existing, bool replace, int result,
                       const QStringList &expectedCalls, bool modes);

    QTemporaryDir dir;
};

void PackageFileTest::cleanup()
{
    failures.clear();
    calls.clear();
    for (const QString &name : QDir(dir.path()).entryList(QDir::Files))
        QFile::remove(dir.filePath(name));
}

void PackageFileTest::destinationCheck_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<int>("result");
    QTest::newRow("absent") << NAME << false << 0;
    QTest::newRow("exists") << "old.qpk" << false << PACKAGE_FILE_EXISTS;
    QTest::newRow("exists, replaced") << "old.qpk" << true << 0;
    QTest::newRow("a directory") << "sub" << false << PACKAGE_FILE_EXISTS;
    QTest::newRow("a directory, replaced") << "sub" << true << PACKAGE_FILE_NOT_WRITTEN;
    QTest::newRow("no such directory") << "none/backup.qpk" << false << PACKAGE_FILE_NOT_WRITTEN;
}

void PackageFileTest::destinationCheck()
{
    QFETCH(QString, name);
    QFETCH(bool, replace);
    QFETCH(int, result);
    writeFile(dir.filePath("old.qpk"), {1, 2, 3});
    QDir(dir.path()).mkdir("sub");
    QCOMPARE(checkPackageDestination(dir.filePath(name), replace), result);
    QDir(dir.filePath("sub")).removeRecursively();
}

void PackageFileTest::placedWithoutReplacing_data()
{
    QTest::addColumn<QStringList>("unsupported"); // calls that fail as a filesystem without them
    QTest::addColumn<int>("refused");             // errno of a renameat2 refused otherwise; 0: none
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("calls");

    const QStringList none;
    const QStringList noRename2 = {"renameat2"};
    const QStringList noLinks = {"renameat2", "link"};
    const QStringList byRename2 = {"fsync", "renameat2"};
    const QStringList byLink = {"fsync", "renameat2", "link"};
    const QStringList byClaim = {"fsync", "renameat2", "link", "rename"};
    QTest::newRow("new") << none << 0 << false << false << 0 << byRename2;
    QTest::newRow("exists") << none << 0 << true << false << PACKAGE_FILE_EXISTS << byRename2;
    QTest::newRow("exists, replaced")
        << none << 0 << true << true << 0 << QStringList{"fsync", "rename"};
    QTest::newRow("new, no renameat2") << noRename2 << 0 << false << false << 0 << byLink;
    QTest::newRow("exists, no renameat2")
        << noRename2 << 0 << true << false << PACKAGE_FILE_EXISTS << byLink;
    QTest::newRow("new, no hard links") << noLinks << 0 << false << false << 0 << byClaim;
    QTest::newRow("exists, no hard links")
        << noLinks << 0 << true << false << PACKAGE_FILE_EXISTS << byLink;
    QTest::newRow("renameat2 refused")
        << none << EACCES << false << false << PACKAGE_FILE_NOT_WRITTEN << byRename2;
}

void PackageFileTest::placedWithoutReplacing()
{
    QFETCH(QStringList, unsupported);
    QFETCH(int, refused);
    QFETCH(bool, existing);
    QFETCH(bool, replace);
    QFETCH(int, result);
    QFETCH(QStringList, calls);
    const std::map<QString, int> missing = {{"renameat2", EINVAL}, {"link", EPERM}};
    for (const QString &call : unsupported)
        failures[call.toStdString()] = missing.at(call);
    if (refused != 0)
        failures["renameat2"] = refused;
    writeAndCheck(dir.path(), existing, replace, result, calls, true);
}

void PackageFileTest::writeAndCheck(const QString &directory, bool existing, bool replace,
                                    int result, const QStringList &expectedCalls, bool modes)
{
    const QString path = QDir(directory).filePath(NAME);
    const Bytes old = {1, 2, 3};
    if (existing)
        writeFile(path, old);
    const Bytes image = randomBytes(IMAGE_SIZE, 1);
    recording = true;
    const int written = writePackageFile(path, image.data(), IMAGE_SIZE, BACKUP_VERSION, replace);
    recording = false;
    QCOMPARE(written, result);
    QCOMPARE(calls, expectedCalls);
    const bool kept = existing && written != 0;
    QVERIFY(readFile(path) == (written == 0 ? testserver::imagePackage(image, BACKUP_VERSION)
                               : kept       ? old
                                            : Bytes{}));
    // Nothing left beside it: no temporary file, no claim.
    QCOMPARE(QDir(directory).entryList(QDir::Files | QDir::Hidden),
             written == 0 || kept ? QStringList{NAME} : QStringList{});
    struct stat status;
    if (modes && written == 0) {
        QCOMPARE(stat(QFile::encodeName(path).constData(), &status), 0);
        QCOMPARE(status.st_mode & 0777, mode_t(0600));
    }
}

void PackageFileTest::onFat_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("new") << false << false << 0
                         << QStringList{"fsync", "renameat2", "link", "rename"};
    QTest::newRow("exists") << true << false << PACKAGE_FILE_EXISTS
                            << QStringList{"fsync", "renameat2"};
    QTest::newRow("exists, replaced") << true << true << 0 << QStringList{"fsync", "rename"};
}

// FAT has no hard links and no renameat2 flags (fusefat gives EINVAL and
// EPERM, as the kernel's vfat gives EPERM for link).
void PackageFileTest::onFat()
{
    QFETCH(bool, existing);
    QFETCH(bool, replace);
    QFETCH(int, result);
    QFETCH(QStringList, calls);
    const QString mkfs = findProgram("mkfs.vfat");
    const QString fusefat = findProgram("fusefat");
    if (mkfs.isEmpty() || fusefat.isEmpty())
        QSKIP("no FAT filesystem to test on: mkfs.vfat (dosfstools) or fusefat is missing");
    QTemporaryDir fat;
    const QString image = fat.filePath("fat.img");
    const QString mount = fat.filePath("mount");
    QVERIFY(QDir(fat.path()).mkdir("mount"));
    QCOMPARE(QProcess::execute(mkfs, {"-C", image, QString::number(FAT_IMAGE_KB)}), 0);
    QProcess mounting;
    mounting.start(fusefat, {"-o", "rw+", image, mount});
    if (!mounting.waitForFinished(MOUNT_WAIT_MS) || mounting.exitCode() != 0)
        QSKIP(qPrintable("no FAT filesystem to test on: fusefat could not mount here: " +
                         mounting.readAllStandardError()));
    struct statfs filesystem;
    QCOMPARE(statfs(QFile::encodeName(mount).constData(), &filesystem), 0);
    QCOMPARE(filesystem.f_type, FUSE_SUPER_MAGIC);
    writeAndCheck(mount, existing, replace, result, calls, false);
    QProcess::execute("umount", {mount});
}

QTEST_GUILESS_MAIN(PackageFileTest)

#include "tst_packagefile.moc"
