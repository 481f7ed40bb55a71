#include "app/menu_table.h"

namespace app {

const std::vector<MenuEntry> &menuTable()
{
    using E = MenuEntry;
    static const std::vector<MenuEntry> table = {
        { E::Menu, QStringLiteral("mnufile"), QStringLiteral("&File"), {} },
        { E::Item, QStringLiteral("mnufiln"), QStringLiteral("&New"), {} },
        { E::Item, QStringLiteral("mnufileopen"), QStringLiteral("&Open..."), QKeySequence(Qt::CTRL | Qt::Key_O) },
        { E::Item, QStringLiteral("mnufs"), QStringLiteral("&Save..."), QKeySequence(Qt::CTRL | Qt::Key_S) },
        { E::Item, QStringLiteral("mnufs2"), QStringLiteral("&Save As"), QKeySequence(Qt::Key_F12) },
        { E::Item, QStringLiteral("mnfp"), QStringLiteral("&Print"), QKeySequence(Qt::CTRL | Qt::Key_P) },
        { E::Item, QStringLiteral("mnuqt"), QStringLiteral("&Quit"), {} },
        { E::Menu, QStringLiteral("mnuedit"), QStringLiteral("&Edit"), {} },
        { E::Item, QStringLiteral("mnucut"), QStringLiteral("&Cut"), QKeySequence(Qt::CTRL | Qt::Key_X) },
        { E::Item, QStringLiteral("mnucpy"), QStringLiteral("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C) },
        { E::Item, QStringLiteral("mnucp"), QStringLiteral("&Paste"), QKeySequence(Qt::CTRL | Qt::Key_V) },
        { E::Item, QStringLiteral("mnuclr"), QStringLiteral("&Clear"), {} },
        { E::Menu, QStringLiteral("mnuhlp"), QStringLiteral("&Help"), {} },
        { E::Item, QStringLiteral("mnuhlpab"), QStringLiteral("&About"), QKeySequence(Qt::CTRL | Qt::Key_A) },
    };
    return table;
}

} // namespace app
