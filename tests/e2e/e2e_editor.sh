#!/usr/bin/env bash
# The editor as a user meets it: typed text of any script, the clipboard keys and the context
# menu running the program's commands, bytes that survive Cut and Paste, Undo of New bringing the
# file's format back, and one line of 10 MiB. Every outcome is checked on the saved file's bytes.
# usage: e2e_editor.sh PROGRAM [ARTIFACT_DIR]
program=$1
E2E_ARTIFACTS=${2:-}
source "$(dirname "$0")/lib.sh"

work="$E2E_TMP/files"
mkdir -p "$work"
e2e_start_x

# save_as PATH: F12 and the path typed into the dialog.
save_as() {
  e2e_keys F12
  choose "Save As" "$1"
}

# Ends the program and waits until its window is gone, so that the next one is found.
stop_app() {
  e2e_kill_app
}

clipboard() {
  xclip -selection clipboard -o 2>/dev/null || true
}

# put_on_clipboard TEXT: what another program copied, before a key that should replace it.
put_on_clipboard() {
  printf %s "$1" | xclip -selection clipboard -i
  e2e_wait_for 10 e2e_clipboard_is "$1" || e2e_fail "xclip did not take the clipboard"
}

# app_windows_are N: the program shows N windows, a menu among them.
app_windows_are() {
  [ "$(xdotool search --onlyvisible --pid "$E2E_APP_PID" 2>/dev/null | wc -l)" = "$1" ]
}

# A point inside the editor, for the mouse.
editor_point() {
  eval "$(xdotool getwindowgeometry --shell "$E2E_WINDOW")"
  local client_top=$((Y + HEIGHT - 383))
  echo "$((X + 8 + 120)) $((client_top + 64 + 120))"
}

echo "# typed non-ASCII text is stored as UTF-8"
e2e_start_app "$program"
e2e_type_checked "héllo wörld € 日本"
e2e_keys Return
e2e_type_checked "año ok"
save_as "$work/typed.txt"
printf 'h\xc3\xa9llo w\xc3\xb6rld \xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac\na\xc3\xb1o ok' >"$work/typed.expected"
same "$work/typed.txt" "$work/typed.expected"

echo "# Ctrl+Insert copies as Ctrl+C does: LF line breaks for other programs"
put_on_clipboard 'none'
e2e_keys ctrl+Home ctrl+shift+End ctrl+Insert
e2e_wait_for 10 e2e_clipboard_is $'héllo wörld € 日本\naño ok' \
  || e2e_fail "Ctrl+Insert put $(clipboard | od -c | head -n 3)"

echo "# Shift+Delete with nothing selected empties the clipboard, as Cut does"
put_on_clipboard 'keep'
e2e_keys ctrl+End shift+Delete
e2e_wait_for 10 e2e_clipboard_is "" || e2e_fail "Shift+Delete left '$(clipboard)' on the clipboard"

echo "# the context menu's Copy is the program's"
e2e_keys ctrl+Home shift+End
put_on_clipboard 'none'
read -r mx my < <(editor_point)
xdotool mousemove "$mx" "$my" click 3
e2e_wait_for 10 app_windows_are 2 || e2e_fail "no context menu"
e2e_sync "$E2E_WINDOW"
e2e_screenshot "$E2E_TMP/menu.png"
[ -z "$E2E_ARTIFACTS" ] || cp "$E2E_TMP/menu.png" "$E2E_ARTIFACTS/editor-context-menu.png"
e2e_keys c
e2e_wait_for 10 e2e_clipboard_is "héllo wörld € 日本" || e2e_fail "the context menu's Copy put '$(clipboard)'"
kill -0 "$E2E_APP_PID" || e2e_fail "the program died"
stop_app

echo "# Shift+Delete then Shift+Insert, and Ctrl+X then Ctrl+V, keep every byte"
printf 'caf\xc3\xa9 \xff damaged\r\nline\rtwo\n\x00end' >"$work/damaged.txt"
e2e_start_app "$program" "$work/damaged.txt"
e2e_keys ctrl+Home ctrl+shift+End shift+Delete
e2e_keys shift+Insert
save_as "$work/damaged-shift.txt"
same "$work/damaged-shift.txt" "$work/damaged.txt"
e2e_keys ctrl+Home ctrl+shift+End ctrl+x
e2e_keys ctrl+v
save_as "$work/damaged-ctrl.txt"
same "$work/damaged-ctrl.txt" "$work/damaged.txt"
stop_app

echo "# New, Ctrl+Z, Save of a Windows-1252 file gives back its bytes"
printf 'caf\xe9 cr\xe8me\r\nna\xefve\r\n' >"$work/legacy.txt"
e2e_start_app "$program" "$work/legacy.txt"
e2e_keys alt+f n
e2e_keys ctrl+z
save_as "$work/legacy-undone.txt"
same "$work/legacy-undone.txt" "$work/legacy.txt"
stop_app

echo "# one line of 10 MiB: open, Ctrl+End, a key, save"
python3 -c '
import sys
line = (b"0123456789abcdef" * (10 * 65536))[:-3] + b"END"
sys.stdout.buffer.write(line)' >"$work/line.txt"
e2e_start_app "$program" "$work/line.txt"
e2e_wait_loaded "$work/line.txt"
e2e_keys ctrl+End
e2e_type "Z"
e2e_screenshot "$E2E_TMP/line.png"
[ -z "$E2E_ARTIFACTS" ] || cp "$E2E_TMP/line.png" "$E2E_ARTIFACTS/editor-long-line-end.png"
save_as "$work/line-saved.txt"
{ cat "$work/line.txt"; printf 'Z'; } >"$work/line.expected"
e2e_wait_for 20 cmp -s "$work/line-saved.txt" "$work/line.expected" \
  || e2e_fail "the 10 MiB line was not saved with the key at its end"
echo "PASS"
