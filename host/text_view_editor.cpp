#include "host/text_view_editor.h"

#include "editor/text_view.h"
#include "text/document.h"

#include <new>

namespace host {

TextViewEditor::TextViewEditor(editor::TextView *view)
    : m_view(view)
{
}

qint64 TextViewEditor::size() const
{
    return m_view->document().size();
}

QByteArray TextViewEditor::text() const
{
    return m_view->document().bytes();
}

void TextViewEditor::forEachPiece(const std::function<void(QByteArrayView)> &piece) const
{
    const text::Document &document = m_view->document();
    document.forEachPiece(0, document.size(), [&piece](QByteArrayView bytes) {
        piece(bytes);
        return true;
    });
}

void TextViewEditor::setText(QByteArrayView bytes, const text::DocumentFormat &format)
{
    text::Document &document = m_view->document();
    document.beginStep();
    m_view->setSelection(0, document.size());
    m_view->replaceSelection(bytes);
    document.setFormat(format);
    document.endStep();
    m_view->setSelection(0, 0);
}

QByteArray TextViewEditor::selectedBytes() const
{
    return m_view->selectedBytes();
}

void TextViewEditor::replaceSelection(QByteArrayView bytes)
{
    m_view->replaceSelection(bytes);
}

text::DocumentFormat TextViewEditor::format() const
{
    return m_view->document().format();
}

void TextViewEditor::setFormat(const text::DocumentFormat &format)
{
    m_view->document().setFormat(format);
}

bool TextViewEditor::loadDocument(
    QByteArray bytes, const text::DocumentFormat &format, const CarryOn &carryOn)
{
    const qint64 total = bytes.size();
    if (carryOn && !carryOn(0, total))
        return false;
    // The old document stays in the view until the new one is whole, so that running out of
    // memory on the way leaves the user what they had.
    try {
        text::Document document(std::move(bytes), format);
        if (carryOn && !carryOn(total, total))
            return false;
        text::Document &current = m_view->document();
        if (current.isEmpty() && !current.canUndo() && !current.canRedo()) {
            m_view->setDocument(std::move(document));
            return true;
        }
        // The text before stays in the undo history, with its format and its own steps, so that
        // Undo brings it back; the new one is shared with the loaded document, not copied.
        text::Draft loaded;
        loaded.append(document, 0, document.size());
        current.beginStep();
        current.replaceByDraft(0, current.size(), loaded);
        current.setFormat(format);
        current.endStep();
        m_view->setSelection(0, 0);
        m_view->setFirstVisibleLine(0);
        m_view->setScrollX(0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

void TextViewEditor::takeDocument(text::Document document)
{
    m_view->setDocument(std::move(document));
}

} // namespace host
