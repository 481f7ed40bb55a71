#pragma once

#include "host/progress.h"
#include "text/line_end.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace host {

using text::LineEnd;

// The multi-line editor the user works in. Its content is a byte string in UTF-8 where bytes that
// are not valid UTF-8 are kept exactly as they are, so a document survives the control unchanged.
class EditorControl
{
public:
    virtual ~EditorControl() = default;

    // The whole content, copied.
    virtual QByteArray text() const = 0;
    // The whole content without a copy; valid until the content next changes.
    virtual QByteArrayView textView() const = 0;
    // Replaces the whole content as one step of the undo history.
    virtual void setText(QByteArrayView bytes) = 0;

    // The selected bytes; empty when nothing is selected.
    virtual QByteArray selectedBytes() const = 0;
    // Replaces the selection (or inserts at the caret) as one step of the undo history and puts
    // the caret after the inserted bytes. Empty bytes delete the selection.
    virtual void replaceSelection(QByteArrayView bytes) = 0;

    virtual LineEnd lineEnd() const = 0;
    virtual void setLineEnd(LineEnd lineEnd) = 0;

    // Swaps in a fresh document holding these bytes, with an empty undo history and the caret at
    // the start. Loads in pieces and, when given `carryOn`, asks it after each piece whether to go
    // on. Returns false when memory runs out or `carryOn` refuses; the old document is then in
    // place as it was, with its text, selection, scroll position and undo history.
    virtual bool loadDocument(QByteArrayView bytes, LineEnd lineEnd, const CarryOn &carryOn = {})
        = 0;
};

} // namespace host
