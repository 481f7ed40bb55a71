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
/usr/bin/python3 "$here/reader_files.py" "$E2E_TMP" "$unit"

e2e_start_x
a11y_start_bus

measure() {
  local label=$1 file=$2
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 e2e_start_app "$program" "$file"
  # Keys sent while a big file loads go to its progress window.
  e2e_wait_loaded "$file"
  timeout 900 /usr/bin/python3 "$here/screen_reader.py" "Velmo Pellin" "$label" "$keys" \
    "$whole_keys" "$E2E_APP_PID" \
    || e2e_fail "the reader failed on $file"
  # Its typed keys would be offered back at the next start, in front of the next file.
  e2e_kill_app
}

echo "# a key with a screen reader reading the caret's line after it (AT-SPI, Xvfb), $keys keys;"
echo "# then $whole_keys keys each followed by two requests for the whole text, as Orca 43 makes"
measure one_line_10mib "$E2E_TMP/one-line.txt"
measure end_of_100mib "$E2E_TMP/lines.txt"
