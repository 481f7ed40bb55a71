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
    const char32_t code = utf8::codePoint(p, *length);
    if (QChar::isLetterOrNumber(code) || QChar::isMark(code))
        return CharClass::Word;
    if (QChar::isSpace(code))
        return CharClass::Space;
    return CharClass::Other;
}

} // namespace text
