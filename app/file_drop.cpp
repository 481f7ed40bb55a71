#include "app/file_drop.h"

#include "host/file_name.h"

#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QSysInfo>
#include <QUrl>

namespace app {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("file drop", text);
}

// Some file managers name the machine in a file URL; Qt would read any host as a network share.
bool isOnThisComputer(const QUrl &url)
{
    if (!url.isLocalFile() || !QDir::isAbsolutePath(url.path()))
        return false;
    const QString host = url.host();
    return host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

// The path's own bytes: QUrl::path() would turn an escaped byte that is not UTF-8 (%FF) into
// U+FFFD, a name that no longer exists.
QString pathOf(const QUrl &url)
{
    return host::fileNameFromBytes(
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

} // namespace

FileDrop readFileDrop(const QMimeData *data)
{
    FileDrop drop;
    if (!data || !data->hasUrls())
        return drop;
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty())
        return drop;

    if (urls.size() > 1) {
        drop.action = FileDrop::Refuse;
        drop.message = tr("Only one file can be opened at a time.");
    } else if (!isOnThisComputer(urls.constFirst())) {
        drop.action = FileDrop::Refuse;
        drop.message = tr("Only a file on this computer can be opened, not:\n%1")
                           .arg(urls.constFirst().toDisplayString(QUrl::RemovePassword));
    } else {
        drop.action = FileDrop::Open;
        drop.path = QDir::cleanPath(pathOf(urls.constFirst()));
    }
    return drop;
}

FileDrop takeFileDrop(QDropEvent *event)
{
    if (!event->possibleActions().testFlag(Qt::CopyAction))
        return {};
    FileDrop drop = readFileDrop(event->mimeData());
    if (drop.action != FileDrop::Ignore) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
    return drop;
}

} // namespace app
