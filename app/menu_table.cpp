/*
 * Lists the menu bar's rows in order, and the order is what matters: each Item row belongs to the
 * nearest Menu row above it and carries the window command it runs. Menu rows have no command.
 */
#include "app/menu_table.h"

#include "app/main_window.h"

namespace app {

const std::vector<MenuEntry> &menuTable()
{
    using E = MenuEntry;
    using F = Frmcalendar;
    // The table is built on the first call and kept for the rest of the run. Some rows share a
    // command: Save and Save As both run saveFile, and New and Clear both run newDocument. Save
    // and Save As also share the access key 's'.
    static const std::vector<MenuEntry> table = {
        { E::Menu, QStringLiteral("mnufile"), QStringLiteral("&File"), {} },
        { E::Item, QStringLiteral("mnufiln"), QStringLiteral("&New"), {}, &F::newDocument },
        { E::Item, QStringLiteral("mnufileopen"), QStringLiteral("&Open..."), QKeySequence(Qt::CTRL | Qt::Key_O), &F::openFile },
        { E::Item, QStringLiteral("mnufs"), QStringLiteral("&Save..."), QKeySequence(Qt::CTRL | Qt::Key_S), &F::saveFile },
        { E::Item, QStringLiteral("mnufs2"), QStringLiteral("&Save As"), QKeySequence(Qt::Key_F12), &F::saveFile },
        { E::Item, QStringLiteral("mnfp"), QStringLiteral("&Print"), QKeySequence(Qt::CTRL | Qt::Key_P), &F::print },
        { E::Item, QStringLiteral("mnuqt"), QStringLiteral("&Quit"), {}, &F::quit },
        { E::Menu, QStringLiteral("mnuedit"), QStringLiteral("&Edit"), {} },
        { E::Item, QStringLiteral("mnucut"), QStringLiteral("&Cut"), QKeySequence(Qt::CTRL | Qt::Key_X), &F::cut },
        { E::Item, QStringLiteral("mnucpy"), QStringLiteral("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), &F::copy },
        { E::Item, QStringLiteral("mnucp"), QStringLiteral("&Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), &F::paste },
        { E::Item, QStringLiteral("mnuclr"), QStringLiteral("&Clear"), {}, &F::newDocument },
        { E::Menu, QStringLiteral("mnuhlp"), QStringLiteral("&Help"), {} },
        { E::Item, QStringLiteral("mnuhlpab"), QStringLiteral("&About"), QKeySequence(Qt::CTRL | Qt::Key_A), &F::about },
    };
    return table;
}

} // namespace app
