/*
 * A scrolling text view over a text::Document that keeps a caret (m_cursor) and anchor as byte
 * offsets, a first visible line and a horizontal pixel scroll, and per-line layouts cached in
 * m_layouts. Every document edit comes back through the listener into documentChanged(), which
 * carries the caret, anchor and layouts through the change and then refreshes the bars, the
 * measurements and the input method. Caret moves go through moveCaret() and moveTo(), which clamp,
 * emit signals and offer a selection to the primary selection; ensureCaretVisible() then scrolls.
 * The scroll state lives in 64-bit members; the bars only show it through two ScrollScales.
 */
#include "editor/text_view.h"

#include "editor/caret_motion.h"
#include "editor/line_painter.h"
#include "text/line_end.h"
#include "text/tuning.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyleHints>
#include <QtMath>

#include <algorithm>
#include <tuple>

namespace editor {

namespace tuning = text::tuning::view;

TextView::TextView(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_metrics(QApplication::font())
{
    // Rebuilt from the widget's own font, which may differ from the application font used in the
    // initializer.
    m_metrics = LineMetrics(font());
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(false);
    setInputMethodHints(Qt::ImhMultiLine);

    m_blinkTimer.setParent(this);
    m_blinkTimer.setObjectName(QStringLiteral("caretBlink"));
    connect(&m_blinkTimer, &QTimer::timeout, this, &TextView::blink);
    m_autoScrollTimer.setInterval(50);
    connect(&m_autoScrollTimer, &QTimer::timeout, this, &TextView::autoScroll);

    // Without the listener, edits would leave the caret, layouts and bars stale; setDocument sets
    // it again on each new document.
    m_document.setListener([this](const text::Change &change) { documentChanged(change); });
    // Gives the bars their ranges before the first resize.
    updateScrollBars();
}

TextView::~TextView()
{
    detachPrimarySelection();
    // The document is a member and outlives this body, so it must no longer call back into a view
    // being torn down.
    m_document.setListener({});
}

text::Document &TextView::document()
{
    return m_document;
}

const text::Document &TextView::document() const
{
    return m_document;
}

void TextView::setDocument(text::Document document)
{
    // The old caret and selection decide which signals go out once everything is reset.
    const qint64 oldCursor = m_cursor;
    const text::Range oldSelection = selection();
    detachPrimarySelection();
    m_document = std::move(document);
    // The moved-in document may carry another listener or none, so this view's own is set on it.
    m_document.setListener([this](const text::Change &change) { documentChanged(change); });
    m_cursor = m_anchor = 0;
    m_desiredX = -1;
    m_preedit.clear();
    m_preeditFormats.clear();
    m_selecting = false;
    m_mayDrag = false;
    forgetLayouts();
    if (hasFocus())
        QGuiApplication::inputMethod()->reset();
    m_firstLine = 0;
    m_scrollX = 0;
    updateScrollBars();
    measureVisibleLines();
    viewport()->update();
    tellInputMethod();
    emit documentReplaced();
    // The caret is now 0, so only a caret that was elsewhere counts as moved.
    if (oldCursor != 0)
        emit cursorPositionChanged();
    if (oldSelection.from != oldSelection.to)
        emit selectionChanged();
}

text::Range TextView::selection() const
{
    return { std::min(m_cursor, m_anchor), std::max(m_cursor, m_anchor) };
}

void TextView::setSelection(qint64 anchor, qint64 cursor)
{
    // Ends the document's typing run, so that later typing does not join an edit made before the
    // selection was set.
    m_document.breakTypingRun();
    // Not by the user: a selection set by code is not offered to the primary selection.
    moveTo(anchor, cursor, false);
    ensureCaretVisible();
}

QByteArray TextView::selectedBytes() const
{
    const text::Range range = selection();
    return m_document.bytes(range.from, range.to);
}

void TextView::replaceSelection(QByteArrayView bytes, text::Document::EditKind kind)
{
    const text::Range range = selection();
    m_document.replace(range.from, range.to, bytes, kind);
    // The document's listener has already moved the caret; it is placed again explicitly.
    // Replacing 3..7 with "ab" puts it at clampedAfter(5); a deletion leaves it at clamped(3).
    const qint64 end = bytes.isEmpty()
        ? motion::clamped(m_document, range.from)
        : motion::clampedAfter(m_document, range.from + bytes.size());
    moveTo(end, end, false);
    ensureCaretVisible();
}

QRect TextView::characterRect(qint64 offset) const
{
    offset = std::clamp<qint64>(offset, 0, m_document.size());
    const qint64 line = m_document.lineAt(offset);
    const qint64 row = line - firstVisibleLine();
    // Rows past the viewport, or above it, have no rectangle; row == visibleLines() is the partly
    // shown line at the bottom.
    if (row < 0 || row > visibleLines())
        return {};
    const double scrollX = double(m_scrollX);
    double left = lineX(offset);
    double right = left + 1;
    const qint64 lineEnd = m_document.lineEnd(line);
    // At the line's end there is no character, so the rectangle stays one pixel wide at the
    // caret's x.
    if (offset < lineEnd) {
        // The edges of the whole character the offset belongs to: a screen reader asks about
        // each code point, and an accent or the second half of a flag has no place of its own on
        // screen. Its first and last code points hold its two edges, whichever way the text runs;
        // in right-to-left text the next character's place may lie anywhere on the line.
        const qint64 start = m_document.lineStart(line);
        const qint64 first = m_document.caretStopAt(offset);
        // The last code point of the character: the one before its next caret stop, capped at the
        // line's end.
        const qint64 last
            = m_document.previousCharacter(std::min(m_document.nextCaretStop(first), lineEnd));
        LineLayouter layouter(
            m_document, m_metrics, lineLayout(line), start, motion::lineLength(m_document, line));
        std::tie(left, right) = layouter.characterEdges(first - start);
        if (last > first) {
            const auto edges = layouter.characterEdges(last - start);
            left = std::min(left, edges.first);
            right = std::max(right, edges.second);
        }
        // Turns line coordinates into text-area coordinates, where the line's left edge depends on
        // the scroll and the area's width.
        const double lineLeft = layouter.leftIn(scrollX, textAreaWidth());
        left += lineLeft;
        right += lineLeft;
    }
    const double from = left - scrollX;
    const double width = std::max(1.0, right - left);
    const int lineHeight = m_metrics.lineHeight();
    return QRect(qFloor(from), int(row) * lineHeight, std::max(1, qRound(width)), lineHeight);
}

qint64 TextView::offsetAt(QPoint viewportPoint) const
{
    const int lineHeight = m_metrics.lineHeight();
    // Rounds toward minus infinity, so a point above the view goes to the line before: with a
    // height of 20, y = -1 gives row -1, not 0.
    const int row = viewportPoint.y() >= 0 ? viewportPoint.y() / lineHeight
                                           : -((-viewportPoint.y() + lineHeight - 1) / lineHeight);
    // Points above or below the text land on its first or last line.
    const qint64 line = std::clamp<qint64>(firstVisibleLine() + row, 0, m_document.lineCount() - 1);
    return offsetAtLineX(line, viewportPoint.x() + double(m_scrollX));
}

qint64 TextView::firstVisibleLine() const
{
    return m_firstLine;
}

void TextView::setFirstVisibleLine(qint64 line)
{
    // A first line past maximumFirstLine() would leave the last page short; setting the same line
    // again repaints nothing.
    line = std::clamp<qint64>(line, 0, maximumFirstLine());
    if (line == m_firstLine)
        return;
    m_firstLine = line;
    showScrollOnBars();
    measureVisibleLines();
    viewport()->update();
    tellInputMethod();
}

double TextView::scrollX() const
{
    return double(m_scrollX);
}

void TextView::setScrollX(double x)
{
    // Whole pixels only, so a fractional x can never make the bars and the paint disagree.
    const qint64 value = std::clamp<qint64>(qint64(std::llround(x)), 0, qint64(maximumScrollX()));
    if (value == m_scrollX)
        return;
    m_scrollX = value;
    showScrollOnBars();
    viewport()->update();
    tellInputMethod();
}

double TextView::maximumScrollX() const
{
    // One pixel past the widest line leaves room for the caret after it: widest 800.2 in a 500
    // pixel viewport gives 801 + 1 - 500 = 302.
    return double(std::max<qint64>(0, qint64(std::ceil(m_widest)) + 1 - viewport()->width()));
}

qint64 TextView::maximumFirstLine() const
{
    // The last page stays full: 100 lines with 30 visible give 70.
    return std::max<qint64>(0, m_document.lineCount() - visibleLines());
}

// The caret goes after the text that came back or changed, with nothing selected, so that the
// next key adds to the text instead of replacing it; where text went, it stays before the
// character that may now join across the gap, as after Backspace.
void TextView::undo()
{
    if (const std::optional<text::Range> range = m_document.undo())
        placeCaretAfterStep(*range);
}

void TextView::redo()
{
    if (const std::optional<text::Range> range = m_document.redo())
        placeCaretAfterStep(*range);
}

void TextView::placeCaretAfterStep(const text::Range &range)
{
    // Both undo and redo come here with the range the document reports for the step.
    const qint64 at = range.from == range.to ? motion::clamped(m_document, range.to)
                                             : motion::clampedAfter(m_document, range.to);
    moveTo(at, at, false);
    ensureCaretVisible();
}

QMenu *TextView::createContextMenu()
{
    // The caller owns the menu; parenting it to the view also frees it with the view.
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("textViewContextMenu"));
    const bool selected = m_cursor != m_anchor;
    const QMimeData *clip = QGuiApplication::clipboard()->mimeData();
    // Enabled states are read once, when the menu is built, not kept up to date while it is open.
    const bool canPaste = clip && (clip->hasText() || clip->hasFormat(bytesMimeType()));
    auto add = [menu](const QString &name, const QString &caption, bool enabled) {
        QAction *action = menu->addAction(caption);
        action->setObjectName(name);
        action->setEnabled(enabled);
        return action;
    };
    connect(add(QStringLiteral("textViewUndo"), tr("&Undo"), m_document.canUndo()),
        &QAction::triggered, this, &TextView::undo);
    connect(add(QStringLiteral("textViewRedo"), tr("&Redo"), m_document.canRedo()),
        &QAction::triggered, this, &TextView::redo);
    menu->addSeparator();
    // Cut, Copy and Paste only emit signals; the view itself never touches the clipboard's
    // contents here.
    connect(add(QStringLiteral("textViewCut"), tr("Cu&t"), selected), &QAction::triggered, this,
        &TextView::cutRequested);
    connect(add(QStringLiteral("textViewCopy"), tr("&Copy"), selected), &QAction::triggered, this,
        &TextView::copyRequested);
    connect(add(QStringLiteral("textViewPaste"), tr("&Paste"), canPaste), &QAction::triggered, this,
        &TextView::pasteRequested);
    connect(add(QStringLiteral("textViewDelete"), tr("Delete"), selected), &QAction::triggered,
        this, [this] { replaceSelection({}, text::Document::EditKind::Command); });
    menu->addSeparator();
    connect(add(QStringLiteral("textViewSelectAll"), tr("Select All"), !m_document.isEmpty()),
        &QAction::triggered, this, [this] {
            m_document.breakTypingRun();
            // Anchor at 0 and caret at the end, by the user, so the whole text is offered to the
            // primary selection.
            moveTo(0, m_document.size(), true);
            ensureCaretVisible();
        });
    menu->addSeparator();
    connect(add(QStringLiteral("textViewFind"), tr("&Find..."), true), &QAction::triggered, this,
        &TextView::findRequested);
    connect(add(QStringLiteral("textViewReplace"), tr("R&eplace..."), true), &QAction::triggered,
        this, &TextView::replaceRequested);
    connect(add(QStringLiteral("textViewGoToLine"), tr("&Go to Line..."), true),
        &QAction::triggered, this, &TextView::goToLineRequested);
    return menu;
}

QString TextView::bytesMimeType()
{
    // Forwards to the free function of the same name in this namespace.
    return editor::bytesMimeType();
}

bool TextView::event(QEvent *event)
{
    // Accepting a ShortcutOverride makes Qt deliver the key as a key press instead of firing a
    // shortcut; ignoring it lets the shortcut fire. Both are handled here, so true is returned
    // either way.
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys the view handles are its own; any other key is left to the window's shortcuts.
        auto *key = static_cast<QKeyEvent *>(event);
        if (keyBindingFor(key) || isTypedText(key)) {
            event->accept();
            return true;
        }
        event->ignore();
        return true;
    }
    return QAbstractScrollArea::event(event);
}

