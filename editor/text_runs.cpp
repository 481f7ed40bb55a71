#include "editor/text_runs.h"

#include "text/tuning.h"
#include "text/utf8.h"

#include <QChar>

#include <cmath>

namespace editor {
namespace {

using namespace text::tuning::layout;

// Whether a text run may end between two characters without changing how either is drawn.
bool separable(uint before, uint after)
{
    if (before == 0x200D || after == 0x200D || after == 0x200C)
        return false;
    if ((after >= 0xFE00 && after <= 0xFE0F) || (after >= 0xE0100 && after <= 0xE01EF)
        || (after >= 0x1F3FB && after <= 0x1F3FF))
        return false;
    switch (QChar::category(char32_t(after))) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return false;
    default:
        return true;
    }
}

// Whether cutting between two separable characters would still change their glyphs: joining
// letters (Arabic, Syriac...), a consonant after a virama, the two halves of a flag.
bool joins(uint before, uint after)
{
    if (QChar::combiningClass(char32_t(before)) == 9)
        return true;
    if (before >= 0x1F1E6 && before <= 0x1F1FF && after >= 0x1F1E6 && after <= 0x1F1FF)
        return true;
    const QChar::JoiningType left = QChar::joiningType(char32_t(before));
    const QChar::JoiningType right = QChar::joiningType(char32_t(after));
    return (left == QChar::Joining_Dual || left == QChar::Joining_Causing
               || left == QChar::Joining_Left)
        && (right == QChar::Joining_Dual || right == QChar::Joining_Causing
            || right == QChar::Joining_Right);
}

} // namespace

bool isSimple(uint code)
{
    if (code < 0x80)
        return code >= 0x20 && code < 0x7F;
    if ((code >= 0x1100 && code <= 0x11FF) || (code >= 0xA960 && code <= 0xA97F)
        || (code >= 0xD7B0 && code <= 0xD7FF) || (code >= 0x1F1E6 && code <= 0x1F1FF)
        || (code >= 0x1F3FB && code <= 0x1F3FF))
        return false; // conjoining jamo, regional indicators and skin tones join their neighbours
    switch (QChar::category(char32_t(code))) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
        return false;
    default:
        break;
    }
    if (QChar::direction(char32_t(code)) != QChar::DirL
        && QChar::script(char32_t(code)) != QChar::Script_Common)
        return false;
    switch (QChar::script(char32_t(code))) {
    case QChar::Script_Common:
    case QChar::Script_Latin:
    case QChar::Script_Greek:
    case QChar::Script_Cyrillic:
    case QChar::Script_Armenian:
    case QChar::Script_Georgian:
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
    case QChar::Script_Bopomofo:
        return QChar::direction(char32_t(code)) != QChar::DirR
            && QChar::direction(char32_t(code)) != QChar::DirAL;
    default:
        return false;
    }
}

Character classify(const uchar *p, qint64 available)
{
    Character c;
    const uchar lead = p[0];
    if (lead < 0x80) {
        c.code = lead;
        if (lead == '\t')
            c.kind = Run::Tab;
        else if (isControlMarker(lead))
            c.kind = Run::Marker;
        return c;
    }
    c.length = text::utf8::characterLength(p, available);
    if (c.length == 1) {
        c.simple = false;
        c.kind = Run::Marker;
        c.invalid = true;
        c.code = lead;
        return c;
    }
    c.code = text::utf8::codePoint(p, c.length);
    if (isControlMarker(c.code))
        c.kind = Run::Marker;
    c.simple = isSimple(c.code);
    return c;
}

Run cutRun(const uchar *p, qint64 available, qint64 from, double x, uchar level, bool lineHasLevels,
    const LineMetrics &metrics)
{
    Run run;
    run.from = from;
    run.x = x;
    run.level = level;
    const Character first = classify(p, available);
    run.kind = first.kind;
    if (first.kind == Run::Tab) {
        run.to = from + 1;
        const double tab = metrics.tabWidth();
        run.width = (std::floor(x / tab + 1e-9) + 1) * tab - x;
        return run;
    }
    if (first.kind == Run::Marker) {
        run.to = from + first.length;
        run.width = metrics.markerWidth(first.code);
        run.simple = false;
        run.invalid = first.invalid;
        run.code = first.code;
        return run;
    }
    qint64 i = 0;
    // Right to left, even punctuation and spaces are reordered and mirrored: shaped.
    bool simple = (level & 1) == 0;
    double width = 0;
    uint previous = 0;
    // Printable ASCII in a tight loop first: a long line is mostly that.
    if (simple)
        width = metrics.sumAsciiAdvances(p, i, std::min(available, asciiRunLength));
    qint64 previousStart = -1;
    double previousAdvance = 0;
    if (i > 0) {
        previous = p[i - 1];
        previousStart = i - 1;
        previousAdvance = metrics.asciiAdvance(p[i - 1]);
    }
    while (i < available) {
        const uchar byte = p[i];
        if (simple && byte >= 0x20 && byte < 0x7F && i < asciiRunLength) {
            // Printable ASCII after a character that needed a look: back to adding advances,
            // which is all that ASCII in a simple run ever needs.
            qint64 j = i;
            width += metrics.sumAsciiAdvances(p, j, std::min(available, asciiRunLength));
            previous = p[j - 1];
            previousStart = j - 1;
            previousAdvance = metrics.asciiAdvance(p[j - 1]);
            i = j;
            continue;
        }
        Character c;
        if (byte >= 0x20 && byte < 0x7F) {
            c.code = byte; // the common case, without a call
        } else {
            c = classify(p + i, available - i);
            if (c.kind != Run::Text)
                break;
        }
        if (i > 0) {
            // Keep what needs shaping in runs of its own, as short as the text allows, so that
            // the rest is placed by adding advances.
            if (simple && !c.simple) {
                if (separable(previous, c.code))
                    break;
                if (previousStart > 0) {
                    i = previousStart; // the base character goes with its mark
                    width -= previousAdvance;
                    break;
                }
            } else if (!simple && c.simple && separable(previous, c.code)
                && QChar::direction(char32_t(c.code)) == QChar::DirL) {
                break;
            }
            // After a space nothing joins or reorders across the cut.
            if (!simple && previous == ' ' && c.code != ' '
                && (i >= asciiRunLength || lineHasLevels) && separable(previous, c.code))
                break;
            if (i >= asciiRunLength) {
                if (simple && c.simple)
                    break;
                if (i >= hardRunLength && separable(previous, c.code) && !joins(previous, c.code))
                    break;
                if (i >= 2 * hardRunLength)
                    break;
            }
        }
        previousAdvance = 0;
        if (simple && c.simple) {
            previousAdvance = metrics.advance(c.code);
            width += previousAdvance;
        } else {
            simple = false;
        }
        previous = c.code;
        previousStart = i;
        i += c.length;
    }
    run.to = from + i;
    run.simple = simple;
    run.width
        = simple ? width : metrics.textWidth(QByteArray(reinterpret_cast<const char *>(p), i));
    return run;
}

} // namespace editor
