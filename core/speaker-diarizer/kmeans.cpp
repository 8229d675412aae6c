/*
 * Groups the rows of a matrix by Lloyd's k-means, restarted from randomly drawn rows. Each start
 * picks its centres through uniform_index, then alternates nearest-centre assignment with
 * cluster_means until no label changes or 100 passes are done. The starts share one generator, so
 * changing how many draws a start makes changes the later ones.
 */
#include "core/speaker-diarizer/kmeans.h"

#include <limits>
#include <stdexcept>

namespace ostrevane {

// Scales a 32-bit draw by n and returns the high word. A low word below 2^32 mod n is redrawn, as
// keeping it would favour some indexes: for n = 3 the remainder is 1, so just a low word of 0 is
// refused. n = 0 skips the modulo and gives 0.
uint32_t uniform_index(std::mt19937& gen, uint32_t n) {
    const uint64_t r = n;
    uint64_t m = static_cast<uint64_t>(static_cast<uint32_t>(gen())) * r;
    if (static_cast<uint32_t>(m) < r) {
        const uint32_t t = static_cast<uint32_t>((0x100000000ull - r) % r);
        while (static_cast<uint32_t>(m) < t) m = static_cast<uint64_t>(static_cast<uint32_t>(gen())) * r;
    }
    return static_cast<uint32_t>(m >> 32);
}

std::vector<int32_t> kmeans_labels(const Eigen::MatrixXd& points, int32_t k, int32_t starts, uint32_t seed) {
    const int32_t n = static_cast<int32_t>(points.rows());
    if (k < 1) throw std::invalid_argument("kmeans_labels: the cluster count should be at least 1");
    if (n < k) {
        std::vector<int32_t> labels(n);
        for (int32_t i = 0; i < n; ++i) labels[i] = i;
        return labels;
    }
    std::vector<int32_t> labels(n, 0);
    if (starts < 1) return labels;
    std::mt19937 gen(seed);
    double best = std::numeric_limits<double>::infinity();
    const Eigen::Index d = points.cols();
    for (int32_t start = 0; start < starts; ++start) {
        Eigen::MatrixXd z(k, d);
        for (int32_t c = 0; c < k; ++c) z.row(c) = points.row(uniform_index(gen, static_cast<uint32_t>(n)));
        std::vector<int32_t> cur(n, 0);
        for (int pass = 0; pass < 100; ++pass) {
            bool changed = false;
            for (int32_t i = 0; i < n; ++i) {
                double best_d = 1e300;
                int32_t label = 0;
                for (int32_t c = 0; c < k; ++c) {
                    const double dist = (points.row(i) - z.row(c)).squaredNorm();
                    // Strict, so a tie goes to the lower label; of two centres drawn from equal
                    // rows, the later gets no members in the first pass.
                    if (dist < best_d) {
                        best_d = dist;
                        label = c;
                    }
                }
                if (cur[i] != label) {
                    cur[i] = label;
                    changed = true;
                }
            }
            // Precedes the break so that the inertia is measured against the means of the final
            // labels. With k = 1 the first pass changes nothing, yet the centre must still move
            // from the drawn row to the mean.
            z = cluster_means(points, cur, k);
            if (!changed) break;
        }
        double inertia = 0.0;
        for (int32_t i = 0; i < n; ++i) inertia += (points.row(i) - z.row(cur[i])).squaredNorm();
        if (inertia < best) {
            best = inertia;
            labels = cur;
        }
    }
    return labels;
}

Eigen::MatrixXd cluster_means(const Eigen::MatrixXd& rows, const std::vector<int32_t>& labels, int32_t k) {
    Eigen::MatrixXd means = Eigen::MatrixXd::Zero(std::max(k, 0), rows.cols());
    std::vector<int64_t> counts(std::max(k, 0), 0);
    const Eigen::Index n = std::min<Eigen::Index>(rows.rows(), static_cast<Eigen::Index>(labels.size()));
    for (Eigen::Index i = 0; i < n; ++i) {
        const int32_t l = labels[i];
        if (l < 0 || l >= k) continue;
        means.row(l) += rows.row(i);
        ++counts[l];
    }
    for (int32_t c = 0; c < k; ++c) {
        if (counts[c] > 0) means.row(c) /= static_cast<double>(counts[c]);
    }
    return means;
}

}  // namespace ostrevane
