#!/usr/bin/env bash
# Makes the Debian package from a built tree, unpacks it into a scratch root and checks what it
# installs: the file list, the desktop entry and AppStream data, the dependencies, and that
# the engine starts from there.
#
#   tests/packaging/package_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/out/pelmora_*.deb)
dpkg-deb -x "$deb" "$scratch/root"

expected="./usr/bin/pelmora
./usr/bin/pelraw
./usr/share/applications/org.pelmora.Pelmora.desktop
./usr/share/icons/hicolor/scalable/apps/org.pelmora.Pelmora.svg
./usr/share/man/man1/pelraw.1
./usr/share/metainfo/org.pelmora.Pelmora.metainfo.xml"
actual=$(cd "$scratch/root" && find . -type f | sort)
if [[ "$actual" != "$expected" ]]; then
  echo "installed files differ:"
  diff <(echo "$expected") <(echo "$actual")
  exit 1
fi

desktop-file-validate "$scratch/root/usr/share/applications/org.pelmora.Pelmora.desktop"
appstreamcli validate --no-net "$scratch/root/usr/share/metainfo/org.pelmora.Pelmora.metainfo.xml"
man --warnings -l "$scratch/root/usr/share/man/man1/pelraw.1" >/dev/null

depends=$(dpkg-deb -f "$deb" Depends)
for library in libjpeg62-turbo libqt6widgets6; do
  [[ "$depends" == *"$library"* ]] || { echo "Depends lacks $library: $depends"; exit 1; }
done

# With no argument the engine prints its usage and exits 1.
set +e
usage=$("$scratch/root/usr/bin/pelraw" 2>&1)
status=$?
set -e
[[ $status -eq 1 && "$usage" == *"Usage:"* ]] || { echo "pelraw did not start: $usage"; exit 1; }
# One version everywhere: the package's, the engine's --version, the manual page's and the
# AppStream data's release.
version=$(dpkg-deb -f "$deb" Version)
answer=$("$scratch/root/usr/bin/pelraw" --version)
[[ "$answer" == "pelraw $version" ]] || { echo "pelraw --version: $answer, package $version"; exit 1; }
grep -q "^\.TH PELRAW 1 .* \"Pelmora $version\" " "$scratch/root/usr/share/man/man1/pelraw.1" ||
  { echo "the manual page does not name version $version"; exit 1; }
grep -q "<release version=\"$version\"" \
  "$scratch/root/usr/share/metainfo/org.pelmora.Pelmora.metainfo.xml" ||
  { echo "the AppStream data has no release $version"; exit 1; }
echo "package $(basename "$deb") installs $(echo "$actual" | wc -l) files"
