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

// The bytes that decode() allocates for the editor's text when it converts these file bytes (a
// legacy or UTF-16 file), while it still holds them; 0 when the editor takes the bytes as they are.
qsizetype decodingAllocation(QByteArrayView fileBytes);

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

// Encodes a text handed over in pieces into an encoding that converts (not UTF-8), with the
// outcome of encode() on the whole text: the same body, the same first character that does not
// fit, the same format. Only the last chunk of the text is held at a time, never a copy of all of
// it. `sizeHint` is the text's size, to make room for the body once.
class PieceEncoder
{
public:
    explicit PieceEncoder(const DocumentFormat &format, qsizetype sizeHint = 0,
        qsizetype chunk = 1 << 20);
    // Takes the next piece. False once a character that does not fit was met; then nothing more
    // is taken and the body is empty.
    bool add(QByteArrayView piece);
    // Converts what is still held; call once after the last piece.
    void finish();

    bool fellBackToUtf8() const { return m_unfitAt >= 0; }
    // Where in the whole text the first character that does not fit starts, or -1.
    qsizetype unfitAt() const { return m_unfitAt; }
    // Some text around that character, and where the character starts in it.
    QByteArrayView unfitSurroundings() const { return m_staged; }
    qsizetype unfitInSurroundings() const { return m_unfitInStaged; }
    QByteArrayView byteOrderMark() const;
    QByteArrayView body() const { return m_body; }
    DocumentFormat format() const;

private:
    bool convert(qsizetype length);

    DocumentFormat m_format;
    qsizetype m_chunk;
    QByteArray m_staged;
    QByteArray m_body;
    qsizetype m_noAsciiBefore = 0; // the staged bytes before this hold no ASCII byte
    qsizetype m_done = 0; // bytes of the text converted
    qsizetype m_unfitAt = -1;
    qsizetype m_unfitInStaged = -1;
};

// The length of the well-formed UTF-8 character at `offset`, or 0 when the bytes there are not one.
int characterLengthAt(QByteArrayView text, qsizetype offset);

} // namespace documents
