#!/bin/sh
# Builds the Debian packages kivra and kivra-record from a clean copy of the source with
# dpkg-buildpackage (scripts/package), checks their files, fields, manual pages, menu entry, icons,
# AppStream metadata, screen-saver hack and hardening, runs lintian, installs them into a scratch dpkg
# root over a stand-in for the old single package, runs the installed programs and purges them:
# tests/package.sh SOURCE_DIR
set -eu
source=$(cd "$1" && pwd)
for tool in git dpkg-buildpackage dh dpkg-deb dpkg lintian hardening-check appstreamcli desktop-file-validate \
  man groff gzip xmllint od webpmux; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool is missing (scripts/install-deps installs it)"
    exit 77
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/kivra-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}

# The unit tests run at build time elsewhere (scripts/test); here the packages are what is tested.
DEB_BUILD_OPTIONS="nocheck parallel=4" "$source/scripts/package" "$work/out" >"$work/debs" ||
  { cat "$work/debs"; fail "scripts/package"; }
kivra=$(grep '/kivra_[^/]*\.deb$' "$work/debs") || fail "scripts/package named no kivra package"
record=$(grep '/kivra-record_[^/]*\.deb$' "$work/debs") || fail "scripts/package named no kivra-record package"
version=$(dpkg-deb --field "$kivra" Version)

# The icon is drawn for each of these sizes, besides the scalable one.
sizes="16 24 32 48 64 128 256"
id=io.github.kivra_toy.kivra
expected_kivra="./usr/bin/kivra ./usr/share/man/man6/kivra.6.gz ./usr/share/applications/$id.desktop
./usr/share/metainfo/$id.metainfo.xml ./usr/share/icons/hicolor/scalable/apps/kivra.svg
./usr/share/kivra/kivra.cfg ./usr/share/kivra/bfont.pcx
./usr/share/doc/kivra/copyright ./usr/share/doc/kivra/changelog.Debian.gz
./usr/libexec/xscreensaver/kivra ./usr/share/xscreensaver/config/kivra.xml"
for size in $sizes; do
  expected_kivra="$expected_kivra ./usr/share/icons/hicolor/${size}x$size/apps/kivra.png"
done
# The shipped looks, each installed where --look and the screen saver's tour find them.
looks=0
for look in "$source"/data/looks/*.look; do
  expected_kivra="$expected_kivra ./usr/share/kivra/looks/$(basename "$look")"
  looks=$((looks + 1))
done
expected_record="./usr/bin/kivra-record ./usr/share/man/man1/kivra-record.1.gz
./usr/share/doc/kivra-record/copyright ./usr/share/doc/kivra-record/changelog.Debian.gz
./usr/share/lintian/overrides/kivra-record"
for deb in "$kivra" "$record"; do
  package=$(dpkg-deb --field "$deb" Package)
  echo "== $(basename "$deb")"
  dpkg-deb --info "$deb"
  dpkg-deb --contents "$deb"
  dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$work/files"
  if [ "$package" = kivra ]; then list=$expected_kivra; else list=$expected_record; fi
  echo "$list" | tr ' ' '\n' | sort >"$work/expected"
  diff "$work/expected" "$work/files" || fail "$package holds other files than expected"
done

# Each package's Depends as dpkg-shlibdeps found it in its binary: the program's Allegro, and only the
# recorder's the video stack. The recorder takes over files of the old single package.
depends=$(dpkg-deb --field "$kivra" Depends)
case "$depends" in *liballegro4*) ;; *) fail "kivra's Depends has no Allegro library: $depends" ;; esac
case "$depends" in *libav* | *libsw*) fail "kivra depends on an FFmpeg library: $depends" ;; esac
# --audio listens through libpulse, and hears through kissfft: neither pulls FFmpeg in.
for library in libpulse0 libkissfft; do
  case "$depends" in *"$library"*) ;; *) fail "kivra's Depends has no $library: $depends" ;; esac
done
[ "$(dpkg-deb --field "$kivra" Suggests)" = "kivra-record, xscreensaver" ] || fail "kivra suggests other packages"
depends=$(dpkg-deb --field "$record" Depends)
for library in libavcodec libavfilter libavformat libswscale libavutil libwebp libgif libpng liballegro4; do
  case "$depends" in *"$library"*) ;; *) fail "kivra-record's Depends has no $library: $depends" ;; esac
done
for field in Breaks Replaces; do
  [ "$(dpkg-deb --field "$record" $field)" = "kivra (<< $version)" ] || fail "kivra-record's $field is not kivra (<< $version)"
done

root="$work/root"
for deb in "$kivra" "$record"; do dpkg-deb --extract "$deb" "$root"; done
for page in "$root"/usr/share/man/man*/*.gz; do
  echo "== $(basename "$page")"
  MANWIDTH=80 man --warnings -l "$page" >"$work/page.txt" 2>"$work/man.err" || fail "man failed on $page"
  [ -s "$work/man.err" ] && { cat "$work/man.err"; fail "man warns about $page"; }
  grep -q '^NAME' "$work/page.txt" || fail "$page renders without a NAME section"
  gzip -dc "$page" | groff -ww -man -z 2>"$work/groff.err" || fail "groff failed on $page"
  [ -s "$work/groff.err" ] && { cat "$work/groff.err"; fail "groff warns about $page"; }
