"""The shared library's dynamic symbol table against the header: every
function declared OSTREVANE_API is defined and exported, and nothing else is."""
import re
import subprocess
import sys

header, library = sys.argv[1], sys.argv[2]
declared = set(re.findall(r"OSTREVANE_API\s+[^;(]*?\b(ostrevane_\w+)\s*\(", open(header).read()))
output = subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True, text=True).stdout
exported = set()
for line in output.splitlines():
    parts = line.split()
    if len(parts) >= 3:
        exported.add(parts[2].split("@")[0])
missing = sorted(declared - exported)
extra = sorted(exported - declared)
if missing:
    print("declared but not exported:", ", ".join(missing))
if extra:
    print("exported but not declared:", ", ".join(extra))
if not declared:
    print("no declarations found in", header)
sys.exit(1 if missing or extra or not declared else 0)
