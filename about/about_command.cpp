#include "about/about_command.h"

#include "host/about_box.h"

#include <QObject>

namespace about {

void showAbout(host::AboutBox &box)
{
    box.show(QStringLiteral("Velmo Pellin 1.0"),
             QObject::tr("Copyright \u00a9 2026 the Velmo Pellin authors"));
}

} // namespace about
