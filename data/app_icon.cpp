#include "data/app_icon.h"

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
    for (int size : { 16, 32, 48 })
        icon.addFile(QStringLiteral(":/icons/org.velmopellin.VelmoPellin-%1.png").arg(size),
            QSize(size, size));
    return icon;
}

} // namespace appdata
