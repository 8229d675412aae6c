#pragma once

// K-means re-clustering of length-normalised training embeddings, for when
// the configured speaker count differs from what VBx kept. Deterministic: one
// MT19937 per call seeded with the seed argument.

#include <Eigen/Dense>

#include <cstdint>
#include <random>
#include <vector>

namespace ostrevane {

// N labels in 0..k-1; N < k gives 0..N-1 without drawing. Of the starts, the
// first with the smallest inertia wins; fewer than one start gives zeros.
std::vector<int32_t> kmeans_labels(const Eigen::MatrixXd& points, int32_t k, int32_t starts, uint32_t seed);
// k x D means of the rows per label; labels outside 0..k-1 are left out and
// rows without members stay zero.
Eigen::MatrixXd cluster_means(const Eigen::MatrixXd& rows, const std::vector<int32_t>& labels, int32_t k);
// A uniform index in 0..n-1 by multiply-and-reject on the generator's 32-bit outputs.
uint32_t uniform_index(std::mt19937& gen, uint32_t n);

}  // namespace ostrevane
