#include "packagefile.h"

#include "littleendian.h"
#include "package.h"
#include "programfirmwareworker.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A backup holds the controller's firmware: it stays with its owner, as the
// temporary file it is written to does.
constexpr mode_t OWNER_ONLY = S_IRUSR | S_IWUSR;

} // namespace

int readPackageFile(const QString &path, unsigned char *dest, int capacity)
{
    const QFileInfo info(path);
    if (!info.exists())
        return PACKAGE_FILE_MISSING;
    if (!info.isFile())
        return PACKAGE_FILE_NOT_A_FILE;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return PACKAGE_FILE_UNREADABLE;
    // One byte more than fits tells a file that is too long.
    const qint64 size = file.read(reinterpret_cast<char *>(dest), capacity);
    if (size < 0)
        return PACKAGE_FILE_UNREADABLE;
    char extra;
    if (file.read(&extra, 1) != 0)
        return PACKAGE_FILE_TOO_LONG;
    return int(size);
}

namespace {

// Why the judgement refused the size bytes of package, in words.
QString packageProblem(const unsigned char *package, int size)
{
    const uint32_t length = readLittleEndian32(package);
    if (length == 0)
        return "its image is empty";
    if (length > uint32_t(size - PACKAGE_HEADER_SIZE))
        return QString("its header announces %1 image bytes, but it holds %2")
            .arg(length)
            .arg(size - PACKAGE_HEADER_SIZE);
    return "its checksum does not match its image";
}

QString fileProblem(int result, int capacity)
{
    switch (result) {
    case PACKAGE_FILE_MISSING:
        return "there is no such file";
    case PACKAGE_FILE_NOT_A_FILE:
        return "it is not a file";
    case PACKAGE_FILE_TOO_LONG:
        return QString("it is longer than %1 bytes").arg(capacity);
    case PACKAGE_FILE_UNREADABLE:
        return "it cannot be read";
    }
    return QString("it is shorter than the %1-byte header").arg(PACKAGE_HEADER_SIZE);
}

} // namespace

bool loadPackageFile(const QString &path, QByteArray *package, QString *problem)
{
    package->resize(FIRMWARE_BUFFER_SIZE);
    auto *bytes = reinterpret_cast<unsigned char *>(package->data());
    const int size = readPackageFile(path, bytes, FIRMWARE_BUFFER_SIZE);
    package->resize(std::max(size, 0));
    if (size < PACKAGE_HEADER_SIZE) {
        *problem = fileProblem(size, FIRMWARE_BUFFER_SIZE);
        return false;
    }
    const UpdatePackage judged = judgePackage(bytes, size);
    if (judged.form != PACKAGE_IMAGE) {
        *problem = packageProblem(bytes, size);
        return false;
    }
    return true;
}

int checkPackageDestination(const QString &path, bool replace)
{
    const QFileInfo info(path);
    if (info.exists() && (!replace || !info.isFile()))
        return replace ? PACKAGE_FILE_NOT_WRITTEN : PACKAGE_FILE_EXISTS;
    const QByteArray directory = QFile::encodeName(info.absolutePath());
    return ::access(directory.constData(), W_OK | X_OK) == 0 ? 0 : PACKAGE_FILE_NOT_WRITTEN;
}

QString notSavedText(const QString &path, int result)
{
    return QString("Not saving to %1: %2")
        .arg(path, result == PACKAGE_FILE_EXISTS ? "it exists" : "it cannot be written there");
}

namespace {

bool writeAll(QFile &file, const unsigned char *bytes, qint64 length)
{
    return file.write(reinterpret_cast<const char *>(bytes), length) == length;
}

// Where a filesystem does not have the call.
bool unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EPERM || error == EOPNOTSUPP;
}

int placeResult(int error)
{
    return error == EEXIST ? PACKAGE_FILE_EXISTS : PACKAGE_FILE_NOT_WRITTEN;
}

// Puts the file at from at to unless something is there: renameat2 refuses
// to replace, link fails where to exists, and where neither is supported the
// name is claimed with an exclusive create and the file renamed onto the claim.
int placeWithoutReplacing(const char *from, const char *to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (!unsupported(errno))
        return placeResult(errno);
    if (::link(from, to) == 0) {
        // The package is in place; only its temporary name is left to go.
        ::unlink(from);
        return 0;
    }
    if (!unsupported(errno))
        return placeResult(errno);
    const int claim = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, OWNER_ONLY);
    if (claim < 0)
        return placeResult(errno);
    ::close(claim);
    if (::rename(from, to) == 0)
        return 0;
    ::unlink(to);
    return PACKAGE_FILE_NOT_WRITTEN;
}

} // namespace

int writePackageFile(const QString &path, const unsigned char *image, uint32_t length,
                     uint32_t version, bool replace)
{
    unsigned char header[PACKAGE_HEADER_SIZE];
    writePackageHeader(header, image, length, version);
    // Removed when it goes out of scope unless it was moved into place.
    QTemporaryFile file(path + ".XXXXXX");
    if (!file.open())
        return PACKAGE_FILE_NOT_WRITTEN;
    // Where the filesystem keeps modes at all.
    ::fchmod(file.handle(), OWNER_ONLY);
    if (!writeAll(file, header, PACKAGE_HEADER_SIZE) || !writeAll(file, image, length) ||
        !file.flush() || ::fsync(file.handle()) != 0)
        return PACKAGE_FILE_NOT_WRITTEN;
    const QByteArray from = QFile::encodeName(file.fileName());
    const QByteArray to = QFile::encodeName(path);
    const int placed =
        replace ? (::rename(from.constData(), to.constData()) == 0 ? 0 : PACKAGE_FILE_NOT_WRITTEN)
                : placeWithoutReplacing(from.constData(), to.constData());
    if (placed == 0)
        file.setAutoRemove(false);
    return placed;
}
