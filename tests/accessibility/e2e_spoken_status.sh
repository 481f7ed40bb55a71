#!/usr/bin/env bash
# Messages that appear without a dialog reach a screen reader: the Find window's status line and
# Go to line's explanation are told as notifications that show themselves, which Orca 43 speaks,
# while the focus stays in the field being typed in.
# usage: e2e_spoken_status.sh PROGRAM
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../e2e/lib.sh"
source "$here/bus.sh"

e2e_start_x
a11y_start_bus

printf 'alpha beta\ngamma delta gamma\n' >"$E2E_TMP/words.txt"
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 e2e_start_app "$program" "$E2E_TMP/words.txt"
/usr/bin/python3 "$here/spoken_status.py" 60 "No matches" \
  '"x" is not a line number. Type a line number such as 120, or a line and a column such as 120:5.' \
  >"$E2E_TMP/told" 2>&1 &
listener=$!
E2E_PIDS+=("$listener")
e2e_wait_for 20 grep -q '^ready' "$E2E_TMP/told" || e2e_fail "the listener did not start"

e2e_keys ctrl+f
wait_dialog "Find"
e2e_type "zzz"
e2e_keys Return
e2e_wait_for 10 grep -q $'^notification\tNo matches$' "$E2E_TMP/told" \
  || e2e_fail "\"No matches\" was not told: $(cat "$E2E_TMP/told")"
e2e_keys Escape
wait_dialog_closed "Find"

e2e_keys ctrl+g
wait_dialog "Go to Line"
e2e_type "x"
e2e_keys Return
wait "$listener" || e2e_fail "$(cat "$E2E_TMP/told")"
echo PASS
