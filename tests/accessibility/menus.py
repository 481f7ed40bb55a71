#!/usr/bin/python3
"""The menus as a screen reader reads them through AT-SPI. Each item of a table is found under its
menu in the menu bar with its name, role and one action, and its key binding in the three parts
readers split it into ("mnemonic;path;accelerator"; Orca speaks the third). Then the keyboard
opens the File menu and moves to Open..., and the item that tells the reader it has the focus is
that item, with its shortcut.

usage: menus.py APPLICATION_NAME
"""
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

ITEMS = [
    ("File", "New", "n;<Alt>f:n;"),
    ("File", "Open...", "o;<Alt>f:o;<Control>o"),
    ("File", "Save As", "s;<Alt>f:s;F12"),
    ("File", "Print", "p;<Alt>f:p;<Control>p"),
    ("File", "Quit", "q;<Alt>f:q;"),
    ("Edit", "Cut", "c;<Alt>e:c;<Control>x"),
    ("Edit", "Paste", "p;<Alt>e:p;<Control>v"),
    ("Help", "About", "a;<Alt>h:a;<Control>a"),
]


def find_app(name, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    sys.exit(f"no application {name!r} on the accessibility bus")


def find_role(node, role, depth=0):
    if node.getRoleName() == role:
        return node
    if depth > 8:
        return None
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        found = child is not None and find_role(child, role, depth + 1)
        if found:
            return found
    return None


def items_of(menu_bar):
    """(menu name, item name) -> item, for the menus of the bar."""
    items = {}
    for index in range(menu_bar.childCount):
        title = menu_bar.getChildAtIndex(index)
        for popup in (title.getChildAtIndex(i) for i in range(title.childCount)):
            for item in (popup.getChildAtIndex(i) for i in range(popup.childCount)):
                items[(title.name, item.name)] = item
    return items


def check_table(menu_bar):
    items = items_of(menu_bar)
    failures = []
    for menu, name, binding in ITEMS:
        item = items.get((menu, name))
        if item is None:
            failures.append(f"{menu} > {name}: not found among {sorted(items)}")
            continue
        action = item.queryAction()
        got = (item.getRoleName(), item.parent.getRoleName(), action.nActions,
               action.getKeyBinding(0))
        if got != ("menu item", "popup menu", 1, binding):
            failures.append(f"{menu} > {name}: {got}, not "
                            f"{('menu item', 'popup menu', 1, binding)}")
    return failures


def press(*keys):
    for key in keys:
        if "+" in key:
            modifier, letter = key.split("+")
            command = ["xdotool", "keydown", modifier, "sleep", "0.2", "key", letter,
                       "sleep", "0.2", "keyup", modifier]
        else:
            command = ["xdotool", "key", key]
        subprocess.run(command, check=True)
        time.sleep(0.2)


def check_focus():
    """Opens File and moves down one item; returns what the focused items said."""
    focused = []

    def on_focus(event):
        if event.detail1 and event.source is not None \
                and event.source.getRoleName() == "menu item":
            source = event.source
            focused.append((source.name, source.queryAction().getKeyBinding(0)))
            if source.name == "Open...":
                pyatspi.Registry.stop()

    deadline = time.monotonic() + 20

    def tick():
        if time.monotonic() > deadline:
            pyatspi.Registry.stop()
            return False
        return True

    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    GLib.timeout_add(300, lambda: press("alt+f", "Down") and False)
    GLib.timeout_add(100, tick)
    pyatspi.Registry.start()
    press("Escape", "Escape")
    return focused


def main():
    app = find_app(sys.argv[1])
    menu_bar = find_role(app, "menu bar")
    if menu_bar is None:
        sys.exit("no menu bar")
    failures = check_table(menu_bar)
    focused = check_focus()
    if ("Open...", "o;<Alt>f:o;<Control>o") not in focused:
        failures.append(f"the keys never focused Open... with its shortcut: {focused}")
    if failures:
        sys.exit("\n".join(failures))
    print("PASS")


if __name__ == "__main__":
    main()
