#!/usr/bin/env bash
# The real program handed a file on its command line, as a file manager's "Open With" does.
# usage: e2e_command_line.sh PROGRAM ARTIFACT_DIR
program=$1
artifacts=$2
source "$(dirname "$0")/../e2e/lib.sh"

e2e_start_x

# The editor's whole text through the program's own Copy and the X clipboard.
editor_text() {
  e2e_editor_text
}

echo "# a file named on the command line shows in the editor"
mkdir -p "$E2E_TMP/some folder"
file="$E2E_TMP/some folder/notes é.txt"
printf 'first line\r\nsecond \xe9 line\r\n' >"$file"
e2e_start_app "$program" "$file"
got=$(editor_text)
expected=$'first line\nsecond \u00e9 line\n'
[ "$got" = "${expected%$'\n'}" ] || e2e_fail "editor text: $(printf %q "$got")"
e2e_screenshot "$artifacts/opened-from-command-line.png"
kill "$E2E_APP_PID"
e2e_wait_exit 10

echo "# a relative name is taken from the folder the program starts in"
cd "$E2E_TMP/some folder"
e2e_start_app "$program" "notes é.txt"
cd - >/dev/null
got=$(editor_text)
[ "$got" = "${expected%$'\n'}" ] || e2e_fail "editor text from a relative name: $(printf %q "$got")"
kill "$E2E_APP_PID"
e2e_wait_exit 10

echo "# a name whose bytes are not UTF-8 opens, and Save writes back to that same name"
odd_name=$(printf '%s/\377\376 odd.txt' "$E2E_TMP/some folder")
printf 'caf\xe9\r\n' >"$odd_name"
e2e_start_app "$program" "$odd_name"
got=$(editor_text)
[ "$got" = $'caf\u00e9' ] || e2e_fail "editor text from a name that is not UTF-8: $(printf %q "$got")"
e2e_keys ctrl+End
e2e_type "more"
e2e_keys ctrl+s
wait_dialog "Save As"
# The dialog proposes the opened file; Enter takes it as it is.
e2e_keys Return
wait_dialog_closed "Save As"
printf 'caf\xe9\r\nmore' >"$E2E_TMP/expected"
same "$odd_name" "$E2E_TMP/expected"
names=$(cd "$E2E_TMP/some folder" && ls -A | od -An -c | tr -s ' ')
[ "$(cd "$E2E_TMP/some folder" && ls -A | wc -l)" = 2 ] || e2e_fail "other files beside it: $names"
kill "$E2E_APP_PID"
e2e_wait_exit 10

echo "# a missing file: the window shows, then one message, and the editor stays empty"
e2e_start_app "$program" "$E2E_TMP/missing.txt"
# The message box carries the program's name as the main window does.
windows_named() {
  [ "$(xdotool search --onlyvisible --name '^Velmo Pellin$' 2>/dev/null | wc -l)" = "$1" ]
}
e2e_wait_for 10 windows_named 2 || e2e_fail "no message about the missing file"
e2e_wait_question_focus
e2e_screenshot "$artifacts/missing-file-from-command-line.png"
e2e_keys Return
e2e_wait_for 10 windows_named 1 || e2e_fail "the message did not close"
e2e_wait_main_focus
got=$(editor_text)
[ -z "$got" ] || e2e_fail "the editor is not empty after a missing file: $(printf %q "$got")"
kill -0 "$E2E_APP_PID" || e2e_fail "the program ended after the message"

echo "e2e_command_line: all passed"
