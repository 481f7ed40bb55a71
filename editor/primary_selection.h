#pragma once

// The view's selection as other programs see it: the MIME data offered in drags and as the X
// PRIMARY selection, and the reading of dropped or pasted data back into bytes.

#include "text/document.h"
#include "text/line_end.h"

#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace editor {

// The exact bytes of a selection, offered beside text/plain on the clipboard and in drags.
QString bytesMimeType();
// The bytes that data carries: our own exact bytes, else its text with the document's line ends.
QByteArray bytesFromMimeData(const QMimeData *data, text::LineEnd lineEnd);

// A selection offered to other programs: the bytes selected when it was made, as a snapshot of
// the document's pieces, so that it costs no copy however large, and stays what was selected
// whatever happens to the text afterwards. Tells once when another program first takes its data.
class SelectionMimeData : public QMimeData
{
public:
    explicit SelectionMimeData(text::Snapshot snapshot);

    QStringList formats() const override;
    bool hasFormat(const QString &type) const override { return formats().contains(type); }

    // The view lets go of its document: a selection small enough becomes a copy of its own, so
    // that it does not keep the old file's pieces alive; a bigger one is given up.
    void detach();

    bool handedOver() const { return m_handedOver; }
    void onHandedOver(std::function<void()> handedOver) { m_onHandedOver = std::move(handedOver); }

protected:
    QVariant retrieveData(const QString &type, QMetaType) const override;

private:
    text::Snapshot m_snapshot;
    bool m_gone = false;
    mutable bool m_handedOver = false;
    mutable std::function<void()> m_onHandedOver;
};

// The X PRIMARY selection while the user selects: the bytes are taken at once, before a key can
// change them, and offered once the events in hand are done, not at every step of a drag.
class PrimarySelection : public QObject
{
public:
    explicit PrimarySelection(QObject *parent = nullptr);

    void offer(text::Snapshot snapshot);
    // The view lets go of its document; what PRIMARY offers stays as SelectionMimeData::detach
    // says.
    void detach();

private:
    void publish();

    QTimer m_timer;
    text::Snapshot m_pending;
    QPointer<SelectionMimeData> m_offered; // what PRIMARY offers while it is ours
};

} // namespace editor
