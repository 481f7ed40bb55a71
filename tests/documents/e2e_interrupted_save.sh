#!/usr/bin/env bash
# The real program ended while it saves a large file in place (the user's file in a folder the user
# may not write): by SIGTERM, by SIGKILL followed by a new start, and by its X server dying. Each
# time the file must end wholly old or wholly new, with no backup and no record of the save left.
# The program is frozen (SIGSTOP) as soon as the new content has started to overwrite the old, so
# that the end always comes mid-save.
# As root, the program runs as an ordinary user (an id without an account), since root may write
# into any folder and would never save in place.
# usage: e2e_interrupted_save.sh PROGRAM [ARTIFACT_DIR]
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
{ printf 'X'; cat "$E2E_TMP/old"; } >"$E2E_TMP/new"
[ -z "${E2E_AS_USER[*]}" ] || chown -R "$E2E_USER:$E2E_USER" "$folder"

# The recovery journal that the unsaved X of a killed program leaves would be offered at the next
# start; it is e2e_recovery's subject, not this test's.
forget_unsaved_text() {
  rm -f "$state"/journal-*.journal "$state"/copy-*.base
}

# Puts the old content back into the file, in its folder that nobody may write.
prepare() {
  forget_unsaved_text
  chmod 0755 "$folder"
  cp "$E2E_TMP/old" "$file"
  [ -z "${E2E_AS_USER[*]}" ] || chown "$E2E_USER:$E2E_USER" "$file"
  chmod 0555 "$folder"
}

save_as_windows() {
  [ "$(xdotool search --onlyvisible --name '^Save As$' 2>/dev/null | wc -l)" = "$1" ]
}

# Opens the file, types an X at its start and saves it over itself; returns once the program is
# frozen in the middle of the save, with its record on disk.
save_and_freeze() {
  prepare
  e2e_start_app "${E2E_AS_USER[@]}" "$program" "$file"
  e2e_wait_loaded "$file"
  e2e_keys ctrl+Home
  e2e_type "X"
  e2e_keys ctrl+s
  wait_dialog "Save As"
  e2e_keys Return
  # The file dialog asks, in a box of the same title, whether to replace the file; Y answers yes.
  local dialog
  dialog=$(e2e_find_window "Save As")
  e2e_wait_for 10 save_as_windows 2 || e2e_fail "the file dialog did not ask to replace the file"
  question_has_focus() {
    local focus
    focus=$(xdotool getwindowfocus 2>/dev/null) && [ "$focus" != "$dialog" ] \
      && [ "$(xdotool getwindowname "$focus" 2>/dev/null)" = "Save As" ]
  }
  e2e_wait_for 10 question_has_focus || e2e_fail "the question to replace the file took no keys"
  e2e_sync
  xdotool key y
  # The record appears before the first byte is overwritten; the X then shows that the new
  # content has started to go over the old.
  shopt -s nullglob
  local deadline=$((SECONDS + 30)) records=() first=
  until records=("$state"/save-*.record) && [ ${#records[@]} -gt 0 ]; do
    [ $SECONDS -lt $deadline ] || e2e_fail "the save never wrote its record"
  done
  until IFS= read -r -n 1 first <"$file" && [ "$first" = X ]; do
    [ $SECONDS -lt $deadline ] || e2e_fail "the save never started to overwrite the file"
  done
  kill -STOP "$E2E_APP_PID"
  records=("$state"/save-*.record)
  [ ${#records[@]} -eq 1 ] || e2e_fail "the save was over before the program could be stopped"
  shopt -u nullglob
  ! cmp -s "$file" "$E2E_TMP/new" || e2e_fail "the save was over before the program could be stopped"
  echo "  stopped in the middle of the save"
}

# whole: the file holds the old or the new content, and nothing of the save is left.
whole() {
  if cmp -s "$file" "$E2E_TMP/old"; then
    echo "  the file holds its old content"
  elif cmp -s "$file" "$E2E_TMP/new"; then
    echo "  the file holds its new content"
  else
    e2e_fail "the file is part old, part new ($(stat -c %s "$file") bytes)"
  fi
  [ -z "$(ls -A "$cache" 2>/dev/null)" ] || e2e_fail "a backup was left: $(ls -A "$cache")"
  ! ls "$state"/save-*.record >/dev/null 2>&1 || e2e_fail "a record was left: $(ls -A "$state")"
  [ "$(ls -A "$folder")" = "big.txt" ] || e2e_fail "files left beside: $(ls -A "$folder")"
}

e2e_start_x

echo "# SIGTERM in the middle of a save: the program stops the save, undoes it and ends"
save_and_freeze
kill -TERM "$E2E_APP_PID"
kill -CONT "$E2E_APP_PID"
e2e_wait_exit 60
[ "$E2E_EXIT_STATUS" = $((128 + 15)) ] || e2e_fail "the program did not end by SIGTERM: $E2E_EXIT_STATUS"
whole
cmp -s "$file" "$E2E_TMP/old" || e2e_fail "SIGTERM let the save finish instead of undoing it"

echo "# SIGKILL in the middle of a save, then a new start: the old content is back, and said so"
save_and_freeze
kill -KILL "$E2E_APP_PID"
e2e_wait_exit 10
ls "$state"/save-*.record >/dev/null 2>&1 || e2e_fail "no record was left for the next start"
forget_unsaved_text
e2e_start_app "${E2E_AS_USER[@]}" "$program"
windows_named() {
  [ "$(xdotool search --onlyvisible --name '^Velmo Pellin$' 2>/dev/null | wc -l)" = "$1" ]
}
e2e_wait_for 10 windows_named 2 || e2e_fail "no message about the interrupted save"
e2e_wait_question_focus
[ -z "$artifacts" ] || e2e_screenshot "$artifacts/interrupted-save-message.png"
cmp -s "$file" "$E2E_TMP/old" || e2e_fail "the old content was not put back"
e2e_keys Return
e2e_wait_for 10 windows_named 1 || e2e_fail "the message did not close"
whole
kill "$E2E_APP_PID"
e2e_wait_exit 10

echo "# the X server dies in the middle of a save: the program ends with the file whole"
save_and_freeze
xserver=${E2E_PIDS[0]}
kill -KILL "$xserver"
wait "$xserver" 2>/dev/null || true
kill -CONT "$E2E_APP_PID"
e2e_wait_exit 60
[ "$E2E_EXIT_STATUS" != timeout ] || e2e_fail "the program did not end without its X server"
echo "  the program ended with status $E2E_EXIT_STATUS"
whole

echo "e2e_interrupted_save: all passed"
