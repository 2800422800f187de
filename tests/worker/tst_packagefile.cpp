// The package files install reads and a backup writes: what reading judges
// and why it refuses, the destination check, how the file is put in place
// without replacing one, on this filesystem, on FAT (fusefat) and on a full
// one (a tiny tmpfs), both in the private mount namespace of in-netns.sh.
// This binary defines fsync, renameat2, link and rename itself: each records
// its call and forwards it to the C library's, or fails it as the test asks,
// as a filesystem without the call does; and open and open64, which put a
// FIFO in place of the file the test names just before they open it.
#include "logwords.h"
#include "packagefile.h"
#include "packagewords.h"
#include "programfirmwareworker.h"
#include "randombytes.h"
#include "testfiles.h"
#include "updateserver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <future>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

using testserver::Bytes;

namespace {

constexpr uint32_t BACKUP_VERSION = 0;
constexpr int IMAGE_SIZE = 5000;
constexpr int HEADER_SIZE = 12;
constexpr int MOUNT_WAIT_MS = 10000;
constexpr int FAT_IMAGE_KB = 8192;
const char NAME[] = "backup.qpk";
constexpr __fsword_t FUSE_SUPER_MAGIC = 0x65735546;

// The calls of the file system functions below while recording, in order.
QStringList calls;
bool recording = false;
// The errno with which each named call fails instead of being made.
std::map<std::string, int> failures;
// The path whose file open and open64 swap for a FIFO before opening it, once.
std::string swapForFifo;
// How long a read that should not wait may take before the test ends it.
constexpr std::chrono::seconds NO_WAIT(5);
constexpr int TINY_FILESYSTEM_BYTES = 4096;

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

// What a file could be swapped for between a check of its path and its open.
void swapIfAsked(const char *path)
{
    if (swapForFifo.empty() || swapForFifo != path)
        return;
    swapForFifo.clear();
    unlink(path);
    mkfifo(path, 0600);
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

int open(const char *path, int flags, ...)
{
    swapIfAsked(path);
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    return next<int (*)(const char *, int, ...)>("open")(path, flags, mode);
}

// Qt opens files by this name.
int open64(const char *path, int flags, ...) __attribute__((alias("open")));
}

class PackageFileTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void reading_data();
    void reading();
    void fifoSwappedInIsRefusedAtOnce();
    void destinationCheck_data();
    void destinationCheck();
    void placedWithoutReplacing_data();
    void placedWithoutReplacing();
    void onFat_data();
    void onFat();
    void onAFullFilesystem();

private:
    // Writes the image to dir/NAME as the backup does, with an older file
    // there when `existing`; checks what the directory holds afterwards.
    void writeAndCheck(const QString &dir, bool existing, bool replace, int result,
                       const QStringList &expectedCalls, bool modes, int error = 0);

    QTemporaryDir dir;
};

void PackageFileTest::cleanup()
{
    failures.clear();
    calls.clear();
    // FIFOs and broken links too, which QDir counts as system files.
    for (const QString &name : QDir(dir.path()).entryList(QDir::Files | QDir::System))
        QFile::remove(dir.filePath(name));
}

void PackageFileTest::reading_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("result"); // the size, or the refusal
    QTest::addColumn<QString>("problem");

    const int largest = FIRMWARE_BUFFER_SIZE;
    QTest::newRow("a package") << "package" << HEADER_SIZE + IMAGE_SIZE << QString();
    QTest::newRow("the largest") << "largest" << largest << QString();
    QTest::newRow("one byte too long") << "too long" << int(PACKAGE_FILE_TOO_LONG)
                                       << QString("it is longer than %1 bytes").arg(largest);
    QTest::newRow("missing") << "missing" << int(PACKAGE_FILE_MISSING) << "there is no such file";
    QTest::newRow("under a file") << "under a file" << int(PACKAGE_FILE_MISSING)
                                  << "there is no such file";
    QTest::newRow("a directory") << "directory" << int(PACKAGE_FILE_NOT_A_FILE)
                                 << "it is not a file";
    QTest::newRow("a FIFO") << "fifo" << int(PACKAGE_FILE_NOT_A_FILE) << "it is not a file";
    QTest::newRow("a device") << "device" << int(PACKAGE_FILE_NOT_A_FILE) << "it is not a file";
    QTest::newRow("a symbolic link loop") << "loop" << int(PACKAGE_FILE_UNREADABLE)
                                          << "it cannot be read: Too many levels of symbolic links";
    // A regular file whose first bytes cannot be read.
    QTest::newRow("read error") << "read error" << int(PACKAGE_FILE_UNREADABLE)
                                << "it cannot be read: Input/output error";
}

