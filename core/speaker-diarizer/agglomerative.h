#pragma once

// Agglomerative clustering of the speaker clustering's training embeddings:
// Euclidean distances, centroid linkage, and the flat cut at a distance
// threshold. Double precision; ids and labels are 32-bit.

#include <array>
#include <cstdint>
#include <vector>

namespace ostrevane {

// One merge: smaller id, larger id, distance, rows in the new cluster. Leaves
// are 0..n-1, merge s makes cluster n + s.
using MergeTable = std::vector<std::array<double, 4>>;

// Distances of every pair i < j of n rows of d values (row i at i * d), at
// index n*i - i*(i+1)/2 + (j - i - 1).
std::vector<double> condensed_distances(const double* rows, int32_t n, int32_t d);
// n - 1 merges by the naive scan over slots; ties go to the first pair in scan
// order, negative updated squares to distance 0.
MergeTable centroid_linkage(const std::vector<double>& condensed, int32_t n);
// Per merge, the largest merge distance in its subtree.
std::vector<double> max_merge_distances(const MergeTable& merges, int32_t n);
// 1-based labels: each subtree met first on the way down whose largest merge
// distance is at most the threshold is one cluster, other leaves singletons.
std::vector<int32_t> assign_flat_clusters(const MergeTable& merges, const std::vector<double>& max_dist, int32_t n,
                                          double threshold);
// n = 1 gives the one label 1, n = 0 none.
std::vector<int32_t> flat_clusters(const MergeTable& merges, int32_t n, double threshold);
// Labels renumbered 0..K-1 by rank of (label - 1).
std::vector<int32_t> dense_labels(const std::vector<int32_t>& labels);

}  // namespace ostrevane
