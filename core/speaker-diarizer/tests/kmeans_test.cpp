/*
 * Compares k-means labels with a reference run and pins down degenerate inputs. The random index
 * draws are compared first, so a label mismatch can be told apart from a different random
 * sequence. Labels are compared exactly, so cluster numbering matters as well as grouping.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/speaker-diarizer/kmeans.h"
#include "core/speaker-diarizer/tests/reference_tables.h"

using namespace ostrevane;
using diar_test::matrix_of;
using diar_test::row_major;
using diar_test::table;

TEST(KMeans, AgreesWithTheNumpyTranscription) {
    std::mt19937 gen(42);
    std::vector<int32_t> draws;
    for (int i = 0; i < 20; ++i) draws.push_back(static_cast<int32_t>(uniform_index(gen, 7)));
    EXPECT_EQ(draws, table("mt19937_42_index_7").ints());

    const Eigen::MatrixXd pts = matrix_of(table("kmeans_points"));
    for (int k : {2, 3, 4, 6}) {
        EXPECT_EQ(kmeans_labels(pts, k, 3, 42), table("kmeans_labels_" + std::to_string(k)).ints()) << k;
        EXPECT_EQ(kmeans_labels(pts, k, 3, 42), kmeans_labels(pts, k, 3, 42));
    }
}

TEST(KMeans, SmallInputsAndEmptyClusters) {
    Eigen::MatrixXd two(2, 2);
    two << 1, 0, 0, 1;
    // With fewer rows than clusters, each row gets its own label.
    EXPECT_EQ(kmeans_labels(two, 3, 3, 42), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(kmeans_labels(two, 2, 0, 42), (std::vector<int32_t>{0, 0}));

    // identical rows: every start's centroids begin on one point, one cluster stays empty
    const Eigen::MatrixXd same = Eigen::MatrixXd::Ones(4, 3);
    const std::vector<int32_t> labels = kmeans_labels(same, 2, 3, 42);
    for (int32_t l : labels) EXPECT_EQ(l, labels[0]);

    // Comparisons with NaN are false, so no centroid can win by distance; the labels must still be
    // valid.
    Eigen::MatrixXd nan = Eigen::MatrixXd::Constant(3, 2, NAN);
    EXPECT_EQ(kmeans_labels(nan, 2, 3, 42), (std::vector<int32_t>{0, 0, 0}));

    // Both rows belong to cluster 1, so its mean is (0.5, 0.5). Clusters 0 and 2 have no members
    // and must give zero rows, not a division by zero.
    const Eigen::MatrixXd means = cluster_means(two, {1, 1}, 3);
    EXPECT_EQ(means.row(0).norm(), 0.0);
    EXPECT_DOUBLE_EQ(means(1, 0), 0.5);
    EXPECT_DOUBLE_EQ(means(1, 1), 0.5);
    EXPECT_EQ(means.row(2).norm(), 0.0);
}
