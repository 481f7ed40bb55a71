#!/usr/bin/env bash
# Text typed and not saved survives every way the real program ends on purpose: Quit from the
# menu, the window manager's close request, SIGTERM, SIGHUP and SIGINT, each right after the
# keys (no wait for the journal's timer), and the X server going away. The next start offers
# it, and Recover then Save As writes exactly what Save As writes for the same keys, also when a
# save came before the signal. Quit right after Save, or after typing undone back to nothing,
# leaves nothing and asks nothing.
# usage: e2e_quit_keeps.sh PROGRAM WM_CLOSE [ARTIFACT_DIR]
program=$1
wm_close=$2
artifacts=${3:-}
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/recovery_lib.sh"

e2e_start_x

# The two lines, typed at once: Enter types the new document's own line end.
type_two_lines() {
  e2e_type "first line"
  e2e_keys Return
  e2e_type "second line"
}

quit_from_menu() {
  e2e_keys alt+f
  e2e_keys q
}

# end_with HOW: ends the program as HOW says, and waits until it is gone.
end_with() {
  case $1 in
    menu) quit_from_menu ;;
    close) "$wm_close" "$E2E_WINDOW" ;;
    *) kill -s "$1" "$E2E_APP_PID" ;;
  esac
  e2e_wait_exit 20
  [ "$E2E_EXIT_STATUS" != timeout ] || e2e_fail "$1 did not end the program"
}

echo "# typed and saved, then Quit: nothing kept, nothing asked"
e2e_start_app "$program"
type_two_lines
save_as "$work/saved.txt"
quit_from_menu
e2e_wait_exit 20
has_journals 0 || e2e_fail "Quit after Save left a journal: $(ls -la "$state")"
grep -qx "first line.\?" "$work/saved.txt" && grep -qx "second line" "$work/saved.txt" \
  && [ "$(wc -l <"$work/saved.txt")" = 1 ] || e2e_fail "Save As wrote $(od -c "$work/saved.txt")"
e2e_start_app "$program"
no_question "after Quit right after Save"

echo "# typed, then undone back to nothing, then Quit: nothing kept"
e2e_type "undone"
e2e_keys ctrl+z
end_with menu
has_journals 0 || e2e_fail "Quit after undoing every key left a journal"

for how in menu close TERM HUP INT; do
  echo "# typed, then at once $how: the next start offers the text"
  e2e_start_app "$program"
  # A save first, whose guard against signals must leave them to the program's own ending.
  [ "$how" = menu ] || save_as "$work/empty-$how.txt"
  type_two_lines
  end_with "$how"
  has_journals 1 || e2e_fail "$how left $(journals) journals"
  e2e_start_app "$program"
  answer Return "$how"
  save_as "$work/recovered-$how.txt"
  same "$work/recovered-$how.txt" "$work/saved.txt"
  quit_from_menu
  e2e_wait_exit 20
  has_journals 0 || e2e_fail "Quit after saving the recovered text left a journal"
done

echo "# typed, then the X server gone: the next start, on another one, offers the text"
e2e_start_app "$program"
type_two_lines
x_server=${E2E_PIDS[0]}
kill "$x_server"
wait "$x_server" 2>/dev/null || true
e2e_wait_exit 20
[ "$E2E_EXIT_STATUS" != timeout ] || e2e_fail "the program outlived its display"
has_journals 1 || e2e_fail "the display going away left $(journals) journals"
e2e_start_x
e2e_start_app "$program"
answer Return "the display went away"
save_as "$work/recovered-display.txt"
same "$work/recovered-display.txt" "$work/saved.txt"
echo "PASS"
