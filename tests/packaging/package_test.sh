#!/usr/bin/env bash
# Makes the Debian package from a built tree, unpacks it into a scratch root and checks what it
# installs: the file list, the desktop entry and AppStream data, the manual pages, copyright and
# changelog, the dependencies, lintian's verdict, and that the engine starts from there.
#
#   tests/packaging/package_test.sh BUILD_DIR
set -euo pipefail
source_dir=$(realpath "$(dirname "$0")/../..")
build=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "$*"
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/out/pelmora_*.deb)
dpkg-deb -x "$deb" "$scratch/root"
root=$scratch/root
version=$(dpkg-deb -f "$deb" Version)

id=org.pelmora.pelmora
doc=$root/usr/share/doc/pelmora
desktop=$root/usr/share/applications/$id.desktop
metainfo=$root/usr/share/metainfo/$id.metainfo.xml

expected="./usr/bin/pelmora
./usr/bin/pelraw
./usr/share/applications/$id.desktop
./usr/share/doc/pelmora/changelog.gz
./usr/share/doc/pelmora/copyright
./usr/share/icons/hicolor/scalable/apps/$id.svg
./usr/share/man/man1/pelmora.1.gz
./usr/share/man/man1/pelraw.1.gz
./usr/share/metainfo/$id.metainfo.xml"
actual=$(cd "$root" && find . -type f | sort)
if [[ "$actual" != "$expected" ]]; then
  echo "installed files differ:"
  diff <(echo "$expected") <(echo "$actual")
  exit 1
fi

# Desktop entry and AppStream data: valid, and every name of the application the same id, the
# one the program gives Qt (so the desktop matches a running window to its entry).
desktop-file-validate "$desktop"
for validation in "validate --pedantic --no-net $metainfo" "validate-tree --pedantic --no-net $root"; do
  # shellcheck disable=SC2086  # the words of one validation
  report=$(appstreamcli $validation 2>&1) || fail "appstreamcli $validation failed: $report"
  # Its status stays 0 with pedantic issues: any issue line fails here.
  if grep -Eq '^[EWIP]: ' <<<"$report"; then fail "appstreamcli $validation: $report"; fi
done
grep -qx "<id>$id</id>" <(sed 's/^ *//' "$metainfo") || fail "the AppStream id is not $id"
grep -qx "<launchable type=\"desktop-id\">$id.desktop</launchable>" <(sed 's/^ *//' "$metainfo") ||
  fail "the AppStream data does not launch $id.desktop"
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry's icon is not $id"
grep -qaF "$id" "$root/usr/bin/pelmora" || fail "pelmora does not give Qt the id $id"

# Manual pages: compressed without a name or time in the gzip header (flags and time bytes
# zero), naming the package's version, and rendering without a warning.
for page in pelmora pelraw; do
  file=$root/usr/share/man/man1/$page.1.gz
  gzip -t "$file"
  header=$(od -An -tx1 -j3 -N5 "$file" | tr -d ' \n')
  [[ "$header" == 0000000000 ]] || fail "$page.1.gz has a name or time in its header: $header"
  zcat "$file" >"$scratch/$page.1"
  title=$(echo "$page" | tr '[:lower:]' '[:upper:]')
  grep -q "^\.TH $title 1 .* \"Pelmora $version\" " "$scratch/$page.1" ||
    fail "the manual page of $page does not name version $version"
  warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$scratch/$page.1" 2>&1)
  [[ -z "$warnings" ]] || fail "groff warns about $page.1: $warnings"
  rendered=$(MANWIDTH=80 man --warnings -l "$file" 2>"$scratch/man.err")
  [[ ! -s "$scratch/man.err" ]] || fail "man warns about $page.1: $(cat "$scratch/man.err")"
  grep -q "^NAME" <<<"$rendered" || fail "$page.1 renders without its NAME section"
  grep -q "^ *$page - " <<<"$rendered" || fail "$page.1 does not name $page"
done

