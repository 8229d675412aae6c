"""The shared library's dynamic symbol table (a DLL's export table) against
the header: every function declared OSTREVANE_API is defined and exported, and
nothing else is. A third argument names the objdump that reads a DLL."""
import re
import subprocess
import sys

header, library = sys.argv[1], sys.argv[2]
declared = set(re.findall(r"OSTREVANE_API\s+[^;(]*?\b(ostrevane_\w+)\s*\(", open(header).read()))
exported = set()
if library.lower().endswith(".dll"):
    objdump = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else "objdump"
    output = subprocess.run([objdump, "-p", library], check=True, capture_output=True, text=True).stdout
    table = output.split("[Ordinal/Name Pointer] Table", 1)
    for line in (table[1].splitlines() if len(table) == 2 else []):
        match = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s*$", line)
        if not match:
            if exported:
                break
            continue
        exported.add(match.group(1))
else:
    output = subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True, text=True).stdout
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
