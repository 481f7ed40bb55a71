#pragma once

#include <QString>

class QAction;

namespace app {

// Makes Qt give every item of a popup menu an interface that tells screen readers its shortcut
// where they look for it. Qt's own item gives "Ctrl+O" as the whole key binding, which AT-SPI
// readers parse as "mnemonic;path;accelerator" and so take for the path, never speaking it. Call
// it before the first menu is opened: Qt asks for an item's interface once and keeps it.
void installMenuAccessibility();

// The item's key binding as AT-SPI gives it: its access key, the keys that reach it from the menu
// bar, and its shortcut, each in GTK's accelerator syntax ("o;<Alt>f:o;<Control>o"), parts
// empty where the item has none.
QString menuItemKeyBinding(const QAction *action);

} // namespace app
