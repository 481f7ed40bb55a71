// The view and input methods: the pre-edit text shown at the caret, its commit, and what the
// input method may ask of the text around the caret.

#include "editor/text_view.h"

#include "editor/decoded_text.h"
#include "editor/line_painter.h"
#include "text/tuning.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>

namespace editor {

namespace tuning = text::tuning::view;

void TextView::inputMethodEvent(QInputMethodEvent *event)
{
    // Only an event that brings text ends the wait for an echo; an empty one may come first.
    if (!event->commitString().isEmpty() || !event->preeditString().isEmpty()) {
        const QString echo = std::exchange(m_preeditEcho, {});
        if (!echo.isEmpty() && m_sincePreeditCommitted.elapsed() < tuning::preeditEchoMs
            && event->commitString() == echo && event->preeditString().isEmpty()
            && event->replacementLength() == 0) {
            event->accept();
            return;
        }
    }
    restartBlinking();
    if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
        if (event->replacementLength() > 0 || event->replacementStart() != 0) {
            const qint64 at = m_document.utf16At(m_cursor) + event->replacementStart();
            const qint64 units = m_document.utf16Size();
            const qint64 from = m_document.offsetAtUtf16(std::clamp<qint64>(at, 0, units));
            const qint64 to = m_document.offsetAtUtf16(
                std::clamp<qint64>(at + event->replacementLength(), 0, units));
            moveTo(from, to, false);
        }
        replaceSelection(event->commitString().toUtf8(), text::Document::EditKind::Typing);
    }
    m_preedit = event->preeditString();
    const int size = int(m_preedit.size());
    m_preeditCursor = size;
    m_preeditCaretShown = true;
    m_preeditFormats.clear();
    for (const QInputMethodEvent::Attribute &attribute : event->attributes()) {
        if (attribute.type == QInputMethodEvent::Cursor) {
            m_preeditCursor = std::clamp(attribute.start, 0, size);
            // A length of 0 is the input method asking for no caret.
            m_preeditCaretShown = attribute.length != 0;
        } else if (attribute.type == QInputMethodEvent::TextFormat) {
            // The clauses of a conversion: typically the one being converted highlighted, the
            // others underlined, in whatever the input method chose.
            const QTextCharFormat format
                = qvariant_cast<QTextFormat>(attribute.value).toCharFormat();
            const int from = std::clamp(attribute.start, 0, size);
            const int to = std::clamp(attribute.start + attribute.length, from, size);
            if (format.isValid() && from < to)
                m_preeditFormats.append({ from, to - from, format });
        }
    }
    viewport()->update();
    tellInputMethod();
    event->accept();
}

void TextView::tellInputMethod()
{
    updateMicroFocus(Qt::ImQueryInput);
}

void TextView::commitPreedit()
{
    if (m_preedit.isEmpty())
        return;
    // The input method commits its own text, through inputMethodEvent(), when it can. Once the
    // focus has gone it would send the text to the new focus, so it is not asked then.
    const QString shown = m_preedit;
    if (QGuiApplication::focusObject() == this)
        QGuiApplication::inputMethod()->commit();
    if (!m_preedit.isEmpty()) {
        // None did: what the user sees goes in, and the input method forgets its composition.
        m_preedit.clear();
        m_preeditFormats.clear();
        replaceSelection(shown.toUtf8(), text::Document::EditKind::Typing);
        QGuiApplication::inputMethod()->reset();
    }
    // IBus, to a client that does not claim to commit the pre-edit itself (Qt 6.4's), commits
    // an engine's pre-edit once more when the composition is reset; that copy must not land
    // where the click put the caret.
    m_preeditEcho = shown;
    m_sincePreeditCommitted.start();
}

