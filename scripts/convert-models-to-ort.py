#!/usr/bin/python3
"""Converts ONNX models into the ORT format the speech library loads.

    scripts/convert-models-to-ort.py [--converter PROGRAM] [--force] PATH...

Each PATH is an .onnx file or a folder, whose .onnx files are converted (the
folder itself, not the folders inside it). NAME.onnx becomes NAME.ort beside
it; the files that go with a model (a Piper voice's NAME.onnx.json, Kokoro's
config.json and voices) stay as they are, under the names the engines look
for. An .ort file that is already there is kept unless --force is given.
A model that does not convert is named on one line with the reason (a
converter that fails, dies of a signal or writes an empty model), and
nothing of it is left behind.

The conversion is ONNX Runtime's own: the set-up's library opens the model
and saves it in ORT format, through the program onnx_to_ort of the build
(scripts/setup builds it, "scripts/setup run" too). It is found through
--converter, else $OSTREVANE_ONNX_TO_ORT, else in the build folder
($OSTREVANE_BUILD, or build/ in the checkout).
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CONVERTER_IN_BUILD = os.path.join("tests", "fixtures", "onnx", "onnx_to_ort")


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


def models_in(path):
    """The .onnx files a PATH names, or an error text."""
    if os.path.isdir(path):
        try:
            listed = os.listdir(path)
        except OSError as e:
            return None, "%s: cannot read the folder: %s" % (path, e.strerror)
        names = sorted(n for n in listed if n.endswith(".onnx") and os.path.isfile(os.path.join(path, n)))
        if not names:
            return None, "%s holds no .onnx file" % path
        return [os.path.join(path, n) for n in names], None
    if not path.endswith(".onnx"):
        return None, "%s is not an .onnx file" % path
    if not os.path.isfile(path):
        return None, "%s: no such file" % path
    return [path], None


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


def convert(converter, model, force):
    """Writes MODEL's .ort beside it; True when it is there afterwards."""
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
        # The ZipVoice operators are registered for every model: they change
        # nothing in a graph that does not use them.
        try:
            result = subprocess.run([converter, "--zipvoice-ops", model, part], stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True, errors="replace")
        except OSError as e:
            return refused(model, "cannot start the converter %s: %s" % (converter, e.strerror))
        if result.returncode != 0:
            said = last_line(result.stdout)
            return refused(model, how_it_ended(result.returncode) + (": " + said if said else ""))
        if not os.path.isfile(part):
            return refused(model, "the converter wrote no model")
        if os.path.getsize(part) == 0:
            return refused(model, "the converter wrote an empty model")
        try:
            os.replace(part, out)
        except OSError as e:
            return refused(model, "cannot write %s: %s" % (out, e.strerror))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%s -> %s" % (model, out))
    return True


def refused(model, reason):
    sys.stderr.write("%s: not converted, %s\n" % (model, reason))
    return False


def main():
    parser = argparse.ArgumentParser(prog="convert-models-to-ort",
                                     description="Converts .onnx models into ORT format beside them.")
    parser.add_argument("paths", nargs="+", metavar="PATH", help="an .onnx file, or a folder of them")
    parser.add_argument("--converter", help="the onnx_to_ort program of a build")
    parser.add_argument("--force", action="store_true", help="convert again where an .ort is already there")
    args = parser.parse_args()

    converter = find_converter(args.converter)
    failed = 0
    for path in args.paths:
        models, error = models_in(path)
        if error:
            sys.stderr.write("convert-models-to-ort: %s\n" % error)
            failed += 1
            continue
        failed += sum(0 if convert(converter, model, args.force) else 1 for model in models)
    if failed:
        sys.exit("convert-models-to-ort: %d not converted" % failed)


if __name__ == "__main__":
    main()
