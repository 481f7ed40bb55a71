#!/usr/bin/env bash
# Two copies of the program side by side under X: a word double-clicked in one and dragged into
# the other arrives there as that word, the first keeps the rest of its line, and Undo there
# brings the word back. Checked on the bytes each window saves.
# usage: e2e_drag_between_windows.sh PROGRAM [ARTIFACT_DIR]
program=$1
E2E_ARTIFACTS=${2:-}
source "$(dirname "$0")/../e2e/lib.sh"

work="$E2E_TMP/files"
mkdir -p "$work"
e2e_start_x

# other_window WINDOW: the program's main window that is not WINDOW (both bear one title).
other_window() {
  xdotool search --onlyvisible --name '^Velmo Pellin$' 2>/dev/null | grep -vx "$1" | head -n 1
}

# The editor's top-left corner inside a window, as e2e_editor.sh finds it.
editor_origin() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$((X + 8)) $((Y + HEIGHT - 383 + 64))"
}

# focus WINDOW: a click low in its editor, below the text, as a user gives a window the keys.
focus() {
  local x y
  read -r x y < <(editor_origin "$1")
  xdotool mousemove $((x + 150)) $((y + 200)) click 1
  e2e_wait_for 10 has_focus "$1" || e2e_fail "a click did not give window $1 the keys"
  e2e_sync "$1"
}

has_focus() {
  [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]
}

# Both programs have read every event so far; twice over, for what each sends the other on
# reading the first (the drag's messages between them).
sync_both() {
  e2e_sync "$source_window"
  e2e_sync "$target_window"
  e2e_sync "$source_window"
  e2e_sync "$target_window"
}

# save_window WINDOW PATH: Save As from that window.
save_window() {
  focus "$1"
  e2e_keys F12
  choose "Save As" "$2"
}

printf 'quick brown fox\nsecond line\n' >"$work/source.txt"
e2e_start_app "$program" "$work/source.txt"
source_window=$E2E_WINDOW
xdotool windowmove "$source_window" 0 0

e2e_launch "$E2E_TMP/home2" "$E2E_TMP/target.log" "$program"
has_second_window() { [ -n "$(other_window "$source_window")" ]; }
e2e_wait_for 20 has_second_window || e2e_fail "no second window"
target_window=$(other_window "$source_window")
e2e_sync "$target_window"
xdotool windowmove --sync "$target_window" 290 360
# Each program knows where its window is once it has read the move.
sync_both

echo "# a double-clicked word dragged into the other window moves there"
read -r sx sy < <(editor_origin "$source_window")
read -r tx ty < <(editor_origin "$target_window")
word_x=$((sx + 14)) word_y=$((sy + 9))
[ -z "$E2E_ARTIFACTS" ] || e2e_screenshot "$E2E_ARTIFACTS/drag-1-windows.png"
xdotool mousemove "$word_x" "$word_y" click --repeat 2 --delay 120 1
e2e_sync "$source_window"
[ -z "$E2E_ARTIFACTS" ] || e2e_screenshot "$E2E_ARTIFACTS/drag-2-word.png"
# Not a wait for the machine: the program tells a double click from two by the X server's times
# of the clicks, so the press below must come past its double-click interval (400 ms) after the
# second click, which the X server has stamped by now.
sleep 0.8
xdotool mousemove "$word_x" "$word_y" mousedown 1
for step in 1 2 3 4 5 6 7 8; do
  xdotool mousemove $((word_x + (tx + 60 - word_x) * step / 8)) $((word_y + (ty + 40 - word_y) * step / 8))
  sync_both
done
xdotool mouseup 1
sync_both
[ -z "$E2E_ARTIFACTS" ] || e2e_screenshot "$E2E_ARTIFACTS/drag-3-dropped.png"

save_window "$target_window" "$work/target.txt"
printf 'quick' >"$work/target.expected"
same "$work/target.txt" "$work/target.expected"

save_window "$source_window" "$work/source-after.txt"
printf ' brown fox\nsecond line\n' >"$work/source-after.expected"
same "$work/source-after.txt" "$work/source-after.expected"

echo "# Undo in the source brings the word back"
focus "$source_window"
e2e_keys ctrl+z
save_window "$source_window" "$work/source-undone.txt"
same "$work/source-undone.txt" "$work/source.txt"
echo "PASS"
