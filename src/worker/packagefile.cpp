#include "packagefile.h"

#include "littleendian.h"
#include "package.h"
#include "programfirmwareworker.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A backup holds the controller's firmware: it stays with its owner, as the
// temporary file it is written to does.
constexpr mode_t OWNER_ONLY = S_IRUSR | S_IWUSR;

// A descriptor closed when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    const int fd;
};

// result, with the error of the call that has just failed.
PackageFileResult failed(int result)
{
    return {result, errno};
}

PackageFileResult openFailure()
{
    return failed(errno == ENOENT || errno == ENOTDIR ? PACKAGE_FILE_MISSING
                                                      : PACKAGE_FILE_UNREADABLE);
}

// Reads up to size bytes, fewer only at the end of the file; -1 on an error.
// A read that a signal interrupted goes on: a stop is told by the event loop.
ssize_t readFully(int fd, unsigned char *dest, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t count = ::read(fd, dest + done, size - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return -1;
        if (count == 0)
            break;
        done += size_t(count);
    }
    return ssize_t(done);
}

} // namespace

PackageFileResult readPackageFile(const QString &path, unsigned char *dest, int capacity)
{
    // Without O_NONBLOCK a FIFO put at path would hold the open until a
    // writer came.
    const Descriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0)
        return openFailure();
    struct stat status;
    if (::fstat(file.fd, &status) != 0)
        return failed(PACKAGE_FILE_UNREADABLE);
    if (!S_ISREG(status.st_mode))
        return {PACKAGE_FILE_NOT_A_FILE};
    if (status.st_size > capacity)
        return {PACKAGE_FILE_TOO_LONG};
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return failed(PACKAGE_FILE_UNREADABLE);
    const ssize_t size = readFully(file.fd, dest, size_t(capacity));
    if (size < 0)
        return failed(PACKAGE_FILE_UNREADABLE);
    // One byte more than fits tells a file that grew past the capacity.
    unsigned char extra;
    const ssize_t more = readFully(file.fd, &extra, 1);
    if (more < 0)
        return failed(PACKAGE_FILE_UNREADABLE);
    return {more == 0 ? int(size) : PACKAGE_FILE_TOO_LONG};
}

bool loadPackageFile(const QString &path, QByteArray *package, PackageRefusal *refusal)
{
    package->resize(FIRMWARE_BUFFER_SIZE);
    auto *bytes = reinterpret_cast<unsigned char *>(package->data());
    const PackageFileResult read = readPackageFile(path, bytes, FIRMWARE_BUFFER_SIZE);
    const int size = read.value;
    package->resize(std::max(size, 0));
    if (size < PACKAGE_HEADER_SIZE) {
        *refusal = {read, read.value == PACKAGE_FILE_TOO_LONG ? FIRMWARE_BUFFER_SIZE
                                                              : PACKAGE_HEADER_SIZE};
        if (read.error != 0)
            refusal->reason = qt_error_string(read.error);
        return false;
    }
    if (judgePackage(bytes, size).form != PACKAGE_IMAGE) {
        *refusal = {read, 0, readLittleEndian32(bytes), size - PACKAGE_HEADER_SIZE};
        return false;
    }
    return true;
}

PackageFileResult checkPackageDestination(const QString &path, bool replace)
{
    const QFileInfo info(path);
    if (info.exists() && !replace)
        return {PACKAGE_FILE_EXISTS};
    if (info.exists() && !info.isFile())
        return {PACKAGE_FILE_NOT_WRITTEN, info.isDir() ? EISDIR : 0};
    const QByteArray directory = QFile::encodeName(info.absolutePath());
    if (::access(directory.constData(), W_OK | X_OK) != 0)
        return failed(PACKAGE_FILE_NOT_WRITTEN);
    return {0};
}

LogEvent notSavedEvent(const QString &path, PackageFileResult result)
{
    LogEvent event{Message::NotSaved};
    event.exists = result.value == PACKAGE_FILE_EXISTS;
    event.text = path;
    if (result.error != 0)
        event.reason = qt_error_string(result.error);
    return event;
}

namespace {

// Writes all of bytes; false with errno set when a write fails.
bool writeAll(int fd, const unsigned char *bytes, size_t length)
{
    while (length > 0) {
        const ssize_t count = ::write(fd, bytes, length);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        bytes += count;
        length -= size_t(count);
    }
    return true;
}

// The file a package is written to before it is placed, beside its path;
// removed when it goes out of scope unless it was placed.
class TemporaryFile
{
public:
    explicit TemporaryFile(const QByteArray &path)
        : name(path + ".XXXXXX"), fd(::mkostemp(name.data(), O_CLOEXEC))
    {
    }
    ~TemporaryFile()
    {
        if (fd < 0)
            return;
        ::close(fd);
        if (!placed)
            ::unlink(name.constData());
    }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    QByteArray name;
    const int fd;
    bool placed = false;
};

// Where a filesystem does not have the call.
bool unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EPERM || error == EOPNOTSUPP;
}

PackageFileResult placeFailure()
{
    return failed(errno == EEXIST ? PACKAGE_FILE_EXISTS : PACKAGE_FILE_NOT_WRITTEN);
}

PackageFileResult placeReplacing(const char *from, const char *to)
{
    return ::rename(from, to) == 0 ? PackageFileResult{0} : failed(PACKAGE_FILE_NOT_WRITTEN);
}

// Puts the file at from at to unless something is there: renameat2 refuses
// to replace, link fails where to exists, and where neither is supported the
// name is claimed with an exclusive create and the file renamed onto the claim.
PackageFileResult placeWithoutReplacing(const char *from, const char *to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return {0};
    if (!unsupported(errno))
        return placeFailure();
    if (::link(from, to) == 0) {
        // The package is in place; only its temporary name is left to go.
        ::unlink(from);
        return {0};
    }
    if (!unsupported(errno))
        return placeFailure();
    const int claim = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, OWNER_ONLY);
    if (claim < 0)
        return placeFailure();
    ::close(claim);
    const PackageFileResult placed = placeReplacing(from, to);
    if (placed.value != 0)
        ::unlink(to);
    return placed;
}

// The directory's new entry is made lasting as the file's bytes were.
PackageFileResult syncDirectory(const QString &path)
{
    const QByteArray directory = QFile::encodeName(QFileInfo(path).absolutePath());
    const Descriptor opened(::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.fd < 0 || (::fsync(opened.fd) != 0 && !unsupported(errno)))
        return failed(PACKAGE_FILE_NOT_WRITTEN);
    return {0};
}

} // namespace

PackageFileResult writePackageFile(const QString &path, const unsigned char *image, uint32_t length,
                                   uint32_t version, bool replace)
{
    unsigned char header[PACKAGE_HEADER_SIZE];
    writePackageHeader(header, image, length, version);
    const QByteArray to = QFile::encodeName(path);
    TemporaryFile file(to);
    if (file.fd < 0)
        return failed(PACKAGE_FILE_NOT_WRITTEN);
    // Where the filesystem keeps modes at all.
    ::fchmod(file.fd, OWNER_ONLY);
    if (!writeAll(file.fd, header, PACKAGE_HEADER_SIZE) || !writeAll(file.fd, image, length) ||
        ::fsync(file.fd) != 0)
        return failed(PACKAGE_FILE_NOT_WRITTEN);
    const PackageFileResult placed =
        replace ? placeReplacing(file.name.constData(), to.constData())
                : placeWithoutReplacing(file.name.constData(), to.constData());
    if (placed.value != 0)
        return placed;
    file.placed = true;
    return syncDirectory(path);
}
