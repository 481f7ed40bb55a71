#include "host/common_controls.h"

#include "data/app_icon.h"

#include <QApplication>

namespace host {

void initCommonControls()
{
    QApplication::setApplicationName(QStringLiteral("Velmo Pellin"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    // Lets Wayland compositors and docks match the window with its installed desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.velmopellin.VelmoPellin"));
    QApplication::setWindowIcon(appdata::appIcon());
}

} // namespace host
