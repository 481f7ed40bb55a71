#pragma once

#include <QKeySequence>
#include <QString>
#include <vector>

namespace app {

// One row of the menu bar: a top-level menu, or an item of the menu above it. The name is the
// action's object name and the key by which the window binds the item to its command.
struct MenuEntry
{
    enum Kind { Menu, Item };
    Kind kind;
    QString name;
    QString caption;
    QKeySequence shortcut;
};

const std::vector<MenuEntry> &menuTable();

} // namespace app
