"""The converter script's --force, the names it never writes through, and its
failures: each one line naming the model and the reason, with the folder left
as it was, also when the script is stopped by a signal. The script runs with
a fresh home and temporary folder and without the variables of CI services
(under which the runtime keeps quiet by itself): the runtime leaves nothing
in either.

    convert_models_check.py SCRIPT CONVERTER MODEL OUT_DIR

MODEL is an .onnx file the CONVERTER (onnx_to_ort) converts; the failing
converters are small shell scripts written here.
"""

import os
import re
import select
import shutil
import signal
import stat
import subprocess
import sys
import time

script, converter, model, out_dir = sys.argv[1:5]
root = os.path.join(out_dir, "convert-models")
folder = os.path.join(root, "models")
onnx = os.path.join(folder, "m.onnx")
ort = os.path.join(folder, "m.ort")
victim = os.path.join(root, "victim.txt")
home = os.path.join(root, "home")
temporary = os.path.join(root, "tmp")
ready = os.path.join(root, "ready")
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


def stand_in(name, body, mode=0o755):
    path = os.path.join(root, "stand-ins", name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, mode)
    return path


def fresh():
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy(model, onnx)
    with open(victim, "w") as f:
        f.write("the victim's own text\n")


def environment(**given):
    env = {k: v for k, v in os.environ.items() if k not in ("CI", "GITHUB_ACTIONS", "TF_BUILD", "ORT_DISABLE_TELEMETRY")}
    env.update(HOME=home, TMPDIR=temporary, READY=ready, **given)
    return env


def command(arguments, using):
    return [sys.executable, script, "--converter", using] + list(arguments)


def run(*arguments, using=converter, **env):
    result = subprocess.run(command(arguments, using), env=environment(**env), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, errors="replace")
    return result.returncode, result.stdout, result.stderr


def watch(pid):
    """A handle on the process, taken while it is known to run, so that its
    number given to another process later cannot mislead ended_within."""
    return os.pidfd_open(pid)


def ended_within(handle, seconds):
    """Whether the process ends within the time (at once if it has ended): a
    process sent SIGKILL goes on for a moment, longer on a busy machine. One
    that has ended and waits to be reaped has ended."""
    try:
        waiting = select.poll()
        waiting.register(handle, select.POLLIN)
        return bool(waiting.poll(seconds * 1000))
    finally:
        os.close(handle)


def everything_under(folder):
    return sorted(os.path.relpath(os.path.join(at, name), folder)
                  for at, folders, files in os.walk(folder) for name in folders + files)


def snapshot():
    """Every name in the folder with what it is: a link's target, a file's bytes."""
    seen = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.islink(path):
            seen[name] = "link to " + os.readlink(path)
        elif stat.S_ISFIFO(os.lstat(path).st_mode):
            seen[name] = "a FIFO"
        elif os.path.isdir(path):
            seen[name] = "folder of %s" % sorted(os.listdir(path))
        else:
            with open(path, "rb") as f:
                seen[name] = f.read()
    with open(victim, "rb") as f:
        seen["(victim)"] = f.read()
    return seen


def is_ort(path):
    if not os.path.isfile(path):
        return False
    with open(path, "rb") as f:
        return f.read(8)[4:8] == b"ORTM"


shutil.rmtree(root, ignore_errors=True)
os.makedirs(os.path.join(root, "stand-ins"))
os.makedirs(home)
os.makedirs(temporary)
killed = stand_in("killed", 'printf half > "$3"\nkill -KILL $$\n')
empty = stand_in("empty", ': > "$3"\n')
silent = stand_in("silent", "exit 0\n")
failing = stand_in("failing", 'printf half > "$3"\necho "onnx_to_ort: loading" >&2\n'
                   'echo "onnx_to_ort: $2: no graph in it" >&2\nexit 3\n')
not_executable = stand_in("not-executable", "exit 0\n", mode=0o644)
# Half a model written, then waiting on a program of its own that never ends.
hanging = stand_in("hanging", 'printf half > "$3"\nsleep 1000 &\necho $! > "$READY.part"\n'
                   'mv "$READY.part" "$READY"\nwait\n')
missing = os.path.join(root, "stand-ins", "missing")


def plant_ort_folder():
    os.makedirs(ort)
    with open(os.path.join(ort, "inside"), "w") as f:
        f.write("kept\n")


