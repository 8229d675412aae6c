#!/usr/bin/python3
"""Converts ONNX models into the ORT format the speech library loads.

    scripts/convert-models-to-ort.py [--converter PROGRAM] [--force] [--time-limit SECONDS] PATH...

Each PATH is an .onnx file or a folder, whose .onnx files are converted (the
folder itself, not the folders inside it). NAME.onnx becomes NAME.ort beside
it; the files that go with a model (a Piper voice's NAME.onnx.json, Kokoro's
config.json and voices) stay as they are, under the names the engines look
for. An .ort file that is already there is kept unless --force is given.
A model that does not convert is named on one line with the reason (a
converter that fails, dies of a signal, writes an empty model or runs past
the time limit, 1800 seconds unless --time-limit gives another), and
nothing of it is left behind. Stopped by SIGTERM, SIGINT or SIGHUP, the
script stops its converter, removes the conversion's folder and ends by
that signal; only a SIGKILL, which no program can catch, leaves the hidden
folder .ort-* beside the model.

The conversion is ONNX Runtime's own: the set-up's library opens the model
and saves it in ORT format, through the program onnx_to_ort of the build
(scripts/setup builds it, "scripts/setup run" too). It is found through
--converter, else $OSTREVANE_ONNX_TO_ORT, else in the build folder
($OSTREVANE_BUILD, or build/ in the checkout).
"""

import argparse
import errno
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CONVERTER_IN_BUILD = os.path.join("tests", "fixtures", "onnx", "onnx_to_ort")
TIME_LIMIT = 1800  # seconds; a large voice converts in well under a minute
STOPPING_SIGNALS = [getattr(signal, name) for name in ("SIGTERM", "SIGINT", "SIGHUP") if hasattr(signal, name)]


class Stopped(Exception):
    """A stopping signal arrived; the script ends by it once it has cleaned up."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


class Stopping:
    """While a converter is being started or stopped a stopping signal is
    held, not raised: raised inside subprocess.Popen, after the fork but
    before the Popen is returned, it would leave a converter that nobody
    stops."""
    held = False
    pending = None

    @classmethod
    def raise_pending(cls):
        if cls.pending is not None:
            raise Stopped(cls.pending)


def stop(signum, frame):
    # A second signal while the first one's clean-up runs must not cut it short.
    for other in STOPPING_SIGNALS:
        signal.signal(other, signal.SIG_IGN)
    if Stopping.held:
        Stopping.pending = signum
        return
    raise Stopped(signum)


def find_converter(given):
    if given:
        return checked_converter(given)
    if os.environ.get("OSTREVANE_ONNX_TO_ORT"):
        return checked_converter(os.environ["OSTREVANE_ONNX_TO_ORT"])
    build = os.environ.get("OSTREVANE_BUILD") or os.path.join(HERE, "build")
    for name in (CONVERTER_IN_BUILD, CONVERTER_IN_BUILD + ".exe"):
        path = os.path.join(build, name)
        if os.path.isfile(path):
            return checked_converter(path)
    sys.exit("convert-models-to-ort: no converter in %s (build it with scripts/setup, or give --converter)"
             % os.path.join(build, CONVERTER_IN_BUILD))


def checked_converter(path):
    """PATH when it names a program that can run; a bare name is looked up
    on PATH when it runs."""
    if os.path.dirname(path):
        problem = None
        if not os.path.exists(path):
            problem = "no such file"
        elif os.path.isdir(path):
            problem = "is a folder, not a program"
        elif not os.access(path, os.X_OK):
            problem = "is not executable"
        if problem:
            sys.exit("convert-models-to-ort: the converter %s: %s" % (path, problem))
    return path


def kind_of(mode):
    if stat.S_ISFIFO(mode):
        return "a FIFO"
    if stat.S_ISSOCK(mode):
        return "a socket"
    if stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
        return "a device"
    return "not a regular file"


def models_in(path):
    """The .onnx files a PATH names, or an error text."""
    try:
        status = os.stat(path)
    except OSError as e:
        status, reason = None, "no such file" if e.errno == errno.ENOENT else e.strerror
    if status is not None and stat.S_ISDIR(status.st_mode):
        try:
            listed = os.listdir(path)
        except OSError as e:
            return None, "%s: cannot read the folder: %s" % (path, e.strerror)
        # Whatever else bears the name is refused with its reason when it comes.
        names = sorted(n for n in listed if n.endswith(".onnx") and not os.path.isdir(os.path.join(path, n)))
        if not names:
            return None, "%s holds no .onnx file" % path
        return [os.path.join(path, n) for n in names], None
    if not path.endswith(".onnx"):
        return None, "%s is not an .onnx file" % path
    if status is None:
        return None, "%s: %s" % (path, reason)
    return [path], None


def model_problem(model):
    """Why MODEL cannot be handed to the converter, or None. A FIFO would
    keep the converter waiting for a writer."""
    try:
        status = os.stat(model)
    except OSError as e:
        return "no such file" if e.errno == errno.ENOENT else e.strerror
    if not stat.S_ISREG(status.st_mode):
        return "it is %s, not a model file" % kind_of(status.st_mode)
    return None


def how_it_ended(returncode):
    if returncode < 0:
        try:
            name = signal.Signals(-returncode).name
        except ValueError:
            name = "signal %d" % -returncode
        return "the converter was killed by %s" % name
    return "the converter ended with status %d" % returncode


def last_line(text):
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else ""


def stop_converter(process):
    """Ends the converter and whatever it started (which may hold its output
    open after it has ended), and waits for it."""
    try:
        if hasattr(os, "killpg"):
            os.killpg(process.pid, signal.SIGKILL)
        else:
            process.kill()
    except OSError:
        pass
    process.communicate()


def run_converter(converter, model, part, time_limit):
    """The converter's exit status and output; the status is None when it ran
    past the time limit and was stopped."""
    # The ZipVoice operators are registered for every model: they change
    # nothing in a graph that does not use them. The converter runs in a
    # session of its own, so that stopping it stops what it started too.
    process = None
    Stopping.held = True
    try:
        process = subprocess.Popen([converter, "--zipvoice-ops", model, part], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, text=True,
                                   errors="replace", start_new_session=True)
        Stopping.held = False
        Stopping.raise_pending()
        output, _ = process.communicate(timeout=time_limit)
        return process.returncode, output
    except subprocess.TimeoutExpired:
        return None, ""
    finally:
        Stopping.held = True
        if process is not None and process.returncode is None:
            stop_converter(process)
        Stopping.held = False
        Stopping.raise_pending()


def convert(converter, model, force, time_limit):
    """Writes MODEL's .ort beside it; True when it is there afterwards."""
    problem = model_problem(model)
    if problem:
        return refused(model, problem)
    out = model[:-len(".onnx")] + ".ort"
    if os.path.isdir(out):
        return refused(model, "%s is a folder" % out)
    if os.path.exists(out) and not force:
        print("%s: kept, %s is already there (--force converts it again)" % (model, out))
        return True
    # The converter writes into a folder made for this conversion alone, only
    # this user's, beside the model: nothing another user planted is written
    # through, and a failed conversion leaves no half-written model where an
    # engine would load it. The rename puts the whole model in place at once.
    try:
        work = tempfile.mkdtemp(prefix=".ort-", dir=os.path.dirname(out) or ".")
    except OSError as e:
        return refused(model, "cannot write beside it: %s" % e.strerror)
    try:
        part = os.path.join(work, os.path.basename(out))
        try:
            returncode, output = run_converter(converter, model, part, time_limit)
        except OSError as e:
            return refused(model, "cannot start the converter %s: %s" % (converter, e.strerror))
        if returncode is None:
            return refused(model, "the converter ran past the time limit of %g seconds and was stopped "
                           "(--time-limit gives it longer)" % time_limit)
        if returncode != 0:
            said = last_line(output)
            return refused(model, how_it_ended(returncode) + (": " + said if said else ""))
        if not os.path.isfile(part):
            return refused(model, "the converter wrote no model")
        if os.path.getsize(part) == 0:
            return refused(model, "the converter wrote an empty model")
        try:
            os.replace(part, out)
        except OSError as e:
            return refused(model, "cannot write %s: %s" % (out, e.strerror))
    except Stopped as stopped:
        refused(model, "stopped by %s" % signal.Signals(stopped.signum).name)
        raise
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%s -> %s" % (model, out))
    return True


