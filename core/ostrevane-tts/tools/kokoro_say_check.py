"""Speaks phoneme strings with tts_tool say --ipa on the Kokoro stand-ins and
checks the raw samples: the style-row models give row min(509, L - 1) of the
voice's kokoro-js file (limited to [-1, 1]), under "style" and under "ref_s";
the ids model gives 0, the vocabulary ids and 0 (as thousandths), chunked as
510 + 90 for 600 code points and 400 + 110 for 511 with a space at 400.

    kokoro_say_check.py TOOL G2P_ROOT KOKORO_FIXTURES KOKORO_VOICES OUT_DIR
"""

import json
import os
import subprocess
import sys

import numpy as np

tool, g2p_root, fixtures, voices, out_dir = sys.argv[1:6]


def say(model_set, model, ipa):
    raw = os.path.join(out_dir, "kokoro_say.f32")
    folder = os.path.join(fixtures, model_set)
    subprocess.run([tool, "say", "--lang", "en", "tts_root=" + g2p_root,
                    "kokoro_model=" + os.path.join(folder, model), "kokoro_config=" + os.path.join(folder, "config.json"),
                    "normalize_audio=0", "--ipa", "--text", ipa, "--raw", raw], check=True, stdout=subprocess.DEVNULL)
    return np.fromfile(raw, dtype="<f4")


voice = np.fromfile(os.path.join(voices, "af_heart.bin"), dtype="<f4").reshape(510, 256)
failures = []
for model_set, model in (("whole", "model.ort"), ("variants", "row_ref_s.ort")):
    for length in (1, 7, 509, 510):
        got = say(model_set, model, "a" * length)
        want = np.clip(voice[min(509, length - 1)], -1, 1)
        if not np.array_equal(got, want):
            failures.append("%s/%s, %d code points" % (model_set, model, length))

vocab = json.load(open(os.path.join(fixtures, "variants", "config.json"), encoding="utf-8"))["vocab"]
got = say("variants", "ids.ort", "kab")
want = np.array([0, vocab["k"], vocab["a"], vocab["b"], 0], dtype=np.float32) * np.float32(0.001)
if not np.allclose(got, want, rtol=0, atol=1e-7):
    failures.append("ids of kab: %s" % got)
if len(say("variants", "ids.ort", "a" * 600)) != 512 + 92:
    failures.append("600 code points are not 510 + 90")
spaced = "a" * 400 + " " + "a" * 110
if len(say("variants", "ids.ort", spaced)) != 402 + 112:
    failures.append("511 code points with a space at 400 are not 400 + 110")
if failures:
    sys.exit("kokoro_say_check: " + "; ".join(failures))
print("kokoro_say_check: all cases match")
