#!/usr/bin/env bash
# A save in place killed halfway must never undo what was written to the file after it. Twice the
# real program saves a large file in place (the user's file in a folder the user may not write)
# and is killed with SIGKILL mid-save; then another program already running saves the same file,
# or the shell rewrites it. The next start must keep those later bytes: after the later save it
# has nothing to say, after the shell it says where the old content is kept.
# As root, the programs run as an ordinary user (an id without an account) through setpriv, since
# root may write into any folder and would never save in place.
# usage: e2e_stale_save_record.sh PROGRAM [ARTIFACT_DIR]
program=$1
artifacts=${2:-}
source "$(dirname "$0")/../e2e/lib.sh"

E2E_ARTIFACTS=$artifacts
# A program frozen mid-save would ignore the SIGTERM that the cleanup sends it.
trap 'kill -CONT "$E2E_APP_PID" 2>/dev/null || true; e2e_cleanup' EXIT
export E2E_HOME="$E2E_TMP/home"
mkdir -p "$E2E_HOME"
e2e_as_ordinary_user "$program"
program=$E2E_PROGRAM
state="$E2E_HOME/.local/state/velmo-pellin"
cache="$E2E_HOME/.cache/velmo-pellin"
folder="$E2E_TMP/locked"
file="$folder/big.txt"

# About 150 MiB: long enough to write that the program is stopped before it is done.
mkdir -p "$folder"
head -c 157286400 <(yes 'an old line of the file that is being saved') >"$E2E_TMP/old"
[ -z "${E2E_AS_USER[*]}" ] || chown -R "$E2E_USER:$E2E_USER" "$folder"

forget_unsaved_text() {
  rm -f "$state"/journal-*.journal "$state"/copy-*.base
}

prepare() {
  forget_unsaved_text
  rm -f "$cache"/*
  chmod 0755 "$folder"
  cp "$E2E_TMP/old" "$file"
  [ -z "${E2E_AS_USER[*]}" ] || chown "$E2E_USER:$E2E_USER" "$file"
  chmod 0555 "$folder"
}

windows_titled() {
  [ "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | wc -l)" = "$2" ]
}

cpu_ticks() {
  awk '{ print $14 + $15 }' "/proc/$1/stat"
}

# wait_idle PID: until the program has stopped using the processor.
wait_idle() {
  local deadline=$((SECONDS + 90)) before
  before=$(cpu_ticks "$1")
  while sleep 0.5 && [ "$(cpu_ticks "$1")" != "$before" ]; do
    [ $SECONDS -lt $deadline ] || e2e_fail "the program did not go idle"
    before=$(cpu_ticks "$1")
  done
}

# wait_loaded PID: until the program holds the whole file and has gone idle.
wait_loaded() {
  local deadline=$((SECONDS + 60)) size
  size=$(($(stat -c %s "$file") / 1024))
  until [ "$(awk '/^VmRSS:/ { print $2 }' "/proc/$1/status")" -gt "$size" ]; do
    [ $SECONDS -lt $deadline ] || e2e_fail "the program did not load the file"
    sleep 0.2
  done
  wait_idle "$1"
}

first_byte_is() {
  local first=
  IFS= read -r -n 1 first <"$file" && [ "$first" = "$1" ]
}

records() {
  find "$state" -maxdepth 1 -name 'save-*.record' 2>/dev/null | wc -l
}

# save_over_itself: Ctrl+S in the focused program, the name proposed kept, the file replaced.
save_over_itself() {
  e2e_keys ctrl+s
  wait_dialog "Save As"
  e2e_keys Return
  e2e_wait_for 10 windows_titled "Save As" 2 || e2e_fail "the file dialog did not ask to replace the file"
  sleep 0.5
  xdotool key y
}

# Starts a program with no file that stays open (its pid in $other), then another on the file that
# types an X at its start, saves, and is killed with SIGKILL in the middle of its save.
kill_mid_save() {
  prepare
  e2e_start_app "${E2E_AS_USER[@]}" "$program"
  other=$E2E_APP_PID
  other_window=$E2E_WINDOW
  e2e_start_app "${E2E_AS_USER[@]}" "$program" "$file"
  wait_loaded "$E2E_APP_PID"
  e2e_keys ctrl+Home
  e2e_type "X"
  save_over_itself
  local deadline=$((SECONDS + 30))
  until [ "$(records)" = 1 ]; do
    [ $SECONDS -lt $deadline ] || e2e_fail "the save never wrote its record"
  done
  until first_byte_is X; do
    [ $SECONDS -lt $deadline ] || e2e_fail "the save never started to overwrite the file"
  done
  kill -KILL "$E2E_APP_PID"
  e2e_wait_exit 10
  ! cmp -s "$file" "$E2E_TMP/old" || e2e_fail "the save had not started when it was killed"
  [ "$(records)" = 1 ] || e2e_fail "no record of the killed save was left"
  echo "  killed in the middle of the save"
}

# next_start: a new start of the program, and what it shows; the later bytes must stay.
next_start() {
  forget_unsaved_text
  e2e_start_app "${E2E_AS_USER[@]}" "$program"
}

e2e_start_x

echo "# killed mid-save, then a program that was open all along saves the file: its bytes stay"
kill_mid_save
xdotool windowfocus --sync "$other_window"
sleep 0.3
e2e_keys ctrl+o
choose "Open" "$file"
wait_loaded "$other"
e2e_keys ctrl+Home
e2e_type "Y"
save_over_itself
e2e_wait_for 60 first_byte_is Y || e2e_fail "the later save never started"
wait_idle "$other"
cp "$file" "$E2E_TMP/later"
[ "$(records)" = 0 ] || e2e_fail "the later save left the killed save's record: $(ls -A "$state")"
kill "$other"
wait "$other" 2>/dev/null || true
next_start
sleep 3
windows_titled "Velmo Pellin" 1 || {
  [ -z "$artifacts" ] || e2e_screenshot "$artifacts/stale-save-record-message.png"
  e2e_fail "the next start had something to say about the killed save"
}
cmp -s "$file" "$E2E_TMP/later" || e2e_fail "the next start undid the later save"
[ -z "$(ls -A "$cache" 2>/dev/null)" ] || e2e_fail "the killed save's backup was left: $(ls -A "$cache")"
kill "$E2E_APP_PID"
e2e_wait_exit 10

echo "# killed mid-save, then the shell rewrites the file: the next start keeps the shell's bytes"
kill_mid_save
kill "$other"
wait "$other" 2>/dev/null || true
"${E2E_AS_USER[@]}" sh -c "printf 'rewritten by the shell\n' >'$file'"
next_start
e2e_wait_for 10 windows_titled "Velmo Pellin" 2 || e2e_fail "no message about the killed save"
[ -z "$artifacts" ] || e2e_screenshot "$artifacts/stale-save-record-left-alone.png"
[ "$(cat "$file")" = "rewritten by the shell" ] || e2e_fail "the next start undid the shell's write"
cmp -s "$cache"/* "$E2E_TMP/old" || e2e_fail "the old content is not kept: $(ls -A "$cache")"
[ "$(records)" = 0 ] || e2e_fail "the record was left for the start after"
e2e_keys Return
e2e_wait_for 10 windows_titled "Velmo Pellin" 1 || e2e_fail "the message did not close"
[ "$(cat "$file")" = "rewritten by the shell" ] || e2e_fail "the shell's bytes did not stay"

echo "e2e_stale_save_record: all passed"