done

# The licence in Debian's machine-readable copyright format, its terms those of LICENSE line for line.
sed -n '/^Permission/,$p' "$source/LICENSE" | sed 's/^$/./; s/^/ /' >"$work/terms"
for package in kivra kivra-record; do
  copyright="$root/usr/share/doc/$package/copyright"
  [ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "$package's copyright file is not in the machine-readable format"
  grep -qx 'License: MIT' "$copyright" || fail "$package's copyright file names no MIT licence"
  sed -n '/^ Permission/,$p' "$copyright" | diff "$work/terms" - || fail "$package's copyright file has other terms than LICENSE"
done

entry="$root/usr/share/applications/$id.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
icon_name=$(sed -n 's/^Icon=//p' "$entry")
[ -x "$root/usr/bin/$exec_name" ] || fail "the entry starts $exec_name, which is not in the package"
# Docks tie the program's window to its entry by the window's class, which is the program's name.
[ "$(sed -n 's/^StartupWMClass=//p' "$entry")" = "$exec_name" ] || fail "the entry's StartupWMClass is not $exec_name"

# Software centres pair the metadata with the menu entry by its id and launchable; its screenshots and
# home page are on the project's site, where the screenshots are the files of this source's docs/.
metainfo="$root/usr/share/metainfo/$id.metainfo.xml"
echo "== appstreamcli validate"
appstreamcli validate --pedantic --no-net "$metainfo" || fail "appstreamcli validate --pedantic"
# The tree as installed: the metadata beside the menu entry and icon it names.
appstreamcli validate-tree --pedantic --no-net "$root" || fail "appstreamcli validate-tree --pedantic"
[ "$(xmllint --xpath 'string(/component/id)' "$metainfo")" = "$id" ] || fail "the metadata's id is not $id"
[ "$(xmllint --xpath 'string(/component/launchable[@type="desktop-id"])' "$metainfo")" = "$id.desktop" ] ||
  fail "the metadata launches another menu entry"
homepage=$(xmllint --xpath 'string(/component/url[@type="homepage"])' "$metainfo")
[ "$homepage" = "$(sed -n 's/^Homepage: //p' "$source/debian/control")" ] || fail "the metadata's home page is not the package's"
grep -qx "Repository-Browse: $homepage" "$source/debian/upstream/metadata" || fail "the upstream metadata names another repository"
xmllint --xpath '//screenshot/image/text()' "$metainfo" | tr -s ' \n' '\n' | sed '/^$/d' >"$work/screenshots"
[ -s "$work/screenshots" ] || fail "the metadata has no screenshot"
while read -r url; do
  path=${url#https://raw.githubusercontent.com/${homepage#https://github.com/}/main/}
  [ -f "$source/$path" ] || fail "the screenshot $url is no file of the source"
  [ "$(od -An -tx1 -N8 "$source/$path" | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "the screenshot $path is not a PNG"
done <"$work/screenshots"
[ "$(xmllint --xpath 'string(/component/releases/release[1]/@version)' "$metainfo")" = "${version%-*}" ] ||
  fail "the metadata's latest release is not ${version%-*}"

# Each PNG must be as large as its directory says: its header holds the PNG signature, the IHDR chunk's
# length and name, then the width and height as big-endian 32-bit numbers.
for size in $sizes; do
  icon="$root/usr/share/icons/hicolor/${size}x$size/apps/$icon_name.png"
  [ -f "$icon" ] || fail "no ${size}x$size icon named $icon_name"
  header=$(od -An -tx1 -N24 "$icon" | tr -d ' \n')
  case "$header" in
    89504e470d0a1a0a0000000d49484452*) ;;
    *) fail "$icon is not a PNG" ;;
  esac
  width=$((0x$(echo "$header" | cut -c33-40)))
  height=$((0x$(echo "$header" | cut -c41-48)))
  [ "${width}x$height" = "${size}x$size" ] || fail "the ${size}x$size icon is ${width}x$height"
done
svg="$root/usr/share/icons/hicolor/scalable/apps/$icon_name.svg"
[ -f "$svg" ] || fail "no scalable icon named $icon_name"
xmllint --noout "$svg" || fail "the scalable icon is not well-formed XML"
[ "$(xmllint --xpath 'local-name(/*)' "$svg")" = svg ] || fail "the scalable icon's root element is not svg"

# The screen-saver daemon runs the hack from its directory: a relative link that leads to the program.
# Its settings file must parse, and every option it can pass must be one the program takes.
hack="$root/usr/libexec/xscreensaver/kivra"
[ -L "$hack" ] || fail "the screen-saver hack is not a link"
case "$(readlink "$hack")" in
  /*) fail "the screen-saver hack's link is absolute: $(readlink "$hack")" ;;
esac
[ "$(readlink -f "$hack")" = "$(readlink -f "$root/usr/bin/kivra")" ] || fail "the hack leads to $(readlink "$hack")"
xml="$root/usr/share/xscreensaver/config/kivra.xml"
xmllint --noout "$xml" || fail "the screen saver's settings file is not well-formed XML"
[ "$(xmllint --xpath 'string(/screensaver/@name)' "$xml")" = kivra ] || fail "the settings file names another hack"
args=$(xmllint --xpath '//@arg | //@arg-set | //@arg-unset' "$xml" |
  sed 's/ *arg\(-set\|-unset\)\{0,1\}="\([^"]*\)"/\2 /g; s/%/20/g')
"$root/usr/bin/kivra" $args --help >/dev/null 2>"$work/args.err" || { cat "$work/args.err"; fail "kivra refuses $args"; }

# The installed program finds every installed look, and nothing else (no working directory's, no user's).
listed=$(cd "$work" && HOME="$work" XDG_DATA_HOME="$work/none" "$root/usr/bin/kivra" --list-looks | wc -l)
[ "$listed" = "$looks" ] || fail "kivra --list-looks names $listed looks of the $looks installed"

# The distribution's hardening in both binaries: PIE, stack protector, fortified functions, RELRO and
# bind now. Not control-flow protection, which no program linked against this C library's start-up
# files can carry (debian/rules).
echo "== hardening-check"
hardening-check --nocfprotection "$root/usr/bin/kivra" "$root/usr/bin/kivra-record" || fail "hardening-check"

echo "== lintian"
lintian --pedantic -I -E --fail-on error,warning,info,pedantic "$kivra" "$record" || fail lintian
rm -rf "$root"

# Installed into a scratch dpkg root (the host's libraries stand in for the Depends, which apt resolves
# below without installing): first a stand-in for the old single package, which held the recorder too.
admin="$root/var/lib/dpkg"
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
touch "$admin/status" "$admin/available"
old="$work/old"
dpkg-deb --extract "$kivra" "$old"
dpkg-deb --extract "$record" "$old"
rm -rf "$old/usr/share/doc/kivra-record" "$old/usr/share/lintian"
mkdir -p "$old/DEBIAN"
printf 'Package: kivra\nVersion: 0.1.0-1\nArchitecture: %s\nMaintainer: %s\nDescription: the single package\n' \
  "$(dpkg-deb --field "$kivra" Architecture)" "$(dpkg-deb --field "$kivra" Maintainer)" >"$old/DEBIAN/control"
dpkg-deb --root-owner-group --build "$old" "$work/kivra_0.1.0-1.deb" >/dev/null
in_root() { dpkg --root="$root" --force-depends "$@" >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg $*"; }; }
in_root -i "$work/kivra_0.1.0-1.deb"
# Unpacked, then configured, as apt upgrades: the recorder first, which takes its files over from the
# old package (Replaces) and sets it aside until the new kivra comes (Breaks).
in_root --auto-deconfigure --unpack "$record"
in_root --unpack "$kivra"
in_root --configure --pending
[ "$(dpkg --root="$root" -S /usr/bin/kivra-record)" = "kivra-record: /usr/bin/kivra-record" ] ||
  fail "the recorder is not kivra-record's after the upgrade"
for package in kivra kivra-record; do
  [ "$(dpkg-query --root="$root" -W -f '${Status} ${Version}' $package)" = "install ok installed $version" ] ||
    fail "$package is not installed at $version"
done
dpkg-query --root="$root" -L kivra | grep -q kivra-record && fail "kivra still lists the recorder's files"
apt-get --simulate install "$kivra" "$record" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt cannot install the packages"; }

echo "== the installed programs"
PATH="$root/usr/bin:$PATH" sh "$source/debian/tests/installed-programs" || fail "the installed programs"

in_root --purge kivra kivra-record
left=$(find "$root" -mindepth 1 | grep -v "^$root/var\$\|^$root/var/lib\$\|^$admin\(/\|\$\)") || true
[ -z "$left" ] || fail "purging left $left"
echo "Packages checked: $(basename "$kivra") $(basename "$record")"
