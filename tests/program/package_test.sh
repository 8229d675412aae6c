#!/bin/sh
# package_test.sh CMAKE BUILD DEPS SOURCE STRIP WINE WORK
#
# Makes the Windows package as "scripts/setup windows-package" does, into
# WORK, and starts the program from it in a Wine prefix made for it alone,
# as on a machine that never had anything of the build: one line said to a
# canned conversation must be answered.
set -eu
cmake=$1 build=$2 deps=$3 source=$4 strip=$5 wine=$6 work=$7
rm -rf "$work"
mkdir -p "$work"
package=$work/package
"$cmake" -DBUILD="$build" -DDEPS="$deps" -DSOURCE="$source" -DSTRIP="$strip" -DOUT="$package" \
  -P "$source/cmake/windows_package.cmake"
for f in ostrevane_app.exe ostrevane.dll ostrevane.h onnxruntime.dll setting.txt README.txt; do
  [ -f "$package/$f" ] || { echo "the package has no $f"; exit 1; }
done
[ ! -e "$package/DirectML.dll" ] || { echo "the package holds DirectML.dll"; exit 1; }
grep -q "Visual C++ Redistributable" "$package/README.txt" || { echo "README.txt names no Visual C++ runtime"; exit 1; }

WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
trap '"$(dirname "$wine")/wineserver" -k >/dev/null 2>&1 || true' EXIT
timeout 240 "$wine" wineboot --init >"$work/wineboot.log" 2>&1
cd "$package"
status=0
printf 'Good day to you.\n/quit\n' |
  timeout 120 "$wine" ostrevane_app.exe --canned --no-voice --no-mic >"$work/out.txt" 2>"$work/err.txt" || status=$?
if [ "$status" != 0 ] || ! grep -q "> This is canned turn 1" "$work/out.txt"; then
  echo "the packaged program ended with $status without an answer; its output:"
  cat "$work/out.txt" "$work/err.txt"
  exit 1
fi
cat "$work/out.txt"
