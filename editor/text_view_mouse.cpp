// The view's mouse: clicks, selecting by characters, words and lines, the middle button's
// PRIMARY paste, dragging the selection out and dropping text in.

#include "editor/text_view.h"

#include "editor/caret_motion.h"
#include "editor/primary_selection.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleHints>

namespace editor {

void TextView::pastePrimarySelection(qint64 offset)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection())
        return;
    const QByteArray bytes = bytesFromMimeData(
        clipboard->mimeData(QClipboard::Selection), m_document.format().lineEnd);
    m_document.breakTypingRun();
    moveTo(offset, offset, false);
    if (!bytes.isEmpty())
        replaceSelection(bytes, text::Document::EditKind::Command);
    ensureCaretVisible();
}

void TextView::mousePressEvent(QMouseEvent *event)
{
    // A click ends the composition: the pre-edit text goes in where it stands, before the click
    // is placed in the text it joins.
    commitPreedit();
    restartBlinking();
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::MiddleButton) {
        pastePrimarySelection(offsetAt(pos));
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    m_document.breakTypingRun();
    m_mousePos = pos;
    m_pressPos = pos;
    const qint64 offset = offsetAt(pos);
    const text::Range selected = selection();
    if (m_sinceDoubleClick.isValid()
        && m_sinceDoubleClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval()
        && (pos - m_doubleClickPos).manhattanLength() < QApplication::startDragDistance()) {
        // A third click: the line, its line end included.
        m_sinceDoubleClick.invalidate();
        const qint64 line = m_document.lineAt(offset);
        m_origin = { m_document.lineStart(line), motion::nextLineStart(m_document, line) };
        m_unit = Unit::Line;
        m_selecting = true;
        // As for a double click: the clicked point stays where it is.
        moveTo(m_origin.from, m_origin.to, true);
        event->accept();
        return;
    } else if (event->modifiers() & Qt::ShiftModifier) {
        m_unit = Unit::Character;
        m_selecting = true;
        moveTo(m_anchor, offset, true);
    } else if (selected.from != selected.to && offset > selected.from && offset < selected.to) {
        m_mayDrag = true;
    } else {
        m_unit = Unit::Character;
        m_selecting = true;
        moveTo(offset, offset, true);
    }
    ensureCaretVisible();
    event->accept();
}

qint64 TextView::characterUnder(QPoint viewportPoint) const
{
    // The nearest boundary has a character on each side, and a zero-width one (a lone accent)
    // shares its x with a neighbour: of those, the one whose cell holds the point.
    const qint64 boundary = offsetAt(viewportPoint);
    const qint64 line = m_document.lineAt(boundary);
    const qint64 lineStart = m_document.lineStart(line);
    const qint64 lineEnd = m_document.lineEnd(line);
    for (const qint64 at :
        { boundary, motion::left(m_document, boundary), motion::right(m_document, boundary) }) {
        if (at < lineStart || at >= lineEnd)
            continue;
        const QRect cell = characterRect(at);
        if (cell.left() <= viewportPoint.x() && viewportPoint.x() <= cell.right())
            return at;
    }
    return boundary;
}

void TextView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    restartBlinking();
    const QPoint pos = event->position().toPoint();
    m_mayDrag = false;
    m_origin = motion::wordAt(m_document, characterUnder(pos));
    m_unit = Unit::Word;
    m_selecting = true;
    m_sinceDoubleClick.start();
    m_doubleClickPos = pos;
    // No scrolling to the caret at the word's end: the clicked point is on screen, and a word
    // wider than the view would take it off.
    moveTo(m_origin.from, m_origin.to, true);
    event->accept();
}

void TextView::mouseMoveEvent(QMouseEvent *event)
{
    m_mousePos = event->position().toPoint();
    if (!(event->buttons() & Qt::LeftButton))
        return;
    if (m_mayDrag) {
        if ((m_mousePos - m_pressPos).manhattanLength() < QApplication::startDragDistance())
            return;
        m_mayDrag = false;
        const text::Range dragged = selection();
        const text::Snapshot snapshot = m_document.snapshot(dragged.from, dragged.to);
        auto *drag = new QDrag(this);
        auto *data = new SelectionMimeData(snapshot);
        drag->setMimeData(data);
        m_dropOffset = -1;
        const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
        // A move within this view was done whole by the drop. A move into another program takes
        // the text away from here once that program has taken it: under X the drop is over
        // before the target asks for the data, and a target that never asks takes nothing.
        if (done == Qt::MoveAction && drag->target() != viewport()) {
            m_draggedAway = dragged;
            QPointer<TextView> self(this);
            auto removeDragged = [self, snapshot] {
                if (self)
                    self->removeDraggedAway(snapshot);
            };
            if (data->handedOver())
                removeDragged();
            else
                data->onHandedOver(removeDragged);
        }
        return;
    }
    if (!m_selecting)
        return;
    restartBlinking();
    extendSelectionTo(m_mousePos);
    if (viewport()->rect().contains(m_mousePos))
        m_autoScrollTimer.stop();
    else if (!m_autoScrollTimer.isActive())
        m_autoScrollTimer.start();
}

