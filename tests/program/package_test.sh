#!/bin/sh
# package_test.sh CMAKE BUILD DEPS SOURCE STRIP WINE WORK
#
# Makes the Windows package as "scripts/setup windows-package" does, into
# WORK, and starts the program from it in a Wine prefix made for it alone,
# as on a machine that never had anything of the build: one line said to a
# canned conversation must be answered, and so must the in-process model
# (the build's tiny generated ones) where its sampler is left one candidate:
# serve mode's judge and a chat with top_k 1, and a talk with the model whose
# first bytes are near-certain. Every run goes through cmake/wine_run.sh, so
# a crash fails whatever exit code Wine gives.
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
wine_run=$source/cmake/wine_run.sh
# answered NAME STATUS TEXT: the run of NAME ended with 0 and its output
# holds TEXT, or the test ends showing the output.
answered() {
  if [ "$2" != 0 ] || ! grep -qF -- "$3" "$work/$1.out"; then
    echo "the packaged program ($1) ended with $2 without its answer; its output:"
    cat "$work/$1.out" "$work/$1.err"
    exit 1
  fi
}
status=0
printf 'Good day to you.\n/quit\n' |
  timeout 120 bash "$wine_run" "$wine" ostrevane_app.exe --canned --no-voice --no-mic >"$work/canned.out" 2>"$work/canned.err" || status=$?
answered canned "$status" "> This is canned turn 1"
cat "$work/canned.out"

models=Z:$build/fixtures
status=0
printf 'Say it.\n/quit\n' |
  timeout 300 bash "$wine_run" "$wine" ostrevane_app.exe --gguf "$models/tiny-chat-cut.gguf" --no-voice --no-mic \
    >"$work/cut.out" 2>"$work/cut.err" || status=$?
# E2 82 AC, then A7 and C3 each replaced, D0 BD, and the cut F0 9F replaced.
answered cut "$status" "> $(printf '\342\202\254\357\277\275\357\277\275\320\275\357\277\275')"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
timeout 300 bash "$wine_run" "$wine" ostrevane_app.exe --serve "$port" --gguf "$models/tiny-chat.gguf" \
  >"$work/serve.out" 2>"$work/serve.err" </dev/null &
tries=0
until grep -q "serving:" "$work/serve.out" 2>/dev/null; do
  tries=$((tries + 1))
  [ "$tries" -lt 240 ] || answered serve 1 "serving:"
  sleep 0.5
done
ask() {
  curl -s --max-time 120 -H 'Content-Type: application/json' -d "$2" "http://127.0.0.1:$port/api/$1" || true
}
judged=$(ask judge '{"messages":[{"role":"user","content":"I will mend your wheel."}],"question":"Did they offer to mend the wheel?"}')
chat=$(ask chat '{"stream":false,"messages":[{"role":"user","content":"Good day."}],"options":{"num_predict":8,"top_k":1}}')
case "$judged" in *'"verdict":"'*) ;; *) echo "the judge said: $judged"; answered serve 1 "verdict" ;; esac
case "$chat" in *'"done":true'*) ;; *) echo "the top_k 1 chat said: $chat"; answered serve 1 "done" ;; esac
echo "judged: $judged"
echo "chat: $chat"
