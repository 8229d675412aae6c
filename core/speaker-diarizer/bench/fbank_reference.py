"""The embedding model's features in numpy, timed: the benchmark's yardstick.

    fbank_reference.py <speech.wav> [<repeats>]

Framing (400 samples, 160 apart, snipped edges), DC removal, pre-emphasis
0.97, symmetric Hamming window, 512-point FFT, power, 80 mel bins on the
1127 ln(1 + f/700) scale from 20 Hz to Nyquist, logarithm, column means
removed, of 16-bit-scaled audio. Prints the best time of one computation in
seconds; imports and reading the file are left out.
"""

import sys
import time

import numpy as np
import scipy.io.wavfile

EPS = np.float32(1.1920929e-07)


def mel(f):
    return 1127.0 * np.log(1.0 + f / 700.0)


def bank(num_bins=80, n_fft=512, sr=16000.0, low=20.0):
    freqs = np.arange(n_fft // 2) * sr / n_fft
    m = mel(freqs)[None, :]
    edges = np.linspace(mel(low), mel(sr / 2), num_bins + 2)
    left, center, right = edges[:-2, None], edges[1:-1, None], edges[2:, None]
    w = np.where(m <= center, (m - left) / (center - left), (right - m) / (right - center))
    w[(m <= left) | (m >= right)] = 0.0
    out = np.zeros((num_bins, n_fft // 2 + 1), dtype=np.float32)
    out[:, :n_fft // 2] = w
    return out


def features(x):
    x = x * np.float32(32768.0)
    n = 1 + (len(x) - 400) // 160
    frames = np.lib.stride_tricks.sliding_window_view(x, 400)[::160][:n]
    frames = frames - frames.mean(axis=1, keepdims=True)
    frames = np.concatenate([frames[:, :1] * np.float32(0.03), frames[:, 1:] - np.float32(0.97) * frames[:, :-1]],
                            axis=1)
    frames = frames * np.hamming(400).astype(np.float32)[None, :]
    power = np.abs(np.fft.rfft(frames, 512, axis=1)).astype(np.float32) ** 2
    feats = np.log(np.maximum(power @ bank().T, EPS))
    return feats - feats.mean(axis=0, keepdims=True)


def main(argv):
    _, data = scipy.io.wavfile.read(argv[1])
    x = data.astype(np.float32) / 32768.0
    repeats = int(argv[2]) if len(argv) > 2 else 10
    features(x)
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        features(x)
        best = min(best, time.perf_counter() - start)
    print("%.9f" % best)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