void TextView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QRect area = event->rect();
    const QPalette &colours = palette();
    // The viewport does not fill its own background, so every painted area starts from the base
    // colour.
    painter.fillRect(area, colours.base());
    painter.setFont(m_metrics.font());
    const QColor textColour = colours.color(QPalette::Text);
    const int lineHeight = m_metrics.lineHeight();
    const qint64 first = firstVisibleLine();
    const qint64 lines = m_document.lineCount();
    const QRect caret = caretRect();
    // -1 matches no row, so without a preedit every line is painted the ordinary way.
    const qint64 caretLine = m_preedit.isEmpty() ? -1 : m_document.lineAt(m_cursor);
    const LinePainter linePainter(m_document, m_metrics, palette(), selection(), double(m_scrollX),
        viewport()->width(), textAreaWidth());

    // Only rows that meet the repainted area, from its top row to its bottom row inclusive.
    for (int row = std::max(0, area.top() / lineHeight); row <= area.bottom() / lineHeight; ++row) {
        const qint64 line = first + row;
        if (line >= lines)
            break;
        const int y = row * lineHeight;
        // A line with a preedit is drawn with the composed text inserted at the caret's x.
        if (line == caretLine && caret.isValid())
            paintPreeditLine(painter, linePainter, line, y, area, caret.left());
        else
            linePainter.paint(painter, lineLayout(line), line, y, area);
    }

    if (m_dropOffset >= 0) {
        const QRect drop = characterRect(m_dropOffset);
        if (drop.isValid())
            painter.fillRect(QRect(drop.left(), drop.top(), 1, drop.height()), textColour);
    }
    // The caret is hidden while a preedit shows, without focus, and during the off half of a
    // blink.
    if (m_preedit.isEmpty() && hasFocus() && m_caretShown && caret.isValid())
        painter.fillRect(caret, textColour);
    // After painting, layouts far from the view are dropped, so the cache stays bounded however
    // far the user scrolls.
    trimLayouts();
}