void PackageFileTest::reading()
{
    QFETCH(QString, kind);
    QFETCH(int, result);
    QFETCH(QString, problem);
    const QString path = dir.filePath("package.qpk");
    Bytes package = testserver::imagePackage(
        randomBytes(kind == "largest" || kind == "too long" ? IMAGE_AREA_SIZE : IMAGE_SIZE, 2), 1);
    if (kind == "too long")
        package.push_back(0);
    const std::map<QString, QString> paths = {{"under a file", path + "/package.qpk"},
                                              {"directory", dir.path()},
                                              {"device", "/dev/zero"},
                                              {"read error", "/proc/self/mem"}};
    const QString read = paths.count(kind) ? paths.at(kind) : path;
    if (kind == "package" || kind == "under a file" || kind == "largest" || kind == "too long")
        writeFile(path, package);
    if (kind == "fifo")
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    if (kind == "loop")
        QCOMPARE(symlink(QFile::encodeName(path).constData(), QFile::encodeName(path).constData()),
                 0);
    // A read that waits fails the test instead of holding it.
    auto reading = std::async(std::launch::async, [&] {
        QByteArray bytes(FIRMWARE_BUFFER_SIZE, '\0');
        return readPackageFile(read, reinterpret_cast<unsigned char *>(bytes.data()),
                               FIRMWARE_BUFFER_SIZE)
            .value;
    });
    QVERIFY2(reading.wait_for(NO_WAIT) == std::future_status::ready, "the read waits");
    QCOMPARE(reading.get(), result);
    QByteArray loaded;
    PackageRefusal refusal;
    QCOMPARE(loadPackageFile(read, &loaded, &refusal), problem.isEmpty());
    if (!problem.isEmpty())
        QCOMPARE(PackageWords::refusal(refusal), problem);
    if (problem.isEmpty())
        QVERIFY(Bytes(loaded.begin(), loaded.end()) == package);
}

// The path holds a package when it is looked at and a FIFO, which no one
// writes, when it is opened: the FIFO is refused at once, as a FIFO given
// as the package is.
void PackageFileTest::fifoSwappedInIsRefusedAtOnce()
{
    const QString path = dir.filePath("package.qpk");
    writeFile(path, testserver::imagePackage(randomBytes(IMAGE_SIZE, 3), 1));
    swapForFifo = QFile::encodeName(path).toStdString();
    auto loading = std::async(std::launch::async, [&] {
        QByteArray loaded;
        PackageRefusal refused;
        const bool loadedOk = loadPackageFile(path, &loaded, &refused);
        return loadedOk ? QString("loaded") : PackageWords::refusal(refused);
    });
    const bool answered = loading.wait_for(NO_WAIT) == std::future_status::ready;
    if (!answered) {
        // Releases the open that waits for a writer.
        close(::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK));
    }
    const QString problem = loading.get();
    QVERIFY2(swapForFifo.empty(), "the path was never opened");
    QVERIFY2(answered, qPrintable("the open waited for a writer, then: " + problem));
    QCOMPARE(problem, QString("it is not a file"));
}

void PackageFileTest::destinationCheck_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("refusal"); // the line's words after the path

    const QString notThere = "it cannot be written there: ";
    QTest::newRow("absent") << NAME << false << 0 << QString();
    QTest::newRow("exists") << "old.qpk" << false << PACKAGE_FILE_EXISTS << "it exists";
    QTest::newRow("exists, replaced") << "old.qpk" << true << 0 << QString();
    QTest::newRow("a directory") << "sub" << false << PACKAGE_FILE_EXISTS << "it exists";
    QTest::newRow("a directory, replaced")
        << "sub" << true << PACKAGE_FILE_NOT_WRITTEN << notThere + "Is a directory";
    QTest::newRow("no such directory") << "none/backup.qpk" << false << PACKAGE_FILE_NOT_WRITTEN
                                       << notThere + "No such file or directory";
}