void TextView::removeDraggedAway(const text::Snapshot &snapshot)
{
    const std::optional<text::Range> range = std::exchange(m_draggedAway, std::nullopt);
    // The text may have changed since the drop; only the dragged bytes themselves go.
    if (!range || range->to - range->from != snapshot.size()
        || m_document.bytes(range->from, range->to) != snapshot.bytes())
        return;
    m_document.breakTypingRun();
    m_document.replace(range->from, range->to, {}, text::Document::EditKind::Command);
}

void TextView::extendSelectionTo(QPoint viewportPoint)
{
    const qint64 offset = offsetAt(viewportPoint);
    switch (m_unit) {
    case Unit::Character:
        moveTo(m_anchor, offset, true);
        break;
    case Unit::Word: {
        const text::Range word = motion::wordAt(m_document, characterUnder(viewportPoint));
        if (offset < m_origin.from)
            moveTo(m_origin.to, word.from, true);
        else
            moveTo(m_origin.from, std::max(word.to, m_origin.to), true);
        break;
    }
    case Unit::Line: {
        const qint64 line = m_document.lineAt(offset);
        const qint64 from = m_document.lineStart(line);
        if (from < m_origin.from)
            moveTo(m_origin.to, from, true);
        else
            moveTo(m_origin.from, std::max(motion::nextLineStart(m_document, line), m_origin.to),
                true);
        break;
    }
    }
    // Whole words and lines: the caret is at their far end, which may lie off screen while the
    // mouse is on it; scroll only when the mouse has left the view.
    if (m_unit == Unit::Character || !viewport()->rect().contains(viewportPoint))
        ensureCaretVisible();
}

void TextView::autoScroll()
{
    if (!m_selecting) {
        m_autoScrollTimer.stop();
        return;
    }
    extendSelectionTo(m_mousePos);
}

void TextView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    if (m_mayDrag) {
        m_mayDrag = false;
        const qint64 offset = offsetAt(event->position().toPoint());
        moveTo(offset, offset, true);
        ensureCaretVisible();
    }
    m_selecting = false;
    m_autoScrollTimer.stop();
    event->accept();
}

// Drops: text from anywhere; files (URLs) are left to the window, which opens them.
void TextView::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (data->hasUrls() || !(data->hasText() || data->hasFormat(bytesMimeType()))) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void TextView::dragMoveEvent(QDragMoveEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (data->hasUrls() || !(data->hasText() || data->hasFormat(bytesMimeType()))) {
        event->ignore();
        return;
    }
    const qint64 offset = offsetAt(event->position().toPoint());
    const text::Range selected = selection();
    const bool inside = event->source() == this && offset > selected.from && offset < selected.to;
    if (inside) {
        event->ignore();
    } else {
        // Within the view a drag moves unless Ctrl asks for a copy; from elsewhere, as offered.
        if (event->source() == this)
            event->setDropAction(
                event->modifiers() & Qt::ControlModifier ? Qt::CopyAction : Qt::MoveAction);
        else
            event->acceptProposedAction();
        event->accept();
    }
    if (m_dropOffset != offset) {
        m_dropOffset = inside ? -1 : offset;
        viewport()->update();
    }
}

void TextView::dragLeaveEvent(QDragLeaveEvent *event)
{
    m_dropOffset = -1;
    viewport()->update();
    event->accept();
}

void TextView::dropEvent(QDropEvent *event)
{
    m_dropOffset = -1;
    viewport()->update();
    const QMimeData *data = event->mimeData();
    if (data->hasUrls()) {
        event->ignore();
        return;
    }
    const QByteArray bytes = bytesFromMimeData(data, m_document.format().lineEnd);
    qint64 offset = offsetAt(event->position().toPoint());
    const text::Range selected = selection();
    m_document.breakTypingRun();
    if (event->source() == this) {
        if (offset > selected.from && offset < selected.to) {
            event->ignore();
            return;
        }
        const bool move = !(event->modifiers() & Qt::ControlModifier);
        m_document.beginStep();
        if (move) {
            m_document.replace(selected.from, selected.to, {}, text::Document::EditKind::Command);
            if (offset >= selected.to)
                offset -= selected.to - selected.from;
        }
        m_document.replace(offset, offset, bytes, text::Document::EditKind::Command);
        m_document.endStep();
        // The move is done here whole; the drag's source must not remove anything again.
        event->setDropAction(Qt::CopyAction);
    } else {
        m_document.replace(offset, offset, bytes, text::Document::EditKind::Command);
        event->acceptProposedAction();
    }
    moveTo(offset, offset + bytes.size(), true);
    ensureCaretVisible();
    event->accept();
}

} // namespace editor
