#!/bin/sh
# package_notices_test.sh CMAKE BUILD DEPS SOURCE STRIP WORK
#
# Makes the Windows package as "scripts/setup windows-package" does, into
# WORK, and reads its THIRD-PARTY-NOTICES.txt: every library in the package
# has its notice there, with the licence texts those notices name by a Debian
# path, all with Windows line ends; the README says where the notices are.
set -eu
cmake=$1 build=$2 deps=$3 source=$4 strip=$5 work=$6
rm -rf "$work"
mkdir -p "$work"
package=$work/package
"$cmake" -DBUILD="$build" -DDEPS="$deps" -DSOURCE="$source" -DSTRIP="$strip" -DOUT="$package" \
  -P "$source/cmake/windows_package.cmake"
notices=$package/THIRD-PARTY-NOTICES.txt
[ -f "$notices" ] || { echo "the package has no THIRD-PARTY-NOTICES.txt"; exit 1; }
grep -q "THIRD-PARTY-NOTICES.txt" "$package/README.txt" || { echo "README.txt does not name the notices"; exit 1; }

failed=0
# Each library: how its notice opens (the line after a rule of 78 "="), and
# words of that notice (before the next rule).
while IFS='|' read -r title words; do
  found=$(awk -v title="$title" -v words="$words" '
    BEGIN { rule = sprintf("%78s", ""); gsub(/ /, "=", rule) }
    { sub(/\r$/, "") }
    after_rule && index($0, title) == 1 { inside = 1; opened = 1 }
    inside && index($0, words) { held = 1 }
    { after_rule = $0 == rule; if (after_rule) inside = 0 }
    END { print (held ? "held" : opened ? "opened" : "none") }' "$notices")
  case $found in
    none) echo "no notice opens with '$title'"; failed=1 ;;
    opened) echo "the notice of '$title' lacks '$words'"; failed=1 ;;
  esac
done <<'CASES'
ONNX Runtime (onnxruntime.dll), from the npm package onnxruntime-node@1.30.0, licence MIT|Microsoft Corporation
llama.cpp and ggml (commit |Copyright (c) 2023-2026 The ggml authors
tinyBLAS (ggml/src/ggml-cpu/llamafile/sgemm.cpp in llama.cpp's tree)|Copyright 2024 Mozilla Foundation
tinyBLAS (ggml/src/ggml-cpu/llamafile/sgemm.cpp in llama.cpp's tree)|Permission is hereby granted
the YaRN code (rope_yarn in ggml/src/ggml-cpu/ops.cpp in llama.cpp's tree)|Copyright (c) 2023 Jeffrey Quesnelle and Bowen Peng
the YaRN code (rope_yarn in ggml/src/ggml-cpu/ops.cpp in llama.cpp's tree)|Permission is hereby granted
sqlite3 |D. Richard Hipp
opus |Xiph.Org
utf8proc |Public Software Group
kissfft |Mark Borgerding
cpp-httplib |Yuji Hirose
nlohmann-json |Niels Lohmann
Eigen |Gael Guennebaud
the mingw-w64 C runtime and winpthreads |the mingw-w64 project
the GCC runtimes (libgcc, libstdc++, libssp) |GCC RUNTIME LIBRARY EXCEPTION
/usr/share/common-licenses/MPL-2.0|Mozilla Public License Version 2.0
/usr/share/common-licenses/Apache-2.0|Apache License
CASES

lines=$(tr -cd '\n' <"$notices" | wc -c)
crlf=$(grep -c "$(printf '\r')\$" "$notices" || true)
if [ "$lines" -eq 0 ] || [ "$crlf" != "$lines" ]; then
  echo "THIRD-PARTY-NOTICES.txt has $crlf Windows line ends in $lines lines"; failed=1
fi
exit "$failed"
