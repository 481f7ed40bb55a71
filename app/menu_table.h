#pragma once

#include <QKeySequence>
#include <QString>
#include <vector>

namespace app {

class Frmcalendar;

// One row of the menu bar: a top-level menu, or an item of the menu above it with the window's
// command that it runs. The name is the action's object name.
struct MenuEntry
{
    enum Kind { Menu, Item };
    Kind kind;
    QString name;
    QString caption;
    QKeySequence shortcut;
    void (Frmcalendar::*command)() = nullptr;
};

const std::vector<MenuEntry> &menuTable();

} // namespace app