def plant_fifo():
    os.remove(onnx)
    os.mkfifo(onnx)


m = re.escape(onnx)
summary = "convert-models-to-ort: 1 not converted\n"
# (what, converter, arguments, what is planted first, the whole standard error)
refusals = [
    ("a converter killed by a signal", killed, [], None,
     m + ": not converted, the converter was killed by SIGKILL\n" + summary),
    ("a converter that fails", failing, [], None,
     m + ": not converted, the converter ended with status 3: onnx_to_ort: " + m + ": no graph in it\n" + summary),
    ("a converter that writes an empty model", empty, [], None,
     m + ": not converted, the converter wrote an empty model\n" + summary),
    ("a converter that writes nothing", silent, [], None,
     m + ": not converted, the converter wrote no model\n" + summary),
    ("an .ort that is a folder", converter, [], plant_ort_folder,
     m + ": not converted, " + re.escape(ort) + " is a folder\n" + summary),
    ("--force over an .ort that is a folder", converter, ["--force"], plant_ort_folder,
     m + ": not converted, " + re.escape(ort) + " is a folder\n" + summary),
    ("a missing converter", missing, [], None,
     "convert-models-to-ort: the converter " + re.escape(missing) + ": no such file\n"),
    ("a converter that is not executable", not_executable, [], None,
     "convert-models-to-ort: the converter " + re.escape(not_executable) + ": is not executable\n"),
    ("a converter that runs past the time limit", hanging, ["--time-limit", "0.5"], None,
     m + re.escape(": not converted, the converter ran past the time limit of 0.5 seconds and was stopped "
                   "(--time-limit gives it longer)\n") + summary),
    ("a FIFO named m.onnx", converter, [], plant_fifo,
     m + ": not converted, it is a FIFO, not a model file\n" + summary),
]
for what, using, arguments, plant, error in refusals:
    fresh()
    if plant:
        plant()
    before = snapshot()
    status, out, err = run(*arguments, onnx, using=using)
    expect(status != 0 and re.fullmatch(error, err), "%s: status %d, said %r" % (what, status, err))
    expect(snapshot() == before, "%s: the folder changed to %s" % (what, sorted(os.listdir(folder))))


# A time limit that is no number of seconds is refused by its option.
for given in ("0", "-5", "abc", "nan"):
    fresh()
    status, out, err = run("--time-limit", given, onnx)
    expect(status == 2 and "argument --time-limit: %r is not a number of seconds above 0\n" % given in err
           and not os.path.exists(ort), "--time-limit %s: %d %r" % (given, status, err))

# A path past the system's limit is refused with the system's own reason.
fresh()
too_long = os.path.join(folder, *(["d" * 200] * 21), "m.onnx")
status, out, err = run(too_long)
expect(status != 0 and err == "convert-models-to-ort: %s: File name too long\n%s" % (too_long, summary),
       "a path past 4096 bytes: %d %r" % (status, err[-200:]))

