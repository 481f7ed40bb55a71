// libFuzzer target: for any bytes, decode then encode gives the same bytes, and encoding any text
// in any format never crashes.

#include "documents/document_format.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray file(reinterpret_cast<const char *>(data), qsizetype(size));
    const documents::DecodedDocument document = documents::decode(file);
    const documents::EncodedDocument saved = documents::encode(document.text, document.format);
    if (saved.fellBackToUtf8() || saved.toByteArray() != file) {
        std::fprintf(stderr, "round trip changed the bytes: %s -> %s\n",
            file.toHex(' ').constData(), saved.toByteArray().toHex(' ').constData());
        std::abort();
    }
    for (auto encoding : { documents::Encoding::Utf8, documents::Encoding::Windows1252,
             documents::Encoding::Utf16Le, documents::Encoding::Utf16Be }) {
        const documents::EncodedDocument any = documents::encode(file, { encoding, true });
        if (any.fellBackToUtf8() && any.toByteArray() != file)
            std::abort(); // a fallback writes the editor's bytes as they are
    }
    return 0;
}
