/*
 * Groups the speaker embeddings of all chunks into global speakers. vbxi picks embeddings with
 * enough speech free of overlap, takes a first grouping from centroid linkage and refines it in
 * PLDA space with vbx_iterate. The speakers that keep weight go to assign_speakers, which fills in
 * a label for each chunk and local speaker. Both softmax helpers change their matrix in place.
 * With PYANNOTE_CPP_PARITY set, a run also writes one line of figures to stderr for comparison
 * with another run.
 */
#include "core/speaker-diarizer/vbx.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "core/speaker-diarizer/agglomerative.h"
#include "core/speaker-diarizer/cluster-assignment.h"

namespace ostrevane {

// Reads the environment on each call, so a change takes effect at once. Just the first character
// is tested: 10 counts as 1, while 3 and the empty string count as 0.
int parity_mode() {
    const char* v = std::getenv("PYANNOTE_CPP_PARITY");
    if (v == nullptr) return 0;
    if (v[0] == '1') return 1;
    if (v[0] == '2') return 2;
    return 0;
}

void parity_log(const std::string& line) {
    if (parity_mode() == 0) return;
    std::fprintf(stderr, "[PYANNOTE_CPP_PARITY] %s\n", line.c_str());
}

// FNV-1a taken over whole 32-bit words instead of bytes, visiting each stride-th word. With 3
// words and stride 2 it reads words 0 and 2.
std::string fingerprint_hex(const uint32_t* words, size_t count, size_t stride) {
    uint64_t h = 0xcbf29ce484222325ull;
    // A stride of 0 would keep the loop from advancing.
    const size_t q = std::max<size_t>(stride, 1);
    for (size_t i = 0; i < count; i += q) h = (h ^ static_cast<uint64_t>(words[i])) * 0x100000001b3ull;
    // Mixes in the length, which the visited words alone do not show when the stride skips the
    // tail.
    h ^= static_cast<uint64_t>(count);
    // 16 hex digits and the terminating zero.
    char buf[17];
    std::snprintf(buf, sizeof(buf), "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// Subtracting the row's maximum makes the largest exponent 0, so exp cannot overflow. A row {1000,
// 1000} becomes {1, 1} and then {0.5, 0.5}, where exp(1000) would be infinite.
void softmax_rows(Eigen::MatrixXd& M) {
    for (Eigen::Index r = 0; r < M.rows(); ++r) {
        if (M.cols() == 0) continue;
        double m = M(r, 0);
        for (Eigen::Index c = 1; c < M.cols(); ++c) {
            if (M(r, c) > m) m = M(r, c);
        }
        double sum = 0.0;
        for (Eigen::Index c = 0; c < M.cols(); ++c) {
            M(r, c) = std::exp(M(r, c) - m);
            sum += M(r, c);
        }
        M.row(r) /= std::max(sum, 1e-300);
    }
}

// Turns each row into log probabilities and returns the log of its summed exponentials. A row {0,
// 0} has the sum 2, so 0.693 is returned and both entries become -0.693.
Eigen::VectorXd log_softmax_rows(Eigen::MatrixXd& M) {
    Eigen::VectorXd lse(M.rows());
    for (Eigen::Index r = 0; r < M.rows(); ++r) {
        if (M.cols() == 0) {
            lse[r] = std::log(1e-300);
            continue;
        }
        double m = M(r, 0);
        for (Eigen::Index c = 1; c < M.cols(); ++c) {
            if (M(r, c) > m) m = M(r, c);
        }
        double s = 0.0;
        for (Eigen::Index c = 0; c < M.cols(); ++c) s += std::exp(M(r, c) - m);
        // The maximum taken out before exp is added back here, outside the logarithm.
        lse[r] = std::log(std::max(s, 1e-300)) + m;
        M.row(r).array() -= lse[r];
    }
    return lse;
}

Eigen::MatrixXd filter_training_embeddings(int32_t chunks, int32_t frames, int32_t speakers, int32_t dim,
                                           const float* embeddings, const float* segmentations,
                                           double min_active_ratio) {
    // The share is turned into a number of frames: 10 frames at 0.2 give 2.
    const double limit = frames * min_active_ratio;
    std::vector<size_t> picked;
    for (int32_t c = 0; c < chunks; ++c) {
        for (int32_t s = 0; s < speakers; ++s) {
            double clean = 0.0;
            for (int32_t f = 0; f < frames; ++f) {
                const float* row = segmentations + (static_cast<size_t>(c) * frames + f) * speakers;
                double total = 0.0;
                for (int32_t k = 0; k < speakers; ++k) total += row[k];
                // An exact comparison works for segmentations of 0 and 1, where a total of 1 means
                // that one speaker talks alone. Soft values such as 0.5 + 0.5 would pass too and
                // add 0.5.
                if (total == 1.0) clean += row[s];
            }
            // A speaker exactly at the limit is kept. With a limit of 0 even a silent speaker
            // passes.
            if (clean < limit) continue;
            const float* e = embeddings + (static_cast<size_t>(c) * speakers + s) * dim;
            bool has_nan = false;
            for (int32_t d = 0; d < dim; ++d) has_nan = has_nan || std::isnan(e[d]);
            // Rows are stored in the order chunk, then speaker, which fixes the row order of the
            // result.
            if (!has_nan) picked.push_back(static_cast<size_t>(c) * speakers + s);
        }
    }
    Eigen::MatrixXd X(static_cast<Eigen::Index>(picked.size()), dim);
    for (size_t t = 0; t < picked.size(); ++t) {
        for (int32_t d = 0; d < dim; ++d) X(t, d) = embeddings[picked[t] * dim + d];
    }
    return X;
}

// Alternates between speaker models computed from the soft assignments and new assignments
// computed from those models, until the ELBO gains less than epsilon or max_iters is reached.
// gamma holds one row per embedding and one column per speaker; pi holds the speaker priors.
VbxResult vbx_iterate(const std::vector<int32_t>& ahc_init, const Eigen::MatrixXd& fea, const Eigen::VectorXd& phi,
                      double Fa, double Fb, int32_t max_iters, double init_smoothing, double epsilon) {
    const Eigen::Index T = fea.rows();
    const Eigen::Index D = fea.cols();
    if (phi.size() != D) throw std::runtime_error("Phi dimension mismatch");
    if (static_cast<Eigen::Index>(ahc_init.size()) != T) throw std::runtime_error("ahc_init length mismatch");
    int32_t largest = 0;
    for (int32_t l : ahc_init) {
        if (l < 0) throw std::runtime_error("ahc_init holds a negative label");
        largest = std::max(largest, l);
    }
    // The largest label sets the number of speakers, so a gap in the labels still takes up a
    // column.
    const Eigen::Index K = static_cast<Eigen::Index>(largest) + 1;

    VbxResult r;
    Eigen::MatrixXd Q = Eigen::MatrixXd::Zero(T, K);
    for (Eigen::Index t = 0; t < T; ++t) Q(t, ahc_init[t]) = 1.0;
    // A smoothing of 7 with 3 speakers gives the initial speaker e^7 / (e^7 + 2), about 0.998, and
    // leaves the rest to the others. A negative value keeps the hard 0 and 1 assignment.
    if (init_smoothing >= 0.0) {
        r.gamma = init_smoothing * Q;
        softmax_rows(r.gamma);
    } else {
        r.gamma = Q;
    }
    r.pi = Eigen::VectorXd::Constant(K, 1.0 / static_cast<double>(K));

    // The part of each row's Gaussian log density that is the same for each speaker: the squared
    // norm and D log(2 pi).
    const Eigen::VectorXd G =
        -0.5 * (fea.array().square().rowwise().sum() + static_cast<double>(D) * std::log(6.283185307179586)).matrix();
    const Eigen::VectorXd sqrt_phi = phi.array().sqrt().matrix();
    const Eigen::MatrixXd rho = fea * sqrt_phi.asDiagonal();
    const double ratio = Fa / Fb;

    double prev = 0.0;
    for (int32_t i = 0; i < max_iters; ++i) {
        const Eigen::VectorXd R = r.gamma.colwise().sum().transpose();
        Eigen::MatrixXd Lambda(K, D);
        for (Eigen::Index k = 0; k < K; ++k) {
            // Posterior variance of speaker k in dimension d. With ratio 0.0875, 10 assigned rows
            // and phi 4 it is 1 / (1 + 3.5) = 0.222. A speaker with no rows stays at the prior
            // variance of 1.
            for (Eigen::Index d = 0; d < D; ++d) Lambda(k, d) = 1.0 / (1.0 + ratio * R[k] * phi[d]);
        }
        // Posterior means of the speakers: the assigned rows summed by weight and shrunk by
        // Lambda.
        const Eigen::MatrixXd alpha = ratio * Lambda.cwiseProduct(r.gamma.transpose() * rho);
        const Eigen::VectorXd quad = (Lambda + alpha.cwiseProduct(alpha)) * phi;
        Eigen::MatrixXd M = rho * alpha.transpose();
        for (Eigen::Index t = 0; t < T; ++t) {
            for (Eigen::Index k = 0; k < K; ++k) {
                // The small constant keeps the logarithm finite when a speaker's prior has fallen
                // to 0.
                M(t, k) = Fa * (M(t, k) - 0.5 * quad[k] + G[t]) + std::log(r.pi[k] + 1e-8);
            }
        }
        // M becomes the log of the new assignments, and the returned sums are the evidence of each
        // row, which the ELBO needs.
        const Eigen::VectorXd lse = log_softmax_rows(M);
        r.gamma = M.array().exp().matrix();
        const double log_px = lse.sum();
        r.pi = r.gamma.colwise().sum().transpose();
        r.pi /= r.pi.sum();
        // Evidence of the rows plus Fb times the negative divergence of the speaker posteriors
        // from their standard normal prior.
        const double elbo =
            log_px + Fb * 0.5 * (Lambda.array().log() - Lambda.array() - alpha.array().square() + 1.0).sum();
        if (i > 0) {
            r.last_elbo_delta = elbo - prev;
            // A falling ELBO stops the loop as well, since its change is negative. A negative
            // epsilon turns the test off. The assignments of the stopping pass are kept and that
            // pass is counted.
            if (epsilon >= 0.0 && r.last_elbo_delta < epsilon) {
                r.iterations = i + 1;
                break;
            }
        }
        prev = elbo;
        r.iterations = i + 1;
    }
    return r;
}

void vbxi(const PldaModel& model, const ClusteringConfig& config, int32_t chunks, int32_t frames, int32_t speakers,
          int32_t dim, const float* embeddings, const float* segmentations, std::vector<int32_t>& hard_clusters) {
    if (chunks < 0 || frames < 0 || speakers < 0 || dim < 0) {
        throw std::invalid_argument("vbxi: negative chunk, frame, speaker or dimension count");
    }
    const size_t total = static_cast<size_t>(chunks) * speakers;
    // Done before anything below can return early or throw, so those paths leave a label of 0 for
    // each chunk and speaker. The check for negative counts comes earlier and leaves the caller's
    // vector as it was.
    hard_clusters.assign(total, 0);
    const Eigen::MatrixXd X = filter_training_embeddings(chunks, frames, speakers, dim, embeddings, segmentations,
                                                         config.min_active_ratio);
    const Eigen::Index T = X.rows();
    // A single row or none cannot be clustered, so all speakers share cluster 0.
    if (T < 2) {
        if (parity_mode() >= 1) {
            std::ostringstream os;
            os << "vbxi skip: filtered_train_T=" << T << " chunks=" << chunks << " frames=" << frames
               << " speakers=" << speakers << " dim=" << dim;
            parity_log(os.str());
        }
        return;
    }
    Eigen::MatrixXd Xn = X;
    l2_normalize_rows(Xn);
    using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    // Eigen stores matrices by column, while the distance code is given a plain pointer to rows,
    // so the rows are copied into row order.
    const RowMajor rows = Xn;
    const int32_t n = static_cast<int32_t>(T);
    const std::vector<int32_t> ahc_init = dense_labels(
        flat_clusters(centroid_linkage(condensed_distances(rows.data(), n, dim), n), n, config.threshold));

    // The linkage above works on unit length rows, but the PLDA features are taken from the
    // embeddings as they came.
    const Eigen::MatrixXd fea = plda_features(model, X);
    if (model.phi.size() < fea.cols()) throw std::runtime_error("PLDA phi shorter than PLDA feature dimension");
    const Eigen::VectorXd phi = model.phi.head(fea.cols());

    const VbxResult v =
        vbx_iterate(ahc_init, fea, phi, config.Fa, config.Fb, config.max_iters, config.init_smoothing, 1e-4);
    std::vector<Eigen::Index> kept;
    for (Eigen::Index k = 0; k < v.pi.size(); ++k) {
        // The iteration can drain a speaker of its weight. Such columns are dropped, so W has one
        // column for each speaker that remains.
        if (v.pi[k] > 1e-7) kept.push_back(k);
    }
    if (kept.empty()) throw std::runtime_error("VBx produced no speakers");
    Eigen::MatrixXd W(T, static_cast<Eigen::Index>(kept.size()));
    for (size_t j = 0; j < kept.size(); ++j) W.col(j) = v.gamma.col(kept[j]);

    std::vector<int32_t> result;
    // Written to a separate vector and moved over afterwards, so an exception here leaves the
    // zeros in hard_clusters.
    assign_speakers(W, X, Xn, chunks, frames, speakers, dim, embeddings, segmentations, config, result);
    hard_clusters = std::move(result);

    if (parity_mode() >= 1) {
        int32_t max_hard = -1;
        for (size_t i = 0; i < hard_clusters.size(); ++i) {
            // Starts from the first label and not from -1, so the maximum stays right if the
            // labels are all negative.
            max_hard = i == 0 ? hard_clusters[i] : std::max(max_hard, hard_clusters[i]);
        }
        // Row order makes the fingerprint independent of Eigen's column storage. The values are
        // then narrowed to float to get the 32-bit words that fingerprint_hex takes.
        const RowMajor f = fea;
        std::vector<uint32_t> words(static_cast<size_t>(f.size()));
        for (size_t i = 0; i < words.size(); ++i) {
            const float x = static_cast<float>(f.data()[i]);
            std::memcpy(&words[i], &x, sizeof(x));
        }
        std::ostringstream os;
        os << "vbxi C=" << chunks << " F=" << frames << " S=" << speakers << " dim=" << dim << " T_train=" << T
           << " Kvb=" << kept.size() << " max_hard_cluster=" << max_hard << " vbx_iters=" << v.iterations
           << " vbx_last_elbo_delta=" << v.last_elbo_delta << " fea_fp=" << fingerprint_hex(words.data(), words.size(), 409);
        parity_log(os.str());
    }
}

}  // namespace ostrevane
