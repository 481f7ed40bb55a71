#!/usr/bin/env bash
# Runs a Qt program with its accessibility bridge on, as under a desktop with a screen reader: a
# private X server, session bus and accessibility bus. Offscreen, Qt drops every accessibility
# event before it reaches anyone, so the events a widget sends can only be seen this way.
# usage: with_accessibility_bus.sh PROGRAM [ARGUMENTS...]
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../e2e/lib.sh"
source "$here/bus.sh"

e2e_start_x
a11y_start_bus
QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 VP_ACCESSIBILITY_BUS=1 "$@"
