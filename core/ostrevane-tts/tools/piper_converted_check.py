"""Piper voices brought as .onnx files: refused with a message that names
them and the converter script, converted by that script (one file, then the
rest of the folder), and spoken through the Piper engine afterwards. A file
that does not convert leaves no model behind.

    piper_converted_check.py SCRIPT CONVERTER TOOL PIPER_FIXTURES OUT_DIR
"""

import os
import shutil
import subprocess
import sys

script, converter, tool, piper, out_dir = sys.argv[1:6]
voices = os.path.join(out_dir, "converted-voices")
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    return result.returncode, result.stdout


def say(voice):
    return run([tool, "say", "--lang", "en", "tts_root=" + piper, "--engine", "piper",
                "piper_voices_dir=" + voices, "voice=piper_" + voice, "--ipa", "--text", "a b"])


def convert(*paths):
    return run([sys.executable, script, "--converter", converter] + list(paths))


shutil.rmtree(voices, ignore_errors=True)
os.makedirs(voices)
given = os.path.join(piper, "en_us", "piper-voices")
shutil.copy(os.path.join(piper, "graphs", "visible.onnx"), os.path.join(voices, "v.onnx"))
shutil.copy(os.path.join(given, "visible.onnx.json"), os.path.join(voices, "v.onnx.json"))
shutil.copy(os.path.join(piper, "graphs", "counted.onnx"), os.path.join(voices, "c.onnx"))
shutil.copy(os.path.join(given, "counted-24000.onnx.json"), os.path.join(voices, "c.onnx.json"))

status, text = say("v")
expect(status != 0 and "It holds c.onnx and 1 more .onnx: Ostrevane loads ORT-format models only. "
       "Convert it with scripts/convert-models-to-ort.py." in text, "the .onnx folder's message: " + text)

status, text = convert(os.path.join(voices, "v.onnx"))
expect(status == 0, "converting v.onnx: " + text)
with open(os.path.join(voices, "v.ort"), "rb") as model:
    expect(model.read(8)[4:8] == b"ORTM", "v.ort is not in ORT format")
expect(not os.path.exists(os.path.join(voices, "c.ort")), "a file given alone converted its folder")
status, text = say("v")
expect(status == 0 and "samples=11 rate=24000" in text, "v spoken after converting: " + text)

status, text = convert(voices)
expect(status == 0 and "kept, " in text and "c.onnx -> " in text, "converting the folder: " + text)
status, text = say("c")
expect(status == 0 and "samples=22050 rate=24000" in text, "c spoken after converting: " + text)

with open(os.path.join(voices, "broken.onnx"), "wb") as broken:
    broken.write(b"not a model")
status, text = convert(os.path.join(voices, "broken.onnx"))
expect(status != 0 and "broken.onnx: not converted" in text, "a broken model: " + text)
expect(not any(name.startswith("broken.") and name != "broken.onnx" for name in os.listdir(voices)),
       "a broken model left files: %s" % sorted(os.listdir(voices)))
status, text = convert(os.path.join(voices, "v.onnx.json"))
expect(status != 0 and "is not an .onnx file" in text, "a path that is no model: " + text)

if failures:
    sys.exit("piper_converted_check: " + "\n  ".join(failures))
print("piper_converted_check: all cases match")
