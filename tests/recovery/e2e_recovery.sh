#!/usr/bin/env bash
# The recovery journal of the real program under its own X server: text typed, then the program
# killed with SIGKILL, comes back at the next start through the question and saves to the typed
# bytes, as does the text New replaced; so does a legacy Windows-1252 CR LF file edited in its
# middle, whose file changed after the kill in one run. Discard after a Quit leaves no journal
# and no question; two killed programs leave two journals, each recovered once.
# usage: e2e_recovery.sh PROGRAM [ARTIFACT_DIR]
program=$1
artifacts=${2:-}
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/recovery_lib.sh"

e2e_start_x

kill_app() {
  kill -9 "$E2E_APP_PID"
  wait "$E2E_APP_PID" 2>/dev/null || true
}

now_ns() { date +%s%N; }

# journal_written_after NS: some journal was written after that moment (nanoseconds).
journal_written_after() {
  local journal
  for journal in "$state"/journal-*.journal; do
    [ -e "$journal" ] && [ "$(stat -c %.9Y "$journal" | tr -d .)" -gt "$1" ] && return 0
  done
  return 1
}

# type_and_record TEXT: types TEXT and waits until the journal holds it. The program sends its
# changes to disk a delay after the first one not yet there; once it has read the keys, a write
# of the journal after that moment holds them all. Only when its last write fell between the last
# key and that moment does none come after it: then the write after the last key was sent holds
# them (had it come before the last change, that change would have been written later).
type_and_record() {
  local sent read
  sent=$(now_ns)
  e2e_type "$1"
  read=$(now_ns)
  e2e_wait_for 20 journal_written_after "$read" || journal_written_after "$sent" \
    || e2e_fail "the journal was not written after typing: $(ls -la --time-style=full-iso "$state" 2>&1)"
}

echo "# typed text, 3 s, SIGKILL: the next start recovers it and Save writes its bytes"
e2e_start_app "$program"
e2e_type "typed before the crash"
e2e_keys Return
type_and_record "second line"
has_journals 1 || e2e_fail "not one journal after typing: $(ls -la "$state" 2>&1)"
kill_app
e2e_start_app "$program"
answer Return
has_journals 1 || e2e_fail "the recovered journal should be kept until the text is saved"
save_as "$work/typed.txt"
same "$work/typed.txt" <(printf 'typed before the crash\nsecond line')
e2e_wait_for 5 has_journals 0 || e2e_fail "Save left the journal"
e2e_keys alt+f
e2e_keys q
e2e_wait_exit 10
[ "$E2E_EXIT_STATUS" = 0 ] || e2e_fail "Quit did not end the program"

echo "# Quit keeps the text, Discard at the next start throws it away: no question after"
e2e_start_app "$program"
type_and_record "thrown away on purpose"
has_journals 1 || e2e_fail "no journal while the text is unsaved"
e2e_keys alt+f
e2e_keys q
e2e_wait_exit 10
has_journals 1 || e2e_fail "Quit did not keep the unsaved text"
e2e_start_app "$program"
answer alt+d
has_journals 0 || e2e_fail "Discard left the journal"
kill_app
e2e_start_app "$program"
no_question "after Discard"
kill_app
has_journals 0 || e2e_fail "an idle program killed left a journal"

echo "# New keeps the unsaved text it replaced, and typing after it starts a second journal"
e2e_start_app "$program"
type_and_record "replaced by New"
has_journals 1 || e2e_fail "no journal while the text is unsaved"
e2e_keys alt+f
e2e_keys n
type_and_record "after New"
has_journals 2 || e2e_fail "New and the typing after it left $(journals) journals"
kill_app
# Asked in the order they were last written: the text New replaced first.
e2e_start_app "$program"
answer Return
save_as "$work/replaced-by-new.txt"
same "$work/replaced-by-new.txt" <(printf 'replaced by New')
kill_app
e2e_start_app "$program"
answer Return
save_as "$work/after-new.txt"
same "$work/after-new.txt" <(printf 'after New')
kill_app

echo "# a legacy Windows-1252 CR LF file edited in its middle, killed: what Save would have written"
printf 'first caf\xe9 line\r\nthe middle line\r\nlast line\r\n' >"$work/legacy.txt"
e2e_start_app "$program" "$work/legacy.txt"
e2e_keys Down End
type_and_record " edited"
kill_app
e2e_start_app "$program"
answer Return
save_as "$work/legacy-recovered.txt"
same "$work/legacy-recovered.txt" <(printf 'first caf\xe9 line\r\nthe middle line edited\r\nlast line\r\n')
cmp -s "$work/legacy.txt" <(printf 'first caf\xe9 line\r\nthe middle line\r\nlast line\r\n') \
  || e2e_fail "the opened file changed"
kill_app

echo "# the file changed after the kill: the text is the user's"
e2e_start_app "$program" "$work/legacy.txt"
e2e_keys ctrl+End
type_and_record "added"
kill_app
printf 'someone else rewrote it\n' >"$work/legacy.txt"
e2e_start_app "$program"
answer Return
save_as "$work/changed-recovered.txt"
same "$work/changed-recovered.txt" \
  <(printf 'first caf\xe9 line\r\nthe middle line\r\nlast line\r\nadded')
kill_app

echo "# two programs killed: two journals, each recovered once"
rm -f "$state"/journal-*.journal "$state"/copy-*.base
e2e_start_app "$program"
first=$E2E_APP_PID
type_and_record "the first window"
# The first still runs and holds its journal: the second asks nothing about it.
e2e_start_app "$program"
no_question "while the other program runs" 2
type_and_record "the second window"
kill -9 "$first"
wait "$first" 2>/dev/null || true
kill_app
has_journals 2 || e2e_fail "two killed programs left $(journals) journals"
e2e_start_app "$program"
answer Return
save_as "$work/one.txt"
e2e_keys alt+f
e2e_keys q
e2e_wait_exit 10
has_journals 1 || e2e_fail "the other journal should wait for the next start"
e2e_start_app "$program"
answer Return
save_as "$work/two.txt"
e2e_keys alt+f
e2e_keys q
e2e_wait_exit 10
texts=$(cat "$work/one.txt"; echo; cat "$work/two.txt")
[ "$texts" = "$(printf 'the first window\nthe second window')" ] \
  || [ "$texts" = "$(printf 'the second window\nthe first window')" ] \
  || e2e_fail "the two texts came back as: $texts"
has_journals 0 || e2e_fail "journals left after both were recovered and saved"
e2e_start_app "$program"
no_question "after both journals were recovered"
kill_app
echo "PASS"
