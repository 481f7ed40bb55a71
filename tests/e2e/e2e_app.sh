#!/usr/bin/env bash
# The program driven as a user would: keyboard, mouse, the X clipboard and the window's close box.
# usage: e2e_app.sh PROGRAM WM_CLOSE_TOOL ARTIFACT_DIR
program=$1
wm_close=$2
artifacts=$3
source "$(dirname "$0")/lib.sh"

e2e_start_x

# The editor's whole text, read the way a user would get it out: select all, copy, read the clipboard.
editor_text() {
  e2e_editor_text
}

echo "# typing, Copy to the X clipboard, Paste from it"
e2e_start_app "$program"
e2e_screenshot "$artifacts/main-window-empty.png"

echo "# pasting while nobody owns the clipboard or the PRIMARY selection"
# A fresh X server has no owner for either; the program's Paste and the editor's middle-click
# paste must both survive that and insert nothing.
eval "$(xdotool getwindowgeometry --shell "$E2E_WINDOW")"
client_top=$((Y + HEIGHT - 383))
e2e_keys ctrl+v
xdotool mousemove $((X + 8 + 100)) $((client_top + 64 + 100)) click 2
e2e_sync "$E2E_WINDOW"
kill -0 "$E2E_APP_PID" 2>/dev/null || e2e_fail "the program died pasting from an empty clipboard"

e2e_type "Hello there"
e2e_keys shift+Home ctrl+c
e2e_wait_for 10 e2e_clipboard_is "Hello there" || e2e_fail "Copy did not reach the X clipboard"
e2e_keys End Return
printf 'line one\nline two' | xclip -selection clipboard -i
e2e_wait_for 10 e2e_clipboard_is $'line one\nline two' || e2e_fail "xclip did not take the clipboard"
e2e_keys ctrl+v
e2e_type "!"
expected=$'Hello there\nline one\nline two!'
got=$(editor_text)
[ "$got" = "$expected" ] || e2e_fail "editor text after Paste: $(printf %q "$got")"
e2e_screenshot "$artifacts/main-window.png"

echo "# Ctrl+A in the editor opens the About box, closing it keeps the text"
e2e_keys ctrl+a
e2e_wait_for 10 e2e_find_window "About Velmo Pellin 1.0" || e2e_fail "Ctrl+A did not open the About box"
e2e_screenshot "$artifacts/about-box.png"
e2e_keys Escape
e2e_wait_for 10 sh -c "! xdotool search --onlyvisible --name '^About Velmo Pellin 1.0\$'" \
  || e2e_fail "the About box did not close"
got=$(editor_text)
[ "$got" = "$expected" ] || e2e_fail "text changed after the About box: $(printf %q "$got")"

echo "# a click on the Quit link ends the program at once with status 0"
xdotool mousemove $((X + 656 + 20)) $((client_top + 352 + 8)) click 1
e2e_wait_exit 10
[ "$E2E_EXIT_STATUS" = 0 ] || e2e_fail "the Quit link did not end the program with status 0"
# Quit kept the typed text for the next start, which is not what this script is about.
e2e_forget_unsaved_text

echo "# File, Quit by keyboard"
e2e_start_app "$program"
e2e_type "unsaved"
e2e_keys alt+f
e2e_keys q
e2e_wait_exit 10
[ "$E2E_EXIT_STATUS" = 0 ] || e2e_fail "File, Quit did not end the program with status 0"
e2e_forget_unsaved_text

echo "# the window manager's close request"
e2e_start_app "$program"
e2e_type "unsaved"
"$wm_close" "$E2E_WINDOW"
e2e_wait_exit 10
[ "$E2E_EXIT_STATUS" = 0 ] || e2e_fail "the close request did not end the program with status 0"

echo "e2e_app: all passed"
