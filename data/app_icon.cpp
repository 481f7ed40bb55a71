#include "data/app_icon.h"

#include <algorithm>

#include <QDir>
#include <QList>
#include <QString>

// Q_INIT_RESOURCE must be used outside any namespace; registering twice is harmless.
static void initIconResources()
{
    Q_INIT_RESOURCE(vp_icons);
}

namespace appdata {

QIcon appIcon()
{
    initIconResources();
    QIcon icon;
    // Every size compiled in, smallest first, so that the sizes are listed once, in
    // data/CMakeLists.txt. The size is taken from the name: reading the images now would need a
    // QGuiApplication.
    const QDir icons(QStringLiteral(":/icons"));
    const QString prefix = QStringLiteral("org.velmopellin.VelmoPellin-");
    QList<int> sizes;
    for (const QString &name : icons.entryList({ prefix + QLatin1String("*.png") }, QDir::Files))
        sizes << name.mid(prefix.size()).chopped(4).toInt();
    std::sort(sizes.begin(), sizes.end());
    for (int size : sizes)
        icon.addFile(icons.filePath(prefix + QString::number(size) + QLatin1String(".png")),
            QSize(size, size));
    return icon;
}

} // namespace appdata
