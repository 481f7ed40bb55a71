#pragma once

// How the engine cuts bytes into characters: a valid UTF-8 sequence is one character, any other
// byte is a character of its own. Only a continuation byte (80-BF) can sit inside a character, and
// only one that a lead byte at most three bytes before it claims; so whether a position is a
// character boundary depends on the three bytes before it and the three after.

#include <QByteArrayView>
#include <QString>

namespace text::utf8 {

inline bool isContinuation(uchar byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the character starting at `p`, of the `available` bytes there: the length of a
// valid sequence, else 1. A sequence cut short by `available` is invalid.
inline int characterLength(const uchar *p, qint64 available)
{
    const uchar lead = p[0];
    if (lead < 0xC2)
        return 1; // ASCII, a stray continuation byte or an overlong lead
    if (lead < 0xE0)
        return available >= 2 && isContinuation(p[1]) ? 2 : 1;
    if (lead < 0xF0) {
        if (available < 3)
            return 1;
        const uchar low = lead == 0xE0 ? 0xA0 : 0x80; // no overlong forms
        const uchar high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
        return p[1] >= low && p[1] <= high && isContinuation(p[2]) ? 3 : 1;
    }
    if (lead < 0xF5) {
        if (available < 4)
            return 1;
        const uchar low = lead == 0xF0 ? 0x90 : 0x80;
        const uchar high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
        return p[1] >= low && p[1] <= high && isContinuation(p[2]) && isContinuation(p[3]) ? 4 : 1;
    }
    return 1;
}

// The code point of the valid sequence of `length` bytes at `p`.
inline char32_t codePoint(const uchar *p, int length)
{
    if (length == 1)
        return p[0];
    char32_t code = p[0] & (0xFF >> (length + 1));
    for (int i = 1; i < length; ++i)
        code = (code << 6) | (p[i] & 0x3F);
    return code;
}

// UTF-16 units of a character of `length` bytes: only four-byte characters lie beyond U+FFFF.
inline int utf16Units(int length)
{
    return length == 4 ? 2 : 1;
}

// The UTF-16 units of `size` bytes read on their own, the last character cut at the end.
inline qint64 countUtf16(const uchar *p, qint64 size)
{
    qint64 units = 0;
    const uchar *end = p + size;
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            ++units;
            continue;
        }
        const int length = characterLength(p, end - p);
        units += utf16Units(length);
        p += length;
    }
    return units;
}

// The start of the character holding position `at` of a window of bytes [0, size) that holds at
// least the three bytes before `at` (or starts the text) and the three after it (or ends it).
inline qint64 characterStartIn(const uchar *window, qint64 size, qint64 at)
{
    if (at >= size || !isContinuation(window[at]))
        return at;
    for (qint64 start = at - 1; start >= 0 && start >= at - 3; --start) {
        if (isContinuation(window[start]))
            continue;
        return start + characterLength(window + start, size - start) > at ? start : at;
    }
    return at;
}

// The bytes as a QString. QString::fromUtf8 drops a byte-order mark at the start of its input;
// here a U+FEFF is a character like any other, wherever it stands.
inline QString toQString(QByteArrayView bytes)
{
    QString out;
    while (bytes.startsWith("\xef\xbb\xbf")) {
        out.append(QChar(0xFEFF));
        bytes = bytes.sliced(3);
    }
    return out + QString::fromUtf8(bytes);
}

} // namespace text::utf8
