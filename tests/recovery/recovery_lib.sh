# What the recovery end-to-end scripts share: a home of their own whose state folder they watch,
# a folder for the files they save, and the recovery question as a second window of the program.
# Source after tests/e2e/lib.sh, with `artifacts` set.
E2E_ARTIFACTS=$artifacts
export E2E_HOME="$E2E_TMP/home"
mkdir -p "$E2E_HOME"
state="$E2E_HOME/.local/state/velmo-pellin"
work="$E2E_TMP/work"
mkdir -p "$work"

# The question's title is the program's name, as the main window's is: a second window shows.
windows_named() { [ "$(xdotool search --onlyvisible --name '^Velmo Pellin$' 2>/dev/null | wc -l)" = "$1" ]; }
journals() { find "$state" -maxdepth 1 -name 'journal-*.journal' 2>/dev/null | wc -l; }
has_journals() { [ "$(journals)" = "$1" ]; }

# answer KEY [WHEN]: waits for the question and answers it with KEY (Return is Recover, alt+d
# Discard, Escape Not Now). What the question says is checked by tst_recovery_command.
answer() {
  e2e_wait_for 15 windows_named 2 || {
    [ -z "$artifacts" ] || e2e_screenshot "$artifacts/recovery-no-question.png"
    e2e_fail "no recovery question${2:+ after $2}"
  }
  e2e_wait_question_focus
  [ -z "$artifacts" ] || e2e_screenshot "$artifacts/recovery-question.png"
  e2e_keys "$1"
  e2e_wait_for 10 windows_named 1 || e2e_fail "the question did not close"
  e2e_wait_main_focus
}

# no_question WHEN [WINDOWS]: only the program's main windows show.
# The program asks from its first turn of events, before it answers e2e_sync.
no_question() {
  e2e_sync "$E2E_WINDOW"
  windows_named "${2:-1}" || e2e_fail "a question showed: $1"
}

save_as() {
  e2e_keys F12
  choose "Save As" "$1"
}
