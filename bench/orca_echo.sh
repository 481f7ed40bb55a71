#!/usr/bin/env bash
# How late Orca, the screen reader, echoes typed keys on huge text: Orca asks for the whole text
# twice after every typed character, and until it has its answers it says nothing more. Four keys
# typed 80 ms apart at the end of one 10 MiB line and at the end of 100 MiB of lines, three rounds
# each; when each echo came is read from speech-dispatcher's log (tests/accessibility/orca.sh). Every process is stopped by PID at the end.
# usage: bench/orca_echo.sh PROGRAM [--quick]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/accessibility/orca.sh"
orca_as_reader "$0" "$@"
program=$1
quick=${2:-}
source "$here/../tests/e2e/lib.sh"
source "$here/../tests/accessibility/bus.sh"

unit=$((1024 * 1024))
[ "$quick" != --quick ] || unit=$((unit / 100))
/usr/bin/python3 "$here/reader_files.py" "$E2E_TMP" "$unit"

e2e_start_x
a11y_start_bus
orca_start

measure() {
  local label=$1 file=$2 round
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 e2e_start_app "$program" "$file"
  e2e_wait_loaded "$file"
  orca_press ctrl+End
  for round in 1 2 3; do
    orca_wait_quiet
    timeout 300 /usr/bin/python3 "$here/orca_echo.py" "$ORCA_SAID" "$(stat -c %s "$ORCA_SAID")" \
      "${label}_round_$round" 4 80 || e2e_fail "no echo on $file"
  done
  # Its typed keys would be offered back at the next start, in front of the next file.
  e2e_kill_app
}

echo "# Orca's echo of four keys typed 80 ms apart"
measure one_line_10mib "$E2E_TMP/one-line.txt"
measure end_of_100mib "$E2E_TMP/lines.txt"
