#pragma once
// Update packages in local files: read for installing, written by a backup.

#include "logevent.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// What a function below did: a size or 0, or one of the negative results
// below with the system's error number that caused it (0 when none did, as
// for a file that is too long).
struct PackageFileResult
{
    int value;
    int error = 0;
};

// Results of readPackageFile besides a size.
constexpr int PACKAGE_FILE_MISSING = -1;
constexpr int PACKAGE_FILE_NOT_A_FILE = -2; // a directory, a device or a FIFO
constexpr int PACKAGE_FILE_UNREADABLE = -3;
constexpr int PACKAGE_FILE_TOO_LONG = -4; // longer than the capacity

// Reads the file at path into dest: opened once without waiting (a FIFO or a
// device put there answers at once), then judged and read through that one
// descriptor. Its value is the size (0 for an empty file) or one of the
// results above; reads nothing past capacity.
PackageFileResult readPackageFile(const QString &path, unsigned char *dest, int capacity);

// Why loadPackageFile refused a file: its read when the file is the problem
// (a result above, or a size shorter than bound, the package header), else
// what its header announces against the image bytes it holds (the checksum's
// fault when they fit).
struct PackageRefusal
{
    PackageFileResult read{0};
    int bound = 0; // the capacity of a file too long, the header of one too short
    uint32_t announced = 0;
    int held = 0;
    QString reason{}; // the system's words for read.error
};

// Reads the package file at path into *package and judges it as a package
// from the server: true when it holds an image to write, else false with
// *refusal saying why it is refused.
bool loadPackageFile(const QString &path, QByteArray *package, PackageRefusal *refusal);

// Results of checkPackageDestination and writePackageFile besides 0.
constexpr int PACKAGE_FILE_EXISTS = -5;
constexpr int PACKAGE_FILE_NOT_WRITTEN = -6;

// Whether writePackageFile may write at path: its directory can be written
// in, and path is absent, or a file and replace is true. Its value is 0 or
// one of the results above.
PackageFileResult checkPackageDestination(const QString &path, bool replace);

// The log event of a refusal of checkPackageDestination or writePackageFile
// to write at path, with the system's words for its error.
LogEvent notSavedEvent(const QString &path, PackageFileResult result);

// Writes image as an update package with version to path, readable by its
// owner only, through a temporary file in the same directory that is synced
// and then moved into place, after which the directory is synced: path holds
// the whole package or is left as it was. An existing path is replaced only
// when replace is true; without hard links (FAT, many network shares) the
// name is first claimed by an empty file, which a failure that cuts the run
// short may leave. Its value is 0 or one of the results above.
PackageFileResult writePackageFile(const QString &path, const unsigned char *image, uint32_t length,
                                   uint32_t version, bool replace);
