#pragma once
// Whole files as bytes, for the tests of package files.

#include <QFile>
#include <QTest>

#include <vector>

// The file's bytes; none when it cannot be read.
inline std::vector<unsigned char> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

inline void writeFile(const QString &path, const std::vector<unsigned char> &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
}
