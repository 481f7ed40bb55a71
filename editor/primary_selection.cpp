/*
 * Carries the view's selection out to the clipboard and reads pasted or dropped data back as
 * bytes. SelectionMimeData serves a snapshot either as exact bytes or as clipboard text, and
 * reports the first successful read through a callback, once. PrimarySelection keeps the latest
 * offered snapshot and publishes it on a zero-interval single-shot timer, so several offers made
 * before the event loop turns lead to one publish.
 */
#include "editor/primary_selection.h"

#include <QClipboard>
#include <QGuiApplication>

namespace editor {
namespace {

// A selection bigger than this is dropped from PRIMARY when the view lets go of its text.
constexpr qint64 keptSelectionLimit = 16 << 20;

} // namespace

QString bytesMimeType()
{
    return QStringLiteral("application/x-velmo-pellin-bytes");
}

QByteArray bytesFromMimeData(const QMimeData *data, text::LineEnd lineEnd)
{
    // With null data or no usable format the result is an empty array; plain text is given the
    // document's line ends and encoded as UTF-8.
    if (!data)
        return {};
    if (data->hasFormat(bytesMimeType()))
        return data->data(bytesMimeType());
    if (data->hasText())
        return text::toDocumentLineBreaks(data->text(), lineEnd).toUtf8();
    return {};
}

SelectionMimeData::SelectionMimeData(text::Snapshot snapshot)
    : m_snapshot(std::move(snapshot))
{
}

QStringList SelectionMimeData::formats() const
{
    if (m_gone)
        return {};
    return { QStringLiteral("text/plain"), bytesMimeType() };
}

void SelectionMimeData::detach()
{
    // A small snapshot is rebuilt from its own bytes; a larger one is marked gone, after which
    // formats and retrieveData offer nothing.
    if (m_snapshot.size() <= keptSelectionLimit)
        m_snapshot = text::Snapshot(m_snapshot.bytes());
    else
        m_gone = true;
}

QVariant SelectionMimeData::retrieveData(const QString &type, QMetaType) const
{
    if (m_gone)
        return {};
    QVariant data;
    if (type == bytesMimeType())
        data = m_snapshot.bytes();
    else if (type == QLatin1String("text/plain"))
        data = text::toClipboardText(m_snapshot.bytes());
    // The first valid read sets m_handedOver; std::exchange clears the callback before calling it,
    // so it runs at most once.
    if (data.isValid() && !m_handedOver) {
        m_handedOver = true;
        if (m_onHandedOver)
            std::exchange(m_onHandedOver, {})();
    }
    return data;
}

PrimarySelection::PrimarySelection(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &PrimarySelection::publish);
}

void PrimarySelection::offer(text::Snapshot snapshot)
{
    m_pending = std::move(snapshot);
    m_timer.start();
}

void PrimarySelection::detach()
{
    m_pending = {};
    m_timer.stop();
    // The QPointer is null once the clipboard has deleted the data, so only data still alive is
    // detached.
    if (m_offered) {
        m_offered->detach();
        m_offered = nullptr;
    }
}

void PrimarySelection::publish()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    const text::Snapshot snapshot = std::exchange(m_pending, {});
    // Without selection support, or for an empty snapshot, nothing is published, yet the pending
    // snapshot is still cleared.
    if (!clipboard->supportsSelection() || snapshot.isEmpty())
        return;
    auto *data = new SelectionMimeData(snapshot);
    m_offered = data;
    // The clipboard takes ownership of the data object.
    clipboard->setMimeData(data, QClipboard::Selection);
}

} // namespace editor
