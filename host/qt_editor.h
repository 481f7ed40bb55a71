#pragma once

#include "host/editor_control.h"

class QsciScintilla;

namespace host {

// Adapts the QScintilla control to EditorControl and makes it look like a plain text box.
class QtEditor : public EditorControl
{
public:
    explicit QtEditor(QsciScintilla *control);

    QByteArray text() const override;
    QByteArrayView textView() const override;
    void setText(QByteArrayView bytes) override;
    QByteArray selectedBytes() const override;
    void replaceSelection(QByteArrayView bytes) override;
    LineEnd lineEnd() const override;
    void setLineEnd(LineEnd lineEnd) override;
    bool loadDocument(
            QByteArrayView bytes, LineEnd lineEnd, const CarryOn &carryOn = {}) override;

    // Gives the control the look and manners of the platform's plain text box. Run again after a
    // document swap, since the code page lives in the document.
    static void configure(QsciScintilla *control);

private:
    QsciScintilla *m_control;
};

} // namespace host
