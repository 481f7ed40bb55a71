# Shared by the end-to-end scripts: a private X server, the program under test and the waits a
# user does without thinking. Every process started here is stopped by PID on exit.
# Source it, then call e2e_start_x and e2e_start_app BINARY.

set -euo pipefail

# Every program started here finds its settings, cache and state (the recovery journal of a
# program killed by an earlier test among them) under the HOME it is given, never the caller's.
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_DATA_HOME

E2E_PIDS=()
E2E_TMP=$(mktemp -d)
E2E_APP_PID=
E2E_WINDOW=

e2e_cleanup() {
  local pid
  for pid in "${E2E_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${E2E_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$E2E_TMP"
}
trap e2e_cleanup EXIT

e2e_fail() {
  echo "FAIL: $*" >&2
  if [ -s "$E2E_TMP/app.log" ]; then
    echo "--- the program's output:" >&2
    tail -n 20 "$E2E_TMP/app.log" >&2
  fi
  exit 1
}

# e2e_start_x [XVFB_OPTION...]: starts a private Xvfb, with one 1024x768 screen unless options
# (another screen, a dpi) take its place. It picks a free display number itself, so parallel runs
# cannot collide.
e2e_start_x() {
  local numberfile="$E2E_TMP/display"
  local options=("$@")
  [ ${#options[@]} -gt 0 ] || options=(-screen 0 1024x768x24)
  Xvfb -displayfd 3 -noreset "${options[@]}" -nolisten tcp 3>"$numberfile" >"$E2E_TMP/xvfb.log" 2>&1 &
  E2E_PIDS+=($!)
  local i
  for i in $(seq 1 100); do
    if [ -s "$numberfile" ]; then
      export DISPLAY=":$(tr -d '[:space:]' <"$numberfile")"
      e2e_wait_for 10 xdpyinfo || e2e_fail "Xvfb did not answer on $DISPLAY"
      return 0
    fi
    sleep 0.1
  done
  e2e_fail "Xvfb did not start: $(cat "$E2E_TMP/xvfb.log")"
}

# e2e_wait_for TIMEOUT_SECONDS COMMAND...: retries the command until it succeeds.
e2e_wait_for() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# e2e_find_window NAME: prints the id of the visible window whose title is exactly NAME.
e2e_find_window() {
  xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1
}

# Stops the program as a kill does, and forgets the recovery journal of its unsaved text, which the
# next start would otherwise ask about: a script that is not about recovery starts afresh.
e2e_kill_app() {
  kill "$E2E_APP_PID" 2>/dev/null || true
  wait "$E2E_APP_PID" 2>/dev/null || true
  rm -f "${E2E_HOME:-$E2E_TMP/home}"/.local/state/velmo-pellin/{journal-*.journal,copy-*.base}
}

# e2e_launch HOME LOG BINARY [ARG...]: starts the program in the background with an empty
# environment of settings under HOME and its output in LOG, and sets E2E_LAUNCHED_PID.
e2e_launch() {
  local home=$1 log=$2
  shift 2
  mkdir -p "$E2E_TMP/runtime" "$home"
  chmod 700 "$E2E_TMP/runtime"
  XDG_RUNTIME_DIR="$E2E_TMP/runtime" HOME="$home" LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb \
    "$@" >"$log" 2>&1 &
  E2E_LAUNCHED_PID=$!
  E2E_PIDS+=("$E2E_LAUNCHED_PID")
}

# Starts the program and waits until its window shows.
e2e_start_app() {
  e2e_launch "${E2E_HOME:-$E2E_TMP/home}" "$E2E_TMP/app.log" "$@"
  E2E_APP_PID=$E2E_LAUNCHED_PID
  e2e_wait_for 20 e2e_find_window "Velmo Pellin" || e2e_fail "the main window did not show"
  E2E_WINDOW=$(e2e_find_window "Velmo Pellin")
  # With no window manager the program takes the focus itself; give it a moment to do so.
  e2e_wait_for 5 test "$(xdotool getwindowfocus 2>/dev/null)" = "$E2E_WINDOW" || true
  sleep 0.3
}

# Keys go to whichever window has the focus, as a user's keyboard would.
e2e_keys() {
  xdotool key --delay 60 "$@"
  sleep 0.3
}

e2e_type() {
  xdotool type --delay 30 -- "$1"
  sleep 0.3
}

# e2e_wait_exit TIMEOUT: waits for the program to end and sets E2E_EXIT_STATUS ("timeout" if it
# did not). Not for use in $( ): only this shell can collect its child's status.
e2e_wait_exit() {
  local deadline=$((SECONDS + $1))
  while kill -0 "$E2E_APP_PID" 2>/dev/null && [ "$(ps -o stat= -p "$E2E_APP_PID")" != Z ]; do
    if [ $SECONDS -ge $deadline ]; then
      E2E_EXIT_STATUS=timeout
      return 0
    fi
    sleep 0.1
  done
  E2E_EXIT_STATUS=0
  wait "$E2E_APP_PID" || E2E_EXIT_STATUS=$?
}

# e2e_screenshot FILE: the whole screen as a PNG.
e2e_screenshot() {
  mkdir -p "$(dirname "$1")"
  /usr/bin/import -window root "$1"
}

# Where a failed wait leaves a screenshot of the screen; set by the script, empty for none.
E2E_ARTIFACTS=${E2E_ARTIFACTS:-}

# wait_dialog TITLE: waits for the dialog with that title, then for it to take the keys.
wait_dialog() {
  e2e_wait_for 10 e2e_find_window "$1" || {
    [ -z "$E2E_ARTIFACTS" ] || e2e_screenshot "$E2E_ARTIFACTS/no-dialog.png"
    e2e_fail "no '$1' dialog"
  }
  sleep 0.5
}

wait_dialog_closed() {
  e2e_wait_for 10 sh -c "! xdotool search --onlyvisible --name '^$1\$'" \
    || e2e_fail "the '$1' dialog did not close"
}

# choose TITLE PATH: replaces whatever the file dialog's name field holds with PATH, then Enter.
choose() {
  wait_dialog "$1"
  e2e_keys ctrl+a
  e2e_type "$2"
  e2e_keys Return
  wait_dialog_closed "$1"
}

# same FILE EXPECTED_FILE: waits until FILE holds exactly the bytes of EXPECTED_FILE.
same() {
  e2e_wait_for 10 cmp -s "$1" "$2" || {
    echo "expected:" >&2; od -c "$2" | head -n 5 >&2
    echo "got:" >&2; od -c "$1" 2>&1 | head -n 5 >&2
    e2e_fail "$1 does not hold the expected bytes"
  }
}