void TextView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new height changes visibleLines() and the last first line; a new width changes the
    // horizontal maximum and textAreaWidth().
    updateScrollBars();
    measureVisibleLines();
    tellInputMethod();
}

void TextView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Every advance changes with the font, so all cached layouts and the widest width are
        // thrown away.
        m_metrics = LineMetrics(font());
        forgetLayouts();
        updateScrollBars();
        measureVisibleLines();
        viewport()->update();
        tellInputMethod();
    }
}

void TextView::scrollContentsBy(int, int dy)
{
    // The user moved a bar; a bar moved by showScrollOnBars() only shows what is already set.
    if (!m_showingScroll) {
        // When a scale is not exact, reading a bar value back gives the first position of its
        // step, which would lose the exact scroll that showScrollOnBars() set.
        m_firstLine = m_verticalScale.fromBar(verticalScrollBar()->value());
        m_scrollX = m_horizontalScale.fromBar(horizontalScrollBar()->value());
    }
    // Only a vertical move brings new lines into view; a horizontal one just repaints.
    if (dy != 0)
        measureVisibleLines();
    viewport()->update();
    if (!m_showingScroll)
        tellInputMethod();
}

void TextView::keyPressEvent(QKeyEvent *event)
{
    // Restarting the blink keeps the caret visible while keys arrive.
    m_preeditEcho.clear();
    restartBlinking();
    // Bound keys come before typed text, so a key with both a binding and text runs its binding.
    if (const std::optional<KeyBinding> binding = keyBindingFor(event)) {
        run(*binding);
        event->accept();
        return;
    }
    if (isTypedText(event)) {
        // Typed text goes in as UTF-8 and replaces any selection.
        replaceSelection(event->text().toUtf8(), text::Document::EditKind::Typing);
        event->accept();
        return;
    }
    event->ignore();
}

