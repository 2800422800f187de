#include "packagefile.h"

#include "littleendian.h"
#include "package.h"
#include "programfirmwareworker.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <unistd.h>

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

namespace {

bool writeAll(QFile &file, const unsigned char *bytes, qint64 length)
{
    return file.write(reinterpret_cast<const char *>(bytes), length) == length;
}

// link() puts the written file at path and fails when path exists; rename()
// replaces what is there.
bool moveInPlace(const QString &temporary, const QString &path, bool replace)
{
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = QFile::encodeName(path);
    return replace ? ::rename(from.constData(), to.constData()) == 0
                   : ::link(from.constData(), to.constData()) == 0;
}

} // namespace

int writePackageFile(const QString &path, const unsigned char *image, uint32_t length,
                     uint32_t version, bool replace)
{
    if (!replace && QFileInfo::exists(path))
        return PACKAGE_FILE_EXISTS;
    unsigned char header[PACKAGE_HEADER_SIZE];
    writePackageHeader(header, image, length, version);
    // Removed when it goes out of scope unless the rename took it.
    QTemporaryFile file(path + ".XXXXXX");
    if (!file.open() || !writeAll(file, header, PACKAGE_HEADER_SIZE) ||
        !writeAll(file, image, length) || !file.flush() || ::fsync(file.handle()) != 0)
        return PACKAGE_FILE_NOT_WRITTEN;
    if (!moveInPlace(file.fileName(), path, replace))
        return QFileInfo::exists(path) && !replace ? PACKAGE_FILE_EXISTS : PACKAGE_FILE_NOT_WRITTEN;
    if (replace)
        file.setAutoRemove(false);
    return 0;
}
