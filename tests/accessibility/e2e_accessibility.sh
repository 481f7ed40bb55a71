#!/usr/bin/env bash
# A screen reader's view of the program: a private session bus and accessibility bus under a
# private X server, the program with its accessibility bridge on, and AT-SPI read from Python as
# an assistive technology reads it.
# usage: e2e_accessibility.sh PROGRAM
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../e2e/lib.sh"
source "$here/bus.sh"

e2e_start_x
a11y_start_bus

read_tree() {
  timeout 60 /usr/bin/python3 "$here/read_accessible.py" "Velmo Pellin" "$@" >"$E2E_TMP/tree" 2>&1 \
    || e2e_fail "reading the accessibility tree: $(tail -n 5 "$E2E_TMP/tree")"
}
fact() {
  sed -n "s/^$1\t//p" "$E2E_TMP/tree" | head -n 1
}

echo "# typed text and the caret, read through AT-SPI"
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 e2e_start_app "$program"
e2e_type_checked "Hello wörld"
e2e_keys Return
e2e_type "second line"
e2e_keys Left Left Left Left
read_tree
[ "$(fact editor-text)" = "'Hello wörld\\nsecond line'" ] \
  || e2e_fail "the screen reader reads $(fact editor-text)"
[ "$(fact editor-count)" = 23 ] || e2e_fail "character count $(fact editor-count)"
[ "$(fact editor-caret)" = 19 ] || e2e_fail "caret offset $(fact editor-caret)"
[ "$(fact editor-caret-line)" = "'second line'" ] || e2e_fail "caret line $(fact editor-caret-line)"
[ "$(fact editor-editable)" = yes ] || e2e_fail "the editor is not editable text"
[ -n "$(fact editor-name)" ] || e2e_fail "the editor has no name"
grep -q "^node	.*	Quit$" "$E2E_TMP/tree" || e2e_fail "the Quit link has no name a reader can say"
e2e_kill_app

echo "# the caret's line of one 10 MiB line comes as a piece of it that holds the caret"
/usr/bin/python3 -c '
import sys
words = ["lorem", "ipsum", "caf\u00e9", "\U0001F4C5", "e\u0301t\u00e9"]
text = " ".join(words[i * 7 % 5] for i in range(2200000))
open(sys.argv[1], "w", encoding="utf-8").write(text[:10 * 1024 * 1024])
' "$E2E_TMP/long-line.txt"
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 e2e_start_app "$program" "$E2E_TMP/long-line.txt"
e2e_wait_loaded "$E2E_TMP/long-line.txt"
e2e_keys ctrl+End Left Left Left
read_tree --caret-line-only
read -r start end units same <<<"$(fact editor-caret-line-range)"
caret=$(fact editor-caret)
count=$(fact editor-count)
[ "$count" -gt 10000000 ] || e2e_fail "the long line was not opened: $count units"
[ "$caret" -lt "$count" ] && [ "$caret" -ge $((count - 12)) ] \
  || e2e_fail "the caret is at $caret of $count"
[ "$start" -le "$caret" ] && [ "$caret" -le "$end" ] \
  || e2e_fail "the caret's line $start-$end does not hold the caret at $caret"
[ "$units" -le 8192 ] || e2e_fail "the caret's line came as $units units"
[ "$units" -eq $((end - start)) ] && [ "$same" = same ] \
  || e2e_fail "the caret's line ($units units) is not the text at $start-$end"
e2e_kill_app

echo "# each letter of a right-to-left word has a box one letter wide, right to left"
printf 'abc \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d def\n' >"$E2E_TMP/right-to-left.txt"
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 e2e_start_app "$program" "$E2E_TMP/right-to-left.txt"
read_tree --boxes 3 9
grep "^box" "$E2E_TMP/tree" | sed 's/^box\t//' >"$E2E_TMP/boxes"
[ "$(wc -l <"$E2E_TMP/boxes")" = 6 ] || e2e_fail "boxes: $(cat "$E2E_TMP/tree")"
# The space before the word and the four letters; the space after it stands right of them.
awk '
  { x[$1] = $2; w[$1] = $4; h[$1] = $5 }
  END {
    for (o = 4; o <= 7; ++o) {
      if (w[o] < 3 || w[o] > 3 * w[3] || h[o] < 5) { print "letter " o " is " w[o] "x" h[o]; bad = 1 }
      if (o > 4 && x[o] >= x[o - 1]) { print "letter " o " at " x[o] " is not left of " x[o - 1]; bad = 1 }
    }
    if (x[7] <= x[3]) { print "the word starts left of the space before it"; bad = 1 }
    if (x[8] <= x[4]) { print "the space after the word is not right of its first letter"; bad = 1 }
    exit bad
  }' "$E2E_TMP/boxes" >"$E2E_TMP/boxes.fault" \
  || e2e_fail "right-to-left boxes: $(cat "$E2E_TMP/boxes.fault"); $(tr '\n' ';' <"$E2E_TMP/boxes")"
echo "PASS"