void TextView::run(const KeyBinding &binding)
{
    const bool extend = binding.extend;
    const text::Range selected = selection();
    const bool hasSelection = selected.from != selected.to;
    const qint64 line = m_document.lineAt(m_cursor);
    switch (binding.action) {
    case KeyAction::Left:
    case KeyAction::Right: {
        // In a line that reads right to left, Left goes on in reading order and Right back, as
        // in Qt's text widgets; inside such a line the caret follows the text, not the screen.
        const bool forward = (binding.action == KeyAction::Right) != lineRightToLeft(line);
        // Without extending, a selection collapses to its edge in the direction of the key instead
        // of moving a character.
        if (hasSelection && !extend)
            moveCaret(forward ? selected.to : selected.from, false);
        else
            moveCaret(
                forward ? motion::right(m_document, m_cursor) : motion::left(m_document, m_cursor),
                extend);
        break;
    }
    case KeyAction::WordLeft:
    case KeyAction::WordRight: {
        const bool forward = (binding.action == KeyAction::WordRight) != lineRightToLeft(line);
        moveCaret(forward ? motion::wordRight(m_document, m_cursor)
                          : motion::wordLeft(m_document, m_cursor),
            extend);
        break;
    }
    case KeyAction::Up:
    case KeyAction::Down:
    case KeyAction::PageUp:
    case KeyAction::PageDown: {
        const bool page
            = binding.action == KeyAction::PageUp || binding.action == KeyAction::PageDown;
        const bool up = binding.action == KeyAction::Up || binding.action == KeyAction::PageUp;
        // A page keeps one line of the last view on screen, and is at least one line in a one-line
        // view.
        const qint64 step = page ? std::max(1, visibleLines() - 1) : 1;
        // The view scrolls first, then the caret moves the same number of lines, so it keeps its
        // row on screen.
        if (page)
            setFirstVisibleLine(m_firstLine + (up ? -step : step));
        const qint64 target = verticalMove(up ? -step : step);
        // Keeps moveTo() from clearing the desired x, so a run of Up and Down keys holds its
        // column across short lines.
        m_keepDesiredX = true;
        moveCaret(target, extend);
        m_keepDesiredX = false;
        break;
    }
    case KeyAction::LineStart:
        moveCaret(m_document.lineStart(line), extend);
        break;
    case KeyAction::LineEnd:
        moveCaret(m_document.lineEnd(line), extend);
        break;
    case KeyAction::DocumentStart:
        moveCaret(0, extend);
        break;
    case KeyAction::DocumentEnd:
        moveCaret(m_document.size(), extend);
        break;
    case KeyAction::Backspace:
    case KeyAction::WordBackspace:
        deleteBackward(binding.action == KeyAction::WordBackspace);
        break;
    case KeyAction::Delete:
    case KeyAction::WordDelete:
        deleteForward(binding.action == KeyAction::WordDelete);
        break;
    case KeyAction::Enter:
        // The break follows the document's line-end format and the bytes on either side of the
        // selection.
        replaceSelection(text::lineBreakBetween(m_document.format().lineEnd,
                             m_document.at(selected.from - 1), m_document.at(selected.to)),
            text::Document::EditKind::Typing);
        break;
    case KeyAction::Tab:
        replaceSelection("\t", text::Document::EditKind::Typing);
        break;
    case KeyAction::Undo:
        undo();
        break;
    case KeyAction::Redo:
        redo();
        break;
    case KeyAction::Copy:
        emit copyRequested();
        break;
    case KeyAction::Paste:
        emit pasteRequested();
        break;
    case KeyAction::Cut:
        emit cutRequested();
        break;
    }
}

