#pragma once

// What Find looks for, compiled once and run over a document's pieces: plain text, with or
// without case, whole words or not, or a regular expression matched within each line. A match
// never crosses a line end, and invalid bytes and NUL never match typed text.

#include "text/document.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QString>

#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace find {

struct Options
{
    bool matchCase = false;
    bool wholeWords = false;
    bool regularExpression = false;
};

// What the searches of one job share: where the expression gave up, and the long line the last
// slice decoded, which the next slice of the same line takes as it is. The document must not
// change while a state is in use.
class SearchState
{
public:
    // The start of the line on which the expression hit PCRE2's match, depth or heap limit even
    // when searched alone, or -1. A search stops there: what it found before is right, but it
    // cannot say what that line holds.
    qint64 tooComplexAt() const { return m_tooComplexAt; }
    // An expression's search that passes the deadline stops at the next line start it reaches,
    // having searched at least one line or block, and returns it as where the next slice starts:
    // a slice then takes about as long as the time given, however slow the expression.
    void setDeadline(QDeadlineTimer deadline) { m_deadline = deadline; }
    // Takes the long line another search of the very same text decoded, as far as it got, so that
    // Find Next after Find Next in one long line does not decode it again.
    void takeLineOf(const SearchState &other);

private:
    friend class Matcher;
    qint64 m_tooComplexAt = -1;
    QDeadlineTimer m_deadline { QDeadlineTimer::Forever };
    // The last long line a search decoded, and where in it the last search ended (in bytes and
    // UTF-16 units): the next slice of it starts from there instead of decoding it again.
    qint64 m_lineStart = -1;
    QByteArray m_lineBytes;
    QString m_lineText;
    qint64 m_decodedBytes = 0; // decoding is done when it is the line's size
    qint64 m_decodedUnits = 0;
    qint64 m_walkByte = 0;
    qint64 m_walkUnit = 0;
};

class Matcher
{
public:
    // Matches nothing.
    Matcher() = default;
    // An empty pattern, or one holding a line break or NUL, matches nothing; so does an invalid
    // expression, which errorString() then explains.
    Matcher(const QString &pattern, const Options &options);

    bool isValid() const { return m_valid; }
    QString errorString() const { return m_error; }
    const Options &options() const { return m_options; }

    // Calls `found` with each match that starts in [from, limit), in order, reading past `limit`
    // as far as a match needs, and stops early when `found` returns false. Matches do not overlap
    // unless `overlapping`, when every start is tried. Returns where the next slice starts: past
    // the last match, or `limit`. Where a search begins matters to an expression with \G (it
    // holds there) or \K (its match starts after its attempt): each search is the slice's it
    // begins in, so that a slice's last match may start at or past `limit`, and the next slice
    // starts where the next search would.
    // When the expression hits PCRE2's limits on a line searched alone, the search stops at that
    // line, says so in `state` and returns `limit`: without a state, that line is passed over.
    qint64 forEachMatch(const text::Document &document, qint64 from, qint64 limit,
        const std::function<bool(text::Range)> &found, bool overlapping = false,
        SearchState *state = nullptr) const;

    // As forEachMatch over [from, limit), both on one line, for marking what is on screen in a
    // long line: an expression reads only the line's bytes within `reach` of [from, limit), where
    // forEachMatch decodes the whole line. Plain text reads no more than a match needs anyway.
    // A match is the one the whole line's search finds unless the expression looks more than
    // `reach` bytes behind `from` or ahead of `limit` (a long look-behind, `^` or `$` out of
    // reach, a match running on past the reach), or a chain of overlapping matches longer than
    // the distance from the line's start leads into `from`: a caller that starts `from` a reach
    // before what it shows sees those only in matches it does not show.
    void forEachMatchNear(const text::Document &document, qint64 from, qint64 limit, qint64 reach,
        const std::function<bool(text::Range)> &found) const;

