#include "editor/bidi_levels.h"

#include "editor/text_runs.h"
#include "text/tuning.h"
#include "text/utf8.h"

#include <QtAlgorithms>
#include <QtEndian>

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <limits>

namespace editor {
namespace {

using namespace text::tuning::layout;

constexpr qint64 mostUnits = std::numeric_limits<int32_t>::max(); // ICU's lengths are int32_t

// The UTF-16 units ICU reads for bytes of a line. Markers stand as U+FFFD (a neutral); a tab
// stays a segment separator, back at the paragraph's level.
void appendUnits(const uchar *p, qsizetype size, std::vector<UChar> &units)
{
    for (qsizetype i = 0; i < size;) {
        const int length = text::utf8::characterLength(p + i, size - i);
        uint code = length == 1 && p[i] >= 0x80 ? 0xFFFD : text::utf8::codePoint(p + i, length);
        if (isControlMarker(code))
            code = 0xFFFD;
        if (code > 0xFFFF) {
            units.push_back(UChar(0xD800 + ((code - 0x10000) >> 10)));
            units.push_back(UChar(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            units.push_back(UChar(code));
        }
        i += length;
    }
}

bool isExplicitControl(UChar unit)
{
    return (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069);
}

// Calls `add` with the start and level of each level run of bytes [0, size) starting at line
// offset `base`, from one level per UTF-16 unit; returns the units read.
template <typename Add>
size_t forEachLevelRun(
    const uchar *p, qsizetype size, qint64 base, const UBiDiLevel *unitLevels, Add add)
{
    size_t unit = 0;
    int previous = -1;
    for (qsizetype byte = 0; byte < size;) {
        const int length = text::utf8::characterLength(p + byte, size - byte);
        const UBiDiLevel level = unitLevels[unit];
        if (level != previous)
            add(base + byte, level);
        previous = level;
        unit += size_t(text::utf8::utf16Units(length));
        byte += length;
    }
    return unit;
}

// ICU's levels of `units` as one paragraph at `paragraphLevel`, or null when they are all 0;
// `bidi` is to close.
const UBiDiLevel *unitLevelsOf(
    const std::vector<UChar> &units, UBiDiLevel paragraphLevel, UBiDi *&bidi)
{
    UErrorCode error = U_ZERO_ERROR;
    bidi = ubidi_openSized(int32_t(units.size()), 0, &error);
    // The level is given, not left to ICU's default: the window around an edit must take the
    // whole line's, which its own first strong character may not show.
    ubidi_setPara(bidi, units.data(), int32_t(units.size()), paragraphLevel, nullptr, &error);
    if (U_FAILURE(error) || ubidi_getDirection(bidi) == UBIDI_LTR)
        return nullptr;
    // One level per UTF-16 unit; ubidi_getLogicalRun would count the runs again at each call.
    const UBiDiLevel *levels = ubidi_getLevels(bidi, &error);
    return U_SUCCESS(error) ? levels : nullptr;
}

} // namespace

bool mayHoldRightToLeft(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        // Many bytes at a time while none is D6 or above: Latin, Greek, Cyrillic and their
        // accents never are, so most lines pass at memory speed; then straight to the first
        // byte that is.
#if defined(__SSE2__)
        if (i + 16 <= size) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            // As unsigned bytes, D6 or above is where the larger of the byte and D6 is the byte.
            const __m128i above
                = _mm_cmpeq_epi8(_mm_max_epu8(chunk, _mm_set1_epi8(char(0xD6))), chunk);
            const uint found = uint(_mm_movemask_epi8(above));
            if (found == 0) {
                i += 16;
                continue;
            }
            i += qCountTrailingZeroBits(found);
        }
#else
        if (i + 8 <= size) {
            // A byte is D6 or above when its top bit is set and its low seven bits reach 56:
            // adding 2A to those seven bits then sets bit 7 without carrying into the next byte.
            quint64 word;
            std::memcpy(&word, p + i, 8);
            word = qFromLittleEndian(word);
            const quint64 high = 0x8080808080808080ULL;
            const quint64 found = ((word & ~high) + 0x2A2A2A2A2A2A2A2AULL) & word & high;
            if (found == 0) {
                i += 8;
                continue;
            }
            i += qCountTrailingZeroBits(found) / 8; // the first byte is the word's lowest
        }
#endif
        const uchar lead = p[i];
        if (lead < 0xD6) {
            ++i;
            continue;
        }
        if (lead <= 0xDF)
            return true;
        if (i + 2 >= size)
            return true; // cut: it may be anything
        const uchar second = p[i + 1];
        const uchar third = p[i + 2];
        if (lead == 0xE0 && second >= 0xA0 && second <= 0xA3)
            return true;
        if (lead == 0xE2 && second == 0x80 && (third == 0x8F || (third >= 0xAA && third <= 0xAE)))
            return true;
        if (lead == 0xE2 && second == 0x81 && third >= 0xA6 && third <= 0xA9)
            return true;
        if (lead == 0xEF
            && ((second >= 0xAC && second <= 0xB7) || (second >= 0xB9 && second <= 0xBB)))
            return true;
        if (lead == 0xF0 && (second == 0x90 || second == 0x9E))
            return true;
        ++i;
    }
    return false;
}

ParagraphDirection findParagraphDirection(
    const text::Document &document, qint64 lineStart, qint64 from, qint64 to)
{
    // A block at a time: the first strong character is mostly among the first few bytes, and a
    // line of digits and punctuation is read once.
    int isolates = 0;
    for (qint64 at = from; at < to;) {
        const qint64 end = std::min(to, at + 4096);
        const QByteArray block = document.bytes(lineStart + at, lineStart + std::min(to, end + 3));
        const auto *p = reinterpret_cast<const uchar *>(block.constData());
        qint64 i = 0;
        while (i < end - at) {
            const uchar lead = p[i];
            if (lead < 0x80) {
                if ((lead | 0x20) >= 'a' && (lead | 0x20) <= 'z' && isolates == 0)
                    return { at + i, false };
                ++i;
                continue;
            }
            const int length = text::utf8::characterLength(p + i, block.size() - i);
            if (length > 1) {
                switch (u_charDirection(UChar32(text::utf8::codePoint(p + i, length)))) {
                case U_LEFT_TO_RIGHT:
                    if (isolates == 0)
                        return { at + i, false };
                    break;
                case U_RIGHT_TO_LEFT:
                case U_RIGHT_TO_LEFT_ARABIC:
                    if (isolates == 0)
                        return { at + i, true };
                    break;
                case U_LEFT_TO_RIGHT_ISOLATE:
                case U_RIGHT_TO_LEFT_ISOLATE:
                case U_FIRST_STRONG_ISOLATE:
                    ++isolates;
                    break;
                case U_POP_DIRECTIONAL_ISOLATE:
                    isolates = std::max(0, isolates - 1);
                    break;
                default:
                    break;
                }
            }
            i += length;
        }
        at += i;
    }
    return {};
}

bool findLineLevels(
    const text::Document &document, qint64 lineStart, qint64 length, LevelRuns &levels)
{
    const bool mayHold = !document.forEachPiece(lineStart, lineStart + length,
        [](QByteArrayView piece) { return !mayHoldRightToLeft(piece); });
    if (!mayHold || length == 0)
        return false;
    const ParagraphDirection direction = findParagraphDirection(document, lineStart, 0, length);
    const UBiDiLevel paragraphLevel = direction.rightToLeft ? 1 : 0;

    // The line is read twice a block at a time, each block ending at a character's start: for
    // ICU's UTF-16 units, then to turn their levels into level runs, so that no copy of the whole
    // line stands beside the units, and the units are let go before the runs are made.
    const auto forEachBlock = [&](const auto &visit) {
        for (qint64 at = 0; at < length;) {
            qint64 end = std::min(length, at + readChunk);
            const QByteArray block
                = document.bytes(lineStart + at, lineStart + std::min(length, end + 3));
            const auto *p = reinterpret_cast<const uchar *>(block.constData());
            while (end - at < block.size() && text::utf8::isContinuation(p[end - at]))
                ++end;
            visit(p, end - at, at);
            at = end;
        }
    };
    // A character takes at least a byte for each of its units: only a line longer than ICU counts
    // needs its units counted before they are filled.
    qint64 unitCount = length;
    if (length > mostUnits) {
        unitCount = 0;
        forEachBlock([&unitCount](const uchar *p, qint64 size, qint64) {
            unitCount += text::utf8::countUtf16(p, size);
        });
        if (unitCount > mostUnits)
            return false;
    }
    std::vector<UChar> units;
    units.reserve(size_t(unitCount));
    forEachBlock([&units](const uchar *p, qint64 size, qint64) { appendUnits(p, size, units); });
    UBiDi *bidi = nullptr;
    const UBiDiLevel *unitLevels = unitLevelsOf(units, paragraphLevel, bidi);
    if (!unitLevels) {
        ubidi_close(bidi);
        return false;
    }
    const bool explicitControls = std::any_of(units.begin(), units.end(), isExplicitControl);
    std::vector<UChar>().swap(units); // ICU has its levels; it reads the text no more
    size_t unit = 0;
    forEachBlock([&](const uchar *p, qint64 size, qint64 at) {
        unit += forEachLevelRun(p, size, at, unitLevels + unit,
            [&levels](qint64 from, uchar level) { levels.append(from, level); });
    });
    ubidi_close(bidi);
    levels.setEnd(length, 0);
    levels.setDirection(direction);
    return explicitControls;
}

std::vector<LevelRun> findWindowLevels(const text::Document &document, qint64 lineStart,
    qint64 length, qint64 from, qint64 to, uchar paragraphLevel)
{
    const qint64 contextFrom = std::max<qint64>(0, from - bidiWindow - bidiContext);
    const qint64 contextTo = std::min(length, to + bidiWindow + bidiContext);
    const QByteArray bytes = document.bytes(lineStart + contextFrom, lineStart + contextTo);
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    // Character starts: a continuation byte is never one.
    const auto characterStart = [&](qint64 offset) {
        while (offset > contextFrom && offset < contextTo
            && text::utf8::isContinuation(p[offset - contextFrom]))
            ++offset;
        return offset;
    };
    const qint64 a = characterStart(std::max<qint64>(0, from - bidiWindow));
    const qint64 b = characterStart(std::min(length, to + bidiWindow));
    const qint64 prologueFrom = characterStart(contextFrom);
    if (b <= a)
        return {};
    // The context is part of the text ICU reads, and only the window's levels are kept. The
    // context after the window also keeps whitespace at the window's end from being taken back to
    // the paragraph's level, as ICU does at the end of its text.
    std::vector<UChar> units;
    appendUnits(p + (prologueFrom - contextFrom), a - prologueFrom, units);
    const size_t prologue = units.size();
    appendUnits(p + (a - contextFrom), contextTo - a, units);
    if (std::any_of(units.begin(), units.end(), isExplicitControl))
        return {};
    UErrorCode error = U_ZERO_ERROR;
    UBiDi *bidi = ubidi_openSized(int32_t(units.size()), 0, &error);
    ubidi_setPara(bidi, units.data(), int32_t(units.size()), paragraphLevel, nullptr, &error);
    const UBiDiLevel *unitLevels = U_SUCCESS(error) ? ubidi_getLevels(bidi, &error) : nullptr;
    std::vector<LevelRun> window;
    if (U_SUCCESS(error) && unitLevels) {
        forEachLevelRun(p + (a - contextFrom), b - a, a, unitLevels + prologue,
            [&window](qint64 from, uchar level) {
                if (!window.empty())
                    window.back().to = from;
                window.push_back({ from, from, level, -1, 0 });
            });
        window.back().to = b;
    }
    ubidi_close(bidi);
    return window;
}

bool levelsAgree(const std::vector<LevelRun> &window, const LevelRuns &levels, qint64 from,
    qint64 to, qint64 shift)
{
    for (const LevelRun &run : window) {
        qint64 at = std::max(run.from, from);
        const qint64 end = std::min(run.to, to);
        while (at < end) {
            const size_t before = levels.indexAt(at - shift);
            if (levels.level(before) != run.level)
                return false;
            at = levels.to(before) + shift;
        }
    }
    return true;
}

} // namespace editor
