#!/bin/sh
# Packs a finished build tree into a Debian package in a scratch directory, lists it, renders its manual
# pages, checks its menu entry, icons and screen-saver hack and runs lintian: tests/package.sh BUILD_DIR WITH_RECORDER(0|1)
set -eu
build=$1
recorder=$2
for tool in cpack dpkg-deb dpkg-shlibdeps lintian desktop-file-validate man groff gzip xmllint od; do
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

cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail cpack; }
deb=$(ls "$work"/kivra_*.deb)
echo "== $(basename "$deb")"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

# The icon is drawn for each of these sizes, besides the scalable one.
sizes="16 24 32 48 64 128 256"
expected="./usr/bin/kivra ./usr/share/man/man6/kivra.6.gz ./usr/share/applications/kivra.desktop
./usr/share/icons/hicolor/scalable/apps/kivra.svg ./usr/share/kivra/kivra.cfg ./usr/share/kivra/bfont.pcx
./usr/share/doc/kivra/copyright ./usr/share/doc/kivra/changelog.Debian.gz
./usr/libexec/xscreensaver/kivra ./usr/share/xscreensaver/config/kivra.xml"
for size in $sizes; do
  expected="$expected ./usr/share/icons/hicolor/${size}x$size/apps/kivra.png"
done
[ "$recorder" = 1 ] && expected="$expected ./usr/bin/kivra-record ./usr/share/man/man1/kivra-record.1.gz"
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$work/files"
echo "$expected" | tr ' ' '\n' | sort >"$work/expected"
diff "$work/expected" "$work/files" || fail "the package holds other files than expected"

depends=$(dpkg-deb --field "$deb" Depends)
case "$depends" in
  *liballegro4*) ;;
  *) fail "Depends has no Allegro library: $depends" ;;
esac
# The recorder's video clips are made by FFmpeg's libraries, found by dpkg-shlibdeps in its binary.
if [ "$recorder" = 1 ]; then
  for library in libavcodec libavformat libswscale; do
    case "$depends" in
      *"$library"*) ;;
      *) fail "Depends has no $library: $depends" ;;
    esac
  done
fi

[ "$(dpkg-deb --field "$deb" Suggests)" = xscreensaver ] || fail "the package does not suggest xscreensaver"

root="$work/root"
dpkg-deb --extract "$deb" "$root"
for page in "$root"/usr/share/man/man*/*.gz; do
  echo "== $(basename "$page")"
  MANWIDTH=80 man --warnings -l "$page" >"$work/page.txt" 2>"$work/man.err" || fail "man failed on $page"
  [ -s "$work/man.err" ] && { cat "$work/man.err"; fail "man warns about $page"; }
  grep -q '^NAME' "$work/page.txt" || fail "$page renders without a NAME section"
  gzip -dc "$page" | groff -ww -man -z 2>"$work/groff.err" || fail "groff failed on $page"
  [ -s "$work/groff.err" ] && { cat "$work/groff.err"; fail "groff warns about $page"; }
done

# The licence in Debian's machine-readable copyright format, which lintian checks field by field.
copyright="$root/usr/share/doc/kivra/copyright"
[ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "the copyright file is not in the machine-readable format"
grep -qx 'License: MIT' "$copyright" || fail "the copyright file names no MIT licence"
grep -qx ' Permission is hereby granted, free of charge, to any person obtaining a copy' "$copyright" ||
  fail "the copyright file lacks the licence's terms"

entry="$root/usr/share/applications/kivra.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
icon_name=$(sed -n 's/^Icon=//p' "$entry")
[ -x "$root/usr/bin/$exec_name" ] || fail "the entry starts $exec_name, which is not in the package"
# Docks tie the program's window to its entry by the window's class, which is the program's name.
[ "$(sed -n 's/^StartupWMClass=//p' "$entry")" = "$exec_name" ] || fail "the entry's StartupWMClass is not $exec_name"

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

echo "== lintian"
lintian --fail-on error "$deb" || fail lintian
echo "Package checked: $(basename "$deb")"
