#include "app/main_window.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    app::Frmcalendar window;
    window.show();
    return application.exec();
}
