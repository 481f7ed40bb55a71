#include "documents/document_format.h"

#include <array>
#include <cstring>
#include <utility>

namespace documents {

namespace {

using uchar = unsigned char;

// Windows-1252, with the five bytes it leaves undefined (81, 8D, 8F, 90, 9D) mapped to the C1
// controls of the same value, so that every byte is one character and back.
constexpr std::array<char16_t, 256> windows1252 = [] {
    constexpr char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88-8F
        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98-9F
    };
    std::array<char16_t, 256> table {};
    for (int byte = 0; byte < 256; ++byte)
        table[byte] = byte >= 0x80 && byte < 0xA0 ? high[byte - 0x80] : char16_t(byte);
    return table;
}();

// The Windows-1252 byte of a code point, or -1 when the code page has none.
int windows1252Byte(char32_t codePoint)
{
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF))
        return int(codePoint);
    for (int byte = 0x80; byte < 0xA0; ++byte) {
        if (windows1252[byte] == codePoint)
            return byte;
    }
    return -1;
}

constexpr uchar utf8Mark[] = { 0xEF, 0xBB, 0xBF };
constexpr uchar utf16LeMark[] = { 0xFF, 0xFE };
constexpr uchar utf16BeMark[] = { 0xFE, 0xFF };

QByteArrayView markBytes(const uchar *mark, qsizetype size)
{
    return QByteArrayView(reinterpret_cast<const char *>(mark), size);
}

bool startsWith(QByteArrayView bytes, const uchar *mark, qsizetype size)
{
    return bytes.size() >= size && std::memcmp(bytes.data(), mark, size_t(size)) == 0;
}

// The length of the well-formed UTF-8 sequence at p (Unicode's table of well-formed byte
// sequences: no overlong forms, no surrogates, nothing above U+10FFFF), or 0 when there is none.
int utf8SequenceAt(const uchar *p, const uchar *end, char32_t &codePoint)
{
    const uchar lead = p[0];
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    int length;
    uchar low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (end - p < length || p[1] < low || p[1] > high)
        return 0;
    for (int i = 1; i < length; ++i) {
        if (i > 1 && (p[i] & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (p[i] & 0x3F);
    }
    return length;
}

// Skips plain ASCII eight bytes at a time.
const uchar *skipAscii(const uchar *p, const uchar *end)
{
    while (end - p >= 8) {
        quint64 word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ULL)
            break;
        p += 8;
    }
    while (p < end && *p < 0x80)
        ++p;
    return p;
}

// The length of the damaged sequence at p, whose lead byte is 80-FF: the longest start of a
// well-formed sequence (at least 1), so that a damaged sequence counts once, however many of its
// bytes survive.
int invalidSequenceLength(const uchar *p, const uchar *end)
{
    const uchar lead = p[0];
    int length;
    uchar low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 1;
    }
    if (end - p < 2 || p[1] < low || p[1] > high)
        return 1;
    int taken = 2;
    while (taken < length && p + taken < end && (p[taken] & 0xC0) == 0x80)
        ++taken;
    return taken;
}

// Legacy 8-bit text: some byte of 80-FF, and at least as many invalid UTF-8 sequences as valid
// multi-byte ones. One accidental well-formed pair (E9 A0, "é" and a no-break space) does not make
// a legacy text UTF-8, and a few damaged bytes do not make a UTF-8 text legacy.
bool looksLikeLegacy8Bit(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const uchar *end = p + bytes.size();
    qsizetype valid = 0;
    qsizetype invalid = 0;
    char32_t codePoint;
    while ((p = skipAscii(p, end)) < end) {
        // Each byte left can add at most one invalid sequence: stop once they cannot win.
        if (valid > invalid + (end - p))
            return false;
        const int length = utf8SequenceAt(p, end, codePoint);
        if (length > 1) {
            ++valid;
            p += length;
        } else {
            ++invalid;
            p += invalidSequenceLength(p, end);
        }
    }
    return invalid > 0 && invalid >= valid;
}

