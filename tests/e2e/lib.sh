# Shared by the end-to-end scripts: a private X server, the program under test and the waits a
# user does without thinking. Every process started here is stopped by PID on exit.
# Source it, then call e2e_start_x and e2e_start_app BINARY.

set -euo pipefail

# Every program started here finds its settings, cache and state (the recovery journal of a
# program killed by an earlier test among them) under the HOME it is given, never the caller's.
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_DATA_HOME

E2E_LIB=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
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

# Forgets the recovery journals of unsaved text that a program which ended (by Quit too) left,
# which the next start would otherwise ask about: a script that is not about recovery starts
# afresh.
e2e_forget_unsaved_text() {
  rm -f "${E2E_HOME:-$E2E_TMP/home}"/.local/state/velmo-pellin/{journal-*.journal,copy-*.base}
}

# Stops the program as a signal from the desktop does, and forgets its unsaved text.
e2e_kill_app() {
  kill "$E2E_APP_PID" 2>/dev/null || true
  wait "$E2E_APP_PID" 2>/dev/null || true
  e2e_forget_unsaved_text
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

# e2e_as_ordinary_user PROGRAM: as root, the program is to run as an ordinary user (an id without
# an account) through setpriv, since root may write into any folder and would never meet what a
# user meets. Sets E2E_PROGRAM (a copy the user may run, as root's build folder may be closed to
# it), E2E_USER and E2E_AS_USER, the command that runs what follows it as that user (empty, as is
# E2E_USER, when not root). Gives E2E_HOME, which must exist, to the user.
e2e_as_ordinary_user() {
  E2E_PROGRAM=$1
  E2E_USER=
  E2E_AS_USER=()
  [ "$(id -u)" -eq 0 ] || return 0
  E2E_USER=61003
  chmod 0755 "$E2E_TMP"
  chown "$E2E_USER:$E2E_USER" "$E2E_HOME"
  cp "$E2E_PROGRAM" "$E2E_TMP/velmo-pellin"
  E2E_PROGRAM="$E2E_TMP/velmo-pellin"
  E2E_AS_USER=(setpriv --reuid="$E2E_USER" --regid="$E2E_USER" --clear-groups --inh-caps=-all)
}

# Starts the program and waits until its window shows and holds the keyboard focus.
e2e_start_app() {
  e2e_launch "${E2E_HOME:-$E2E_TMP/home}" "$E2E_TMP/app.log" "$@"
  E2E_APP_PID=$E2E_LAUNCHED_PID
  e2e_wait_for 20 e2e_main_window_shown || e2e_fail "the main window did not show"
  E2E_WINDOW=$(e2e_main_window)
  # With no window manager the program takes the focus itself, for its main window or for a
  # question it asks at start; keys sent before that would go to whichever window had it.
  e2e_wait_for 20 e2e_focus_in_app || {
    [ -z "${E2E_ARTIFACTS:-}" ] || e2e_screenshot "$E2E_ARTIFACTS/no-focus.png"
    e2e_fail "the program did not take the keyboard focus"
  }
  /usr/bin/python3 -I "$E2E_LIB/x_ping.py" "$E2E_WINDOW" 60 \
    || e2e_fail "the program does not answer a window manager's ping, which e2e_sync needs"
}

# Prints the id of the program's (E2E_APP_PID's) main window: a question it asks bears the same
# title, and another copy of the program may show beside it.
e2e_main_window() {
  local window
  for window in $(xdotool search --all --onlyvisible --pid "$E2E_APP_PID" --name '^Velmo Pellin$' 2>/dev/null); do
    e2e_is_dialog "$window" || { echo "$window"; return 0; }
  done
  return 1
}

e2e_main_window_shown() {
  [ -n "$(e2e_main_window)" ]
}

# e2e_is_dialog WINDOW: whether the window is a dialog or message box rather than a main window.
e2e_is_dialog() {
  xprop -id "$1" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DIALOG
}

# e2e_wait_question_focus: waits until a dialog of the program (a question or message, whose
# title may be the main window's) holds the keyboard focus and has read what came before, so
# that the next keys answer it.
e2e_wait_question_focus() {
  question_has_focus() {
    local focus
    focus=$(xdotool getwindowfocus 2>/dev/null) && e2e_is_dialog "$focus" \
      && [ "$(xdotool getwindowpid "$focus" 2>/dev/null)" = "$E2E_APP_PID" ]
  }
  e2e_wait_for 10 question_has_focus || {
    [ -z "${E2E_ARTIFACTS:-}" ] || e2e_screenshot "$E2E_ARTIFACTS/question-without-focus.png"
    e2e_fail "the program's question did not take the keyboard focus"
  }
  e2e_sync
}

# e2e_wait_main_focus: waits until the program's main window holds the keyboard focus again (after
# a question closed) and has read what came before.
e2e_wait_main_focus() {
  main_has_focus() {
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$E2E_WINDOW" ]
  }
  e2e_wait_for 10 main_has_focus || e2e_fail "the main window did not take the keyboard focus back"
  e2e_sync "$E2E_WINDOW"
}

# e2e_editor_text: prints the editor's whole text as a user gets it out (select all, Copy, the X
# clipboard). A mark put on the clipboard first tells the Copy's text from what was there before.
e2e_editor_text() {
  local mark="(nothing copied yet $RANDOM)"
  printf %s "$mark" | xclip -selection clipboard -i
  e2e_wait_for 10 e2e_clipboard_is "$mark" || e2e_fail "could not put a mark on the clipboard"
  e2e_keys ctrl+Home ctrl+shift+End ctrl+c
  e2e_wait_for 10 e2e_clipboard_is_not "$mark" || e2e_fail "Copy did not reach the clipboard"
  xclip -selection clipboard -o 2>/dev/null || true
}

# Whether the window with the keyboard focus is one of the program's (E2E_APP_PID).
e2e_focus_in_app() {
  local focus
  focus=$(xdotool getwindowfocus 2>/dev/null) || return 1
  [ "$(xdotool getwindowpid "$focus" 2>/dev/null)" = "$E2E_APP_PID" ]
}

# e2e_sync [WINDOW]: waits until the program owning WINDOW (by default the one with the focus) has
# read every key and click sent so far. A window that went away with the keys (a dialog closed by
# Escape) or a program that has ended needs no wait.
e2e_sync() {
  local window=${1:-} status=0
  [ -n "$window" ] || window=$(xdotool getwindowfocus 2>/dev/null) || return 0
  /usr/bin/python3 -I "$E2E_LIB/x_ping.py" "$window" 60 || status=$?
  case $status in
    0) ;;
    1) e2e_fail "the program did not read its input within 60 s" ;;
    *) if [ -n "$E2E_WINDOW" ] && [ "$window" != "$E2E_WINDOW" ]; then
         /usr/bin/python3 -I "$E2E_LIB/x_ping.py" "$E2E_WINDOW" 60 >/dev/null 2>&1 || true
       fi ;;
  esac
}

