#!/usr/bin/env bash
# Runs the file-system tests of the commands test program in a private mount namespace, with a
# tiny tmpfs to fill up and a read-only tmpfs holding one file. The mounts end with the namespace.
# Usage: with_small_filesystems.sh TEST_PROGRAM
set -euo pipefail
if [ "${VP_IN_MOUNT_NAMESPACE:-}" != 1 ]; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(--user --map-root-user)
  exec env VP_IN_MOUNT_NAMESPACE=1 unshare "${as_root[@]}" --mount --propagation private \
    bash "$0" "$@"
fi
program=$1
dir=$(mktemp -d)
mkdir "$dir/small" "$dir/readonly"
cleanup() {
  umount "$dir/small" "$dir/readonly" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
mount -t tmpfs -o size=64k,mode=0755 tmpfs "$dir/small"
mount -t tmpfs -o size=64k,mode=0755 tmpfs "$dir/readonly"
printf 'old bytes' >"$dir/readonly/kept.txt"
mount -o remount,ro "$dir/readonly"

status=0
output=$(VP_SMALL_TMPFS="$dir/small" VP_READONLY_TMPFS="$dir/readonly" \
  "$program" saveOnAFullDisk saveOnAReadOnlyFileSystem 2>&1) || status=$?
printf '%s\n' "$output"
if grep -q '^SKIP' <<<"$output"; then
  echo "FAIL: a file-system test was skipped" >&2
  exit 1
fi
exit "$status"