char *appendUtf8(char *out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        *out++ = char(codePoint);
    } else if (codePoint < 0x800) {
        *out++ = char(0xC0 | (codePoint >> 6));
        *out++ = char(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        *out++ = char(0xE0 | (codePoint >> 12));
        *out++ = char(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = char(0x80 | (codePoint & 0x3F));
    } else {
        *out++ = char(0xF0 | (codePoint >> 18));
        *out++ = char(0x80 | ((codePoint >> 12) & 0x3F));
        *out++ = char(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = char(0x80 | (codePoint & 0x3F));
    }
    return out;
}

// The UTF-8 form of each byte of the code page, so that a byte costs one look-up.
struct Utf8Form
{
    char bytes[3];
    uchar length;
};
constexpr std::array<Utf8Form, 256> windows1252Utf8 = [] {
    std::array<Utf8Form, 256> forms {};
    for (int byte = 0; byte < 256; ++byte) {
        const char16_t unit = windows1252[byte];
        Utf8Form &form = forms[byte];
        if (unit < 0x80) {
            form = { { char(unit), 0, 0 }, 1 };
        } else if (unit < 0x800) {
            form = { { char(0xC0 | (unit >> 6)), char(0x80 | (unit & 0x3F)), 0 }, 2 };
        } else {
            form = { { char(0xE0 | (unit >> 12)), char(0x80 | ((unit >> 6) & 0x3F)),
                         char(0x80 | (unit & 0x3F)) },
                3 };
        }
    }
    return forms;
}();

qsizetype windows1252Utf8Size(QByteArrayView bytes)
{
    const auto *begin = reinterpret_cast<const uchar *>(bytes.data());
    const uchar *end = begin + bytes.size();
    qsizetype size = bytes.size();
    for (const uchar *p = begin; (p = skipAscii(p, end)) < end; ++p)
        size += windows1252Utf8[*p].length - 1;
    return size;
}

QByteArray windows1252ToUtf8(QByteArrayView bytes)
{
    const auto *begin = reinterpret_cast<const uchar *>(bytes.data());
    const uchar *end = begin + bytes.size();
    // Sized exactly first, so that a big file costs no more memory than its text.
    const qsizetype size = windows1252Utf8Size(bytes);
    QByteArray text(size, Qt::Uninitialized);
    char *out = text.data();
    // Legacy text is mostly ASCII: runs of it are copied whole.
    for (const uchar *p = begin; p < end;) {
        const uchar *run = skipAscii(p, end);
        std::memcpy(out, p, size_t(run - p));
        out += run - p;
        if (run == end)
            break;
        const Utf8Form &form = windows1252Utf8[*run];
        // Every byte of 80-FF takes two or three.
        out[0] = form.bytes[0];
        out[1] = form.bytes[1];
        if (form.length == 3)
            out[2] = form.bytes[2];
        out += form.length;
        p = run + 1;
    }
    Q_ASSERT(out == text.constData() + size);
    return text;
}

// Where the text first holds invalid UTF-8 or a character the code page lacks, or -1 when the
// whole text went onto the end of `bytes`.
qsizetype utf8ToWindows1252(QByteArrayView text, QByteArray &bytes)
{
    const qsizetype start = bytes.size();
    bytes.resize(start + text.size());
    char *out = bytes.data() + start;
    const auto *begin = reinterpret_cast<const uchar *>(text.data());
    const uchar *end = begin + text.size();
    char32_t codePoint;
    for (const uchar *p = begin; p < end;) {
        const uchar *run = skipAscii(p, end);
        std::memcpy(out, p, size_t(run - p));
        out += run - p;
        if (run == end)
            break;
        const int length = utf8SequenceAt(run, end, codePoint);
        const int byte = length ? windows1252Byte(codePoint) : -1;
        if (byte < 0) {
            bytes.truncate(start);
            return run - begin;
        }
        *out++ = char(byte);
        p = run + length;
    }
    bytes.truncate(out - bytes.constData());
    return -1;
}

// What in a UTF-16 file is not text gets bytes that valid UTF-8 never holds, and so no typed or
// pasted text either: a lone surrogate its three-byte form (ED A0 80 to ED BF BF, as if it were a
// character), an odd final byte two bytes F8-FB 80-BF that hold its eight bits.
constexpr uchar oddByteLead = 0xF8;

bool isSurrogateForm(const uchar *p, const uchar *end)
{
    return end - p >= 3 && p[0] == 0xED && p[1] >= 0xA0 && p[1] <= 0xBF && (p[2] & 0xC0) == 0x80;
}

bool isOddByteForm(const uchar *p, const uchar *end)
{
    return end - p == 2 && (p[0] & 0xFC) == oddByteLead && (p[1] & 0xC0) == 0x80;
}

char16_t unitAt(const uchar *p, bool bigEndian)
{
    return bigEndian ? char16_t(p[0] << 8 | p[1]) : char16_t(p[1] << 8 | p[0]);
}

// Any bytes: pairs become characters, lone surrogates and an odd final byte their own forms.
// Room for the longest outcome: three bytes for each unit, two for an odd final byte.
qsizetype utf16ToUtf8Allocation(qsizetype size)
{
    return size / 2 * 3 + 2;
}

QByteArray utf16ToUtf8(QByteArrayView bytes, bool bigEndian)
{
    QByteArray text(utf16ToUtf8Allocation(bytes.size()), Qt::Uninitialized);
    char *out = text.data();
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const uchar *end = p + bytes.size() - bytes.size() % 2;
    while (p < end) {
        char32_t codePoint = unitAt(p, bigEndian);
        p += 2;
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF && p < end) {
            const char16_t low = unitAt(p, bigEndian);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
                p += 2;
            }
        }
        out = appendUtf8(out, codePoint); // a lone surrogate takes its three-byte form
    }
    if (bytes.size() % 2) {
        const uchar odd = uchar(bytes.back());
        *out++ = char(oddByteLead | odd >> 6);
        *out++ = char(0x80 | (odd & 0x3F));
    }
    text.truncate(out - text.constData());
    text.squeeze();
    return text;
}