def refused(model, reason):
    sys.stderr.write("%s: not converted, %s\n" % (model, reason))
    return False


def time_limit_value(text):
    try:
        value = float(text)
    except ValueError:
        value = None
    if value is None or not value > 0 or value == float("inf"):
        raise argparse.ArgumentTypeError("%r is not a number of seconds above 0" % text)
    return value


def main():
    parser = argparse.ArgumentParser(prog="convert-models-to-ort",
                                     description="Converts .onnx models into ORT format beside them.")
    parser.add_argument("paths", nargs="+", metavar="PATH", help="an .onnx file, or a folder of them")
    parser.add_argument("--converter", help="the onnx_to_ort program of a build")
    parser.add_argument("--force", action="store_true", help="convert again where an .ort is already there")
    parser.add_argument("--time-limit", type=time_limit_value, default=TIME_LIMIT, metavar="SECONDS",
                        help="how long one model may take (default %d)" % TIME_LIMIT)
    args = parser.parse_args()

    converter = find_converter(args.converter)
    for signum in STOPPING_SIGNALS:
        signal.signal(signum, stop)
    failed = 0
    try:
        for path in args.paths:
            models, error = models_in(path)
            if error:
                sys.stderr.write("convert-models-to-ort: %s\n" % error)
                failed += 1
                continue
            failed += sum(0 if convert(converter, model, args.force, args.time_limit) else 1 for model in models)
    except Stopped as stopped:
        sys.stderr.flush()
        # Ended by the signal itself, as the one who sent it expects.
        signal.signal(stopped.signum, signal.SIG_DFL)
        os.kill(os.getpid(), stopped.signum)
        sys.exit(128 + stopped.signum)
    if failed:
        sys.exit("convert-models-to-ort: %d not converted" % failed)


if __name__ == "__main__":
    main()
