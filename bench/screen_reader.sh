#!/usr/bin/env bash
# A key's cost with a screen reader listening, measured where one really runs: the program under
# a private X server with its accessibility bridge on, a session bus and an accessibility bus, and
# a reader (screen_reader.py) that after each typed key asks through AT-SPI for the caret's offset
# and the caret's line, as a braille display's reader does. Two files: one 10 MiB line, and
# 100 MiB of lines with the keys typed at their end. Every process is stopped by PID at the end.
# usage: bench/screen_reader.sh PROGRAM [--quick]
program=$1
quick=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/e2e/lib.sh"
source "$here/../tests/accessibility/bus.sh"

unit=$((1024 * 1024))
keys=40
whole_keys=8
if [ "$quick" = --quick ]; then
  unit=$((unit / 100))
  keys=5
  whole_keys=3
fi

# Words as the main benchmark's files have them: mostly ASCII, a few characters of 2 to 4 bytes.
/usr/bin/python3 - "$E2E_TMP" "$unit" <<'PY'
import random, sys
folder, unit = sys.argv[1], int(sys.argv[2])
words = "the quick brown fox jumps over lazy dog lorem ipsum month day note".split()
words += ["café", "naïve", "€5", "—", "📅"]
def text(size, width):
    rng, out, line, total = random.Random(42), [], [], 0
    while total < size:
        word = rng.choice(words)
        line.append(word)
        if width and sum(len(w) + 1 for w in line) > width:
            out.append(" ".join(line) + "\n")
            total += len(out[-1].encode())
            line = []
        elif not width and len(line) >= 4096:
            out.append(" ".join(line) + " ")
            total += len(out[-1].encode())
            line = []
    data = "".join(out).encode()[:size]
    return data.decode("utf-8", "ignore").encode()
open(f"{folder}/one-line.txt", "wb").write(text(10 * unit, 0).rstrip(b" \n"))
open(f"{folder}/lines.txt", "wb").write(text(100 * unit, 79))
PY

e2e_start_x
a11y_start_bus

measure() {
  local label=$1 file=$2
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 e2e_start_app "$program" "$file"
  timeout 900 /usr/bin/python3 "$here/screen_reader.py" "Velmo Pellin" "$label" "$keys" \
    "$whole_keys" "$E2E_APP_PID" \
    || e2e_fail "the reader failed on $file"
  kill "$E2E_APP_PID"
  wait "$E2E_APP_PID" 2>/dev/null || true
}

echo "# a key with a screen reader reading the caret's line after it (AT-SPI, Xvfb), $keys keys;"
echo "# then $whole_keys keys each followed by two requests for the whole text, as Orca 43 makes"
measure one_line_10mib "$E2E_TMP/one-line.txt"
measure end_of_100mib "$E2E_TMP/lines.txt"
