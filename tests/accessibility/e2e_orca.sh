#!/usr/bin/env bash
# What a blind user hears: Orca reads the real program (tests/accessibility/orca.sh). Each row of
# the table is keys and the words Orca must say after them.
# usage: e2e_orca.sh PROGRAM
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/orca.sh"
orca_as_reader "$0" "$@"
program=$1
source "$here/../e2e/lib.sh"
source "$here/bus.sh"

e2e_start_x
a11y_start_bus
orca_start

printf 'I like \xF0\x9F\x8D\xB0 cake\nsecond line\n' >"$E2E_TMP/cake.txt"
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 e2e_start_app "$program" "$E2E_TMP/cake.txt"

# say KEYS... -- PATTERN: presses the keys and waits for Orca to say words matching PATTERN.
say() {
  local keys=() mark
  while [ "$1" != -- ]; do keys+=("$1"); shift; done
  shift
  orca_wait_quiet
  mark=$(stat -c %s "$ORCA_SAID")
  orca_press "${keys[@]}"
  e2e_wait_for 20 orca_said_since "$mark" "$1" \
    || e2e_fail "after ${keys[*]} Orca did not say /$1/; it said:
$(orca_said_after "$mark" | tail -n 12)"
}

# The editor holds the focus. The emoji line whole (a line cut short for its emoji ends "cak").
say Down -- '\|second line'
say Up -- '\|I like [^|]* cake\.?\|'
# A menu item with its shortcut.
say alt+f Down -- '\|Open[^|]* Ctrl\+O'
orca_press Escape Escape
e2e_wait_main_focus
# The Find window's status, spoken while the focus stays in the field.
say ctrl+f z z z Return -- '\|(notification )?No matches\.?\|'
orca_press Escape
e2e_wait_main_focus
# Shift+Tab from the editor reaches the Quit link, Shift+Tab again the calendar's days.
say shift+Tab -- '\|Quit\.?\|[^|]*\|link|\|Quit,? link'
# The calendar shows its stored date, Monday 25 August 2003.
say shift+Tab -- 'table with'
say Right -- '\|Tuesday, 26 August 2003\.?\|'
say Tab -- '\|Quit\.?\|[^|]*\|link|\|Quit,? link'
orca_press Return
app_ended() { ! [ -e "/proc/$E2E_APP_PID" ] || grep -q ') Z' "/proc/$E2E_APP_PID/stat"; }
e2e_wait_for 20 app_ended || e2e_fail "Enter on the Quit link did not quit"
orca_said_after 0 | tail -n 40
echo PASS
