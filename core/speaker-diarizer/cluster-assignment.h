#pragma once

// The second half of the speaker clustering: a centroid per kept VBx speaker
// (or per k-means cluster when the configured speaker count asks for
// another number), cosine scores of every (chunk, local speaker) against
// them, and a cluster per local speaker, one-to-one within a chunk by
// default. Cluster ids are 32-bit; -2 marks a silent or unassigned speaker.

#include <Eigen/Dense>

#include <cstdint>
#include <vector>

#include "core/speaker-diarizer/clustering-config.h"

namespace ostrevane {

// One column per row of cost (n rows of m values, n <= m), or -1; minimises
// the total cost. Throws "hungarian: need cols >= rows", and for non-finite
// costs or rows of unequal length.
std::vector<int32_t> hungarian(const std::vector<std::vector<double>>& cost);
// The cluster of each row of a score block (S x K'), one-to-one, maximising
// the total score; -1 where a row is left without one.
std::vector<int32_t> assign_clusters(const Eigen::MatrixXd& scores);
// 1 - cosine similarity of every row of A against every row of B, norms
// floored at 1e-12.
Eigen::MatrixXd cosine_distances(const Eigen::MatrixXd& A, const Eigen::MatrixXd& B);

// Fills hard_clusters (resized to chunks * speakers) from the responsibilities
// W (T x K) of the training embeddings X (T x dim; Xn the same rows length-
// normalised), the chunks' embeddings (chunks * speakers * dim) and
// segmentations (chunks * frames * speakers). Throws "only cosine metric
// supported in cpp clustering" before scoring when cosine_metric is false.
void assign_speakers(const Eigen::MatrixXd& W, const Eigen::MatrixXd& X, const Eigen::MatrixXd& Xn, int32_t chunks,
                     int32_t frames, int32_t speakers, int32_t dim, const float* embeddings,
                     const float* segmentations, const ClusteringConfig& config, std::vector<int32_t>& hard_clusters);

}  // namespace ostrevane
