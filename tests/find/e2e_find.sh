#!/usr/bin/env bash
# Find, Replace All and Go to line on the real program under a private X server, with the keys a
# user presses; outcomes are read from the X clipboard and the saved file's bytes. Last, the
# Find window answers keys while it counts the matches in 100 MiB.
# usage: e2e_find.sh PROGRAM [ARTIFACT_DIR]
program=$1
E2E_ARTIFACTS=${2:-}
source "$(dirname "$0")/../e2e/lib.sh"

work="$E2E_TMP/files"
mkdir -p "$work"
e2e_start_x

stop_app() {
  e2e_kill_app
}

clipboard() {
  xclip -selection clipboard -o 2>/dev/null || true
}

echo "# Ctrl+F, a word and Enter select the match"
printf 'alpha beta\r\ngamma delta gamma' >"$work/words.txt"
e2e_start_app "$program" "$work/words.txt"
e2e_keys ctrl+f
wait_dialog "Find"
e2e_type "gamma"
e2e_keys Return
[ -z "$E2E_ARTIFACTS" ] || e2e_screenshot "$E2E_ARTIFACTS/find-window.png"
e2e_keys Escape
wait_dialog_closed "Find"
printf 'none' | xclip -selection clipboard -i
e2e_keys ctrl+c
e2e_wait_for 5 test "$(clipboard)" = "gamma" || e2e_fail "Copy after Find put '$(clipboard)'"
echo "# F3 from the editor finds the next one"
e2e_keys shift+F3 F3 F3 shift+End ctrl+c
e2e_wait_for 5 test "$(clipboard)" = "gamma" || e2e_fail "F3 then Copy put '$(clipboard)'"
stop_app

echo "# Replace All, then Save, keeps CR LF, invalid bytes and NUL"
printf 'cat\r\n\xff cat\x00\r\nCat\rconcat\n' >"$work/cats.txt"
e2e_start_app "$program" "$work/cats.txt"
e2e_keys ctrl+h
wait_dialog "Replace"
e2e_type "cat"
e2e_keys Tab
e2e_type "dog"
e2e_keys alt+a
# Escape would stop a Replace All still running; a text this small is done within the first turn
# of the program's events after the key, which e2e_keys waits for.
e2e_keys Escape
wait_dialog_closed "Replace"
e2e_keys F12
choose "Save As" "$work/dogs.txt"
printf 'dog\r\n\xff dog\x00\r\ndog\rcondog\n' >"$work/dogs.expected"
same "$work/dogs.txt" "$work/dogs.expected"
echo "# and Undo takes the whole Replace All back"
e2e_keys ctrl+z F12
choose "Save As" "$work/undone.txt"
same "$work/undone.txt" "$work/cats.txt"
stop_app

echo "# Ctrl+G 3 puts the caret on line 3"
printf 'one\ntwo\r\nthree\nfour' >"$work/lines.txt"
e2e_start_app "$program" "$work/lines.txt"
e2e_keys ctrl+g
wait_dialog "Go to Line"
e2e_type "3"
e2e_keys Return
wait_dialog_closed "Go to Line"
e2e_keys shift+End ctrl+c
e2e_wait_for 5 test "$(clipboard)" = "three" || e2e_fail "Go to line 3 then Copy put '$(clipboard)'"
stop_app

echo "# the Find window answers keys while it counts the matches in 100 MiB"
# A count of an expression over 100 MiB takes seconds of the program's processor time; Escape
# closing the window after a small part of that shows that the window took the key while it
# counted. Processor time, not time on the clock: on a busy machine the clock runs on while the
# program waits for a processor, and a window that answers keys can still take seconds to close.
head -c $((100 << 20)) < <(yes 'the quick brown fox jumps over the lazy dog, then the cat') >"$work/big.txt"
e2e_start_app "$program" "$work/big.txt"
e2e_wait_loaded "$work/big.txt"
e2e_keys ctrl+f
wait_dialog "Find"
e2e_keys alt+x alt+n # regular expression, the slowest count; then back to the text field
e2e_type "t.e "
# No wait between the keys: X hands the program Return before Escape, so the count has begun
# when Escape comes, however slow the machine.
xdotool key Return
start=$(date +%s%N)
ticks=$(e2e_cpu_ticks)
xdotool key Escape Escape
e2e_wait_for 60 sh -c "! xdotool search --onlyvisible --name '^Find\$'" \
  || e2e_fail "the Find window did not close while counting"
used=$((($(e2e_cpu_ticks) - ticks) * 1000 / $(getconf CLK_TCK)))
elapsed=$((($(date +%s%N) - start) / 1000000))
echo "closed ${elapsed} ms after Escape, having used ${used} ms of processor time"
[ "$used" -lt 500 ] || e2e_fail "the Find window used ${used} ms of processor time to answer Escape"
kill -0 "$E2E_APP_PID" || e2e_fail "the program died"
stop_app
echo "PASS"
