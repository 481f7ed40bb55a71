#include "text/grapheme.h"

#include "text/document.h"
#include "text/tuning.h"
#include "text/utf8.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <optional>
#include <vector>

namespace text::grapheme {
namespace {

using tuning::graphemes::firstReach;
using tuning::graphemes::widening;

bool isHangul(char32_t code)
{
    return (code >= 0x1100 && code <= 0x11FF) || (code >= 0xA960 && code <= 0xA97F)
        || (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xD7B0 && code <= 0xD7FF);
}

bool isRegionalIndicator(char32_t code)
{
    return code >= 0x1F1E6 && code <= 0x1F1FF;
}

// Categories whose code points may join what stands on either side: marks (Extend, SpacingMark),
// format characters (the joiners, tags, prepended number signs), and code points this Qt does
// not know, to which a later Unicode may give any rule.
bool mayJoin(char32_t code)
{
    switch (QChar::category(code)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
        return true;
    default:
        return false;
    }
}

// Whether the code point may stick to the one before it: the marks and joiners above, the
// spacing Thai and Lao vowel AM, the half-width sound marks and the emoji skin tones.
bool joinsBackward(char32_t code)
{
    switch (code) {
    case 0x0E33: // THAI CHARACTER SARA AM
    case 0x0EB3: // LAO VOWEL SIGN AM
    case 0xFF9E: // HALFWIDTH KATAKANA VOICED SOUND MARK
    case 0xFF9F:
        return true;
    default:
        break;
    }
    return mayJoin(code) || (code >= 0x1F3FB && code <= 0x1F3FF);
}

// Whether the code point may stick to the one after it (Grapheme_Cluster_Break=Prepend): format
// characters above and a few letters.
bool joinsForward(char32_t code)
{
    switch (code) {
    case 0x0D4E: // MALAYALAM LETTER DOT REPH
    case 0x111C2: // SHARADA SIGN JIHVAMULIYA
    case 0x111C3:
    case 0x1193F: // DIVES AKURU PREFIXED NASAL SIGN
    case 0x11941:
    case 0x11A3A: // ZANABAZAR SQUARE CLUSTER-INITIAL LETTER RA
    case 0x11D46: // MASARAM GONDI REPHA
    case 0x11F02: // KAWI SIGN REPHA
        return true;
    default:
        break;
    }
    const QChar::Category category = QChar::category(code);
    return category == QChar::Other_Format || category == QChar::Other_NotAssigned
        || category == QChar::Other_Surrogate
        || (code >= 0x11A84 && code <= 0x11A89); // SOYOMBO CLUSTER-INITIAL LETTERS
}

bool isControl(char32_t code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

struct Character
{
    qint64 offset = 0;
    char32_t code = 0;
    bool valid = true;
};

// The characters of bytes [from, to) of a document, both ends character boundaries.
class Window
{
public:
    Window(const Document &document, qint64 from, qint64 to)
        : m_to(to)
        , m_startsText(from == 0)
        , m_endsText(to == document.size())
    {
        const QByteArray bytes = document.bytes(from, to);
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
        const qint64 size = bytes.size();
        m_characters.reserve(size_t(size));
        for (qint64 at = 0; at < size;) {
            const int length = utf8::characterLength(p + at, size - at);
            const bool valid = length > 1 || p[at] < 0x80;
            m_characters.push_back({ from + at, utf8::codePoint(p + at, length), valid });
            at += length;
        }
    }

    qsizetype count() const { return qsizetype(m_characters.size()); }
    // Where the character `index` starts; the window's end for count().
    qint64 position(qsizetype index) const
    {
        return index < count() ? m_characters[size_t(index)].offset : m_to;
    }

    // Whether the boundary before character `index` is firm: the text's ends, the edges of an
    // invalid byte, a line end or control character (Unicode breaks around them, CR LF aside),
    // and two code points that join nothing.
    bool isFirm(qsizetype index) const
    {
        if (index == 0)
            return m_startsText;
        if (index == count())
            return m_endsText;
        const Character &before = m_characters[size_t(index - 1)];
        const Character &after = m_characters[size_t(index)];
        return !before.valid || !after.valid || isFirmBoundary(before.code, after.code);
    }

    // The cluster boundaries from character `first` to character `last`, both firm, in order.
    std::vector<qint64> boundaries(qsizetype first, qsizetype last) const
    {
        std::vector<qint64> found { position(first) };
        QString run;
        std::vector<qint64> offsets; // of each UTF-16 unit of the run, and of its end
        const auto endRun = [&](qint64 end) {
            if (run.isEmpty())
                return;
            offsets.push_back(end);
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, run);
            for (qsizetype unit = finder.toNextBoundary(); unit > 0; unit = finder.toNextBoundary())
                found.push_back(offsets[size_t(unit)]);
            run.clear();
            offsets.clear();
        };
        for (qsizetype index = first; index < last; ++index) {
            const Character &character = m_characters[size_t(index)];
            if (!character.valid) {
                endRun(character.offset);
                found.push_back(position(index + 1));
                continue;
            }
            offsets.push_back(character.offset);
            if (QChar::requiresSurrogates(character.code)) {
                offsets.push_back(character.offset);
                run.append(QChar(QChar::highSurrogate(character.code)));
                run.append(QChar(QChar::lowSurrogate(character.code)));
            } else {
                run.append(QChar(char16_t(character.code)));
            }
        }
        endRun(position(last));
        return found;
    }

private:
    qint64 m_to;
    bool m_startsText;
    bool m_endsText;
    std::vector<Character> m_characters;
};

// The cluster boundaries from a firm boundary at or before `low` (before it when `lowStrict`) to
// a firm one at or after `high` (after it when `highStrict`). `low` and `high` are character
// boundaries, and the firm boundaries asked for exist (not before 0, not after the end).
std::vector<qint64> boundariesAround(
    const Document &document, qint64 low, bool lowStrict, qint64 high, bool highStrict)
{
    const qint64 size = document.size();
    qint64 back = firstReach;
    qint64 ahead = firstReach;
    for (;;) {
        const qint64 from = low - back <= 0 ? 0 : document.characterStart(low - back);
        const qint64 to = high + ahead >= size ? size : document.characterStart(high + ahead);
        const Window window(document, from, to);
        std::optional<qsizetype> first;
        for (qsizetype index = window.count(); index >= 0 && !first; --index) {
            const qint64 at = window.position(index);
            if ((lowStrict ? at < low : at <= low) && window.isFirm(index))
                first = index;
        }
        std::optional<qsizetype> last;
        for (qsizetype index = 0; index <= window.count() && !last; ++index) {
            const qint64 at = window.position(index);
            if ((highStrict ? at > high : at >= high) && window.isFirm(index))
                last = index;
        }
        if (first && last)
            return window.boundaries(*first, *last);
        if (!first)
            back *= widening;
        if (!last)
            ahead *= widening;
    }
}

// Whether the boundary at `offset`, inside the text, is firm by the two characters either side
// of it alone: most places in most text, so that most answers need no window at all.
bool isFirmBetweenNeighbours(const Document &document, qint64 offset)
{
    const qint64 from = document.previousCharacter(offset);
    const QByteArray bytes = document.bytes(from, document.nextCharacter(offset));
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qint64 split = offset - from;
    const int before = utf8::characterLength(p, split);
    const int after = utf8::characterLength(p + split, bytes.size() - split);
    if ((before == 1 && p[0] >= 0x80) || (after == 1 && p[split] >= 0x80))
        return true; // an invalid byte is a character of its own
    return isFirmBoundary(utf8::codePoint(p, before), utf8::codePoint(p + split, after));
}

} // namespace

bool isFirmBoundary(char32_t before, char32_t after)
{
    if (before == '\r' && after == '\n')
        return false;
    if (isControl(before) || isControl(after))
        return true;
    // Nothing else in the rules looks further back than `before`, once `after` is neither a
    // mark nor a joiner: an emoji sequence or a run of regional indicators that went on past
    // here would have to hold `after`; a conjunct is the one exception, below.
    if (joinsBackward(after) || joinsForward(before))
        return false;
    // A virama joins the consonants either side of it into one cluster (a conjunct), marks may
    // stand between them, and Qt's syllables take a few symbols (the dotted circle) as
    // consonants: after a mark or a joiner, only ASCII surely starts a cluster.
    if (mayJoin(before) && after >= 0x80)
        return false;
    if (isRegionalIndicator(before) && isRegionalIndicator(after))
        return false;
    return !(isHangul(before) && isHangul(after));
}

qint64 stopAt(const Document &document, qint64 offset)
{
    offset = document.characterStart(std::clamp<qint64>(offset, 0, document.size()));
    if (offset == 0 || offset == document.size() || isFirmBetweenNeighbours(document, offset))
        return offset;
    const std::vector<qint64> found = boundariesAround(document, offset, false, offset, false);
    return *std::prev(std::upper_bound(found.begin(), found.end(), offset));
}

qint64 nextStop(const Document &document, qint64 offset)
{
    if (offset >= document.size())
        return document.size();
    offset = document.characterStart(std::max<qint64>(offset, 0));
    const std::vector<qint64> found = boundariesAround(document, offset, false, offset, true);
    return *std::upper_bound(found.begin(), found.end(), offset);
}

qint64 previousStop(const Document &document, qint64 offset)
{
    offset = std::min(offset, document.size());
    if (offset <= 0)
        return 0;
    const qint64 start = document.characterStart(offset);
    const std::vector<qint64> found
        = boundariesAround(document, start, start == offset, start, false);
    return *std::prev(std::lower_bound(found.begin(), found.end(), offset));
}

} // namespace text::grapheme