void PackageFileTest::destinationCheck()
{
    QFETCH(QString, name);
    QFETCH(bool, replace);
    QFETCH(int, result);
    QFETCH(QString, refusal);
    writeFile(dir.filePath("old.qpk"), {1, 2, 3});
    QDir(dir.path()).mkdir("sub");
    const QString path = dir.filePath(name);
    const PackageFileResult checked = checkPackageDestination(path, replace);
    QDir(dir.filePath("sub")).removeRecursively();
    QCOMPARE(checked.value, result);
    if (result != 0)
        QCOMPARE(LogWords::line(notSavedEvent(path, checked), {}),
                 "Not saving to " + path + ": " + refusal + "\n");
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
    // A placed file's directory is synced after it.
    const QStringList synced = {"fsync"};
    QTest::newRow("new") << none << 0 << false << false << 0 << byRename2 + synced;
    QTest::newRow("exists") << none << 0 << true << false << PACKAGE_FILE_EXISTS << byRename2;
    QTest::newRow("exists, replaced")
        << none << 0 << true << true << 0 << QStringList{"fsync", "rename", "fsync"};
    QTest::newRow("new, no renameat2") << noRename2 << 0 << false << false << 0 << byLink + synced;
    QTest::newRow("exists, no renameat2")
        << noRename2 << 0 << true << false << PACKAGE_FILE_EXISTS << byLink;
    QTest::newRow("new, no hard links") << noLinks << 0 << false << false << 0 << byClaim + synced;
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
    writeAndCheck(dir.path(), existing, replace, result, calls, true, refused);
}

void PackageFileTest::writeAndCheck(const QString &directory, bool existing, bool replace,
                                    int result, const QStringList &expectedCalls, bool modes,
                                    int error)
{
    const QString path = QDir(directory).filePath(NAME);
    const Bytes old = {1, 2, 3};
    if (existing)
        writeFile(path, old);
    const Bytes image = randomBytes(IMAGE_SIZE, 1);
    recording = true;
    const PackageFileResult placed =
        writePackageFile(path, image.data(), IMAGE_SIZE, BACKUP_VERSION, replace);
    recording = false;
    const int written = placed.value;
    QCOMPARE(written, result);
    if (error != 0)
        QCOMPARE(placed.error, error);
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
                         << QStringList{"fsync", "renameat2", "link", "rename", "fsync"};
    QTest::newRow("exists") << true << false << PACKAGE_FILE_EXISTS
                            << QStringList{"fsync", "renameat2"};
    QTest::newRow("exists, replaced")
        << true << true << 0 << QStringList{"fsync", "rename", "fsync"};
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

// A backup onto a filesystem without room says so in the system's words and
// leaves nothing behind.
void PackageFileTest::onAFullFilesystem()
{
    QTemporaryDir tiny;
    const QByteArray mountPoint = QFile::encodeName(tiny.path());
    const QByteArray options = "size=" + QByteArray::number(TINY_FILESYSTEM_BYTES);
    if (mount("tmpfs", mountPoint.constData(), "tmpfs", 0, options.constData()) != 0)
        QSKIP(qPrintable(QString("no tiny filesystem to fill: mounting a tmpfs failed: ") +
                         strerror(errno)));
    const QString path = QDir(tiny.path()).filePath(NAME);
    const Bytes image = randomBytes(IMAGE_SIZE, 4);
    const PackageFileResult written =
        writePackageFile(path, image.data(), IMAGE_SIZE, BACKUP_VERSION, false);
    const QStringList left = QDir(tiny.path()).entryList(QDir::Files | QDir::Hidden);
    umount(mountPoint.constData());
    QCOMPARE(written.value, PACKAGE_FILE_NOT_WRITTEN);
    QCOMPARE(LogWords::line(notSavedEvent(path, written), {}),
             "Not saving to " + path + ": it cannot be written there: No space left on device\n");
    QCOMPARE(left, QStringList());
}

QTEST_GUILESS_MAIN(PackageFileTest)

#include "tst_packagefile.moc"
