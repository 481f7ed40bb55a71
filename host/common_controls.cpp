#include "host/common_controls.h"

#include <QApplication>
#include <QIcon>

namespace host {

void initCommonControls()
{
    QApplication::setApplicationName(QStringLiteral("Velmo Pellin"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    // Lets Wayland compositors and docks match the window with its installed desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.velmopellin.VelmoPellin"));
    QIcon icon;
    for (int size : { 16, 32, 48 })
        icon.addFile(QStringLiteral(":/icons/org.velmopellin.VelmoPellin-%1.png").arg(size));
    QApplication::setWindowIcon(icon);
}

} // namespace host
