"""The steps of cluster_and_decode in numpy and scipy, timed: the benchmark's yardstick.

    decode_reference.py <inputs.bin> <repeats>

The inputs file holds four int32 (chunks N, frames F, local speakers S,
embedding dimension D), the chunk step and the first chunk's start as two
float64, then N x F x S segmentation and N x S x D embedding float32 values.
The steps: training embeddings (local speakers alone in at least a fifth of
the chunk, finite embedding), centroid linkage cut at 0.6 on their
normalised rows, the PLDA features of the built-in placeholder parameters,
the VBx iterations, cosine scores against the kept speakers' centroids with
linear_sum_assignment per chunk, the speaker count, the reconstruction and
the binarisation on the engine's frame grid. Prints the best time of one run
in seconds, the number of turns and the number of speakers.
"""

import os
import sys
import time

import numpy as np
import scipy.optimize
from scipy.cluster.hierarchy import fcluster, linkage
from scipy.spatial.distance import cdist

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import make_reference as mr  # noqa: E402

FRAME_DURATION = 0.0619375
FRAME_STEP = 0.016875
CHUNK_DURATION = 10.0


def aggregate(scores, step, start, skip_average):
    n, f, k = scores.shape
    h = FRAME_DURATION * 0.5
    frames = int(np.rint(((n - 1) * step + (start + CHUNK_DURATION) + h - start - h) / FRAME_STEP)) + 1
    total = np.zeros((frames, k))
    weight = np.zeros((frames, k))
    for c in range(n):
        first = int(np.rint((c * step + start + h - start - h) / FRAME_STEP))
        v = scores[c]
        w = ~np.isnan(v)
        end = min(first + f, frames)
        total[first:end] += np.where(w, v, 0.0)[: end - first]
        weight[first:end] += w[: end - first]
    out = total if skip_average else total / np.maximum(weight, 1e-12)
    out[weight == 0] = 0.0
    return out


def hard_clusters(seg, emb, p, phi, transform):
    n, f, s = seg.shape
    total = seg.sum(axis=2)
    clean = (seg * (total == 1.0)[:, :, None]).sum(axis=1)
    finite = ~np.isnan(emb).any(axis=2)
    train = (clean >= f * 0.2) & finite
    X = emb[train].astype(np.float64)
    ahc = mr.dense(fcluster(linkage(mr.l2_rows(X), method="centroid"), t=0.6, criterion="distance"))
    fea = mr.plda_features(p, transform, X)
    gamma, pi, _, _ = mr.vbx(ahc, fea, phi[: fea.shape[1]])
    W = gamma[:, pi > 1e-7]
    centroids = (W.T @ X) / W.sum(axis=0)[:, None]
    scores = 2.0 - cdist(emb.reshape(n * s, -1).astype(np.float64), centroids, metric="cosine")
    m = np.nanmin(scores)
    silent = seg.sum(axis=1).reshape(-1) == 0
    scores[silent] = m - 1.0
    scores[~np.isfinite(scores)] = m
    scores = scores.reshape(n, s, -1)
    out = np.full((n, s), -2, dtype=np.int32)
    for c in range(n):
        rows, cols = scipy.optimize.linear_sum_assignment(scores[c], maximize=True)
        out[c, rows] = cols
    out[silent.reshape(n, s)] = -2
    return out


def decode(seg, emb, step, start, p, phi, transform):
    n, f, s = seg.shape
    hc = hard_clusters(seg, emb, p, phi, transform)
    count = np.clip(np.rint(aggregate(seg.sum(axis=2, keepdims=True).astype(np.float64), step, start, False)[:, 0]),
                    0, 255)
    k = hc.max() + 1
    count = np.minimum(count, k)
    clustered = np.full((n, f, k), np.nan)
    for c in range(n):
        for j in range(s):
            if hc[c, j] >= 0:
                clustered[c, :, hc[c, j]] = np.fmax(clustered[c, :, hc[c, j]], seg[c, :, j])
    act = aggregate(clustered, step, start, True)
    order = np.argsort(-act, axis=1, kind="stable")
    binary = np.zeros_like(act)
    ranks = np.argsort(order, axis=1)
    binary[ranks < count[:, None]] = 1.0
    middles = start + np.arange(len(binary)) * FRAME_STEP + FRAME_DURATION / 2
    turns = []
    for label in range(binary.shape[1]):
        track = binary[:, label] > 0.5
        edges = np.flatnonzero(np.diff(track.astype(np.int8)))
        starts = list(edges[~track[edges]] + 1)
        ends = list(edges[track[edges]] + 1)
        if track[0]:
            starts = [0] + starts
        if track[-1]:
            ends.append(len(track) - 1)
        turns += [(middles[a], middles[b], label) for a, b in zip(starts, ends)]
    turns.sort()
    return turns, k


def main(argv):
    raw = open(argv[1], "rb").read()
    n, f, s, d = np.frombuffer(raw[:16], dtype=np.int32)
    step, start = np.frombuffer(raw[16:32], dtype=np.float64)
    values = np.frombuffer(raw[32:], dtype=np.float32)
    seg = values[: n * f * s].reshape(n, f, s)
    emb = values[n * f * s: n * f * s + n * s * d].reshape(n, s, d)
    p, phi, transform = mr.plda_setup()
    best = float("inf")
    for _ in range(int(argv[2])):
        began = time.perf_counter()
        turns, k = decode(seg, emb, step, start, p, phi, transform)
        best = min(best, time.perf_counter() - began)
    print("%.9f %d %d" % (best, len(turns), k))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
