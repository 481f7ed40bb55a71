/*
 * Runner reads bytes from its Source: first to build an opened file in open(), then one operation
 * byte per step, which perform() turns into typing, a command, an undo or redo, a nested step or a
 * format change. Each operation is applied to the text::Document and to m_text together. record()
 * keeps the model's history as ModelStep lists and merges typing runs into one step. The
 * document's listener calls checkChange, which tests each Change against m_shadow (the text before
 * it) and its Facts, then moves the shadow on. After each step, checkAll compares the document's
 * queries with a fresh Facts of m_text; only the first failure is kept in m_error, and it ends the
 * run.
 */
#pragma once

// A plain model of a text document, for the model test and the fuzzer: the bytes in one string,
// every query answered by walking it from the start, the undo history as a list of replacements.
// An edit script, read from any source of bytes, drives a text::Document and the model side by side
// and compares every query after each step; the first difference is returned as a message.

#include "text/document.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace textmodel {

// The bytes of a character starting at `at`, decoded the long way: lead bits, code point, then
// the forbidden forms. Any other byte is a character of one byte.
inline int characterLength(const std::string &s, size_t at)
{
    // Casting to unsigned char keeps every comparison below on 0..255, even where char is signed.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned lead = byte(at);
    int length;
    unsigned codePoint;
    if (lead < 0x80)
        return 1;
    // Only the lead's payload bits are kept: for 0xC3, 0xC3 & 0x1F gives 0x03.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        // A lone continuation byte (0x80 to 0xBF) or a lead of 0xF8 or above is a character of one
        // byte.
        return 1;
    }
    // A sequence cut off by the end of the string counts as one invalid byte; each later byte is
    // then judged on its own.
    if (at + size_t(length) > s.size())
        return 1;
    // Each following byte must be 10xxxxxx and adds six bits: 0x03 then 0xA9 gives 0x03 << 6 |
    // 0x29 = 0xE9.
    for (int i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 1;
        codePoint = codePoint << 6 | (byte(at + i) & 0x3F);
    }
    // The table is indexed by length, so an overlong form is rejected: C0 80 decodes to 0, which
    // is below 0x80. So are surrogates and values past 0x10FFFF.
    const unsigned smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (codePoint < smallest[length] || codePoint > 0x10FFFF
        || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 1;
    return length;
}

// Everything the document answers, worked out from the bytes alone.
struct Facts
{
    std::vector<qint64> lineStarts { 0 };
    std::vector<qint64> lineEnds; // where each line's end bytes start
    std::vector<qint64> characterStart; // per byte, and one for the end
    std::vector<qint64> characterEnd;
    std::vector<qint64> utf16Before; // per byte: units before the character holding it
    std::vector<qint64> unitOffsets; // per UTF-16 unit: the character's byte offset
    std::u16string units; // the text as UTF-16, an invalid byte as DC00 + byte
    std::vector<qint64> charactersBefore; // per byte: characters before the one holding it
    std::vector<qint64> characterOffsets; // per character: its byte offset

    // One pass finds the lines; a second walks the text a character at a time and fills the
    // per-byte tables.
    explicit Facts(const std::string &s)
    {
        const size_t n = s.size();
        for (size_t i = 0; i < n; ++i) {
            if (s[i] == '\n') {
                // For "a\r\nb", the LF at 2 gives a line end at 1 (the CR) and a line start at 3.
                lineEnds.push_back(i > 0 && s[i - 1] == '\r' ? qint64(i) - 1 : qint64(i));
                lineStarts.push_back(qint64(i) + 1);
            } else if (s[i] == '\r' && (i + 1 == n || s[i + 1] != '\n')) {
                lineEnds.push_back(qint64(i));
                lineStarts.push_back(qint64(i) + 1);
            }
        }
        // The last line ends at the text's end, so lineEnds has one entry for each entry of
        // lineStarts.
        lineEnds.push_back(qint64(n));
        // There is one slot more than there are bytes, so the end offset n can be queried like any
        // byte.
        characterStart.resize(n + 1);
        characterEnd.resize(n + 1);
        utf16Before.resize(n + 1);
        charactersBefore.resize(n + 1);
        for (size_t i = 0; i < n;) {
            const int length = characterLength(s, i);
            // Every byte of a character gets the same entries, so a query in the middle of a
            // character answers for the whole character.
            for (int k = 0; k < length; ++k) {
                characterStart[i + k] = qint64(i);
                characterEnd[i + k] = qint64(i) + length;
                utf16Before[i + k] = qint64(units.size());
                charactersBefore[i + k] = qint64(characterOffsets.size());
            }
            characterOffsets.push_back(qint64(i));
            // An ASCII byte is its own unit. An invalid byte becomes one lone low surrogate: 0xFF
            // gives DCFF.
            if (length == 1) {
                const auto byte = static_cast<unsigned char>(s[i]);
                units.push_back(byte < 0x80 ? char16_t(byte) : char16_t(0xDC00 + byte));
                unitOffsets.push_back(qint64(i));
            } else {
                // Decoded by hand: QString::fromUtf8 would drop a U+FEFF at the start of its input.
                unsigned codePoint = static_cast<unsigned char>(s[i]) & (0x7F >> length);
                // The lead is masked by 0x7F >> length, which gives 0x1F, 0x0F and 0x07 for
                // lengths 2, 3 and 4, as in characterLength.
                for (int k = 1; k < length; ++k)
                    codePoint = codePoint << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
                // Past U+FFFF the code point becomes a surrogate pair: U+10437 gives 0x437 >> 10 =
                // 1, so D801, and 0x437 & 0x3FF = 0x37, so DC37.
                if (codePoint >= 0x10000) {
                    units.push_back(char16_t(0xD800 + ((codePoint - 0x10000) >> 10)));
                    units.push_back(char16_t(0xDC00 + (codePoint & 0x3FF)));
                    unitOffsets.push_back(qint64(i));
                } else {
                    units.push_back(char16_t(codePoint));
                }
                unitOffsets.push_back(qint64(i));
            }
            i += size_t(length);
        }
        // The end entries point at n itself, with counts equal to the totals.
        characterStart[n] = characterEnd[n] = qint64(n);
        utf16Before[n] = qint64(units.size());
        charactersBefore[n] = qint64(characterOffsets.size());
    }

