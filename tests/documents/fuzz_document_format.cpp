// libFuzzer target: for any bytes, decode then encode gives the same bytes; a file with a UTF-16
// mark opens as UTF-16 whatever follows; text typed into any opened file is stored in the file's
// own encoding beside the old bytes; encoding any text in any format never crashes; and encoding
// it in pieces gives what encoding it whole gives.

#include "documents/document_format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void fail(const char *what, const QByteArray &file, const QByteArray &got)
{
    std::fprintf(
        stderr, "%s: %s -> %s\n", what, file.toHex(' ').constData(), got.toHex(' ').constData());
    std::abort();
}

// "é€😀" typed at the start, as the file's encoding stores it (Windows-1252 lacks the last one).
QByteArray typedBytes(documents::Encoding encoding)
{
    switch (encoding) {
    case documents::Encoding::Utf8:
        return QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    case documents::Encoding::Windows1252:
        return QByteArray("\xe9\x80");
    case documents::Encoding::Utf16Le:
        return QByteArray::fromHex("e900ac203dd800de");
    case documents::Encoding::Utf16Be:
        return QByteArray::fromHex("00e920acd83dde00");
    }
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray file(reinterpret_cast<const char *>(data), qsizetype(size));
    const documents::DecodedDocument document = documents::decode(file);
    const documents::EncodedDocument saved = documents::encode(document.text, document.format);
    if (saved.fellBackToUtf8() || saved.toByteArray() != file)
        fail("round trip changed the bytes", file, saved.toByteArray());

    const bool utf16Mark = file.startsWith("\xff\xfe") || file.startsWith("\xfe\xff");
    const bool utf16 = document.format.encoding == documents::Encoding::Utf16Le
        || document.format.encoding == documents::Encoding::Utf16Be;
    if (utf16Mark != utf16)
        fail("a UTF-16 mark and a UTF-16 document go together", file, document.text);

    const bool legacy = document.format.encoding == documents::Encoding::Windows1252;
    const QByteArray typed = legacy ? QByteArray("\xc3\xa9\xe2\x82\xac")
                                    : QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    const QByteArray editedText = typed + document.text; // the encoded file may view into it
    const documents::EncodedDocument edited = documents::encode(editedText, document.format);
    const qsizetype mark = saved.byteOrderMark().size();
    const QByteArray expected
        = file.left(mark) + typedBytes(document.format.encoding) + file.mid(mark);
    if (edited.fellBackToUtf8() || edited.toByteArray() != expected)
        fail("typed text was not stored in the file's encoding", file, edited.toByteArray());

    for (auto encoding : { documents::Encoding::Utf8, documents::Encoding::Windows1252,
             documents::Encoding::Utf16Le, documents::Encoding::Utf16Be }) {
        const documents::EncodedDocument any = documents::encode(file, { encoding, true });
        if (any.fellBackToUtf8() && any.toByteArray() != file)
            std::abort(); // a fallback writes the editor's bytes as they are
        if (any.fellBackToUtf8() != (any.unfitAt() >= 0) || any.unfitAt() >= file.size())
            std::abort();
        if (encoding == documents::Encoding::Utf8)
            continue;
        documents::PieceEncoder pieces({ encoding, true }, file.size(), 5);
        for (qsizetype at = 0; at < file.size(); at += 3)
            pieces.add(QByteArrayView(file).sliced(at, std::min<qsizetype>(3, file.size() - at)));
        pieces.finish();
        if (pieces.unfitAt() != any.unfitAt() || pieces.format() != any.format()
            || (!any.fellBackToUtf8()
                && (pieces.body() != any.body() || pieces.byteOrderMark() != any.byteOrderMark())))
            fail("encoding in pieces differs from encoding whole", file, pieces.body().toByteArray());
    }
    return 0;
}
