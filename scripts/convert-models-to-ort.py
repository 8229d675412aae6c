#!/usr/bin/python3
"""Converts ONNX models into the ORT format the speech library loads.

    scripts/convert-models-to-ort.py [--converter PROGRAM] [--force] PATH...

Each PATH is an .onnx file or a folder, whose .onnx files are converted (the
folder itself, not the folders inside it). NAME.onnx becomes NAME.ort beside
it; the files that go with a model (a Piper voice's NAME.onnx.json, Kokoro's
config.json and voices) stay as they are, under the names the engines look
for. An .ort file that is already there is kept unless --force is given.

The conversion is ONNX Runtime's own: the set-up's library opens the model
and saves it in ORT format, through the program onnx_to_ort of the build
(scripts/setup builds it, "scripts/setup run" too). It is found through
--converter, else $OSTREVANE_ONNX_TO_ORT, else in the build folder
($OSTREVANE_BUILD, or build/ in the checkout).
"""

import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CONVERTER_IN_BUILD = os.path.join("tests", "fixtures", "onnx", "onnx_to_ort")


def find_converter(given):
    if given:
        return given
    if os.environ.get("OSTREVANE_ONNX_TO_ORT"):
        return os.environ["OSTREVANE_ONNX_TO_ORT"]
    build = os.environ.get("OSTREVANE_BUILD") or os.path.join(HERE, "build")
    for name in (CONVERTER_IN_BUILD, CONVERTER_IN_BUILD + ".exe"):
        path = os.path.join(build, name)
        if os.path.isfile(path):
            return path
    sys.exit("convert-models-to-ort: no converter in %s (build it with scripts/setup, or give --converter)"
             % os.path.join(build, CONVERTER_IN_BUILD))


def models_in(path):
    """The .onnx files a PATH names, or an error text."""
    if os.path.isdir(path):
        names = sorted(n for n in os.listdir(path)
                       if n.endswith(".onnx") and os.path.isfile(os.path.join(path, n)))
        if not names:
            return None, "%s holds no .onnx file" % path
        return [os.path.join(path, n) for n in names], None
    if not path.endswith(".onnx"):
        return None, "%s is not an .onnx file" % path
    if not os.path.isfile(path):
        return None, "%s: no such file" % path
    return [path], None


def convert(converter, model, force):
    """Writes MODEL's .ort beside it; True when it is there afterwards."""
    out = model[:-len(".onnx")] + ".ort"
    if os.path.exists(out) and not force:
        print("%s: kept, %s is already there (--force converts it again)" % (model, out))
        return True
    # Written under another name first, so that a failed conversion leaves
    # no half-written model where an engine would load it.
    part = out + ".part"
    # The ZipVoice operators are registered for every model: they change
    # nothing in a graph that does not use them.
    result = subprocess.run([converter, "--zipvoice-ops", model, part], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, errors="replace")
    if result.returncode != 0 or not os.path.isfile(part):
        if os.path.exists(part):
            os.remove(part)
        sys.stderr.write("%s: not converted\n%s" % (model, result.stdout))
        return False
    os.replace(part, out)
    print("%s -> %s" % (model, out))
    return True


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
