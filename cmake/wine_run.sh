#!/bin/bash
# wine_run.sh WINE PROGRAM [ARGUMENTS...]
#
# Runs a Windows program under Wine, its input, output and exit code passed
# on as they are, except where Wine's exit code says less than the run did:
# a program that dies of an unhandled exception there often exits with 0.
# The run fails, with code 1 and a line from this script, when
#   - Wine reports an unhandled exception of the program;
#   - a GoogleTest program that began its tests ends without its closing
#     "[  PASSED  ]" line;
#   - OSTREVANE_TEST_CLOSING_LINE is set (an extended regular expression)
#     and no whole line of the program's standard output matches it: the
#     closing line of a test program of another kind.
# A GoogleTest program's listing of its tests that crashed is made once
# more; the run fails when the second crashes too.
set -u
wine=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
listing=0
for word in "$@"; do [ "$word" != --gtest_list_tests ] || listing=1; done
status=0
if [ "$listing" = 1 ]; then
  # The build lists a GoogleTest program's tests as it builds it. Under Wine
  # a program now and then crashes in the system's libraries as it ends,
  # after its list: the list is made once more then, and only the output of
  # the last run is passed on.
  for attempt in 1 2; do
    status=0
    "$wine" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
    grep -aq '^wine: Unhandled ' "$work/err" || break
  done
  cat "$work/out"
  cat "$work/err" >&2
else
  mkfifo "$work/out.pipe" "$work/err.pipe" || exit 1
  tee "$work/out" <"$work/out.pipe" &
  out_copy=$!
  tee "$work/err" <"$work/err.pipe" >&2 &
  err_copy=$!
  "$wine" "$@" >"$work/out.pipe" 2>"$work/err.pipe" || status=$?
  # A process the program started may hold its output open past its end (Wine
  # starts explorer.exe for the desktop, which stays until the prefix's server
  # stops): the copies end once they have copied what the program wrote and
  # nothing more came for a second.
  last= quiet=0
  while kill -0 "$out_copy" 2>/dev/null || kill -0 "$err_copy" 2>/dev/null; do
    sizes=$(stat -c %s "$work/out" "$work/err" 2>/dev/null | tr '\n' ' ')
    if [ "$sizes" = "$last" ]; then quiet=$((quiet + 1)); else quiet=0 last=$sizes; fi
    [ "$quiet" -lt 10 ] || break
    sleep 0.1
  done
  kill "$out_copy" "$err_copy" 2>/dev/null
  wait "$out_copy" "$err_copy" 2>/dev/null
fi

fail() {
  printf 'wine_run: %s %s\n' "$1" "$2" >&2
  exit 1
}
# Wine's own line, before its debugger's report.
crash=$(grep -a -m 1 '^wine: Unhandled ' "$work/err")
[ -z "$crash" ] || fail "$1" "crashed (exit code $status): ${crash#wine: }"
[ "$status" = 0 ] || exit "$status"
if grep -aq '^\[==========\] Running ' "$work/out" && ! grep -aq '^\[  PASSED  \] ' "$work/out"; then
  fail "$1" "ended without GoogleTest's closing line"
fi
closing=${OSTREVANE_TEST_CLOSING_LINE:-}
if [ -n "$closing" ] && ! grep -aqxE -- "($closing)"$'\r?' "$work/out"; then
  fail "$1" "ended without its closing line ($closing)"
fi
exit 0
