#pragma once

#include "packagefile.h"

#include <QCoreApplication>
#include <QString>

// Why a package file was refused or not written, in words.
class PackageWords
{
    Q_DECLARE_TR_FUNCTIONS(PackageWords)

public:
    static QString refusal(const PackageRefusal &refused);
    // Without a line break; reason: the system's words, if any.
    static QString notSaved(const QString &path, bool exists, const QString &reason);

private:
    static QString fileFault(const PackageRefusal &refused);
    static QString withSystemWords(const QString &text, const QString &reason);
};
