#include "app/main_window.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    app::Frmcalendar window;
    window.show();
    // Starts with the keyboard focus, also where no window manager hands it out.
    window.activateWindow();
    return application.exec();
}