void TextView::deleteBackward(bool word)
{
    if (m_cursor != m_anchor) {
        // A selection is removed as one command, whichever key removed it.
        replaceSelection({}, text::Document::EditKind::Command);
        return;
    }
    const qint64 from = motion::backwardDeleteStart(m_document, m_cursor, word);
    // Nothing to delete, as at the start of the text.
    if (from == m_cursor)
        return;
    // Single characters are typing edits, while a word delete is a command of its own.
    m_document.replace(from, m_cursor, {},
        word ? text::Document::EditKind::Command : text::Document::EditKind::Typing);
    // What stood either side may now be one character (two halves of flags, a CR and an LF):
    // the caret goes before it, left of where the code point was.
    moveTo(from, from, false);
    ensureCaretVisible();
}

void TextView::deleteForward(bool word)
{
    if (m_cursor != m_anchor) {
        replaceSelection({}, text::Document::EditKind::Command);
        return;
    }
    const qint64 to = motion::forwardDeleteEnd(m_document, m_cursor, word);
    if (to == m_cursor)
        return;
    // The caret is not moved here: the bytes went after it, and documentChanged has already placed
    // it.
    m_document.replace(m_cursor, to, {},
        word ? text::Document::EditKind::Command : text::Document::EditKind::Typing);
    ensureCaretVisible();
}

