/*
 * Each override reaches the wrapped view's document through the held pointer, which is never
 * deleted here, so the view must outlive this adapter.
 */
#pragma once

#include "host/editor_control.h"

namespace editor {
class TextView;
}

namespace host {

// Adapts the program's own editor view to EditorControl.
class TextViewEditor : public EditorControl
{
public:
    explicit TextViewEditor(editor::TextView *view);

    qint64 size() const override;
    QByteArray text() const override;
    void forEachPiece(const std::function<void(QByteArrayView)> &piece) const override;
    void setText(QByteArrayView bytes, const text::DocumentFormat &format) override;
    QByteArray selectedBytes() const override;
    void replaceSelection(QByteArrayView bytes) override;
    text::DocumentFormat format() const override;
    void setFormat(const text::DocumentFormat &format) override;
    // False, with the old text untouched, when carryOn declines or memory runs out; an empty
    // document without undo history is swapped out whole, otherwise the text is replaced in one
    // undoable step.
    bool loadDocument(
        QByteArray bytes, const text::DocumentFormat &format, const CarryOn &carryOn = {}) override;
    void takeDocument(text::Document document) override;

private:
    editor::TextView *m_view;
};

} // namespace host
