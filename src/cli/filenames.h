#pragma once
// File names are bytes: any that the system accepts, valid text in the
// locale or not.

#include <QChar>

// Makes Qt's local 8-bit conversions (the program's arguments, QFile's
// names) keep every byte of a name that is not valid UTF-8: each such byte
// becomes one code point of U+DC80..U+DCFF and back. Called before
// QCoreApplication reads the arguments; a locale of another encoding keeps
// its own codec.
void keepFileNameBytes();

// The code point that stands for such a byte, 0x80..0xFF; -1 for others.
int keptByte(QChar c);
