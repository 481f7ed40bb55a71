#pragma once

// The document file format: how a file's bytes become the editor's bytes and back, as pure
// functions with no widgets and no file access. Any byte string survives decode() then encode().

#include "text/format.h"

#include <QByteArray>
#include <QByteArrayView>

namespace documents {

using text::DocumentFormat;
using text::Encoding;
using text::mostCommonLineEnd;

struct DecodedDocument
{
    QByteArray text; // the editor's bytes: UTF-8, where invalid bytes stand for themselves
    DocumentFormat format;
};

// Takes a whole file. Pass the bytes with std::move: UTF-8 files then reach the editor without
// a copy. A file that no other encoding can bring back byte for byte is taken as UTF-8. In a
// UTF-16 file, a lone surrogate and an odd final byte become bytes that valid UTF-8 never holds
// (shown as invalid bytes), which encode() writes back as they were.
DecodedDocument decode(QByteArray fileBytes);

// The bytes of a file: the byte-order mark, then the body. The body is either the editor's bytes
// themselves (no copy; valid as long as they are) or a converted copy.
class EncodedDocument
{
public:
    QByteArrayView byteOrderMark() const { return m_byteOrderMark; }
    QByteArrayView body() const { return m_converted ? QByteArrayView(m_convertedBody) : m_text; }
    // True when the text holds a character that the format's encoding cannot store, so the
    // document is written as UTF-8 (without a byte-order mark) instead.
    bool fellBackToUtf8() const { return m_unfitAt >= 0; }
    // Where in the text the first such character starts, or -1.
    qsizetype unfitAt() const { return m_unfitAt; }
    // The format the file now has.
    DocumentFormat format() const { return m_format; }
    QByteArray toByteArray() const { return byteOrderMark().toByteArray() + body().toByteArray(); }

private:
    friend EncodedDocument encode(QByteArrayView text, const DocumentFormat &format);

    // The length of the well-formed UTF-8 character at `offset`, or 0 when the bytes there are not
    // one.
    int characterLengthAt(QByteArrayView text, qsizetype offset);
    QByteArrayView m_byteOrderMark;
    QByteArrayView m_text;
    QByteArray m_convertedBody;
    bool m_converted = false;
    qsizetype m_unfitAt = -1;
    DocumentFormat m_format;
};

EncodedDocument encode(QByteArrayView text, const DocumentFormat &format);

// The length of the well-formed UTF-8 character at `offset`, or 0 when the bytes there are not one.
int characterLengthAt(QByteArrayView text, qsizetype offset);

} // namespace documents
