#!/usr/bin/env bash
# Open and Save driven as a user would, on the real program under a private X server: keys into
# the editor, paths typed into the real file dialog, and the files compared byte for byte.
# usage: e2e_documents.sh PROGRAM [ARTIFACT_DIR]
program=$1
artifacts=${2:-}
source "$(dirname "$0")/../e2e/lib.sh"

E2E_ARTIFACTS=$artifacts
work="$E2E_TMP/files"
mkdir -p "$work"

screenshot() {
  [ -z "$artifacts" ] || e2e_screenshot "$artifacts/$1"
}

e2e_start_x
e2e_start_app "$program"

echo "# type text, Ctrl+S, type a path: the file holds exactly the typed bytes, LF between lines"
e2e_type "Hello there"
e2e_keys Return
e2e_type "second line"
e2e_keys ctrl+s
choose "Save As" "$work/typed.txt"
printf 'Hello there\nsecond line' >"$work/typed.expected"
same "$work/typed.txt" "$work/typed.expected"

echo "# Ctrl+O a prepared file, F12 to save it elsewhere: the two files are identical"
# Legacy 8-bit text with LF line ends, a NUL, a control character and no line end at the end.
printf 'caf\xe9 cr\xe8me \x80 5\nnul:\x00 bell:\x07\nlast' >"$work/prepared.txt"
e2e_keys ctrl+o
choose "Open" "$work/prepared.txt"
screenshot "documents-opened.png"
e2e_keys F12
choose "Save As" "$work/copy.txt"
same "$work/copy.txt" "$work/prepared.txt"

echo "# Escape in the open dialog keeps the text"
e2e_keys ctrl+o
wait_dialog "Open"
e2e_keys Escape
wait_dialog_closed "Open"
e2e_keys F12
choose "Save As" "$work/after-escape.txt"
same "$work/after-escape.txt" "$work/prepared.txt"

echo "# Escape in the save dialog writes nothing, though a file was chosen before"
e2e_type "edited "
e2e_keys ctrl+s
wait_dialog "Save As"
e2e_keys Escape
wait_dialog_closed "Save As"
e2e_sync "$E2E_WINDOW"
cmp -s "$work/after-escape.txt" "$work/prepared.txt" || e2e_fail "a cancelled save wrote the file"
[ "$(ls -A "$work" | sort | tr '\n' ' ')" = \
  "after-escape.txt copy.txt prepared.txt typed.expected typed.txt " ] \
  || e2e_fail "unexpected files: $(ls -A "$work")"

echo "# a character Windows-1252 cannot hold: Save As asks first, and Escape writes nothing"
printf 'caf\xe9\r\n' >"$work/legacy.txt"
e2e_keys ctrl+o
choose "Open" "$work/legacy.txt"
e2e_type_checked "漢 "
e2e_keys F12
choose "Save As" "$work/widened.txt"
# The question's title is the program's name, as the main window's is: a second window shows.
windows_named() { [ "$(xdotool search --onlyvisible --name '^Velmo Pellin$' 2>/dev/null | wc -l)" = "$1" ]; }
e2e_wait_for 10 windows_named 2 || { screenshot "no-question.png"; e2e_fail "no question"; }
e2e_wait_question_focus
screenshot "documents-question.png"
[ ! -e "$work/widened.txt" ] || e2e_fail "the file was written before the answer"
e2e_keys Escape
e2e_wait_for 10 windows_named 1 || e2e_fail "Escape did not close the question"
e2e_wait_main_focus
[ ! -e "$work/widened.txt" ] || e2e_fail "Escape wrote the file"
cmp -s "$work/legacy.txt" <(printf 'caf\xe9\r\n') || e2e_fail "the opened file changed"
! ls -A "$work" | grep -q '^\.velmo' || e2e_fail "a temporary file was left: $(ls -A "$work")"
kill -0 "$E2E_APP_PID" 2>/dev/null || e2e_fail "the program ended"
windows_named 1 || e2e_fail "the main window is gone"
# Still answering: the save dialog comes up again.
e2e_keys F12
wait_dialog "Save As"
e2e_keys Escape
wait_dialog_closed "Save As"

echo "e2e_documents: all passed"
