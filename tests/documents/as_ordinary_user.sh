#!/usr/bin/env bash
# Runs a test program as an ordinary user with a home of its own: as root, through setpriv with an
# id that has no account (a copy of the program, since root's build folder may be closed to it);
# otherwise as whoever runs it. Proves that the program's tests pass for a developer without root.
# As root it also plants another user's link for the test to save through (VP_FOREIGN_LINK) and
# gives a file of the user's an attribute that only root may set (VP_ROOT_ATTRIBUTE_FILE).
# Usage: as_ordinary_user.sh TEST_PROGRAM [ARGUMENTS...]
set -euo pipefail
program=$1
shift
if [ "$(id -u)" -ne 0 ]; then
  exec "$program" "$@"
fi
user=61003
# The kernel's link protection below is a setting of the whole machine: tests that run side by side
# (ctest -j, or several build folders) take turns, or one would put it back under another's feet.
mkdir -p /run/lock
exec 9>/run/lock/velmo-pellin-ordinary-user.lock
flock 9
dir=$(mktemp -d)
protected_links=
cleanup() {
  [ -z "$protected_links" ] || echo "$protected_links" >/proc/sys/fs/protected_symlinks
  rm -rf "$dir"
}
trap cleanup EXIT
chmod 0755 "$dir"
mkdir "$dir/home" "$dir/tmp"
cp "$program" "$dir/program"
chown "$user:$user" "$dir/home" "$dir/tmp"
# A link that another user planted in a folder like /tmp, to a name in the user's own folder, with
# the kernel's protection of such links on, as on a Debian desktop (and back as it was afterwards).
mkdir -m 1777 "$dir/sticky"
ln -s "$dir/tmp/planted-target.txt" "$dir/sticky/report.txt"
chown -h 61001:61001 "$dir/sticky/report.txt"
foreign_link=
old_setting=$(cat /proc/sys/fs/protected_symlinks)
if echo 1 2>/dev/null >/proc/sys/fs/protected_symlinks; then
  protected_links=$old_setting
  foreign_link="$dir/sticky/report.txt"
fi
# A file of the user's with an attribute that only root may set, so that a new file could not
# carry it.
mkdir "$dir/attributes"
printf 'old' >"$dir/attributes/kept.txt"
chown -R "$user:$user" "$dir/attributes"
root_attribute_file=
if setfattr -n security.velmo-pellin-test -v x "$dir/attributes/kept.txt" 2>/dev/null; then
  root_attribute_file="$dir/attributes/kept.txt"
fi
status=0
setpriv --reuid="$user" --regid="$user" --clear-groups --inh-caps=-all \
  env HOME="$dir/home" TMPDIR="$dir/tmp" XDG_CACHE_HOME= XDG_STATE_HOME= \
  VP_FOREIGN_LINK="$foreign_link" VP_ROOT_ATTRIBUTE_FILE="$root_attribute_file" \
  "$dir/program" "$@" || status=$?
exit "$status"
