#include "host/qt_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace host {

namespace {

// The exact bytes travel in a format of the program's own: whoever holds the clipboard, it still
// holds them only while it holds this program's data, and a second instance of the program gets
// them too.
const QString exactFormat = QStringLiteral("application/x-velmo-pellin-bytes");

} // namespace

void QtClipboard::clear()
{
    QGuiApplication::clipboard()->clear();
}

void QtClipboard::setText(const QString &text, const QByteArray &exact)
{
    auto *data = new QMimeData;
    data->setText(text);
    data->setData(exactFormat, exact);
    QGuiApplication::clipboard()->setMimeData(data);
}

QString QtClipboard::text() const
{
    // An emptied or foreign-owned clipboard may offer no data at all.
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText())
        return {};
    return data->text();
}

std::optional<QByteArray> QtClipboard::exactBytes() const
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasFormat(exactFormat))
        return std::nullopt;
    return data->data(exactFormat);
}

} // namespace host