void TextView::documentChanged(const text::Change &change)
{
    // The dragged-away range is carried through the change like the caret, so it still names the
    // same bytes.
    if (m_draggedAway)
        m_draggedAway = text::Range { motion::followed(m_draggedAway->from, change),
            motion::followed(m_draggedAway->to, change) };
    const qint64 oldCursor = m_cursor;
    const text::Range oldSelection = selection();
    m_cursor = motion::clamped(m_document, motion::followed(m_cursor, change));
    m_anchor = motion::clamped(m_document, motion::followed(m_anchor, change));

    // Layouts follow the change instead of being cleared, so lines the edit did not touch keep
    // theirs.
    m_layouts.followChange(m_document, m_metrics, change);
    // The caret's cached x may have shifted with the text, even if its offset did not.
    m_caretXValid = false;

    emit textChanged(change);

    updateScrollBars();
    measureVisibleLines();
    viewport()->update();
    tellInputMethod();
    const text::Range newSelection = selection();
    if (m_cursor != oldCursor)
        emit cursorPositionChanged();
    // A caret moving with nothing selected is no selection change: from 5..5 to 6..6 emits
    // nothing.
    if ((newSelection.from != oldSelection.from || newSelection.to != oldSelection.to)
        && (newSelection.from != newSelection.to || oldSelection.from != oldSelection.to))
        emit selectionChanged();
}

void TextView::moveTo(qint64 anchor, qint64 cursor, bool byUser)
{
    // Both ends are clamped into the document through motion::clamped, so neither is left out of
    // range.
    anchor = motion::clamped(m_document, anchor);
    cursor = motion::clamped(m_document, cursor);
    const qint64 oldCursor = m_cursor;
    const qint64 oldAnchor = m_anchor;
    const text::Range oldSelection = selection();
    m_anchor = anchor;
    m_cursor = cursor;
    if (!m_keepDesiredX)
        m_desiredX = -1;
    if (oldCursor != m_cursor)
        m_caretXValid = false;
    // The caret shows at once after any move, whatever the blink state.
    m_caretShown = true;
    viewport()->update();
    const text::Range newSelection = selection();
    const bool selectionMoved
        = (newSelection.from != oldSelection.from || newSelection.to != oldSelection.to)
        && (newSelection.from != newSelection.to || oldSelection.from != oldSelection.to);
    if (oldCursor != m_cursor || oldAnchor != m_anchor)
        tellInputMethod();
    if (oldCursor != m_cursor)
        emit cursorPositionChanged();
    if (selectionMoved) {
        emit selectionChanged();
        if (byUser && newSelection.from != newSelection.to) {
            // The bytes are taken now, before a key can change them; other programs are told
            // once the events in hand are done, not at every step of a drag.
            m_primary.offer(m_document.snapshot(newSelection.from, newSelection.to));
        }
    }
}

void TextView::moveCaret(qint64 position, bool extend)
{
    m_document.breakTypingRun();
    // Extending keeps the anchor and moves only the caret; otherwise both go to the new position.
    moveTo(extend ? m_anchor : position, position, true);
    ensureCaretVisible();
}

qint64 TextView::verticalMove(qint64 lines)
{
    const qint64 line = m_document.lineAt(m_cursor);
    // The column is taken once, on the first vertical move, from the caret's x.
    if (m_desiredX < 0)
        m_desiredX = lineX(m_cursor);
    const qint64 target = line + lines;
    if (target < 0)
        return 0;
    if (target >= m_document.lineCount())
        return m_document.size();
    return offsetAtLineX(target, m_desiredX);
}

LineLayout &TextView::lineLayout(qint64 line) const
{
    return m_layouts.layout(line);
}