# Stopped while its converter hangs, the script stops the converter too and
# leaves the folder as it was, ending by the signal. The last case signals the
# script inside subprocess.Popen, after the converter has started but before
# the script holds it.
signalled_in_popen = """
import importlib.util, os, signal, subprocess, sys, time
script, converter, model = sys.argv[1:4]
found = importlib.util.spec_from_file_location("convert_models_to_ort", script)
module = importlib.util.module_from_spec(found)
found.loader.exec_module(module)


class SignalledBeforeItReturns(subprocess.Popen):
    def __init__(self, *arguments, **options):
        super().__init__(*arguments, **options)
        while not os.path.exists(os.environ["READY"]):
            time.sleep(0.01)
        os.kill(os.getpid(), signal.SIGTERM)
        time.sleep(0.01)


module.subprocess.Popen = SignalledBeforeItReturns
sys.argv = ["convert-models-to-ort", "--converter", converter, model]
module.main()
"""
for name, signum, started in (
        ("SIGTERM", signal.SIGTERM, lambda: command([onnx], hanging)),
        ("SIGINT", signal.SIGINT, lambda: command([onnx], hanging)),
        ("SIGTERM inside Popen", None, lambda: [sys.executable, "-c", signalled_in_popen, script, hanging, onnx])):
    fresh()
    before = snapshot()
    if os.path.exists(ready):
        os.remove(ready)
    script_run = subprocess.Popen(started(), env=environment(), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, errors="replace")
    deadline = time.monotonic() + 60
    while not os.path.exists(ready) and script_run.poll() is None and time.monotonic() < deadline:
        time.sleep(0.02)
    if not os.path.exists(ready):
        script_run.kill()
        failures.append("%s: the converter never started: %r" % (name, script_run.communicate()))
        continue
    with open(ready) as f:
        waiting = int(f.read())
    try:
        handle = watch(waiting)
    except ProcessLookupError:
        failures.append("%s: the converter's own program ended before the script was stopped" % name)
        continue
    if signum is not None:
        os.remove(ready)
        script_run.send_signal(signum)
    try:
        out, err = script_run.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        script_run.kill()
        out, err = script_run.communicate()
    said = signal.Signals(signum or signal.SIGTERM).name
    expect(script_run.returncode == -(signum or signal.SIGTERM)
           and err == "%s: not converted, stopped by %s\n" % (onnx, said),
           "%s: status %s, said %r" % (name, script_run.returncode, err))
    expect(snapshot() == before, "%s: the folder changed to %s" % (name, sorted(os.listdir(folder))))
    if not ended_within(handle, 30):
        failures.append("%s: what the converter started still runs" % name)
        try:
            os.kill(waiting, signal.SIGKILL)
        except ProcessLookupError:
            pass


def plant_part_link():
    os.symlink(victim, ort + ".part")


def plant_part_folder():
    os.makedirs(ort + ".part")


# What stands at the name the part once had is neither used nor touched.
for what, plant in (("a link at m.ort.part", plant_part_link), ("a folder at m.ort.part", plant_part_folder)):
    fresh()
    plant()
    before = snapshot()
    status, out, err = run(onnx)
    expect(status == 0 and out == "%s -> %s\n" % (onnx, ort) and err == "", "%s: %d %r %r" % (what, status, out, err))
    expect(is_ort(ort), what + ": m.ort is not in ORT format")
    after = snapshot()
    after.pop("m.ort", None)
    expect(after == before, "%s: the folder changed to %s" % (what, sorted(os.listdir(folder))))

# An .ort already there is kept, and converted again with --force.
fresh()
with open(ort, "wb") as f:
    f.write(b"an older model")
status, out, err = run(onnx)
expect(status == 0 and "m.onnx: kept, " in out, "without --force: %d %r %r" % (status, out, err))
with open(ort, "rb") as f:
    expect(f.read() == b"an older model", "without --force the .ort was written")
status, out, err = run("--force", onnx)
expect(status == 0 and out == "%s -> %s\n" % (onnx, ort), "with --force: %d %r %r" % (status, out, err))
expect(is_ort(ort), "with --force the .ort was not converted again")
expect(sorted(os.listdir(folder)) == ["m.onnx", "m.ort"], "with --force: %s" % sorted(os.listdir(folder)))

# A real conversion with ORT_DISABLE_TELEMETRY empty, as a launcher's
# "export ORT_DISABLE_TELEMETRY=" leaves it, writes only the model.
fresh()
status, out, err = run("--force", onnx, ORT_DISABLE_TELEMETRY="")
expect(status == 0 and is_ort(ort), "with ORT_DISABLE_TELEMETRY empty: %d %r %r" % (status, out, err))
# Under Wine, Wine itself makes its menu folders in the home folder and its
# server's folder in the temporary one; anything else is the converter's.
under_wine = os.environ.get("OSTREVANE_CONVERTER_UNDER_WINE") == "1"
wine_home = (".config", ".config/menus", ".local", ".local/share")
wine_home_trees = (".config/menus/", ".local/share/applications", ".local/share/desktop-directories",
                   ".local/share/mime")
left_home = [e for e in everything_under(home)
             if not (under_wine and (e in wine_home or e.startswith(wine_home_trees)))]
left_temporary = [e for e in everything_under(temporary) if not (under_wine and e.startswith("wine-"))]
expect(left_home == [], "left in the home folder: %s" % left_home)
expect(left_temporary == [], "left in the temporary folder: %s" % left_temporary)

if failures:
    sys.exit("convert_models_check: " + "\n  ".join(failures))
print("convert_models_check: all cases match")
