#!/usr/bin/env bash
# Runs a test program as an ordinary user with a home of its own: as root, through setpriv with an
# id that has no account (a copy of the program, since root's build folder may be closed to it);
# otherwise as whoever runs it. Proves that the program's tests pass for a developer without root.
# Usage: as_ordinary_user.sh TEST_PROGRAM [ARGUMENTS...]
set -euo pipefail
program=$1
shift
if [ "$(id -u)" -ne 0 ]; then
  exec "$program" "$@"
fi
user=61003
dir=$(mktemp -d)
cleanup() { rm -rf "$dir"; }
trap cleanup EXIT
chmod 0755 "$dir"
mkdir "$dir/home" "$dir/tmp"
cp "$program" "$dir/program"
chown "$user:$user" "$dir/home" "$dir/tmp"
status=0
setpriv --reuid="$user" --regid="$user" --clear-groups --inh-caps=-all \
  env HOME="$dir/home" TMPDIR="$dir/tmp" XDG_CACHE_HOME= "$dir/program" "$@" || status=$?
exit "$status"
