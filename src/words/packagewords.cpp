/*
 * Says why a package file was refused or not saved. refusal() leaves faults of the file itself to
 * fileFault(), and withSystemWords() adds the system's reason where there is one.
 */
#include "packagewords.h"

QString PackageWords::refusal(const PackageRefusal &refused)
{
    // A bound tells the file's fault; without one the judgement refused it.
    if (refused.bound != 0)
        return fileFault(refused);
    if (refused.announced == 0)
        return tr("its image is empty");
    if (refused.announced > uint32_t(refused.held))
        return tr("its header announces %1 image bytes, but it holds %2")
            .arg(refused.announced)
            .arg(refused.held);
    // Left over once the image is neither empty nor announced as longer than what is held.
    return tr("its checksum does not match its image");
}

QString PackageWords::fileFault(const PackageRefusal &refused)
{
    switch (refused.read.value) {
    case PACKAGE_FILE_MISSING:
        return tr("there is no such file");
    case PACKAGE_FILE_NOT_A_FILE:
        return tr("it is not a file");
    case PACKAGE_FILE_TOO_LONG:
        return tr("it is longer than %1 bytes").arg(refused.bound);
    case PACKAGE_FILE_UNREADABLE:
        return withSystemWords(tr("it cannot be read"), refused.reason);
    }
    // What remains of the read's faults. bound is the header's length here, but the longest length
    // allowed in the too-long case.
    return tr("it is shorter than the %1-byte header").arg(refused.bound);
}

QString PackageWords::notSaved(const QString &path, bool exists, const QString &reason)
{
    return tr("Not saving to %1: %2")
        .arg(path,
             exists ? tr("it exists") : withSystemWords(tr("it cannot be written there"), reason));
}

QString PackageWords::withSystemWords(const QString &text, const QString &reason)
{
    return reason.isEmpty() ? text : tr("%1: %2").arg(text, reason);
}