# Keys go to whichever window has the focus, as a user's keyboard would; returns once its program
# has read them.
e2e_keys() {
  local focus
  focus=$(xdotool getwindowfocus 2>/dev/null) || focus=
  xdotool key --delay 60 "$@"
  e2e_sync "$focus"
}

# e2e_load_keys TEXT: binds every character of TEXT beyond ASCII to a key of its own that stays
# bound while TEXT is typed. xdotool would otherwise bind each such character to a spare key
# just before pressing it and unbind it after; the program, reading the keyboard's new mapping
# only when it gets to the key, could then find the key unbound or bound to the next character.
# Keys bound here are bound before any of them is pressed, so the program reads the change
# notice ahead of the keys and finds them bound. TEXT may hold no more such characters than
# there are spare keys (e2e_spare_keys); e2e_type cuts longer text into pieces that fit.
e2e_load_keys() {
  local code keycode needed
  local -a changes=()
  e2e_spare_keys >/dev/null
  needed=" $(e2e_characters_beyond_ascii "$1") "
  for code in $needed; do
    grep -q "^U$code " "$E2E_TMP/keys-bound" && continue
    keycode=$(head -n 1 "$E2E_TMP/keys-free")
    if [ -n "$keycode" ]; then
      sed -i 1d "$E2E_TMP/keys-free"
    else
      # Every spare key holds a character: take back the one bound longest ago that TEXT does
      # not need; what it was bound for has been typed and read by now (e2e_type waits for that).
      local line
      while read -r line; do
        [[ $needed == *" ${line%% *} "* ]] && continue
        keycode=${line##* }
        grep -vx -- "U$line" "$E2E_TMP/keys-bound" >"$E2E_TMP/keys-bound.new" || true
        mv "$E2E_TMP/keys-bound.new" "$E2E_TMP/keys-bound"
        break
      done < <(sed 's/^U//' "$E2E_TMP/keys-bound")
      [ -n "$keycode" ] || e2e_fail "no spare key code for U+$code"
    fi
    # One symbol, as a keyboard's letter key has: the X server adds its other case on the Shift
    # level, which xdotool then presses for that case.
    changes+=(-e "keycode $keycode = U$code")
    echo "U$code $keycode" >>"$E2E_TMP/keys-bound"
  done
  [ ${#changes[@]} -eq 0 ] || xmodmap "${changes[@]}" || e2e_fail "xmodmap could not bind ${changes[*]}"
}

# Prints how many key codes the X server's keyboard leaves without a symbol, and notes them.
e2e_spare_keys() {
  if [ ! -e "$E2E_TMP/keys-free" ]; then
    xmodmap -pke | awk '$1 == "keycode" && NF == 3 && $2 > 8 { print $2 }' >"$E2E_TMP/keys-free"
    : >"$E2E_TMP/keys-bound"
    [ -s "$E2E_TMP/keys-free" ] || e2e_fail "the X server's keyboard has no spare key code"
  fi
  cat "$E2E_TMP/keys-free" "$E2E_TMP/keys-bound" | wc -l
}

# e2e_characters_beyond_ascii TEXT: the code points (hexadecimal) of TEXT's characters beyond
# ASCII, each once.
e2e_characters_beyond_ascii() {
  /usr/bin/python3 -I -c '
import os, sys
text = os.fsencode(sys.argv[1]).decode("utf-8")
print(" ".join(sorted({"%04X" % ord(c) for c in text if ord(c) > 0x7e})))' "$1"
}

# e2e_type TEXT: types TEXT into the window with the focus, a key for each character, and returns
# once its program has read them. What arrives is not checked: see e2e_type_checked. Text with
# more characters beyond ASCII than there are spare keys goes in pieces that each fit.
e2e_type() {
  local focus piece limit
  focus=$(xdotool getwindowfocus 2>/dev/null) || focus=
  limit=$(e2e_spare_keys)
  while IFS= read -r -d '' piece; do
    e2e_load_keys "$piece"
    xdotool type --delay 30 -- "$piece"
    e2e_sync "$focus"
  done < <(/usr/bin/python3 -I -c '
import os, sys
text, limit = os.fsencode(sys.argv[1]).decode("utf-8"), int(sys.argv[2])
piece, wide = "", set()
for c in text:
    if ord(c) > 0x7e and c not in wide and len(wide) == limit:
        sys.stdout.buffer.write(piece.encode("utf-8") + b"\0")
        piece, wide = "", set()
    piece += c
    if ord(c) > 0x7e:
        wide.add(c)
sys.stdout.buffer.write(piece.encode("utf-8") + b"\0")' "$1" "$limit")
}

# e2e_type_checked TEXT: types TEXT at the caret of the focused text field, then checks that it
# arrived whole: it selects the characters just typed (one Shift+Left each, so TEXT must be
# characters a caret steps over one at a time), copies them, and waits for the clipboard to hold
# TEXT; then it puts the caret back after TEXT with nothing selected. For any text beyond ASCII.
# It leaves TEXT on the clipboard.
e2e_type_checked() {
  local text=$1 count got
  count=$(/usr/bin/python3 -I -c 'import os, sys; print(len(os.fsencode(sys.argv[1]).decode("utf-8")))' "$text")
  e2e_type "$text"
  local -a back=() forth=()
  local i
  for ((i = 0; i < count; ++i)); do
    back+=(shift+Left)
    forth+=(shift+Right)
  done
  e2e_keys "${back[@]}" ctrl+c
  if ! e2e_wait_for 10 e2e_clipboard_is "$text"; then
    got=$(xclip -selection clipboard -o 2>/dev/null || true)
    [ -z "${E2E_ARTIFACTS:-}" ] || e2e_screenshot "$E2E_ARTIFACTS/typed-text-lost.png"
    e2e_fail "typed $(printf %q "$text"), the field got $(printf %q "$got")"
  fi
  e2e_keys "${forth[@]}"
}

# e2e_clipboard_is_not TEXT: whether the X clipboard has an owner and holds other than TEXT.
e2e_clipboard_is_not() {
  local got
  got=$(xclip -selection clipboard -o 2>/dev/null; printf x) || return 1
  [ "${got%x}" != "$1" ]
}

# e2e_clipboard_is TEXT: whether the X clipboard holds exactly TEXT.
e2e_clipboard_is() {
  local got
  got=$(xclip -selection clipboard -o 2>/dev/null; printf x) || return 1
  [ "${got%x}" = "$1" ]
}

# e2e_wait_loaded FILE: waits until the program holds the whole file it was started on and has
# gone idle. While it loads, keys wait or go to its progress window, and it answers e2e_sync, so
# only its memory and its processor time tell when it is done: the memory has grown past the
# file's size and the processor time stands still for half a second (a program that still loads
# runs all the time, however busy the machine).
e2e_wait_loaded() {
  local deadline=$((SECONDS + 120)) size before
  size=$(($(stat -c %s "$1") / 1024))
  until [ "$(awk '/^VmRSS:/ { print $2 }' "/proc/$E2E_APP_PID/status")" -gt "$size" ]; do
    [ $SECONDS -lt $deadline ] || e2e_fail "the program did not load $1"
    sleep 0.2
  done
  before=$(e2e_cpu_ticks)
  while sleep 0.5 && [ "$(e2e_cpu_ticks)" != "$before" ]; do
    [ $SECONDS -lt $deadline ] || e2e_fail "the program did not go idle after loading $1"
    before=$(e2e_cpu_ticks)
  done
  e2e_sync "$E2E_WINDOW"
}

# e2e_cpu_ticks: the processor time the program has used so far.
e2e_cpu_ticks() {
  awk '{ print $14 + $15 }' "/proc/$E2E_APP_PID/stat"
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
  local dialog=
  dialog_has_focus() {
    dialog=$(e2e_find_window "$1") && [ -n "$dialog" ] \
      && [ "$(xdotool getwindowfocus 2>/dev/null)" = "$dialog" ]
  }
  e2e_wait_for 10 e2e_find_window_shown "$1" || {
    [ -z "$E2E_ARTIFACTS" ] || e2e_screenshot "$E2E_ARTIFACTS/no-dialog.png"
    e2e_fail "no '$1' dialog"
  }
  e2e_wait_for 10 dialog_has_focus "$1" || {
    [ -z "$E2E_ARTIFACTS" ] || e2e_screenshot "$E2E_ARTIFACTS/dialog-without-focus.png"
    e2e_fail "the '$1' dialog did not take the keyboard focus"
  }
  e2e_sync "$dialog"
}

# e2e_find_window_shown NAME: succeeds once a visible window has that exact title.
e2e_find_window_shown() {
  [ -n "$(e2e_find_window "$1")" ]
}

wait_dialog_closed() {
  e2e_wait_for 10 sh -c "! xdotool search --onlyvisible --name '^$1\$'" \
    || e2e_fail "the '$1' dialog did not close"
}

# choose TITLE PATH: replaces whatever the file dialog's name field holds with PATH, checks that
# the field holds PATH (through the clipboard, which keeps it), then Enter.
choose() {
  wait_dialog "$1"
  e2e_keys ctrl+a
  e2e_type "$2"
  e2e_keys ctrl+a ctrl+c
  e2e_wait_for 10 e2e_clipboard_is "$2" || {
    [ -z "$E2E_ARTIFACTS" ] || e2e_screenshot "$E2E_ARTIFACTS/path-lost.png"
    e2e_fail "typed the path $2 into '$1', the field got $(printf %q "$(xclip -selection clipboard -o 2>/dev/null)")"
  }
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
