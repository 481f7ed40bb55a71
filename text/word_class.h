#pragma once

// The editor's word rule: a character is a space, a word character or other, and a word is a run
// of characters of one class. Word moves, word selection and Find's whole words all ask here.

#include "text/utf8.h"

#include <QChar>

#include <cctype>

namespace text {

enum class CharClass { Space, Word, Other };

// The class of the character at `p`, of the `available` bytes there; its length goes to
// `length`. An invalid byte is a character of class Other.
inline CharClass classOf(const uchar *p, qint64 available, int *length)
{
    *length = utf8::characterLength(p, available);
    if (*length == 1) {
        const uchar c = p[0];
        if (c == ' ' || c == '\t')
            return CharClass::Space;
        if (c < 0x80 && (std::isalnum(c) || c == '_'))
            return CharClass::Word;
        return CharClass::Other;
    }
    uint code = p[0] & (0xFF >> (*length + 1));
    for (int i = 1; i < *length; ++i)
        code = (code << 6) | (p[i] & 0x3F);
    if (QChar::isLetterOrNumber(char32_t(code)) || QChar::isMark(char32_t(code)))
        return CharClass::Word;
    if (QChar::isSpace(char32_t(code)))
        return CharClass::Space;
    return CharClass::Other;
}

} // namespace text