double TextView::lineX(qint64 offset) const
{
    const qint64 line = m_document.lineAt(offset);
    const qint64 start = m_document.lineStart(line);
    LineLayouter layouter(
        m_document, m_metrics, lineLayout(line), start, motion::lineLength(m_document, line));
    // The caret's x in its line is kept; where the line stands moves with the scroll.
    const double lineLeft = layouter.leftIn(double(m_scrollX), textAreaWidth());
    const bool caret = offset == m_cursor;
    // The cache lasts until the caret moves, the text changes or the layouts are forgotten.
    if (caret && m_caretXValid)
        return lineLeft + m_caretX;
    const double x = layouter.xOf(offset - start);
    if (caret) {
        m_caretX = x;
        m_caretXValid = true;
    }
    return lineLeft + x;
}

qint64 TextView::offsetAtLineX(qint64 line, double x) const
{
    const qint64 start = m_document.lineStart(line);
    LineLayouter layouter(
        m_document, m_metrics, lineLayout(line), start, motion::lineLength(m_document, line));
    // From view coordinates to the line's own, where its left edge is 0.
    x -= layouter.leftIn(double(m_scrollX), textAreaWidth());
    // A click, a drag or a drop lands between characters as the reader sees them.
    return motion::clamped(m_document, start + layouter.offsetAt(x));
}

bool TextView::lineRightToLeft(qint64 line) const
{
    // Left and Right swap their meaning in a line that reads right to left.
    const qint64 start = m_document.lineStart(line);
    return LineLayouter(
        m_document, m_metrics, lineLayout(line), start, motion::lineLength(m_document, line))
        .rightToLeft();
}

double TextView::textAreaWidth() const
{
    // A pixel less than the viewport: the caret at the start of a right-to-left line, after its
    // rightmost character, stays on screen.
    return std::max(0, viewport()->width() - 1);
}

int TextView::visibleLines() const
{
    // Only whole lines count, and at least one: 450 pixels at 20 per line give 22.
    return std::max(1, viewport()->height() / m_metrics.lineHeight());
}

void TextView::updateScrollBars()
{
    // The scales are rebuilt from the current maxima, then the scroll is clamped into them, as
    // after lines were removed.
    m_verticalScale = ScrollScale(maximumFirstLine());
    m_horizontalScale = ScrollScale(qint64(maximumScrollX()));
    m_firstLine = std::clamp<qint64>(m_firstLine, 0, m_verticalScale.maximum());
    m_scrollX = std::clamp<qint64>(m_scrollX, 0, m_horizontalScale.maximum());
    showScrollOnBars();
}

void TextView::showScrollOnBars()
{
    // Set for the whole function and restored on leaving, so scrollContentsBy() called by setRange
    // or setValue does not read the bars back.
    const QScopedValueRollback<bool> showing(m_showingScroll, true);
    QScrollBar *vertical = verticalScrollBar();
    vertical->setSingleStep(1);
    vertical->setPageStep(m_verticalScale.barSpan(visibleLines()));
    vertical->setRange(0, m_verticalScale.barMaximum());
    vertical->setValue(m_verticalScale.toBar(m_firstLine));
    QScrollBar *horizontal = horizontalScrollBar();
    const int width = viewport()->width();
    // A single horizontal step is two cells wide.
    horizontal->setSingleStep(
        m_horizontalScale.barSpan(std::max(1, qRound(m_metrics.cellWidth() * 2))));
    horizontal->setPageStep(m_horizontalScale.barSpan(std::max(1, width)));
    horizontal->setRange(0, m_horizontalScale.barMaximum());
    horizontal->setValue(m_horizontalScale.toBar(m_scrollX));
}

void TextView::measureVisibleLines()
{
    const qint64 first = firstVisibleLine();
    // One more than the whole lines, to measure the partly shown line at the bottom.
    const qint64 last = std::min(m_document.lineCount(), first + visibleLines() + 1);
    for (qint64 line = first; line < last; ++line) {
        const qint64 start = m_document.lineStart(line);
        LineLayouter(
            m_document, m_metrics, lineLayout(line), start, motion::lineLength(m_document, line))
            .width(tuning::measureWholeLimit);
    }
    double widest = m_layouts.widest(m_metrics.cellWidth());
    // A caret past the end of every line still widens the scroll range, so it stays reachable.
    if (m_caretXValid)
        widest = std::max(widest, m_caretX);
    // Only a changed width rebuilds the bars; updateScrollBars() never measures again, so this
    // cannot recurse.
    if (widest != m_widest) {
        m_widest = widest;
        updateScrollBars();
    }
}