char *appendUnit(char *out, char16_t unit, bool bigEndian)
{
    *out++ = char(bigEndian ? unit >> 8 : unit & 0xFF);
    *out++ = char(bigEndian ? unit & 0xFF : unit >> 8);
    return out;
}

// Where the text first holds bytes that UTF-16 cannot store (invalid UTF-8 other than the forms
// above, or the odd-byte form anywhere but at the end), or -1 when the whole text went onto the
// end of `bytes`.
qsizetype utf8ToUtf16(QByteArrayView text, bool bigEndian, QByteArray &bytes)
{
    const qsizetype start = bytes.size();
    bytes.resize(start + text.size() * 2);
    char *out = bytes.data() + start;
    const auto *begin = reinterpret_cast<const uchar *>(text.data());
    const uchar *end = begin + text.size();
    char32_t codePoint;
    for (const uchar *p = begin; p < end;) {
        const int length = utf8SequenceAt(p, end, codePoint);
        if (length) {
            p += length;
            if (codePoint >= 0x10000) {
                out = appendUnit(out, char16_t(0xD800 + ((codePoint - 0x10000) >> 10)), bigEndian);
                out = appendUnit(out, char16_t(0xDC00 + (codePoint & 0x3FF)), bigEndian);
            } else {
                out = appendUnit(out, char16_t(codePoint), bigEndian);
            }
        } else if (isSurrogateForm(p, end)) {
            const char16_t unit = char16_t(0xD000 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
            out = appendUnit(out, unit, bigEndian);
            p += 3;
        } else if (isOddByteForm(p, end)) {
            *out++ = char((p[0] & 0x03) << 6 | (p[1] & 0x3F));
            p += 2;
        } else {
            bytes.truncate(start);
            return p - begin;
        }
    }
    bytes.truncate(out - bytes.constData());
    return -1;
}

DecodedDocument decoded(QByteArray text, Encoding encoding, bool byteOrderMark)
{
    const text::LineEnd lineEnd = mostCommonLineEnd(text);
    return { std::move(text), { encoding, byteOrderMark, lineEnd } };
}

} // namespace

DecodedDocument decode(QByteArray fileBytes)
{
    // After a UTF-16 mark every byte string is UTF-16 text: what is not, has its own form.
    if (startsWith(fileBytes, utf16LeMark, 2))
        return decoded(
            utf16ToUtf8(QByteArrayView(fileBytes).sliced(2), false), Encoding::Utf16Le, true);
    if (startsWith(fileBytes, utf16BeMark, 2))
        return decoded(
            utf16ToUtf8(QByteArrayView(fileBytes).sliced(2), true), Encoding::Utf16Be, true);
    if (startsWith(fileBytes, utf8Mark, 3)) {
        fileBytes.remove(0, 3); // moves the start of an unshared buffer: no copy
        return decoded(std::move(fileBytes), Encoding::Utf8, true);
    }
    if (looksLikeLegacy8Bit(fileBytes))
        return decoded(windows1252ToUtf8(fileBytes), Encoding::Windows1252, false);
    return decoded(std::move(fileBytes), Encoding::Utf8, false);
}

