/*
 * Turns soft cluster responsibilities into one cluster id per chunk and local speaker.
 * assign_speakers builds centroids, as weighted means or from k-means when another count is
 * wanted, and scores every embedding against them by cosine. It then overwrites silent and
 * non-finite scores before choosing, because the one-to-one choice goes through assign_clusters to
 * hungarian, which rejects non-finite costs. Without that constraint each speaker simply takes its
 * best centroid.
 */
#include "core/speaker-diarizer/cluster-assignment.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/speaker-diarizer/kmeans.h"

namespace ostrevane {

std::vector<int32_t> hungarian(const std::vector<std::vector<double>>& cost) {
    const int32_t n = static_cast<int32_t>(cost.size());
    if (n == 0) return {};
    const int32_t m = static_cast<int32_t>(cost[0].size());
    if (m < n) throw std::invalid_argument("hungarian: need cols >= rows");
    for (const auto& row : cost) {
        if (static_cast<int32_t>(row.size()) != m) throw std::invalid_argument("hungarian: rows differ in length");
        for (double v : row) {
            // With only infinite or NaN costs, delta would stay infinite and j1 zero, and the
            // search below would never end.
            if (!std::isfinite(v)) throw std::invalid_argument("hungarian: costs must be finite");
        }
    }
    const double inf = std::numeric_limits<double>::infinity();
    // Indices are 1-based so that 0 can mean none: p[j] is the row matched to column j, and column
    // 0 is a virtual start holding the row being placed. u and v are the row and column
    // potentials, way[j] the column before j on the search path.
    std::vector<double> u(n + 1, 0.0), v(m + 1, 0.0), minv(m + 1);
    std::vector<int32_t> p(m + 1, 0), way(m + 1, 0);
    std::vector<char> used(m + 1);
    // Each pass adds one row and keeps the earlier ones matched, perhaps to other columns. For
    // costs {1, 2} and {1, 5}, row 1 first takes column 1; row 2 then wants it, and the path moves
    // row 1 to column 2, for a total of 3 instead of 6.
    for (int32_t i = 1; i <= n; ++i) {
        p[0] = i;
        int32_t j0 = 0;
        std::fill(minv.begin(), minv.end(), inf);
        std::fill(used.begin(), used.end(), 0);
        do {
            used[j0] = 1;
            const int32_t i0 = p[j0];
            double delta = inf;
            int32_t j1 = 0;
            for (int32_t j = 1; j <= m; ++j) {
                if (used[j]) continue;
                const double cur = cost[i0 - 1][j - 1] - u[i0] - v[j];
                if (cur < minv[j]) {
                    minv[j] = cur;
                    way[j] = j0;
                }
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            // Shifting the potentials by delta keeps matched pairs at reduced cost zero and no
            // reduced cost negative, so the column reached next is again the cheapest.
            for (int32_t j = 0; j <= m; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (p[j0] != 0);
        // Walks the path back to column 0, handing each column the row of its predecessor; the new
        // row enters at the last step.
        do {
            const int32_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    std::vector<int32_t> assignment(n, -1);
    for (int32_t j = 1; j <= m; ++j) {
        if (p[j] != 0) assignment[p[j] - 1] = j - 1;
    }
    return assignment;
}

std::vector<int32_t> assign_clusters(const Eigen::MatrixXd& scores) {
    const int32_t rows = static_cast<int32_t>(scores.rows());
    const int32_t cols = static_cast<int32_t>(scores.cols());
    std::vector<int32_t> result(rows, -1);
    if (rows == 0) return result;
    const int32_t n = std::max(rows, cols);
    const double mx = cols > 0 ? scores.maxCoeff() : 0.0;
    // Padding to a square lets either side be larger. Its cost is the same everywhere, so it
    // favours no pairing: with 3 speakers and 2 clusters one speaker lands on column 2, which is
    // past cols and stays -1.
    std::vector<std::vector<double>> cost(n, std::vector<double>(n, mx + 1.0));
    for (int32_t s = 0; s < rows; ++s) {
        for (int32_t k = 0; k < cols; ++k) cost[s][k] = mx - scores(s, k);
    }
    const std::vector<int32_t> a = hungarian(cost);
    for (int32_t s = 0; s < rows; ++s) {
        if (a[s] >= 0 && a[s] < cols) result[s] = a[s];
    }
    return result;
}

Eigen::MatrixXd cosine_distances(const Eigen::MatrixXd& A, const Eigen::MatrixXd& B) {
    Eigen::MatrixXd out(A.rows(), B.rows());
    for (Eigen::Index i = 0; i < A.rows(); ++i) {
        // The floor gives an all-zero row distance 1 from everything instead of dividing by zero.
        const double na = std::max(A.row(i).norm(), 1e-12);
        for (Eigen::Index j = 0; j < B.rows(); ++j) {
            const double nb = std::max(B.row(j).norm(), 1e-12);
            out(i, j) = 1.0 - A.row(i).dot(B.row(j)) / (na * nb);
        }
    }
    return out;
}

namespace {

bool silent(const float* segmentations, int32_t chunk, int32_t frames, int32_t speakers, int32_t s) {
    float sum = 0.0f;
    for (int32_t f = 0; f < frames; ++f) sum += segmentations[(static_cast<size_t>(chunk) * frames + f) * speakers + s];
    return sum == 0.0f;
}

}  // namespace

void assign_speakers(const Eigen::MatrixXd& W, const Eigen::MatrixXd& X, const Eigen::MatrixXd& Xn, int32_t chunks,
                     int32_t frames, int32_t speakers, int32_t dim, const float* embeddings,
                     const float* segmentations, const ClusteringConfig& config, std::vector<int32_t>& hard_clusters) {
    const size_t total = static_cast<size_t>(chunks) * speakers;
    hard_clusters.assign(total, 0);
    const Eigen::Index K = W.cols();
    if (W.rows() != X.rows() || X.cols() != dim) {
        throw std::invalid_argument("assign_speakers: responsibilities and training embeddings differ in shape");
    }

    const Eigen::VectorXd w = W.colwise().sum().transpose();
    Eigen::MatrixXd centroids = Eigen::MatrixXd::Zero(K, dim);
    for (Eigen::Index j = 0; j < K; ++j) {
        // A column with almost no weight keeps a zero centroid, which scores 1 against every
        // finite embedding.
        if (w[j] < 1e-12) continue;
        centroids.row(j) = (W.col(j).transpose() * X) / w[j];
    }

    int32_t target = config.num_speakers;
    // The range limits win over num_speakers: K = 5 with a maximum of 4 gives target 4. A target
    // below 1 keeps the centroids above.
    if (K < config.min_speakers) {
        target = config.min_speakers;
    } else if (K > config.max_speakers) {
        target = config.max_speakers;
    }
    bool constrained = config.constrained_assignment;
    if (target >= 1 && target != K) {
        // One-to-one would leave speakers without a cluster when the target is small, two of three
        // for a target of 1.
        constrained = false;
        const std::vector<int32_t> labels = kmeans_labels(Xn, target, 3, 42);
        // The labels come from the normalised rows, but the means are taken over the unnormalised
        // ones.
        centroids = cluster_means(X, labels, target);
    }

    if (!config.cosine_metric) throw std::runtime_error("only cosine metric supported in cpp clustering");

    Eigen::MatrixXd E(static_cast<Eigen::Index>(total), dim);
    for (size_t r = 0; r < total; ++r) {
        for (int32_t d = 0; d < dim; ++d) E(r, d) = embeddings[r * dim + d];
    }
    // This is 1 + cosine, so a larger score is a better match.
    Eigen::MatrixXd scores = (2.0 - cosine_distances(E, centroids).array()).matrix();

    double m = std::numeric_limits<double>::infinity();
    for (Eigen::Index i = 0; i < scores.size(); ++i) {
        const double v = scores.data()[i];
        if (std::isfinite(v) && v < m) m = v;
    }
    if (!std::isfinite(m)) m = 0.0;
    // Lies below every finite score, so when clusters run short a silent speaker goes without
    // before an audible one does.
    const double silence = m - 1.0;

    std::vector<char> is_silent(total, 0);
    for (int32_t c = 0; c < chunks; ++c) {
        for (int32_t s = 0; s < speakers; ++s) {
            if (silent(segmentations, c, frames, speakers, s)) {
                is_silent[static_cast<size_t>(c) * speakers + s] = 1;
                scores.row(static_cast<Eigen::Index>(c) * speakers + s).setConstant(silence);
            }
        }
    }
    // Must follow the silent rows, which may hold NaN too and need the lower value; audible rows
    // get the smallest finite score.
    for (Eigen::Index i = 0; i < scores.size(); ++i) {
        if (!std::isfinite(scores.data()[i])) scores.data()[i] = m;
    }

    const Eigen::Index kk = scores.cols();
    for (int32_t c = 0; c < chunks; ++c) {
        const Eigen::Index base = static_cast<Eigen::Index>(c) * speakers;
        if (constrained) {
            const std::vector<int32_t> a = assign_clusters(scores.middleRows(base, speakers));
            for (int32_t s = 0; s < speakers; ++s) hard_clusters[base + s] = a[s] >= 0 ? a[s] : -2;
        } else {
            for (int32_t s = 0; s < speakers; ++s) {
                int32_t best = -1;
                double best_score = -std::numeric_limits<double>::infinity();
                for (Eigen::Index k = 0; k < kk; ++k) {
                    // Ties keep the lowest cluster index.
                    if (best < 0 || scores(base + s, k) > best_score) {
                        best = static_cast<int32_t>(k);
                        best_score = scores(base + s, k);
                    }
                }
                hard_clusters[base + s] = best;
            }
        }
    }
    // Silent speakers took part in the choice above and may hold a cluster, so their ids are
    // overwritten last.
    for (size_t r = 0; r < total; ++r) {
        if (is_silent[r]) hard_clusters[r] = -2;
    }
}

}  // namespace ostrevane