QVariant TextView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle: {
        QRect caret = caretRect();
        if (!caret.isValid())
            return QRect();
        // Candidates belong beside the pre-edit text's own cursor.
        const int inPreedit = qRound(
            QFontMetricsF(m_metrics.font()).horizontalAdvance(m_preedit.left(m_preeditCursor)));
        return caret.translated(viewport()->pos() + QPoint(inPreedit, 0));
    }
    case Qt::ImFont:
        return m_metrics.font();
    case Qt::ImHints:
        return int(inputMethodHints());
    case Qt::ImAbsolutePosition:
        return qlonglong(m_document.utf16At(m_cursor));
    case Qt::ImSurroundingText:
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
    case Qt::ImTextBeforeCursor:
    case Qt::ImTextAfterCursor:
    case Qt::ImCurrentSelection: {
        // A bounded piece of the caret's line, so that a long line costs an input method little.
        const qint64 line = m_document.lineAt(m_cursor);
        const qint64 lineStart = m_document.lineStart(line);
        const qint64 lineEnd = m_document.lineEnd(line);
        const qint64 from = m_cursor - lineStart > tuning::surroundingReach
            ? m_document.characterStart(m_cursor - tuning::surroundingReach)
            : lineStart;
        const qint64 to = lineEnd - m_cursor > tuning::surroundingReach
            ? m_document.characterStart(m_cursor + tuning::surroundingReach)
            : lineEnd;
        const qint64 base = m_document.utf16At(from);
        const qint64 anchor = std::clamp(m_anchor, from, to);
        const int cursorUnit = int(m_document.utf16At(m_cursor) - base);
        const int anchorUnit = int(m_document.utf16At(anchor) - base);
        if (query == Qt::ImCursorPosition)
            return cursorUnit;
        if (query == Qt::ImAnchorPosition)
            return anchorUnit;
        const QString surrounding = decoded(m_document.bytes(from, to));
        if (query == Qt::ImSurroundingText)
            return surrounding;
        if (query == Qt::ImTextBeforeCursor)
            return surrounding.left(cursorUnit);
        if (query == Qt::ImTextAfterCursor)
            return surrounding.mid(cursorUnit);
        return surrounding.mid(std::min(cursorUnit, anchorUnit), std::abs(cursorUnit - anchorUnit));
    }
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void TextView::paintPreeditLine(QPainter &painter, const LinePainter &linePainter, qint64 line,
    int y, const QRect &area, int at) const
{
    const int lineHeight = m_metrics.lineHeight();
    const QColor textColour = palette().color(QPalette::Text);
    // Pre-edit text stands at the caret and pushes the rest of the line to the right; it is
    // not in the document until it is committed. It is underlined as a whole, so that it shows
    // as not yet text, and the input method's own formats go over that.
    QTextLayout preedit(m_preedit, m_metrics.font());
    QTextLayout::FormatRange underline;
    underline.start = 0;
    underline.length = int(m_preedit.size());
    underline.format.setFontUnderline(true);
    preedit.setFormats(QList<QTextLayout::FormatRange> { underline } + m_preeditFormats);
    preedit.beginLayout();
    QTextLine preeditLine = preedit.createLine();
    preeditLine.setLineWidth(1e6);
    preedit.endLayout();
    const int width = qCeil(preeditLine.naturalTextWidth());
    painter.save();
    painter.setClipRect(QRect(area.left(), y, std::max(0, at - area.left()), lineHeight));
    linePainter.paint(painter, lineLayout(line), line, y, area);
    painter.restore();
    painter.save();
    painter.setClipRect(
        QRect(at + width, y, std::max(0, area.right() + 1 - at - width), lineHeight));
    painter.translate(width, 0);
    linePainter.paint(painter, lineLayout(line), line, y, area.translated(-width, 0));
    painter.restore();
    painter.setPen(textColour);
    preedit.draw(&painter, QPointF(at, y));
    if (hasFocus() && m_preeditCaretShown)
        painter.fillRect(
            QRectF(at + preeditLine.cursorToX(m_preeditCursor), y, 1, lineHeight), textColour);
}

} // namespace editor