qsizetype decodingAllocation(QByteArrayView fileBytes)
{
    if (startsWith(fileBytes, utf16LeMark, 2) || startsWith(fileBytes, utf16BeMark, 2))
        return utf16ToUtf8Allocation(fileBytes.size() - 2);
    if (startsWith(fileBytes, utf8Mark, 3) || !looksLikeLegacy8Bit(fileBytes))
        return 0;
    return windows1252Utf8Size(fileBytes);
}

EncodedDocument encode(QByteArrayView text, const DocumentFormat &format)
{
    EncodedDocument file;
    file.m_text = text;
    file.m_format = format;
    switch (format.encoding) {
    case Encoding::Utf8:
        if (format.byteOrderMark)
            file.m_byteOrderMark = markBytes(utf8Mark, 3);
        return file;
    case Encoding::Windows1252:
        file.m_unfitAt = utf8ToWindows1252(text, file.m_convertedBody);
        file.m_format.byteOrderMark = false;
        break;
    case Encoding::Utf16Le:
    case Encoding::Utf16Be: {
        const bool bigEndian = format.encoding == Encoding::Utf16Be;
        file.m_unfitAt = utf8ToUtf16(text, bigEndian, file.m_convertedBody);
        if (file.m_unfitAt < 0 && format.byteOrderMark)
            file.m_byteOrderMark
                = bigEndian ? markBytes(utf16BeMark, 2) : markBytes(utf16LeMark, 2);
        break;
    }
    }
    file.m_converted = file.m_unfitAt < 0;
    if (!file.m_converted) {
        file.m_convertedBody.clear();
        file.m_format.encoding = Encoding::Utf8;
        file.m_format.byteOrderMark = false;
    }
    return file;
}

PieceEncoder::PieceEncoder(const DocumentFormat &format, qsizetype sizeHint, qsizetype chunk)
    : m_format(format)
    , m_chunk(chunk)
{
    Q_ASSERT(format.encoding != Encoding::Utf8);
    m_body.reserve(format.encoding == Encoding::Windows1252 ? sizeHint : 2 * sizeHint);
}

bool PieceEncoder::add(QByteArrayView piece)
{
    if (fellBackToUtf8())
        return false;
    m_staged.append(piece);
    while (m_staged.size() >= m_chunk) {
        // A cut right after an ASCII byte splits no character and no form of the UTF-16 bytes
        // that are not characters, and leaves none of them at the end of a chunk, where an odd
        // final byte would be read as the file's last.
        qsizetype cut = m_staged.size();
        while (cut > m_noAsciiBefore && uchar(m_staged[cut - 1]) >= 0x80)
            --cut;
        if (cut == m_noAsciiBefore) {
            m_noAsciiBefore = m_staged.size(); // nowhere to cut yet: wait for more
            return true;
        }
        if (!convert(cut))
            return false;
    }
    return true;
}

void PieceEncoder::finish()
{
    if (!fellBackToUtf8())
        convert(m_staged.size());
}

bool PieceEncoder::convert(qsizetype length)
{
    const QByteArrayView text = QByteArrayView(m_staged).first(length);
    const qsizetype unfit = m_format.encoding == Encoding::Windows1252
        ? utf8ToWindows1252(text, m_body)
        : utf8ToUtf16(text, m_format.encoding == Encoding::Utf16Be, m_body);
    if (unfit >= 0) {
        m_unfitAt = m_done + unfit;
        m_unfitInStaged = unfit;
        m_body.clear();
        return false;
    }
    m_done += length;
    m_staged.remove(0, length);
    m_noAsciiBefore = 0;
    return true;
}

QByteArrayView PieceEncoder::byteOrderMark() const
{
    if (fellBackToUtf8() || !m_format.byteOrderMark || m_format.encoding == Encoding::Windows1252)
        return {};
    return m_format.encoding == Encoding::Utf16Be ? markBytes(utf16BeMark, 2)
                                                  : markBytes(utf16LeMark, 2);
}

DocumentFormat PieceEncoder::format() const
{
    DocumentFormat format = m_format;
    if (fellBackToUtf8()) {
        format.encoding = Encoding::Utf8;
        format.byteOrderMark = false;
    } else if (format.encoding == Encoding::Windows1252) {
        format.byteOrderMark = false;
    }
    return format;
}

int characterLengthAt(QByteArrayView text, qsizetype offset)
{
    const auto *p = reinterpret_cast<const uchar *>(text.data()) + offset;
    char32_t codePoint;
    return utf8SequenceAt(p, reinterpret_cast<const uchar *>(text.data()) + text.size(), codePoint);
}

} // namespace documents
