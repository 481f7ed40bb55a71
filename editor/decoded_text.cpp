/*
 * Decodes UTF-8 into UTF-16 appended to a QString, writing into space sized up front and cutting
 * it back to the units written. Each invalid byte becomes one U+FFFD and decoding resumes at the
 * next byte.
 */
#include "editor/decoded_text.h"

namespace editor {

void appendDecoded(QString &out, QByteArrayView bytes)
{
    const qsizetype start = out.size();
    out.resize(start + bytes.size()); // never more units than bytes
    char16_t *write = reinterpret_cast<char16_t *>(out.data()) + start;
    char16_t *const begin = write;
    const auto *read = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *const end = read + bytes.size();
    while (read < end) {
        const unsigned char lead = *read;
        if (lead < 0x80) {
            *write++ = lead;
            ++read;
            continue;
        }
        int length = 0;
        char32_t code = 0;
        char32_t smallest = 0;
        // Lead bytes C0, C1 and F5 and above, like stray continuation bytes, leave length 0 and
        // count as invalid.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
            smallest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
            smallest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
            smallest = 0x10000;
        }
        bool valid = length > 0 && end - read >= length;
        for (int i = 1; valid && i < length; ++i) {
            valid = (read[i] & 0xC0) == 0x80;
            code = (code << 6) | (read[i] & 0x3F);
        }
        // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past U+10FFFF and
        // surrogate code points.
        valid = valid && code >= smallest && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            *write++ = QChar::ReplacementCharacter;
            ++read;
        } else if (code >= 0x10000) {
            *write++ = QChar::highSurrogate(code);
            *write++ = QChar::lowSurrogate(code);
            read += length;
        } else {
            *write++ = char16_t(code);
            read += length;
        }
    }
    // Shrinks to the units written: a four-byte sequence gave two units and a three-byte one gave
    // one.
    out.truncate(start + (write - begin));
}

QString decoded(QByteArrayView bytes)
{
    QString out;
    appendDecoded(out, bytes);
    return out;
}

} // namespace editor