    // The first match starting in [from, limit); `next`, when given, is where a search that
    // found none goes on (forEachMatch's return).
    std::optional<text::Range> findForward(const text::Document &document, qint64 from,
        qint64 limit, qint64 *next = nullptr, SearchState *state = nullptr) const;
    // The last match starting in [limit, before); nothing when `state` says a line was too
    // complex, since a later match could hide in it.
    std::optional<text::Range> findBackward(const text::Document &document, qint64 before,
        qint64 limit, SearchState *state = nullptr) const;
    // Whether `range` is a match, as Replace asks of the selection; after \K its search began
    // before the range.
    bool matchesExactly(const text::Document &document, text::Range range) const;

private:
    qint64 forEachPlain(const text::Document &document, qint64 from, qint64 limit,
        const std::function<bool(text::Range)> &found, bool overlapping) const;
    qint64 forEachRegular(const text::Document &document, qint64 from, qint64 limit,
        const std::function<bool(text::Range)> &found, bool overlapping, SearchState *state) const;
    // Where a match of the folded pattern starting at p[0] ends, or -1.
    qint64 foldedMatchEnd(const uchar *p, qint64 available) const;
    qint64 scanPiece(const uchar *p, qint64 size, qint64 begin) const;
    bool isWholeWord(const text::Document &document, text::Range match) const;

    Options m_options;
    bool m_valid = false;
    QString m_error;
    QByteArray m_bytes; // the pattern in UTF-8
    std::vector<char32_t> m_folded; // the pattern's characters, case folded
    qint64 m_longest = 0; // the most bytes a match can take
    bool m_startByte[256] = {}; // bytes a folded match can start with
    uchar m_startBytes[4] = {}; // the same, as a short list when it is one
    int m_startByteCount = 0;
    bool m_startsBeyondAscii = false; // any byte from 80 up may start one
    QRegularExpression m_expression;
    bool m_lineByLine = false; // the expression must see one line at a time
    bool m_chained = false; // it may hold \G or \K
};

// The case folding Match case off compares by: Unicode's simple folding, ASCII by table.
char32_t foldCase(char32_t c);

// Replace All's new text, gathered batch by batch while the matches are found, so that copying it
// is spread over as many short calls as the search, and put in place at the end as one edit and
// one undo step that takes O(log n) however many matches there were. Every byte outside the
// matches stays as it was; long stretches without a match are shared with the text, not copied.
class Rewrite
{
public:
    explicit Rewrite(QByteArray replacement);

    // Adds `matches`, in order, not overlapping and after every match added before, and copies
    // the bytes between them. The document must not change between the first add() and apply().
    // Returns false, having stopped, once the bytes it copied pass the cap: what it holds then
    // is no whole text and must not be applied.
    bool add(const text::Document &document, const std::vector<text::Range> &matches);
    qint64 count() const { return m_count; }
    // The new bytes it holds: the replacements and the short gaps between them, copied. Shared
    // stretches of the text cost nothing.
    qint64 copiedBytes() const { return m_copied; }
    void setCap(qint64 bytes) { m_cap = bytes; }
    // Replaces every match added, as one undo step. Returns how many it replaced.
    qint64 apply(text::Document &document);

private:
    void flush();

    QByteArray m_replacement;
    text::Draft m_draft;
    QByteArray m_run; // copied bytes not yet in the draft
    qint64 m_from = 0; // where the first match starts
    qint64 m_at = 0; // where the last match ends
    qint64 m_count = 0;
    qint64 m_copied = 0;
    qint64 m_cap = std::numeric_limits<qint64>::max();
};

// Replaces each of `matches` (in order, not overlapping) with `replacement` as one undo step,
// copying every other byte as it was. Returns how many it replaced.
qint64 replaceAll(
    text::Document &document, const std::vector<text::Range> &matches, QByteArrayView replacement);

// The bytes a typed replacement stands for in a document with `lineEnd` line ends.
QByteArray replacementBytes(const QString &replacement, text::LineEnd lineEnd);

} // namespace find