    qint64 lineAt(qint64 offset) const
    {
        return qint64(std::upper_bound(lineStarts.begin(), lineStarts.end(), offset)
                   - lineStarts.begin())
            - 1;
    }

    // The lines with their end bytes, as byte strings.
    std::vector<std::string> lines(const std::string &s) const
    {
        // Each line runs to the next line's start, so its end bytes are included; the last line
        // runs to the text's end.
        std::vector<std::string> result;
        for (size_t i = 0; i < lineStarts.size(); ++i) {
            const qint64 end = i + 1 < lineStarts.size() ? lineStarts[i + 1] : qint64(s.size());
            result.push_back(s.substr(size_t(lineStarts[i]), size_t(end - lineStarts[i])));
        }
        return result;
    }
};

// The length is passed with the data, so zero bytes inside the array are kept.
inline std::string str(const QByteArray &bytes)
{
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// What the history holds, as the document's contract says.
struct ModelEdit
{
    // Undo writes `removed` back over `inserted` at `from`; redo does the reverse.
    qint64 from;
    std::string removed;
    std::string inserted;
};

// A step of typing is one replacement, grown by each edit that continues it.
enum class ModelRun { None, Insertion, Deletion };

struct ModelStep
{
    std::vector<ModelEdit> edits;
    text::DocumentFormat formatBefore, formatAfter;
    // formatChanged is set only when an explicit step closes, in endStep. `run` says whether
    // record() may still grow this step as an insertion or a deletion.
    bool formatChanged = false;
    ModelRun run = ModelRun::None;
};

// All checks go through m_error: every failure calls fail(), and each loop in run() stops as soon
// as it is set.
class Runner
{
public:
    // Bytes of the script; `next` returns nothing when the script is over.
    using Source = std::function<std::optional<unsigned char>()>;

    // With the larger opened file, open aims below hugeSize / 2, and a huge block from bytes() is
    // hugeSize plus up to 29999 bytes.
    explicit Runner(Source source, qint64 hugeSize = 40000)
        : m_source(std::move(source))
        , m_hugeSize(hugeSize)
    {
    }

    // Runs the script to its end or to the first difference; returns it, or an empty string.
    std::string run(int maxSteps = 1 << 30)
    {
        // The opened file is checked before any step, with m_step still 0.
        open();
        if (m_error.empty())
            checkAll();
        // Each step takes one operation byte; the script's end, maxSteps or the first failure
        // stops the loop.
        for (m_step = 0; m_step < maxSteps && m_error.empty(); ++m_step) {
            const auto op = m_source();
            if (!op)
                break;
            // perform may read more bytes. If the script ends partway through, byte() supplies
            // zeros, so the operation still completes.
            perform(*op);
            if (m_error.empty())
                checkAll();
        }
        return m_error;
    }

    // This counts the steps taken, including the step that failed, because the loop's increment
    // runs before its test.
    int steps() const { return m_step; }

private:
    // A missing byte reads as 0 and sets m_over, which open uses to stop growing the file.
    unsigned char byte()
    {
        const auto value = m_source();
        if (!value)
            m_over = true;
        return value.value_or(0);
    }
    // Three bytes, high first, give a value from 0 to 2^24 - 1, taken modulo `below`. Bytes 0, 1,
    // 5 make 261, and 261 % 100 is 61. A range of one value reads no byte at all.
    qint64 number(qint64 below)
    {
        if (below <= 1)
            return 0;
        const qint64 value = qint64(byte()) << 16 | qint64(byte()) << 8 | byte();
        return value % below;
    }
    // This is any offset from 0 to the text's size, with the end included.
    qint64 position() { return number(qint64(m_text.size()) + 1); }

    // The script starts with an opened file, empty or of a few blocks of bytes: edits then cut
    // into the file's own buffer, not only into what was typed.
    void open()
    {
        const unsigned char shape = byte();
        // shape % 3 chooses an empty file, one below 600 bytes, or one below hugeSize / 2; the
        // fuzzer's 6000 makes that below 3000.
        const qint64 target = shape % 3 == 0 ? 0 : number(shape % 3 == 1 ? 600 : m_hugeSize / 2);
        // Without the m_over test, a script that has run out would keep drawing empty blocks and
        // never reach the target. A block may overshoot the target.
        while (qint64(m_text.size()) < target && !m_over)
            m_text += bytes();
        // The listener is attached only after the document is built, so the opened text is told to
        // no one. The shadow is filled later by syncShadow.
        m_document = text::Document(QByteArray(m_text.data(), qsizetype(m_text.size())));
        m_document.setListener([this](const text::Change &change) { checkChange(change); });
        if (m_document.canUndo())
            fail("an opened file has something to undo");
    }

    std::string bytes()
    {
        static const char crlf[] = "\r\n\r\nab";
        static const unsigned char utf8[] = { 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0xC3, 0xA9,
            0xED, 0xA0, 0x80, 0xFF, 0x80, 0xBF, 0xF4, 0x90, 'x', '\r', '\n' };
        // shape % 8 mostly gives short blocks. shape 6 with shape % 5 == 0 gives a huge block, but
        // only while the text is under 200000 bytes.
        const unsigned char shape = byte();
        qint64 length;
        switch (shape % 8) {
        case 0:
            length = 0;
            break;
        case 1:
        case 2:
            length = 1 + number(3);
            break;
        case 3:
        case 4:
            length = number(64);
            break;
        case 5:
            length = number(2000);
            break;
        case 6:
            length = shape % 5 == 0 && m_text.size() < 200000 ? m_hugeSize + number(30000)
                                                              : number(300);
            break;
        default:
            length = number(16);
        }
        std::string result(size_t(length), '\0');
        const unsigned char alphabet = byte() % 3;
        // The whole block comes from a linear congruential generator seeded by two script bytes,
        // so a long block costs only a few bytes of script. Each byte comes from the state's bits
        // 16 and up.
        unsigned seed = byte() | unsigned(byte()) << 8;
        for (auto &c : result) {
            seed = seed * 1103515245u + 12345u;
            const unsigned r = seed >> 16;
            // The three alphabets are any byte, the line-end table, and the UTF-8 table.
            if (alphabet == 0)
                c = char(r & 0xFF); // any byte
            else if (alphabet == 1)
                c = crlf[r % 6];
            else
                c = char(utf8[r % sizeof utf8]);
        }
        return result;
    }

    void replace(qint64 from, qint64 to, const std::string &bytes, text::Document::EditKind kind)
    {
        // from is clamped to [0, size] and to is clamped to [from, size]: with size 10, from 12
        // and to 3 both become 10.
        from = std::clamp<qint64>(from, 0, qint64(m_text.size()));
        to = std::clamp<qint64>(to, from, qint64(m_text.size()));
        // An empty replacement still goes to the document, but the model records nothing. So the
        // document's history must stay as it was, and the listener count is not checked.
        if (from == to && bytes.empty()) {
            m_document.replace(from, to, {}, kind);
            return;
        }
        // checkChange needs the shadow to equal the text before this edit.
        syncShadow();
        // The listener must be told exactly once for one replace.
        m_pendingChanges = 0;
        m_document.replace(from, to, QByteArrayView(bytes.data(), qsizetype(bytes.size())), kind);
        if (m_pendingChanges != 1)
            fail("a replace told the listener " + std::to_string(m_pendingChanges) + " times");
        // The removed bytes are taken before m_text changes.
        ModelEdit edit { from, m_text.substr(size_t(from), size_t(to - from)), bytes };
        m_text.replace(size_t(from), size_t(to - from), bytes);
        // checkAll samples queries around these two offsets.
        m_edges = { from, from + qint64(bytes.size()) };
        record(std::move(edit), kind);
    }

    void record(ModelEdit edit, text::Document::EditKind kind)
    {
        // Any new edit drops the redo side, even one merged into a typing run.
        m_redo.clear();
        if (m_depth > 0) {
            m_open.edits.push_back(std::move(edit));
            return;
        }
        // Typed text with a line end in it is a step of its own and ends the run.
        const bool typed = kind == text::Document::EditKind::Typing
            && edit.inserted.find_first_of("\r\n") == std::string::npos;
        // Merging needs the run still open and a last step to join; clearHistory may have left the
        // undo list empty.
        if (typed && m_typingRun && !m_undo.empty()) {
            ModelStep &last = m_undo.back();
            // A typed step holds only the one edit that record() put into it.
            ModelEdit &run = last.edits.front();
            const qint64 to = edit.from + qint64(edit.removed.size());
            // An insertion joins when it starts where the run's inserted text ends: a run at 5
            // that inserted "ab" takes typing at 7.
            if (last.run == ModelRun::Insertion && edit.removed.empty()
                && edit.from == run.from + qint64(run.inserted.size())) {
                run.inserted += edit.inserted;
                return;
            }
            // A Backspace removal ends where the run starts: the run at 5 removed "c", removing
            // [4, 5) "b" makes it start at 4 with "bc".
            if (last.run == ModelRun::Deletion && edit.inserted.empty() && to == run.from) {
                run.removed = edit.removed + run.removed;
                run.from = edit.from;
                return;
            }
            // A Delete removal starts where the run starts: the run at 5 removed "c", then
            // removing "d" at 5 makes "cd".
            if (last.run == ModelRun::Deletion && edit.inserted.empty() && edit.from == run.from) {
                run.removed += edit.removed;
                return;
            }
        }
        ModelStep step;
        step.edits.push_back(std::move(edit));
        // Equal formats before and after, with formatChanged false, mean undo leaves the format
        // alone.
        step.formatBefore = step.formatAfter = m_format;
        if (typed)
            step.run
                = step.edits.front().inserted.empty() ? ModelRun::Deletion : ModelRun::Insertion;
        m_undo.push_back(std::move(step));
        // A command, or typing that holds a line end, ends the run, so the next typing starts a
        // new step.
        m_typingRun = typed;
    }

    // Only the outermost beginStep opens a model step. Inner ones only count depth, so their edits
    // join the outer step.
    void beginStep()
    {
        m_document.beginStep();
        if (m_depth++ == 0) {
            m_open = ModelStep();
            m_open.formatBefore = m_format;
            m_typingRun = false;
        }
    }

    void endStep()
    {
        m_document.endStep();
        // An inner endStep only lowers the depth.
        if (--m_depth > 0)
            return;
        ModelStep step = std::move(m_open);
        step.formatAfter = m_format;
        step.formatChanged = step.formatAfter != step.formatBefore;
        // A step with no edits and no format change leaves both the history and the redo side as
        // they were.
        if (step.edits.empty() && !step.formatChanged)
            return;
        // The redo side is cleared here for a step that only changed the format, since record()
        // cleared it only for edits.
        m_redo.clear();
        m_undo.push_back(std::move(step));
    }

    text::DocumentFormat someFormat()
    {
        const unsigned char b = byte();
        // One byte gives all three fields: bits 0 to 1 the encoding, bit 2 the flag, and bits 3 to
        // 4 modulo 3 the line end.
        return { text::Encoding(b % 4), bool(b & 4), text::LineEnd((b >> 3) % 3) };
    }

    void undoOrRedo(bool undo)
    {
        auto &from = undo ? m_undo : m_redo;
        auto &to = undo ? m_redo : m_undo;
        // Both history flags are compared before anything is undone or redone.
        if (m_document.canUndo() != !m_undo.empty() || m_document.canRedo() != !m_redo.empty())
            return fail("canUndo or canRedo differs from the model's history");
        syncShadow();
        m_pendingChanges = 0;
        const std::optional<text::Range> range = undo ? m_document.undo() : m_document.redo();
        // With nothing to undo or redo, the document must return no range and tell the listener
        // nothing.
        if (from.empty()) {
            if (range || m_pendingChanges)
                fail("undo or redo with no step did something");
            return;
        }
        ModelStep step = std::move(from.back());
        from.pop_back();
        // After an undo or redo, later typing starts a new step.
        m_typingRun = false;
        if (undo) {
            // Undo goes in reverse order, so each edit's offset refers to the text as it stood
            // just after that edit.
            for (auto e = step.edits.rbegin(); e != step.edits.rend(); ++e)
                m_text.replace(size_t(e->from), e->inserted.size(), e->removed);
            if (step.formatChanged)
                m_format = step.formatBefore;
        } else {
            for (const ModelEdit &e : step.edits)
                m_text.replace(size_t(e.from), e.removed.size(), e.inserted);
            if (step.formatChanged)
                m_format = step.formatAfter;
        }
        // m_edges follows the document's range, so checkAll looks where the document says it
        // changed the text.
        if (range)
            m_edges = { range->from, range->to };
        if (!range)
            fail("undo or redo of a step returned nothing");
        else if (step.edits.size() == 1) {
            // The range is checked exactly only for a single-edit step. For an edit at 4 that
            // removed "ab" and inserted "xyz", undo gives [4, 6) and redo gives [4, 7).
            const ModelEdit &e = step.edits.front();
            const qint64 length = qint64((undo ? e.removed : e.inserted).size());
            if (range->from != e.from || range->to != e.from + length)
                fail("undo or redo returned the wrong range");
        }
        // The listener must be told once for each edit, so a step that only changed the format
        // tells it nothing.
        if (m_pendingChanges != int(step.edits.size()))
            fail("undo or redo told the listener " + std::to_string(m_pendingChanges)
                + " times for " + std::to_string(step.edits.size()) + " edits");
        to.push_back(std::move(step));
    }

    void perform(unsigned char op)
    {
        using Kind = text::Document::EditKind;
        const qint64 size = qint64(m_text.size());
        switch (op % 16) {
        case 0:
        case 1:
        case 2: { // typing on where the caret stands
            // Now and then a character or a CR LF arrives a byte at a time, as an input method
            // or a slow paste may send it: each byte joins the piece typed before it.
            static const char *const spelled[]
                = { "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xc3\xa9", "\r\n", "\xf4\x8f\xbf\xbf" };
            // In one case out of four, a spelled sequence starts. Each later typing step sends one
            // of its bytes, even with other operations in between.
            if (m_spelling.empty() && byte() % 4 == 0)
                m_spelling = spelled[byte() % 5];
            std::string typed;
            if (!m_spelling.empty()) {
                typed = m_spelling.substr(0, 1);
                m_spelling.erase(0, 1);
            } else {
                // Otherwise one to three bytes of a fresh block are typed; an empty block becomes
                // "k".
                typed = bytes().substr(0, size_t(1 + number(2)));
            }
            if (typed.empty())
                typed = "k";
            // Other edits or an undo may have shortened the text under the caret.
            m_caret = std::min(m_caret, size);
            replace(m_caret, m_caret, typed, Kind::Typing);
            m_caret += qint64(typed.size());
            break;
        }
        case 3: // Backspace
            m_caret = std::min(m_caret, size);
            if (m_caret > 0) {
                // Backspace removes exactly one byte, so it may cut a character in two.
                replace(m_caret - 1, m_caret, {}, Kind::Typing);
                --m_caret;
            }
            break;
        case 4: // Delete
            m_caret = std::min(m_caret, size);
            // Delete at the end clamps to an empty range, which takes the no-op path in replace.
            replace(m_caret, m_caret + 1, {}, Kind::Typing);
            break;
        case 5: {
            const qint64 at = position();
            replace(at, at, bytes(), Kind::Command);
            break;
        }
        case 6: {
            const qint64 from = position();
            // One time in four, the removal may reach as far as the whole text.
            const qint64 length = byte() % 4 == 0 ? number(size + 1) : number(20);
            replace(from, from + length, {}, byte() % 2 ? Kind::Typing : Kind::Command);
            break;
        }
        case 7: {
            const qint64 from = position();
            replace(from, from + number(40), bytes(), byte() % 2 ? Kind::Typing : Kind::Command);
            break;
        }
        case 8:
        case 9:
            // Undo and redo are skipped while a step is open; cases 8 and 9 make undo twice as
            // likely as redo.
            if (m_depth == 0)
                undoOrRedo(true);
            break;
        case 10:
            if (m_depth == 0)
                undoOrRedo(false);
            break;
        case 11: { // a command of several edits, perhaps with a format change, perhaps nested
            beginStep();
            // From none to three actions; with none, the step is empty and endStep drops it.
            const int edits = byte() % 4;
            for (int i = 0; i < edits && m_error.empty(); ++i) {
                const unsigned char what = byte();
                if (what % 5 == 0) {
                    m_format = someFormat();
                    m_document.setFormat(m_format);
                } else if (what % 5 == 1) {
                    // This nested step raises the depth to 2, and its edits go into the outer
                    // step.
                    beginStep();
                    const qint64 at = position();
                    replace(at, at + number(8), bytes(), Kind::Command);
                    endStep();
                } else {
                    const qint64 at = position();
                    replace(
                        at, at + number(8), bytes(), what % 5 == 2 ? Kind::Typing : Kind::Command);
                }
            }
            endStep();
            break;
        }
        case 12: // the caret moves
            // Moving the caret ends the typing run in the document and in the model alike.
            m_document.breakTypingRun();
            m_typingRun = false;
            m_caret = position();
            break;
        case 13: { // an LF just after a CR, or a CR just before an LF, or a cut line end
            // Inserting or removing a byte next to a found CR or LF makes or breaks CR LF pairs:
            // removing the CR of "a\r\nb" leaves "a\nb", and inserting LF after the CR of "a\rb"
            // makes one CR LF line end.
            const size_t cr = m_text.find(byte() % 2 ? '\r' : '\n', size_t(position()));
            if (cr == std::string::npos)
                break;
            const unsigned char what = byte() % 3;
            if (what == 0)
                replace(qint64(cr) + 1, qint64(cr) + 1, "\n", Kind::Command);
            else if (what == 1)
                replace(qint64(cr), qint64(cr), "\r", Kind::Command);
            else
                replace(qint64(cr), qint64(cr) + 1, {}, Kind::Command);
            break;
        }
        case 14:
            // A format change outside a step adds nothing to the model's history, so the
            // document's undo state must stay as it was.
            m_format = someFormat();
            m_document.setFormat(m_format);
            break;
        default:
            // One time in eight the history is cleared; otherwise a whole block is typed at a
            // random offset, and it makes a step of its own if it holds a line end.
            if (byte() % 8 == 0) {
                m_document.clearHistory();
                m_undo.clear();
                m_redo.clear();
                m_typingRun = false;
            } else {
                const qint64 at = position();
                replace(at, at, bytes(), Kind::Typing);
            }
        }
    }

    // Facts are rebuilt only when the text has moved away from the shadow, so back-to-back checks
    // reuse them.
    void syncShadow()
    {
        if (!m_shadowFacts || m_shadow != m_text) {
            m_shadow = m_text;
            m_shadowFacts = std::make_unique<Facts>(m_text);
        }
    }

    // Only the first message is kept, prefixed with its step.
    void fail(const std::string &message)
    {
        if (m_error.empty())
            m_error = "step " + std::to_string(m_step) + ": " + message;
    }

    // A change told to the listener turns the text before it (the shadow) into the text now.
    void checkChange(const text::Change &c)
    {
        // The call is counted before any test, so even a change that fails counts toward the
        // total.
        ++m_pendingChanges;
        const std::string after = str(m_document.bytes());
        const std::string &before = m_shadow;
        // The bytes before `from` must match, and the old bytes after from + removed must match
        // the new bytes after from + inserted. For "abcd" to "axd": from 1, removed 2, inserted 1.
        if (c.from < 0 || c.removed < 0 || c.inserted < 0
            || c.from + c.removed > qint64(before.size())
            || qint64(before.size()) - c.removed + c.inserted != qint64(after.size())
            || before.compare(0, size_t(c.from), after, 0, size_t(c.from)) != 0
            || before.compare(size_t(c.from + c.removed), std::string::npos, after,
                   size_t(c.from + c.inserted), std::string::npos)
                != 0)
            return fail("the change's bytes do not turn the old text into the new one");
        // Facts are built here if none exist yet.
        if (!m_shadowFacts)
            m_shadowFacts = std::make_unique<Facts>(before);
        const Facts &old = *m_shadowFacts;
        auto nowFacts = std::make_unique<Facts>(after);
        const Facts &now = *nowFacts;
        // Lines before `line` and after the changed ones must be the same lines, ends included.
        const auto oldLines = qint64(old.lineStarts.size()),
                   newLines = qint64(now.lineStarts.size());
        const qint64 oldTail = oldLines - (c.line + c.linesRemoved + 1);
        const qint64 newTail = newLines - (c.line + c.linesInserted + 1);
        const auto sameHead = [&] {
            return std::equal(old.lineStarts.begin(), old.lineStarts.begin() + c.line + 1,
                       now.lineStarts.begin())
                && before.compare(0, size_t(old.lineStarts[size_t(c.line)]), after, 0,
                       size_t(old.lineStarts[size_t(c.line)]))
                == 0;
        };
        const auto sameTail = [&] {
            // Every tail line must start at its old start moved by the change in size, and the
            // bytes from the first tail line on must match.
            const qint64 shift = qint64(after.size()) - qint64(before.size());
            for (qint64 k = 0; k < oldTail; ++k) {
                if (old.lineStarts[size_t(oldLines - 1 - k)] + shift
                    != now.lineStarts[size_t(newLines - 1 - k)])
                    return false;
            }
            const size_t tail
                = oldTail > 0 ? size_t(old.lineStarts[size_t(oldLines - oldTail)]) : before.size();
            return before.compare(tail, std::string::npos, after, size_t(qint64(tail) + shift),
                       std::string::npos)
                == 0;
        };
        if (c.line < 0 || c.linesRemoved < 0 || c.linesInserted < 0 || oldTail < 0
            || oldTail != newTail || c.line >= oldLines || old.lineAt(c.from) < c.line
            || old.lineAt(c.from) > c.line + c.linesRemoved || !sameHead() || !sameTail())
            return fail("the change's lines do not match the texts: line " + std::to_string(c.line)
                + " -" + std::to_string(c.linesRemoved) + " +" + std::to_string(c.linesInserted));
        const qint64 oldUnits = qint64(old.units.size()), newUnits = qint64(now.units.size());
        // Units are compared as bytes are, with shared head and tail. utf16From may begin before
        // the character at `from`, but never after it.
        if (c.utf16From < 0 || c.utf16Removed < 0 || c.utf16Inserted < 0
            || c.utf16From + c.utf16Removed > oldUnits
            || oldUnits - c.utf16Removed + c.utf16Inserted != newUnits
            || c.utf16From > old.utf16Before[size_t(c.from)]
            || old.units.compare(0, size_t(c.utf16From), now.units, 0, size_t(c.utf16From)) != 0
            || old.units.compare(size_t(c.utf16From + c.utf16Removed), std::u16string::npos,
                   now.units, size_t(c.utf16From + c.utf16Inserted), std::u16string::npos)
                != 0)
            return fail("the change's UTF-16 units do not match the texts");
        // Characters count as the units do, less one for each character beyond U+FFFF.
        const auto charactersAtUnit = [](const Facts &facts, qint64 unit) {
            // A unit maps to its character through its byte offset, so both units of a pair give
            // the same index. In "a" followed by U+10437, units 1 and 2 both give character 1.
            return unit >= qint64(facts.units.size())
                ? qint64(facts.characterOffsets.size())
                : facts.charactersBefore[size_t(facts.unitOffsets[size_t(unit)])];
        };
        if (c.charactersFrom != charactersAtUnit(old, c.utf16From)
            || c.charactersRemoved
                != charactersAtUnit(old, c.utf16From + c.utf16Removed) - c.charactersFrom
            || c.charactersInserted
                != charactersAtUnit(now, c.utf16From + c.utf16Inserted) - c.charactersFrom)
            return fail("the change's characters do not match its UTF-16 units");
        // Tight where nothing reaches across: a plain insertion between two ASCII bytes.
        const auto ascii = [](const std::string &s, qint64 i) {
            // Offsets outside the text count as ASCII.
            return i < 0 || i >= qint64(s.size())
                || static_cast<unsigned char>(s[size_t(i)]) < 0x80;
        };
        // With ASCII on both sides, no character can join across the change, so the units must be
        // exact: inserting "xyz" after "a" gives utf16From 1 and utf16Inserted 3.
        if (ascii(before, c.from - 1) && ascii(before, c.from) && ascii(before, c.from + c.removed)
            && ascii(after, c.from - 1) && ascii(after, c.from + c.inserted)
            && (c.utf16From != old.utf16Before[size_t(c.from)]
                || c.utf16Inserted
                    != now.utf16Before[size_t(c.from + c.inserted)]
                        - now.utf16Before[size_t(c.from)]))
            return fail("the change's UTF-16 units reach further than the change");
        // The shadow moves on, so the next change of the same operation is checked against the
        // text this one produced.
        m_shadow = after;
        m_shadowFacts = std::move(nowFacts);
    }

    // Every query of the document against the model, at the offsets that matter and a sample.
    void checkAll()
    {
        // If the listener was told anything, its changes taken together must reach m_text.
        if (m_pendingChanges > 0 && m_shadow != m_text)
            return fail("the changes told do not add up to the text");
        const QString broken = m_document.invariantError();
        if (!broken.isEmpty())
            return fail("the tree's invariants: " + broken.toStdString());
        // The counter is reset so that changes from the next step are counted from zero.
        m_pendingChanges = 0;
        const qint64 n = qint64(m_text.size());
        if (m_document.size() != n || str(m_document.bytes()) != m_text)
            return fail("the text differs: size " + std::to_string(m_document.size()) + " vs "
                + std::to_string(n));
        if (m_document.format() != m_format)
            return fail("the format differs");
        syncShadow();
        const Facts &facts = *m_shadowFacts;
        const qint64 lines = qint64(facts.lineStarts.size());
        if (m_document.lineCount() != lines)
            return fail("lineCount " + std::to_string(m_document.lineCount()) + " vs "
                + std::to_string(lines));
        // The sample takes the first 64 lines, 32 random lines, the last line, and the lines near
        // each edge.
        std::vector<qint64> lineSample;
        for (qint64 l = 0; l < std::min<qint64>(lines, 64); ++l)
            lineSample.push_back(l);
        for (int i = 0; i < 32; ++i)
            lineSample.push_back(number(lines));
        lineSample.push_back(lines - 1);
        for (qint64 edge : { m_edges.first, m_edges.second }) {
            // Edges are clamped to the text's end before use.
            const qint64 line = facts.lineAt(std::min(n, edge));
            for (qint64 l = std::max<qint64>(0, line - 2); l < std::min(lines, line + 3); ++l)
                lineSample.push_back(l);
        }
        for (qint64 l : lineSample) {
            if (m_document.lineStart(l) != facts.lineStarts[size_t(l)]
                || m_document.lineEnd(l) != facts.lineEnds[size_t(l)])
                return fail("lineStart or lineEnd of line " + std::to_string(l));
        }
        // Where the caret stands and where the last change met the old text: the joins an edit
        // makes are where a store of pieces goes wrong.
        std::vector<qint64> offsets { 0, n };
        for (qint64 centre : { m_caret, m_edges.first, m_edges.second }) {
            for (qint64 i = std::max<qint64>(0, centre - 6); i <= std::min(n, centre + 6); ++i)
                offsets.push_back(i);
        }
        for (int i = 0; i < 48; ++i)
            offsets.push_back(number(n + 1));
        if (n < 600) {
            for (qint64 i = 0; i <= n; ++i)
                offsets.push_back(i);
        }
        for (qint64 at : offsets) {
            const size_t i = size_t(at);
            if (m_document.lineAt(at) != facts.lineAt(at))
                return fail("lineAt(" + std::to_string(at) + ")");
            if (at < n && m_document.at(at) != m_text[i])
                return fail("at(" + std::to_string(at) + ")");
            // previousCharacter must be the start of the character that holds the byte before the
            // offset, or 0 at the start.
            if (m_document.characterStart(at) != facts.characterStart[i]
                || m_document.nextCharacter(at) != facts.characterEnd[i]
                || m_document.previousCharacter(at) != (at == 0 ? 0 : facts.characterStart[i - 1]))
                return fail("character boundaries at " + std::to_string(at));
            if (m_document.utf16At(at) != facts.utf16Before[i])
                return fail("utf16At(" + std::to_string(at) + ") "
                    + std::to_string(m_document.utf16At(at)) + " vs "
                    + std::to_string(facts.utf16Before[i]));
            if (m_document.characterIndexAt(at) != facts.charactersBefore[i])
                return fail("characterIndexAt(" + std::to_string(at) + ")");
        }
        const qint64 units = qint64(facts.units.size());
        if (m_document.utf16Size() != units)
            return fail("utf16Size");
        // Units at or past the end, including up to units + 1, must map to n.
        std::vector<qint64> unitSample { units };
        for (qint64 edge : { m_edges.first, m_edges.second }) {
            const qint64 unit = facts.utf16Before[size_t(std::min(n, edge))];
            for (qint64 u = std::max<qint64>(0, unit - 3); u <= unit + 3; ++u)
                unitSample.push_back(u);
        }
        for (int i = 0; i < 40; ++i)
            unitSample.push_back(number(units + 2));
        for (qint64 u : unitSample) {
            const qint64 expected = u < units ? facts.unitOffsets[size_t(u)] : n;
            if (m_document.offsetAtUtf16(u) != expected)
                return fail("offsetAtUtf16(" + std::to_string(u) + ")");
        }
        const qint64 characters = qint64(facts.characterOffsets.size());
        if (m_document.characterCount() != characters)
            return fail("characterCount");
        // As with units, indices at or past characterCount must map to n.
        std::vector<qint64> characterSample { characters };
        for (qint64 edge : { m_edges.first, m_edges.second }) {
            const qint64 index = facts.charactersBefore[size_t(std::min(n, edge))];
            for (qint64 c = std::max<qint64>(0, index - 3); c <= index + 3; ++c)
                characterSample.push_back(c);
        }
        for (int i = 0; i < 40; ++i)
            characterSample.push_back(number(characters + 2));
        for (qint64 c : characterSample) {
            const qint64 expected = c < characters ? facts.characterOffsets[size_t(c)] : n;
            if (m_document.offsetAtCharacterIndex(c) != expected)
                return fail("offsetAtCharacterIndex(" + std::to_string(c) + ")");
        }
        // The range is random and up to 69999 bytes long. The callback returns true to ask for
        // more, and the pieces joined must equal the model's bytes.
        const qint64 from = position(), to = std::min(n, from + number(70000));
        std::string pieces;
        m_document.forEachPiece(from, to, [&](QByteArrayView piece) {
            pieces.append(piece.data(), size_t(piece.size()));
            return true;
        });
        if (pieces != m_text.substr(size_t(from), size_t(to - from)))
            return fail("forEachPiece");
    }

    Source m_source;
    qint64 m_hugeSize;
    text::Document m_document;
    // These are the model's bytes, changed alongside every edit.
    std::string m_text;
    std::string m_shadow; // the text as the listener has been told of it
    std::unique_ptr<Facts> m_shadowFacts; // of m_shadow
    text::DocumentFormat m_format;
    std::vector<ModelStep> m_undo, m_redo;
    // This is the step being built while m_depth is above 0.
    ModelStep m_open;
    int m_depth = 0;
    // It says whether typing may still grow the last undo step.
    bool m_typingRun = false;
    bool m_over = false;
    qint64 m_caret = 0;
    std::string m_spelling; // the rest of a character being typed a byte at a time
    std::pair<qint64, qint64> m_edges { 0, 0 }; // of the last change
    // This counts listener calls since the last reset.
    int m_pendingChanges = 0;
    int m_step = 0;
    std::string m_error;
};

} // namespace textmodel
