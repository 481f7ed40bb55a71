#!/usr/bin/env bash
# The menus through AT-SPI as a screen reader reads them: every item's name, role, action and key
# binding with its shortcut where readers look for it, and the item the keyboard moves to.
# usage: e2e_menus.sh PROGRAM
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../e2e/lib.sh"
source "$here/bus.sh"

e2e_start_x
a11y_start_bus
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 e2e_start_app "$program"
timeout 120 /usr/bin/python3 "$here/menus.py" "Velmo Pellin" || e2e_fail "the menus read wrong"
