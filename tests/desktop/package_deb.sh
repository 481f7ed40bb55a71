#!/usr/bin/env bash
# The Debian package: made with cpack from the build folder, inspected with dpkg-deb, checked by
# lintian, and, on a throwaway machine only, installed with apt-get, started and removed again.
# usage: package_deb.sh BUILD_DIR SOURCE_DIR ARTIFACT_DIR
#
# When it installs: only as root, with CI=true (what CI sets), and only when no velmo-pellin
# package is installed already, so that a developer's own install is never replaced or removed.
# Anywhere else the install step is skipped with a note and the rest still has to pass.
build=$1
source_dir=$2
artifacts=$3
source "$(dirname "$0")/../e2e/lib.sh"

# Removes the package on any exit once this script has installed it, so that a failed run does
# not leave it behind (and a later run would take it for a user's own install).
installed_here=
package_cleanup() {
  if [ -n "$installed_here" ]; then
    apt-get remove -y velmo-pellin >"$E2E_TMP/remove.log" 2>&1 || cat "$E2E_TMP/remove.log" >&2
  fi
  e2e_cleanup
}
trap package_cleanup EXIT

echo "# cpack makes velmo-pellin_<version>_<arch>.deb"
# The package version is the program's own, in three parts.
version=$("$build/app/velmo-pellin" --version | sed -n 's/^Velmo Pellin \([0-9.]*\)$/\1/p')
[ -n "$version" ] || e2e_fail "cannot read the program's version"
[[ $version == *.*.* ]] || version=$version.0
arch=$(dpkg --print-architecture)
(cd "$build" && cpack -G DEB -B "$E2E_TMP/out") >"$E2E_TMP/cpack.log" 2>&1 \
  || { cat "$E2E_TMP/cpack.log" >&2; e2e_fail "cpack failed"; }
deb="$E2E_TMP/out/velmo-pellin_${version}_${arch}.deb"
[ -f "$deb" ] || e2e_fail "no $(basename "$deb"); made: $(ls "$E2E_TMP/out")"

echo "# the files, in Debian's places, owned by root with plain permissions"
dpkg-deb -c "$deb" >"$E2E_TMP/contents"
cat "$E2E_TMP/contents"
id=org.velmopellin.VelmoPellin
expected=(
  "-rwxr-xr-x ./usr/bin/velmo-pellin"
  "-rw-r--r-- ./usr/share/applications/$id.desktop"
  "-rw-r--r-- ./usr/share/metainfo/$id.metainfo.xml"
  "-rw-r--r-- ./usr/share/icons/hicolor/16x16/apps/$id.png"
  "-rw-r--r-- ./usr/share/icons/hicolor/32x32/apps/$id.png"
  "-rw-r--r-- ./usr/share/icons/hicolor/48x48/apps/$id.png"
  "-rw-r--r-- ./usr/share/icons/hicolor/64x64/apps/$id.png"
  "-rw-r--r-- ./usr/share/icons/hicolor/96x96/apps/$id.png"
  "-rw-r--r-- ./usr/share/icons/hicolor/128x128/apps/$id.png"
  "-rw-r--r-- ./usr/share/icons/hicolor/256x256/apps/$id.png"
  "-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/$id.svg"
  "-rw-r--r-- ./usr/share/man/man1/velmo-pellin.1.gz"
  "-rw-r--r-- ./usr/share/doc/velmo-pellin/copyright"
  "-rw-r--r-- ./usr/share/doc/velmo-pellin/changelog.gz"
)
# mode and path of each entry
awk '{ print $1, $6 }' "$E2E_TMP/contents" >"$E2E_TMP/entries"
for entry in "${expected[@]}"; do
  grep -qxF -e "$entry" "$E2E_TMP/entries" || e2e_fail "the package lacks: $entry"
done
awk '$2 != "root/root"' "$E2E_TMP/contents" | grep . && e2e_fail "entries not owned by root"
awk '$1 ~ /^d/ && $1 != "drwxr-xr-x"' "$E2E_TMP/contents" | grep . && e2e_fail "folders not 0755"
# Nothing besides what is listed above: no stray build files or static libraries.
files=$(awk '$1 !~ /^d/' "$E2E_TMP/contents" | wc -l)
[ "$files" = "${#expected[@]}" ] || e2e_fail "$files files in the package, ${#expected[@]} expected"

