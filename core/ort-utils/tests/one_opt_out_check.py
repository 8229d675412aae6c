"""Every environment of ONNX Runtime that a program of the checkout makes
goes through the speech library's ort_create_env or ort_make_env, which
switch the runtime's usage events off first: no source file under core/,
app/ or tests/ calls the runtime's CreateEnv functions itself or builds an
Ort::Env from a logging level.

    one_opt_out_check.py SOURCE_DIR
"""

import os
import re
import sys

root = sys.argv[1]
# The one place that makes them.
allowed = {os.path.join("core", "ort-utils", "ort-utils.cpp")}
# A call of CreateEnv, CreateEnvWithCustomLogger, CreateEnvWithGlobalThreadPools...
raw_call = re.compile(r"(->|\.)\s*CreateEnv\w*\s*\(")
# Ort::Env's own constructors take the logging level first: Ort::Env env(...),
# env_{...} in a member list, Ort::Env(...) in an expression.
level_first = re.compile(r"(\b\w+\s*)?[({]\s*ORT_LOGGING_LEVEL_\w+\s*,")
wrappers = ("ort_make_env", "ort_create_env")

found = []
for top in ("core", "app", "tests"):
    for at, folders, files in os.walk(os.path.join(root, top)):
        folders[:] = sorted(f for f in folders if not f.startswith("build"))
        for name in sorted(files):
            if not name.endswith((".cpp", ".cc", ".c", ".h", ".hpp")):
                continue
            path = os.path.join(at, name)
            relative = os.path.relpath(path, root)
            if relative in allowed:
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    code = line.split("//", 1)[0]
                    wrapped = [m for m in level_first.finditer(code) if (m.group(1) or "").strip() not in wrappers]
                    if raw_call.search(code) or wrapped:
                        found.append("%s:%d: %s" % (relative, number, line.strip()))

if found:
    sys.exit("one_opt_out_check: an environment made past ort_create_env and ort_make_env:\n  " + "\n  ".join(found))
print("one_opt_out_check: every environment goes through the library")
