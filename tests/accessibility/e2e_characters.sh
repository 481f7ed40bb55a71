#!/usr/bin/env bash
# Offsets in characters through AT-SPI: the program under a private X server, session bus and
# accessibility bus shows a line holding an emoji and a line of characters beyond U+FFFF, and
# characters.py reads it, edits it and listens to its events as a screen reader does.
# usage: e2e_characters.sh PROGRAM
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../e2e/lib.sh"
source "$here/bus.sh"

e2e_start_x
a11y_start_bus

# "I like (cake) cake", then bold A B C, two faces and a G clef among letters: each of them
# beyond U+FFFF, two UTF-16 units and one AT-SPI character.
/usr/bin/python3 -c 'import sys; open(sys.argv[1], "w", encoding="utf-8", newline="").write(
    "I like \U0001F370 cake\n\U0001D400\U0001D401\U0001D402 \U0001F600\U0001F601 a\U0001D11Eb\nend\n")' \
  "$E2E_TMP/characters.txt"
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 e2e_start_app "$program" "$E2E_TMP/characters.txt"
timeout 120 /usr/bin/python3 "$here/characters.py" "Velmo Pellin" "$E2E_TMP/characters.txt" \
  >"$E2E_TMP/out" 2>&1 \
  || e2e_fail "$(tail -n 5 "$E2E_TMP/out")"
echo PASS
