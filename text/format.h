#pragma once

// How a document's bytes are stored in its file. The text engine keeps it beside the text, so
// that undoing New brings back the old file's encoding along with its text.

#include "text/line_end.h"

namespace text {

enum class Encoding {
    Utf8, // the editor's own bytes, invalid sequences included, written as they are
    Windows1252, // legacy 8-bit text; the five bytes the code page leaves out are the C1 controls
    Utf16Le,
    Utf16Be,
};

// The default value is a new document.
struct DocumentFormat
{
    Encoding encoding = Encoding::Utf8;
    bool byteOrderMark = false;
    // What Enter inserts: the most common line end of the opened file, else this system's own,
    // so that a script typed into a new document runs.
    LineEnd lineEnd = LineEnd::Lf;

    friend bool operator==(const DocumentFormat &a, const DocumentFormat &b)
    {
        return a.encoding == b.encoding && a.byteOrderMark == b.byteOrderMark
            && a.lineEnd == b.lineEnd;
    }
    friend bool operator!=(const DocumentFormat &a, const DocumentFormat &b) { return !(a == b); }
};

} // namespace text