void TextView::ensureCaretVisible()
{
    const qint64 line = m_document.lineAt(m_cursor);
    const qint64 first = firstVisibleLine();
    const int lines = visibleLines();
    // The caret's line becomes the first line when above the view, and the last whole line when
    // below it.
    if (line < first)
        setFirstVisibleLine(line);
    else if (line >= first + lines)
        setFirstVisibleLine(line - lines + 1);

    const double x = lineX(m_cursor);
    // The caret may be further right than any measured line; the range grows so it can be shown.
    if (x > m_widest) {
        m_widest = x;
        updateScrollBars();
    }
    const int width = viewport()->width();
    const double value = scrollX();
    // Jump a quarter of the width past the edge, so that typing does not scroll at every key.
    if (x < value)
        setScrollX(std::floor(std::max(0.0, x - width / 4.0)));
    else if (x + 1 > value + width)
        setScrollX(std::ceil(x + 1 - width + width / 4.0));
}

QRect TextView::caretRect() const
{
    const qint64 line = m_document.lineAt(m_cursor);
    const qint64 row = line - firstVisibleLine();
    // The same rows as characterRect(): none above the view, and the partly shown line at the
    // bottom included.
    if (row < 0 || row > visibleLines())
        return {};
    const double x = lineX(m_cursor) - double(m_scrollX);
    const int lineHeight = m_metrics.lineHeight();
    return QRect(qFloor(x), int(row) * lineHeight, 1, lineHeight);
}

void TextView::forgetLayouts()
{
    m_layouts.clear();
    // The widest width is measured again from the new layouts.
    m_widest = 0;
    m_caretXValid = false;
}

void TextView::trimLayouts()
{
    const qint64 first = firstVisibleLine() - tuning::layoutMargin;
    const qint64 last = firstVisibleLine() + visibleLines() + tuning::layoutMargin;
    // Layouts within layoutMargin lines of the view are kept, and so is the caret's line wherever
    // it is.
    m_layouts.trim(first, last, m_document.lineAt(m_cursor), m_metrics.cellWidth());
}

void TextView::restartBlinking()
{
    m_sinceInput.start();
    m_caretShown = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // Each timeout toggles the caret, so half the flash time is one phase; a flash time of 0 means
    // no blinking.
    if (hasFocus() && flash > 0)
        m_blinkTimer.start(flash / 2);
    else
        m_blinkTimer.stop();
    // One pixel either side of the caret is repainted, to cover a caret drawn between two pixels.
    viewport()->update(caretRect().adjusted(-1, 0, 1, 0));
}

void TextView::blink()
{
    // After blinkForMs without input the caret stays shown and the timer stops.
    if (m_sinceInput.elapsed() > tuning::blinkForMs) {
        m_blinkTimer.stop();
        m_caretShown = true;
    } else {
        m_caretShown = !m_caretShown;
    }
    viewport()->update(caretRect().adjusted(-1, 0, 1, 0));
}

void TextView::detachPrimarySelection()
{
    m_primary.detach();
    m_draggedAway.reset();
}

void TextView::contextMenuEvent(QContextMenuEvent *event)
{
    QPoint at = event->globalPos();
    const QRect caret = caretRect();
    // A menu opened from the keyboard appears below the caret when it is on screen, not at the
    // pointer.
    if (event->reason() != QContextMenuEvent::Mouse && caret.isValid())
        at = viewport()->mapToGlobal(caret.bottomLeft());
    QMenu *menu = createContextMenu();
    // exec blocks until the menu closes, so it is deleted at once after.
    menu->exec(at);
    delete menu;
}

void TextView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    restartBlinking();
    viewport()->update();
}

void TextView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // A composition still open is committed, so the composed text is not lost when the focus
    // leaves.
    commitPreedit();
    m_document.breakTypingRun();
    m_blinkTimer.stop();
    viewport()->update();
}

bool TextView::focusNextPrevChild(bool)
{
    // Tab types a tab; the focus leaves the view by mouse or by the window's own keys.
    return false;
}

} // namespace editor