mkdir "$E2E_TMP/tree"
dpkg-deb -x "$deb" "$E2E_TMP/tree"
file "$E2E_TMP/tree/usr/bin/velmo-pellin" | grep -q ', stripped' \
  || e2e_fail "the program is not stripped: $(file "$E2E_TMP/tree/usr/bin/velmo-pellin")"
cmp "$E2E_TMP/tree/usr/share/applications/$id.desktop" "$source_dir/data/$id.desktop" \
  || e2e_fail "the packaged desktop entry is not data/$id.desktop"
copyright="$E2E_TMP/tree/usr/share/doc/velmo-pellin/copyright"
head -n 1 "$copyright" | grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || e2e_fail "the copyright file is not in the machine-readable format"
grep -qx 'License: GPL-3+' "$copyright" || e2e_fail "the copyright file names no GPL-3+ licence"

echo "# the control fields"
dpkg-deb -f "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = velmo-pellin ] || e2e_fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || e2e_fail "Version: $(field Version)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || e2e_fail "Maintainer: $(field Maintainer)"
[ -n "$(field Section)" ] && [ -n "$(field Priority)" ] || e2e_fail "no Section or Priority"
# A one-line summary and a long description below it.
[ "$(field Description | wc -l)" -ge 3 ] || e2e_fail "no long description"
# Found by dpkg-shlibdeps from the program itself, plus the fonts the window asks for.
depends=$(field Depends)
for needed in libqt6core6 libqt6gui6 libqt6widgets6 libc6 fonts-liberation2; do
  [[ ", $depends," == *", $needed "* || ", $depends," == *", $needed,"* ]] \
    || e2e_fail "Depends lacks $needed: $depends"
done

echo "# lintian: no error"
# Lintian's own status says only whether it ran; the tags decide.
lintian --fail-on none "$deb" >"$E2E_TMP/lintian" 2>&1 || { cat "$E2E_TMP/lintian" >&2; e2e_fail "lintian did not run"; }
cat "$E2E_TMP/lintian"
grep -q '^E: ' "$E2E_TMP/lintian" && e2e_fail "lintian reports errors"

if [ "$(id -u)" != 0 ] || [ "${CI:-}" != true ]; then
  echo "SKIP install: only as root with CI=true, on a machine that is thrown away after the run"
  exit 0
fi
if dpkg-query -W -f='${Status}' velmo-pellin 2>/dev/null | grep -q 'install ok installed'; then
  echo "SKIP install: a velmo-pellin package is installed already and is left alone"
  exit 0
fi

echo "# apt-get installs it with its dependencies"
installed_here=yes
apt-get install -y -o DPkg::Lock::Timeout=120 "$deb" >"$E2E_TMP/install.log" 2>&1 \
  || { cat "$E2E_TMP/install.log" >&2; e2e_fail "apt-get install failed"; }
[ "$(dpkg-query -S /usr/bin/velmo-pellin 2>/dev/null)" = "velmo-pellin: /usr/bin/velmo-pellin" ] \
  || e2e_fail "/usr/bin/velmo-pellin does not come from the package"

echo "# the installed program shows its window"
e2e_start_x
e2e_start_app /usr/bin/velmo-pellin
e2e_screenshot "$artifacts/installed-package.png"
kill "$E2E_APP_PID"
e2e_wait_exit 10

echo "# apt-get removes it"
apt-get remove -y -o DPkg::Lock::Timeout=120 velmo-pellin >"$E2E_TMP/remove.log" 2>&1 \
  || { cat "$E2E_TMP/remove.log" >&2; e2e_fail "apt-get remove failed"; }
installed_here=
[ ! -e /usr/bin/velmo-pellin ] || e2e_fail "/usr/bin/velmo-pellin is still there after removal"
[ ! -e "/usr/share/applications/$id.desktop" ] || e2e_fail "the desktop entry is still there"

echo "package_deb: all passed"
