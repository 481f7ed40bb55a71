#!/usr/bin/env bash
# File, Print in the real program, into the private CUPS server of the printing tests: Ctrl+P
# gives one PDF with the typed text; a queue that refuses jobs gives a message, and the program
# and its text live on.
# usage: e2e_print.sh PROGRAM [ARTIFACT_DIR]   (with CUPS_SERVER and VP_CUPS_DIR set)
program=$1
artifacts=${2:-}
source "$(dirname "$0")/../e2e/lib.sh"

queue=VelmoPellinTest
out="$VP_CUPS_DIR/out"

pdf_count() {
  find "$out" -maxdepth 1 -name '*.pdf' | wc -l
}

# The waits below retry a command: a count written as "$(...)" in their arguments would be taken
# once, before the first try, and never change.
more_pdfs_than() {
  [ "$(pdf_count)" -gt "$1" ]
}

# No job of the queue is waiting or being printed.
queue_idle() {
  [ -z "$(lpstat -o "$queue" 2>/dev/null)" ]
}

editor_text() {
  e2e_editor_text
}

app_windows() {
  xdotool search --onlyvisible --pid "$E2E_APP_PID" 2>/dev/null | wc -l
}

app_windows_are() {
  [ "$(app_windows)" "$1" "$2" ]
}

program_alive() {
  kill -0 "$E2E_APP_PID" 2>/dev/null && [ "$(ps -o stat= -p "$E2E_APP_PID")" != Z ]
}

e2e_start_x
e2e_start_app "$program"
typed_first="Printed from the keyboard 42"
typed_second="and a second line"
e2e_type "$typed_first"
e2e_keys Return
e2e_type "$typed_second"

echo "# Ctrl+P prints one job with the editor's text"
before=$(pdf_count)
e2e_keys ctrl+p
e2e_wait_for 30 more_pdfs_than "$before" || e2e_fail "no PDF came out of the queue"
e2e_wait_for 30 queue_idle || e2e_fail "the queue did not empty"
# Any further job the one Print would have sent is in the queue once the program has come back
# to its events; then the queue empties again.
e2e_sync "$E2E_WINDOW"
e2e_wait_for 30 queue_idle || e2e_fail "the queue did not empty"
[ "$(pdf_count)" -eq $((before + 1)) ] || e2e_fail "one Print gave $(($(pdf_count) - before)) PDFs"
pdf=$(ls -t "$out"/*.pdf | head -n 1)
printed=$(pdftotext "$pdf" - | sed '/^[[:space:]]*$/d')
expected=$(printf '%s\n%s' "$typed_first" "$typed_second")
[ "$printed" = "$expected" ] || e2e_fail "the PDF reads $(printf %q "$printed")"
program_alive || e2e_fail "the program ended while printing"
[ "$(app_windows)" -eq 1 ] || e2e_fail "a successful Print left a window open"

echo "# a queue that refuses jobs: one message, nothing printed, the program and its text live on"
cupsreject "$queue"
trap 'cupsaccept "$queue" 2>/dev/null; e2e_cleanup' EXIT
before=$(pdf_count)
e2e_keys ctrl+p
e2e_wait_for 30 app_windows_are -ge 2 || e2e_fail "no message appeared"
# The box's words are checked by the spooler tests; X shows only that it is there.
[ -z "$artifacts" ] || e2e_screenshot "$artifacts/print-refused.png"
message_window=$(xdotool search --onlyvisible --pid "$E2E_APP_PID" | grep -vx "$E2E_WINDOW" | head -n 1)
# With no window manager the box may not take the focus by itself.
xdotool windowfocus --sync "$message_window"
e2e_sync "$message_window"
e2e_keys Return
e2e_wait_for 10 app_windows_are -eq 1 || e2e_fail "the message did not close"
e2e_wait_main_focus
cupsaccept "$queue"
program_alive || e2e_fail "the program ended after the refused job"
got=$(editor_text)
[ "$got" = "$expected" ] || e2e_fail "the editor's text changed: $(printf %q "$got")"
[ "$(pdf_count)" -eq "$before" ] || e2e_fail "a refused job still gave a PDF"

echo "e2e_print: all passed"
