"""Reference tables for the diarization maths, from numpy and scipy.

    make_reference.py <out.txt> [<speech.wav>]

Every value is computed here on its own terms (numpy's FFT, scipy's windows,
linkage, assignment, eigensolver and DCT, numpy transcriptions of the mel
banks, the fbank pipeline, VBx and k-means), never taken from the C++ code.
All inputs are seeded and written beside the results, one table a record:

    <name> <dim> [<dim> ...]
    <values, space separated>
"""

import os
import sys

import numpy as np
import scipy.fft
import scipy.linalg
import scipy.optimize
import scipy.signal
import scipy.special
from scipy.cluster.hierarchy import fcluster, linkage

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from plda_placeholder import placeholder  # noqa: E402

EPS = np.float32(1.1920929e-07)
TABLES = []


def put(name, array):
    a = np.asarray(array, dtype=np.float64)
    shape = a.shape if a.ndim else (1,)
    TABLES.append((name, shape, a.reshape(-1)))


# --- FFT --------------------------------------------------------------------

def packed(x):
    X = np.fft.rfft(x.astype(np.float64))
    n = len(x)
    out = np.zeros(n)
    out[0] = X[0].real
    out[1] = X[n // 2].real
    for k in range(1, n // 2):
        out[2 * k] = X[k].real
        out[2 * k + 1] = X[k].imag
    return out


def fft_tables(rng):
    for n in (2, 64, 400, 512):
        x = rng.standard_normal(n).astype(np.float32)
        put("fft_in_%d" % n, x)
        put("fft_out_%d" % n, packed(x))
        X = np.fft.rfft(x.astype(np.float64))
        put("ifft_out_%d" % n, np.fft.irfft(X, n) * n)
    for n in (1, 16, 25, 400):
        x = rng.standard_normal(n).astype(np.float32)
        X = np.fft.fft(x.astype(np.float64))
        put("dft_in_%d" % n, x)
        put("dft_out_%d" % n, np.stack([X.real, X.imag], axis=1).reshape(-1))


# --- windows ----------------------------------------------------------------

def windows(name, n, blackman_coeff=0.42):
    i = np.arange(n)
    a = 2 * np.pi / (n - 1)
    if name == "hanning":
        return scipy.signal.windows.hann(n, sym=True)
    if name == "hann":
        return scipy.signal.get_window("hann", n)  # periodic
    if name == "hamming":
        return scipy.signal.windows.hamming(n, sym=True)
    if name == "povey":
        return scipy.signal.windows.hann(n, sym=True) ** 0.85
    if name == "rectangular":
        return scipy.signal.windows.boxcar(n)
    if name == "blackman":
        if blackman_coeff == 0.42:
            return scipy.signal.windows.blackman(n, sym=True)
        return blackman_coeff - 0.5 * np.cos(a * i) + (0.5 - blackman_coeff) * np.cos(2 * a * i)
    if name == "sine":
        return np.sin(0.5 * a * i)
    raise ValueError(name)


def window_tables():
    for n in (4, 25, 400):
        for name in ("hanning", "sine", "hamming", "hann", "povey", "rectangular", "blackman"):
            put("window_%s_%d" % (name, n), windows(name, n))
    put("window_blackman0.3_25", windows("blackman", 25, 0.3))


# --- mel banks --------------------------------------------------------------

def mel(f):
    return 1127.0 * np.log(1.0 + np.asarray(f, dtype=np.float64) / 700.0)


def inv_mel(m):
    return 700.0 * (np.exp(np.asarray(m, dtype=np.float64) / 1127.0) - 1.0)


def slaney(f):
    f = np.asarray(f, dtype=np.float64)
    lin = f * 3.0 / 200.0
    log = 15.0 + np.log(np.maximum(f, 1e-10) / 1000.0) * 27.0 / np.log(6.4)
    return np.where(f <= 1000.0, lin, log)


def inv_slaney(m):
    m = np.asarray(m, dtype=np.float64)
    return np.where(m <= 15.0, m * 200.0 / 3.0, 1000.0 * np.exp((m - 15.0) * np.log(6.4) / 27.0))


def warp_freq(vl, vh, lo, hi, w, f):
    f = np.asarray(f, dtype=np.float64)
    out = f.copy()
    l, h = vl * max(1.0, w), vh * min(1.0, w)
    s = 1.0 / w
    inside = (f >= lo) & (f <= hi)
    low = inside & (f < l)
    mid = inside & (f >= l) & (f < h)
    high = inside & (f >= h)
    out[low] = lo + (l * s - lo) / (l - lo) * (f[low] - lo)
    out[mid] = s * f[mid]
    out[high] = hi + (hi - h * s) / (hi - h) * (f[high] - hi)
    return out


def kaldi_bank(num_bins, padded, sr=16000.0, low=20.0, high=0.0, warp=1.0, vtln_low=100.0, vtln_high=-500.0):
    nyq = sr / 2
    high = high if high > 0 else nyq + high
    vtln_high = vtln_high + nyq if vtln_high < 0 else vtln_high
    freqs = np.arange(padded // 2) * sr / padded
    m = mel(freqs)
    edges = np.linspace(mel(low), mel(high), num_bins + 2)
    bank = np.zeros((num_bins, padded // 2 + 1))
    for b in range(num_bins):
        left, center, right = edges[b], edges[b + 1], edges[b + 2]
        if warp != 1.0:
            left, center, right = mel(warp_freq(vtln_low, vtln_high, low, high, warp,
                                                inv_mel(np.array([left, center, right]))))
        up = (m - left) / (center - left)
        down = (right - m) / (right - center)
        w = np.where(m <= center, up, down)
        w[(m <= left) | (m >= right)] = 0.0
        bank[b, :padded // 2] = w
    return bank


def librosa_bank(num_bins, n_fft, sr=16000.0, fmin=0.0, fmax=8000.0, slaney_scale=True):
    """The Slaney-normalised bank in the manner of the librosa library."""
    to_mel, from_mel = (slaney, inv_slaney) if slaney_scale else (mel, inv_mel)
    fftfreqs = np.linspace(0, sr / 2, 1 + n_fft // 2)
    mel_f = from_mel(np.linspace(to_mel(fmin), to_mel(fmax), num_bins + 2))
    fdiff = np.diff(mel_f)
    ramps = np.subtract.outer(mel_f, fftfreqs)
    weights = np.zeros((num_bins, 1 + n_fft // 2))
    for i in range(num_bins):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    enorm = 2.0 / (mel_f[2:num_bins + 2] - mel_f[:num_bins])
    return weights * enorm[:, None]


def int_bin_bank(num_bins, padded, sr=16000.0, fmin=20.0, fmax=8000.0):
    """Triangles between integer FFT-bin edges floor((n + 1) f / sr), unit area in bins."""
    hz = inv_slaney(np.linspace(slaney(fmin), slaney(fmax), num_bins + 2))
    edges = np.floor((padded + 1) * hz.astype(np.float32).astype(np.float64) / sr)
    bank = np.zeros((num_bins, padded // 2 + 1))
    x = np.arange(padded // 2 + 1, dtype=np.float64)
    for b in range(num_bins):
        left, center, right = edges[b], edges[b + 1], edges[b + 2]
        w = np.zeros_like(x)
        for i, xi in enumerate(x):
            if left < xi < right:
                w[i] = (xi - left) / (center - left) if xi <= center else (right - xi) / (right - center)
        bank[b] = w * 2.0 / (right - left) if right > left else w
    return bank


def bank_tables():
    put("bank_kaldi_80_512", kaldi_bank(80, 512))
    put("bank_kaldi_23_512_warp0.9", kaldi_bank(23, 512, warp=0.9))
    put("bank_kaldi_23_400_high-400", kaldi_bank(23, 400, high=-400.0))
    put("bank_slaney_80_400", librosa_bank(80, 400))
    put("bank_librosa_htk_40_512", librosa_bank(40, 512, fmin=20.0, slaney_scale=False))
    put("bank_int_23_512", int_bin_bank(23, 512))


# --- features ---------------------------------------------------------------

def test_signal(seconds, rng, sr=16000):
    t = np.arange(int(seconds * sr)) / sr
    x = 0.05 * rng.standard_normal(len(t))
    for f, a in ((440.0, 0.2), (1250.0, 0.1), (3100.0, 0.05)):
        x += a * np.sin(2 * np.pi * f * t)
    return x.astype(np.float32)


def frames_of(x, length=400, shift=160):
    n = 1 + (len(x) - length) // shift if len(x) >= length else 0
    idx = np.arange(length)[None, :] + shift * np.arange(n)[:, None]
    return x.astype(np.float64)[idx]


def process(frames, window, preemph=0.97, dc=True):
    f = frames.copy()
    if dc:
        f -= f.mean(axis=1, keepdims=True)
    energy = np.log(np.maximum((f ** 2).sum(axis=1), EPS))
    if preemph:
        prev = np.concatenate([f[:, :1], f[:, :-1]], axis=1)
        f = f - preemph * prev
    return f * window[None, :], energy


def power_spectrum(frames, n_fft):
    return np.abs(np.fft.rfft(frames, n_fft, axis=1)) ** 2


def embedding_fbank(x):
    """Hamming, 400/160, 512-point FFT, 80 bins, log, column means removed, of 16-bit-scaled audio."""
    f, _ = process(frames_of(x * 32768.0), windows("hamming", 400))
    feats = np.log(np.maximum(power_spectrum(f, 512) @ kaldi_bank(80, 512).T, EPS))
    return feats - feats.mean(axis=0, keepdims=True)


def default_fbank(x):
    """The default fbank (povey window, 23 bins) with the raw-energy column first, no dither."""
    f, energy = process(frames_of(x), windows("povey", 400))
    feats = np.log(np.maximum(power_spectrum(f, 512) @ kaldi_bank(23, 512).T, EPS))
    return np.concatenate([energy[:, None], feats], axis=1)


def mfcc(x, num_ceps=13, lifter=22.0):
    f, _ = process(frames_of(x), windows("povey", 400))
    logmel = np.log(np.maximum(power_spectrum(f, 512) @ kaldi_bank(23, 512).T, EPS))
    ceps = scipy.fft.dct(logmel, type=2, norm="ortho", axis=1)[:, :num_ceps]
    coeffs = 1.0 + 0.5 * lifter * np.sin(np.pi * np.arange(num_ceps) / lifter)
    return ceps * coeffs[None, :]


def whisper(x, dim=80):
    pad = 400
    xp = np.pad(x.astype(np.float64), (pad, pad), mode="symmetric")
    n = (len(x) + 80) // 160
    starts = np.arange(n) * 160 - 120 + pad
    frames = xp[starts[:, None] + np.arange(400)[None, :]] * windows("hann", 400)[None, :]
    return power_spectrum(frames, 400) @ librosa_bank(dim, 400).T


def read_wav16(path):
    import scipy.io.wavfile
    rate, data = scipy.io.wavfile.read(path)
    if data.ndim > 1:
        data = data[:, 0]
    return rate, data.astype(np.float32) / 32768.0


def feature_tables(rng, speech_path):
    one = test_signal(1.0, rng)
    ten = test_signal(10.0, rng)
    put("signal_1s", one)
    put("signal_10s", ten)
    put("embedding_fbank_1s", embedding_fbank(one))
    put("embedding_fbank_10s", embedding_fbank(ten))
    put("default_fbank_1s", default_fbank(one * 32768.0))
    put("mfcc_1s", mfcc(one * 32768.0))
    put("whisper_1s", whisper(one))
    put("dct_23", scipy.fft.dct(np.eye(23), type=2, norm="ortho", axis=0))
    if speech_path and os.path.exists(speech_path):
        rate, speech = read_wav16(speech_path)
        if rate == 16000:
            put("speech", speech)
            put("embedding_fbank_speech", embedding_fbank(speech))


# --- PLDA, clustering -------------------------------------------------------

def plda_setup():
    p = placeholder()
    T = p["plda_transform"]
    psi = p["plda_psi"]
    W = np.linalg.inv(T.T @ T)
    B = np.linalg.inv((T.T / np.maximum(psi, 1e-12)[None, :]) @ T)
    lam, V = scipy.linalg.eigh(B, W)
    flip = V[0, :] * p["sign_reference"] < 0
    V[:, flip] *= -1
    return p, lam[::-1].copy(), V[:, ::-1].T.copy()


def l2_rows(M):
    n = np.sqrt((M ** 2).sum(axis=1))
    out = M.copy()
    big = n > 1e-12
    out[big] /= n[big, None]
    return out


def plda_features(p, transform, X):
    lda = p["lda_matrix"].astype(np.float64)
    Y = l2_rows(X - p["embedding_mean"][None, :]) * np.sqrt(lda.shape[0])
    Z = Y @ lda - p["lda_mean"].astype(np.float64)[None, :]
    Z = l2_rows(Z) * np.sqrt(lda.shape[1])
    return (Z - p["plda_mean"][None, :]) @ transform.T


def speakers(rng, n_speakers, per_speaker, dim=256, spread=0.35):
    centres = rng.standard_normal((n_speakers, dim))
    rows = [centres[s] + spread * rng.standard_normal(dim) for s in range(n_speakers) for _ in range(per_speaker)]
    order = rng.permutation(len(rows))
    return np.array(rows)[order]


def dense(labels):
    values = np.unique(labels - 1)
    return np.searchsorted(values, labels - 1)


def vbx(ahc, fea, phi, Fa=0.07, Fb=0.8, max_iters=20, smoothing=7.0, epsilon=1e-4):
    T, D = fea.shape
    K = ahc.max() + 1
    Q = np.zeros((T, K))
    Q[np.arange(T), ahc] = 1.0
    gamma = scipy.special.softmax(smoothing * Q, axis=1)
    pi = np.full(K, 1.0 / K)
    G = -0.5 * ((fea ** 2).sum(axis=1) + D * np.log(2 * np.pi))
    rho = fea * np.sqrt(phi)[None, :]
    prev, delta, iters = 0.0, 0.0, 0
    for i in range(max_iters):
        invL = 1.0 / (1.0 + Fa / Fb * gamma.sum(axis=0)[:, None] * phi[None, :])
        alpha = Fa / Fb * invL * (gamma.T @ rho)
        log_p = Fa * (rho @ alpha.T - 0.5 * (invL + alpha ** 2) @ phi + G[:, None])
        lpx = log_p + np.log(pi + 1e-8)[None, :]
        lse = scipy.special.logsumexp(lpx, axis=1)
        gamma = np.exp(lpx - lse[:, None])
        pi = gamma.sum(axis=0)
        pi = pi / pi.sum()
        elbo = lse.sum() + Fb * 0.5 * np.sum(np.log(invL) - invL - alpha ** 2 + 1)
        if i > 0:
            delta = elbo - prev
            if delta < epsilon:
                iters = i + 1
                break
        prev = elbo
        iters = i + 1
    return gamma, pi, iters, delta


def clustering_tables(rng):
    p, phi, transform = plda_setup()
    put("plda_phi", phi)
    put("plda_transform", transform)
    X = rng.standard_normal((10, 256)) * 0.5 + 0.1
    put("plda_emb_in", X)
    put("plda_fea", plda_features(p, transform, X))

    # agglomerative clustering of normalised rows from three speakers
    pts = l2_rows(speakers(rng, 3, 5, dim=16, spread=0.4))
    put("ahc_points", pts)
    Z = linkage(pts, method="centroid")
    put("ahc_merges", np.column_stack([np.minimum(Z[:, 0], Z[:, 1]), np.maximum(Z[:, 0], Z[:, 1]), Z[:, 2:]]))
    for t in (0.3, 0.6, 1.2):
        put("ahc_labels_%g" % t, fcluster(Z, t=t, criterion="distance"))

    # row routines
    M = rng.standard_normal((6, 5)) * 4.0
    put("rows_in", M)
    put("softmax_out", scipy.special.softmax(M, axis=1))
    put("logsumexp_out", scipy.special.logsumexp(M, axis=1))

    # VBx on the PLDA features of three speakers
    E = speakers(rng, 3, 8)
    fea = plda_features(p, transform, E)
    ahc = dense(fcluster(linkage(l2_rows(E), method="centroid"), t=0.6, criterion="distance"))
    gamma, pi, iters, delta = vbx(ahc, fea, phi)
    put("vbx_emb", E)
    put("vbx_fea", fea)
    put("vbx_ahc", ahc)
    put("vbx_gamma", gamma)
    put("vbx_pi", pi)
    put("vbx_iters_delta", [iters, delta])

    # assignment
    for name, shape in (("5x5", (5, 5)), ("4x7", (4, 7)), ("6x6", (6, 6))):
        cost = rng.uniform(0.0, 10.0, shape)
        _, cols = scipy.optimize.linear_sum_assignment(cost)
        put("hungarian_cost_%s" % name, cost)
        put("hungarian_cols_%s" % name, cols)


# --- k-means ----------------------------------------------------------------

class Mt:
    def __init__(self, seed):
        self.bits = np.random.MT19937()
        self.bits._legacy_seeding(seed)

    def next(self):
        return int(self.bits.random_raw())

    def index(self, n):
        m = self.next() * n
        if (m & 0xFFFFFFFF) < n:
            t = (2 ** 32 - n) % n
            while (m & 0xFFFFFFFF) < t:
                m = self.next() * n
        return m >> 32


def kmeans(points, k, starts, seed):
    n = len(points)
    if n < k:
        return np.arange(n)
    gen = Mt(seed)
    best, labels = np.inf, np.zeros(n, dtype=int)
    for _ in range(starts):
        z = points[[gen.index(n) for _ in range(k)]].copy()
        cur = np.zeros(n, dtype=int)
        for _ in range(100):
            d = ((points[:, None, :] - z[None, :, :]) ** 2).sum(axis=2)
            new = np.argmin(d, axis=1)
            changed = np.any(new != cur)
            cur = new
            for c in range(k):
                z[c] = points[cur == c].mean(axis=0) if np.any(cur == c) else 0.0
            if not changed:
                break
        inertia = ((points - z[cur]) ** 2).sum()
        if inertia < best:
            best, labels = inertia, cur.copy()
    return labels


def kmeans_tables(rng):
    pts = l2_rows(speakers(rng, 4, 6, dim=8, spread=0.5))
    put("kmeans_points", pts)
    for k in (2, 3, 4, 6):
        put("kmeans_labels_%d" % k, kmeans(pts, k, 3, 42))
    gen = Mt(42)
    put("mt19937_42_index_7", [gen.index(7) for _ in range(20)])


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    rng = np.random.default_rng(1403)
    fft_tables(rng)
    window_tables()
    bank_tables()
    feature_tables(rng, argv[2] if len(argv) > 2 else None)
    clustering_tables(rng)
    kmeans_tables(rng)
    os.makedirs(os.path.dirname(os.path.abspath(argv[1])), exist_ok=True)
    tmp = argv[1] + ".tmp"
    with open(tmp, "w") as f:
        for name, shape, values in TABLES:
            f.write("%s %s\n" % (name, " ".join(str(d) for d in shape)))
            f.write(" ".join("%.17g" % v for v in values))
            f.write("\n")
    os.replace(tmp, argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
