#!/usr/bin/env bash
# Installs the build into a scratch prefix and makes its Debian package, then
# checks what both hold: the two programs, the desktop entry (valid), the
# icons in every size, the manual page, and the package's name, version and library dependencies. The
# unpacked package's command-line program must run.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/usr" > "$work/install.log"
for f in usr/bin/cardlark usr/bin/cardlark-cli usr/share/applications/cardlark.desktop \
         usr/share/pixmaps/cardlark.xpm usr/share/icons/hicolor/scalable/apps/cardlark.svg \
         usr/share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/cardlark.png \
         usr/share/man/man1/cardlark-cli.1; do
  [ -e "$work/$f" ] || fail "cmake --install put no $f"
done
desktop-file-validate "$work/usr/share/applications/cardlark.desktop" || fail "the desktop entry is not valid"

(cd "$build" && cpack -G DEB -B "$work/pkg" > "$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$work"/pkg/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
[ "$(dpkg-deb -f "$deb" Package)" = cardlark ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = 3.0.0 ] || fail "package version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libsystemd0 libqt6widgets6; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
dpkg-deb -f "$deb" Recommends | grep -q udisks2 || fail "udisks2 is not recommended"
files=$(dpkg-deb -c "$deb")
for f in ./usr/bin/cardlark ./usr/bin/cardlark-cli ./usr/share/applications/cardlark.desktop \
         ./usr/share/icons/hicolor/256x256/apps/cardlark.png ./usr/share/man/man1/cardlark-cli.1; do
  grep -q " $f\$" <<<"$files" || fail "the package holds no $f"
done

dpkg-deb -x "$deb" "$work/root"
out=$("$work/root/usr/bin/cardlark-cli" --no-auto-drives drives) || fail "the packaged cardlark-cli does not run"
[ -z "$out" ] || fail "the packaged cardlark-cli listed drives without any: $out"
echo "package ${deb##*/}: Depends: $depends"
