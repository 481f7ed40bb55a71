#!/usr/bin/env bash
# A real input method under X: IBus with a small table of our own (made with ibus-table-createdb,
# so no system table is needed). Typed keys compose in the editor, a space commits the candidate,
# a click commits an unfinished composition where it stood; checked on the saved file's bytes.
# usage: e2e_input_method.sh PROGRAM [ARTIFACT_DIR]
program=$1
E2E_ARTIFACTS=${2:-}
source "$(dirname "$0")/../e2e/lib.sh"

work="$E2E_TMP/files"
mkdir -p "$work"
export HOME="$E2E_TMP/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/ibus-table/byo-tables" "$XDG_CACHE_HOME"
E2E_HOME=$HOME

# The table: "ni" gives 你 and "hao" gives 好.
cat >"$E2E_TMP/vptest.txt" <<'TABLE'
SCIM_Generic_Table_Phrase_Library_TEXT
VERSION_1_0
BEGIN_DEFINITION
LICENSE = GPL
UUID = 3b1f6a52-8c41-4d8e-9b1e-5a7c2d9e0f11
SERIAL_NUMBER = 20261213
ICON = ibus-table.svg
SYMBOL = T
NAME = VpTest
DESCRIPTION = A tiny table for tests
LANGUAGES = en
AUTHOR = tests
STATUS_PROMPT = T
VALID_INPUT_CHARS = abcdefghijklmnopqrstuvwxyz
LAYOUT = us
MAX_KEY_LENGTH = 4
AUTO_COMMIT = FALSE
AUTO_SELECT = FALSE
DEF_FULL_WIDTH_PUNCT = FALSE
DEF_FULL_WIDTH_LETTER = FALSE
USER_CAN_DEFINE_PHRASE = FALSE
PINYIN_MODE = FALSE
DYNAMIC_ADJUST = FALSE
SELECT_KEYS = 1,2,3,4,5,6,7,8,9
END_DEFINITION
BEGIN_TABLE
ni	你	100
hao	好	100
END_TABLE
TABLE
ibus-table-createdb -s "$E2E_TMP/vptest.txt" -n "$XDG_DATA_HOME/ibus-table/byo-tables/vptest.db" \
  >"$E2E_TMP/createdb.log" 2>&1 || e2e_fail "ibus-table-createdb: $(cat "$E2E_TMP/createdb.log")"
# IBus lists the table from the first folder; the engine loads it from the second.
mkdir -p "$HOME/.ibus/byo-tables"
cp "$XDG_DATA_HOME/ibus-table/byo-tables/vptest.db" "$HOME/.ibus/byo-tables/"

e2e_start_x

# A session bus of our own, and IBus on it.
dbus-daemon --session --nofork --print-address=3 3>"$E2E_TMP/bus" >"$E2E_TMP/dbus.log" 2>&1 &
E2E_PIDS+=($!)
e2e_wait_for 10 test -s "$E2E_TMP/bus" || e2e_fail "no session bus"
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$E2E_TMP/bus")
ibus-daemon --panel=disable --emoji-extension=disable --cache=none --verbose \
  >"$E2E_TMP/ibus.log" 2>&1 &
E2E_PIDS+=($!)
has_engine() { ibus list-engine 2>/dev/null | grep -q 'table:vptest'; }
e2e_wait_for 30 has_engine || e2e_fail "IBus did not list the table: $(tail -n 5 "$E2E_TMP/ibus.log")"
# The engine's process starts on the first request, which may time out while it loads.
take_table() { ibus engine table:vptest && [ "$(ibus engine)" = table:vptest ]; }
e2e_wait_for 30 take_table || e2e_fail "IBus did not take the table: $(tail -n 5 "$E2E_TMP/ibus.log")"

export QT_IM_MODULE=ibus
# The program hands each key to IBus and waits for its answer before it reads the next event, so
# that a composition has reached the editor once the program has read the keys (e2e_sync). By
# default it goes on at once and the answer comes later, at no moment a test can see.
export IBUS_ENABLE_SYNC_MODE=1
e2e_start_app "$program"

# The editor's top-left corner inside the window, as e2e_drag_between_windows.sh finds it.
editor_origin() {
  eval "$(xdotool getwindowgeometry --shell "$E2E_WINDOW")"
  echo "$((X + 8)) $((Y + HEIGHT - 383 + 64))"
}

echo "# typed keys compose; a space commits the candidate"
e2e_type "ni"
e2e_keys space
echo "# a click before the text commits the composition where it stands, then places the caret"
e2e_type "hao"
[ -z "$E2E_ARTIFACTS" ] || e2e_screenshot "$E2E_ARTIFACTS/input-method-composing.png"
read -r ex ey < <(editor_origin)
xdotool mousemove $((ex + 2)) $((ey + 8)) click 1
e2e_sync "$E2E_WINDOW"
e2e_type "ni"
e2e_keys space
[ -z "$E2E_ARTIFACTS" ] || e2e_screenshot "$E2E_ARTIFACTS/input-method-committed.png"
# The file dialog's name is typed with the input method passing keys through.
ibus engine xkb:us::eng || e2e_fail "IBus did not switch to plain keys"
e2e_keys F12
choose "Save As" "$work/typed.txt"
printf '\xe4\xbd\xa0\xe4\xbd\xa0\xe5\xa5\xbd' >"$work/typed.expected"
same "$work/typed.txt" "$work/typed.expected"
echo "PASS"