# Copyright: machine-readable (DEP-5) with a Files paragraph for every file, each licence it
# names given in full, and that text the project's LICENSE.
copyright=$doc/copyright
head -n 1 "$copyright" |
  grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "the copyright file is not machine-readable: $(head -n 1 "$copyright")"
# One line per paragraph: its field names, then the licence it names or gives.
paragraphs=$(awk -v RS= '{
    fields = ""; licence = ""
    n = split($0, lines, "\n")
    for (i = 1; i <= n; i++) {
      if (lines[i] ~ /^[A-Za-z-]+:/) fields = fields substr(lines[i], 1, index(lines[i], ":"))
      if (lines[i] ~ /^License: /) licence = substr(lines[i], 10)
    }
    print fields, licence, n }' "$copyright")
grep -q '^Format:Upstream-Name:.*Source:' <<<"${paragraphs%%$'\n'*}" ||
  fail "the copyright header lacks fields: ${paragraphs%%$'\n'*}"
grep -qx 'Files:Copyright:License: MIT 3' <<<"$paragraphs" ||
  fail "the copyright file has no Files: * paragraph with copyright and licence: $paragraphs"
grep -q '^Files: \*$' "$copyright" || fail "the copyright file does not cover every file"
grep -qE '^License: MIT [0-9]+$' <<<"$paragraphs" || fail "the copyright file lacks the MIT text"
licence_text=$(awk -v RS= '/^License: MIT\n/ {
    n = split($0, lines, "\n")
    for (i = 2; i <= n; i++) print (lines[i] == " ." ? "" : substr(lines[i], 2))
  }' "$copyright")
[[ "$licence_text" == "$(sed -n '/^Permission/,$p' "$source_dir/LICENSE")" ]] ||
  fail "the copyright file's MIT text differs from LICENSE"
holder=$(sed -n 's/^Copyright //p' "$source_dir/LICENSE")
grep -qxF "Copyright: $holder" "$copyright" || fail "the copyright holder is not LICENSE's: $holder"

# Changelog: a Debian changelog whose latest entry is this version, by the package's
# maintainer, dated as the AppStream release.
zcat "$doc/changelog.gz" >"$scratch/changelog"
gzip -t "$doc/changelog.gz"
[[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)" == "$version" ]] ||
  fail "the changelog's latest version is not $version"
[[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Maintainer)" == \
  "$(dpkg-deb -f "$deb" Maintainer)" ]] || fail "the changelog's maintainer is not the package's"
released=$(date -u -d "$(dpkg-parsechangelog -l "$scratch/changelog" -S Date)" +%F)
grep -q "<release version=\"$version\" date=\"$released\"/>" "$metainfo" ||
  fail "the AppStream data has no release $version of $released (the changelog's date)"

# One homepage: the package's, the AppStream data's and the copyright's source.
homepage=$(dpkg-deb -f "$deb" Homepage)
[[ -n "$homepage" ]] || fail "the package names no homepage"
grep -qF "<url type=\"homepage\">$homepage</url>" "$metainfo" ||
  fail "the AppStream homepage is not $homepage"
grep -qx "Source: $homepage" "$copyright" || fail "the copyright's source is not $homepage"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libjpeg62-turbo libqt6widgets6; do
  [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

# Lintian: no error. Its warnings and notes are shown but pass.
lintian_report=$(lintian --fail-on error "$deb" 2>&1) ||
  fail "lintian finds errors in $(basename "$deb"): $lintian_report"
[[ -z "$lintian_report" ]] || echo "$lintian_report"

# With no argument the engine prints its usage and exits 1.
set +e
usage=$("$root/usr/bin/pelraw" 2>&1)
status=$?
set -e
[[ $status -eq 1 && "$usage" == *"Usage:"* ]] || fail "pelraw did not start: $usage"
answer=$("$root/usr/bin/pelraw" --version)
[[ "$answer" == "pelraw $version" ]] || fail "pelraw --version: $answer, package $version"
echo "package $(basename "$deb") installs $(echo "$actual" | wc -l) files"
