#pragma once

#include "host/progress.h"
#include "text/document.h"
#include "text/format.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

namespace host {

using text::LineEnd;

// The multi-line editor the user works in. Its content is a byte string in UTF-8 where bytes that
// are not valid UTF-8 are kept exactly as they are, so a document survives the editor unchanged.
// Beside the bytes it keeps the document's format, so that undoing New brings both back.
class EditorControl
{
public:
    virtual ~EditorControl() = default;

    virtual qint64 size() const = 0;
    // The whole content, copied.
    virtual QByteArray text() const = 0;
    // Hands over the content in stored runs, in order, without copying them; the views stay valid
    // until the content next changes. Save streams the text this way.
    virtual void forEachPiece(const std::function<void(QByteArrayView)> &piece) const = 0;
    // Replaces the whole content and the format as one step of the undo history.
    virtual void setText(QByteArrayView bytes, const text::DocumentFormat &format) = 0;

    // The selected bytes; empty when nothing is selected.
    virtual QByteArray selectedBytes() const = 0;
    // Replaces the selection (or inserts at the caret) as one step of the undo history and puts
    // the caret after the inserted bytes. Empty bytes delete the selection.
    virtual void replaceSelection(QByteArrayView bytes) = 0;

    virtual text::DocumentFormat format() const = 0;
    // Not a step of the undo history of its own: a file saved in another encoding stays so.
    virtual void setFormat(const text::DocumentFormat &format) = 0;
    // What Enter inserts.
    LineEnd lineEnd() const { return format().lineEnd; }

    // Puts these bytes in this format in place of the whole text, the caret at the start, as one
    // step of the undo history: Undo brings back the text before, its format and its own steps
    // (an empty text with no history is simply replaced). Takes the bytes without a copy. When
    // given `carryOn`, asks it whether to go on. Returns false when memory runs out or `carryOn`
    // refuses; the old document is then in place as it was, with its text, selection, scroll
    // position and undo history.
    virtual bool loadDocument(
        QByteArray bytes, const text::DocumentFormat &format, const CarryOn &carryOn = {})
        = 0;
    // Swaps in `document` as it is, its pieces and undo history included, with the caret at the
    // start: a text rebuilt elsewhere reaches the editor without a copy.
    virtual void takeDocument(text::Document document) = 0;
};

} // namespace host
