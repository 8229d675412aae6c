#include <gtest/gtest.h>

#include "core/speaker-diarizer/agglomerative.h"
#include "core/speaker-diarizer/tests/reference_tables.h"

using namespace ostrevane;
using diar_test::table;

namespace {

MergeTable link(const std::vector<double>& rows, int32_t n, int32_t d) {
    return centroid_linkage(condensed_distances(rows.data(), n, d), n);
}

}  // namespace

TEST(CentroidLinkage, AgreesWithScipy) {
    const auto& pts = table("ahc_points");
    const int32_t n = static_cast<int32_t>(pts.rows());
    const MergeTable merges = link(pts.values, n, static_cast<int32_t>(pts.cols()));
    const auto& ref = table("ahc_merges").values;
    ASSERT_EQ(merges.size() * 4, ref.size());
    for (size_t s = 0; s < merges.size(); ++s) {
        EXPECT_EQ(merges[s][0], ref[s * 4]) << s;
        EXPECT_EQ(merges[s][1], ref[s * 4 + 1]) << s;
        EXPECT_NEAR(merges[s][2], ref[s * 4 + 2], 1e-9) << s;
        EXPECT_EQ(merges[s][3], ref[s * 4 + 3]) << s;
    }
    for (const char* t : {"0.3", "0.6", "1.2"}) {
        EXPECT_EQ(flat_clusters(merges, n, std::stod(t)), table(std::string("ahc_labels_") + t).ints()) << t;
    }
}

TEST(CentroidLinkage, TiesGoToTheFirstPairInScanOrder) {
    // four corners of a unit square: every side has length 1
    const std::vector<double> square{0, 0, 1, 0, 0, 1, 1, 1};
    const MergeTable m = link(square, 4, 2);
    EXPECT_EQ(m[0][0], 0);
    EXPECT_EQ(m[0][1], 1);
    EXPECT_DOUBLE_EQ(m[0][2], 1.0);
    // cluster 4 at (0.5, 0) is sqrt(1.25) from both others, so the remaining side merges next
    EXPECT_EQ(m[1][0], 2);
    EXPECT_EQ(m[1][1], 3);
    EXPECT_DOUBLE_EQ(m[1][2], 1.0);
    EXPECT_EQ(m[2][0], 4);
    EXPECT_EQ(m[2][1], 5);
    EXPECT_DOUBLE_EQ(m[2][2], 1.0);
    EXPECT_EQ(m[2][3], 4);

    const std::vector<double> twins{0.5, 0.5, 0.5, 0.5, 3, 3};
    const MergeTable t = link(twins, 3, 2);
    EXPECT_EQ(t[0][2], 0.0);  // identical rows merge first, at distance 0
    EXPECT_EQ(t[0][0], 0);
    EXPECT_EQ(t[0][1], 1);
}

TEST(CentroidLinkage, CancellationNeverGivesNan) {
    // three collinear points: the centroid update of the middle one cancels to about 0
    const std::vector<double> line{0, 1, 2};
    const MergeTable m = link(line, 3, 1);
    for (const auto& row : m) EXPECT_FALSE(std::isnan(row[2]));
    const std::vector<double> same(6, 0.25);
    const MergeTable z = link(same, 3, 2);
    EXPECT_EQ(z[1][2], 0.0);
}

TEST(FlatClusters, ThresholdsAndSmallInputs) {
    const std::vector<double> pts{0, 0, 0.1, 0, 5, 5, 5.2, 5};
    const MergeTable m = link(pts, 4, 2);
    EXPECT_EQ(dense_labels(flat_clusters(m, 4, 100.0)), (std::vector<int32_t>{0, 0, 0, 0}));
    const std::vector<int32_t> singles = dense_labels(flat_clusters(m, 4, 0.01));
    EXPECT_EQ(singles, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(dense_labels(flat_clusters(m, 4, 1.0)), (std::vector<int32_t>{0, 0, 1, 1}));

    EXPECT_EQ(dense_labels(flat_clusters({}, 1, 0.6)), (std::vector<int32_t>{0}));
    EXPECT_TRUE(flat_clusters({}, 0, 0.6).empty());
    EXPECT_TRUE(centroid_linkage({}, 1).empty());
    EXPECT_THROW(flat_clusters({{0, 7, 1.0, 2}}, 2, 0.6), std::invalid_argument);
    EXPECT_EQ(dense_labels({3, 1, 3, 7}), (std::vector<int32_t>{1, 0, 1, 2}));
}
