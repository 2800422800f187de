#include "filenames.h"

#include <QtGlobal>

// Qt 6 decodes the arguments and names as UTF-8 and has no codec to replace:
// there a name that is not UTF-8 is not kept.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QTextCodec>
#endif

namespace {

constexpr ushort KEPT_BYTES = 0xDC00; // U+DC80..U+DCFF stand for 0x80..0xFF

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)

constexpr int NO_SEQUENCE = 0;

// The length of the valid UTF-8 sequence at in (of length bytes), or 0.
int sequenceLength(const uchar *in, int length)
{
    const uchar lead = in[0];
    if (lead < 0x80)
        return 1;
    // Second bytes that rule out overlong forms, surrogates and code points past U+10FFFF.
    uchar low = 0x80;
    uchar high = 0xBF;
    int size = NO_SEQUENCE;
    if (lead >= 0xC2 && lead <= 0xDF)
        size = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        size = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        size = 4;
    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    else if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;
    if (size == NO_SEQUENCE || size > length || in[1] < low || in[1] > high)
        return NO_SEQUENCE;
    for (int i = 2; i < size; ++i)
        if (in[i] < 0x80 || in[i] > 0xBF)
            return NO_SEQUENCE;
    return size;
}

// UTF-8 that keeps the bytes of invalid sequences.
class ByteKeepingUtf8 : public QTextCodec
{
public:
    QByteArray name() const override { return "UTF-8 keeping bytes"; }
    int mibEnum() const override { return -1; }

protected:
    QString convertToUnicode(const char *in, int length, ConverterState *) const override
    {
        const auto *bytes = reinterpret_cast<const uchar *>(in);
        QString text;
        for (int at = 0; at < length;) {
            const int size = sequenceLength(bytes + at, length - at);
            if (size == NO_SEQUENCE) {
                text += QChar(ushort(KEPT_BYTES + bytes[at]));
                ++at;
            } else {
                text += QString::fromUtf8(in + at, size);
                at += size;
            }
        }
        return text;
    }

    QByteArray convertFromUnicode(const QChar *in, int length, ConverterState *) const override
    {
        QByteArray bytes;
        int start = 0;
        for (int at = 0; at <= length; ++at) {
            // The second half of a surrogate pair is a character of its own.
            const bool paired = at > 0 && in[at - 1].isHighSurrogate();
            const int kept = at < length && !paired ? keptByte(in[at]) : -1;
            if (at < length && kept < 0)
                continue;
            bytes += QString(in + start, at - start).toUtf8();
            if (kept >= 0)
                bytes += char(kept);
            start = at + 1;
        }
        return bytes;
    }
};
#endif

} // namespace

void keepFileNameBytes()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    if (QTextCodec::codecForLocale()->mibEnum() == QTextCodec::codecForName("UTF-8")->mibEnum())
        QTextCodec::setCodecForLocale(new ByteKeepingUtf8); // lives as long as the program
#endif
}

int keptByte(QChar c)
{
    const ushort code = c.unicode();
    return code >= KEPT_BYTES + 0x80 && code <= KEPT_BYTES + 0xFF ? code - KEPT_BYTES : -1;
}
