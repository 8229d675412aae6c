/*
 * Checks centroid linkage and the cutting of its merge table into flat clusters. Results are
 * compared with stored SciPy tables, with a plain scan over all pairs written here as a second
 * implementation, and with small cases worked out by hand. Points go through condensed_distances
 * into centroid_linkage, and the merges then feed flat_clusters and dense_labels. Ties, overflow,
 * cancellation and empty input get cases of their own, because merge order and cluster ids must
 * hold there too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/speaker-diarizer/agglomerative.h"
#include "core/speaker-diarizer/tests/reference_tables.h"

using namespace ostrevane;
using diar_test::table;

namespace {

MergeTable link(const std::vector<double>& rows, int32_t n, int32_t d) {
    return centroid_linkage(condensed_distances(rows.data(), n, d), n);
}

// Position in the upper triangle stored row by row. For n = 4 the order is 01, 02, 03, 12, 13, 23,
// so (1, 3) gives 4 - 1 + 1 = 4. The swap lets callers pass the pair either way round; i and j
// must differ.
size_t pair_index(int64_t n, int64_t i, int64_t j) {
    if (i > j) std::swap(i, j);
    return static_cast<size_t>(n * i - i * (i + 1) / 2 + (j - i - 1));
}

// The plain scan of every remaining pair for each merge, kept as the yardstick
// of the nearest-neighbour linkage: same update, same tie rule.
MergeTable scan_linkage(std::vector<double> dist, int32_t n) {
    MergeTable merges;
    std::vector<int32_t> slot_id(n);
    for (int32_t i = 0; i < n; ++i) slot_id[i] = i;
    // Ids below n are single points; id n + s is the cluster made by merge s, whose fourth column
    // holds its size.
    auto size_of = [&](int32_t id) { return id < n ? 1.0 : merges[id - n][3]; };
    for (int32_t s = 0; s < n - 1; ++s) {
        double best = std::numeric_limits<double>::infinity();
        int32_t a = 0;
        int32_t b = 1;
        for (int32_t i = 0; i < n - 1; ++i) {
            if (slot_id[i] < 0) continue;
            for (int32_t j = i + 1; j < n; ++j) {
                // The strict comparison keeps the first pair in scan order on equal distances,
                // which is the tie rule under test. At least one live pair must have a finite
                // distance for a and b to be set.
                if (slot_id[j] >= 0 && dist[pair_index(n, i, j)] < best) {
                    best = dist[pair_index(n, i, j)];
                    a = i;
                    b = j;
                }
            }
        }
        const double sa = size_of(slot_id[a]);
        const double sb = size_of(slot_id[b]);
        const double dab = dist[pair_index(n, a, b)];
        // The smaller id goes first, whichever slot it came from, so rows can be compared column
        // by column.
        merges.push_back({static_cast<double>(std::min(slot_id[a], slot_id[b])),
                          static_cast<double>(std::max(slot_id[a], slot_id[b])), dab, sa + sb});
        // Slot a is retired and slot b carries the new cluster. Which slot survives affects later
        // ties, since the scan goes by slot and not by id.
        slot_id[a] = -1;
        slot_id[b] = n + s;
        const double t = sa + sb;
        for (int32_t k = 0; k < n; ++k) {
            if (k == b || slot_id[k] < 0) continue;
            const double dka = dist[pair_index(n, k, a)];
            const double dkb = dist[pair_index(n, k, b)];
            // Squared distance from k to the merged centroid, found without coordinates. For
            // points 0, 1 and 2, merging the first two gives (4 + 1 - 0.5) / 2 = 2.25 for the
            // third, so 1.5, the distance from 0.5 to 2.
            const double e = (sa * dka * dka + sb * dkb * dkb - sa * sb * dab * dab / t) / t;
            // Rounding, or distances that fit no geometry, can push the value below 0, where the
            // square root would give NaN.
            dist[pair_index(n, k, b)] = (e < 0.0 || t <= 0.0) ? 0.0 : std::sqrt(e);
        }
    }
    return merges;
}

void expect_same_merges(const MergeTable& got, const MergeTable& want, const std::string& what) {
    // A failed ASSERT leaves only this helper, so the calling test goes on with its next trial;
    // the text in what tells them apart.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t s = 0; s < got.size(); ++s) {
        for (int c = 0; c < 4; ++c) {
            // bit for bit: the same pairs merged in the same order through the same arithmetic
            ASSERT_EQ(got[s][c], want[s][c]) << what << " merge " << s << " column " << c;
        }
    }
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
        // Ids and sizes must match exactly; only the distance has a tolerance.
        EXPECT_NEAR(merges[s][2], ref[s * 4 + 2], 1e-9) << s;
        EXPECT_EQ(merges[s][3], ref[s * 4 + 3]) << s;
    }
    for (const char* t : {"0.3", "0.6", "1.2"}) {
        // Labels are compared as they come, without dense_labels, so the numbering of the clusters
        // has to agree as well as the grouping.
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
    // The two merged sides have centroids (0.5, 0) and (0.5, 1), again 1 apart, and the last
    // cluster holds all 4 points.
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

TEST(CentroidLinkage, MergesAsTheFullScanDoes) {
    // The fixed seed makes a failing trial repeatable with the same standard library.
    std::mt19937 rng(7108);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_int_distribution<int> grid(0, 3);
    for (int trial = 0; trial < 60; ++trial) {
        // The product is taken before the remainder, so n runs from 2 to 98: trial 32 gives 2 + 96
        // = 98 and trial 33 wraps to 2 + 2 = 4.
        const int32_t n = 2 + trial * 3 % 97;
        const int32_t d = 1 + trial % 5;
        // a third each: speakers around a few centres, points on a small
        // integer grid (many equal distances, many ties), and identical rows
        std::vector<double> rows(static_cast<size_t>(n) * d);
        std::vector<double> centres(4 * static_cast<size_t>(d));
        for (double& c : centres) c = 3.0 * normal(rng);
        for (int32_t i = 0; i < n; ++i) {
            for (int32_t k = 0; k < d; ++k) {
                double& v = rows[static_cast<size_t>(i) * d + k];
                if (trial % 3 == 0) v = centres[(i % 4) * d + k] + 0.3 * normal(rng);
                if (trial % 3 == 1) v = grid(rng);
                if (trial % 3 == 2) v = (i % 3 == 0) ? 1.0 : normal(rng);
            }
        }
        const std::vector<double> dist = condensed_distances(rows.data(), n, d);
        expect_same_merges(centroid_linkage(dist, n), scan_linkage(dist, n),
                           "trial " + std::to_string(trial) + " n " + std::to_string(n));
    }
    // distances that are no metric at all still merge as the scan does
    for (int32_t n : {3, 17, 64}) {
        std::vector<double> dist(static_cast<size_t>(n) * (n - 1) / 2);
        std::uniform_int_distribution<int> level(1, 6);
        // Six levels over up to 2016 pairs force many ties.
        for (double& v : dist) v = level(rng);
        expect_same_merges(centroid_linkage(dist, n), scan_linkage(dist, n), "levels n " + std::to_string(n));
    }
}

TEST(CentroidLinkage, InfiniteDistancesJoinTheFirstLiveSlots) {
    // rows so far apart that every square overflows: each merge still joins two live clusters
    const std::vector<double> far{0, 1e200, -1e200, 2e200};
    const MergeTable m = link(far, 4, 1);
    ASSERT_EQ(m.size(), 3u);
    // Four points and three merges make ids 0 to 6.
    std::vector<int> used(7, 0);
    for (size_t s = 0; s < m.size(); ++s) {
        for (int c = 0; c < 2; ++c) {
            const int id = static_cast<int>(m[s][c]);
            // Merge s may name only points and clusters from earlier merges.
            ASSERT_LT(id, 4 + static_cast<int>(s)) << s;
            EXPECT_EQ(++used[id], 1) << "cluster " << id << " merged twice";
        }
    }
    // A size of 4 in the last row shows that no point was lost on the way.
    EXPECT_EQ(m[2][3], 4);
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
    // The merges happen at 0.1, 0.2 and about 7.1, so the three thresholds fall above all of them,
    // below all of them, and between the second and the third.
    const MergeTable m = link(pts, 4, 2);
    EXPECT_EQ(dense_labels(flat_clusters(m, 4, 100.0)), (std::vector<int32_t>{0, 0, 0, 0}));
    const std::vector<int32_t> singles = dense_labels(flat_clusters(m, 4, 0.01));
    EXPECT_EQ(singles, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(dense_labels(flat_clusters(m, 4, 1.0)), (std::vector<int32_t>{0, 0, 1, 1}));

    EXPECT_EQ(dense_labels(flat_clusters({}, 1, 0.6)), (std::vector<int32_t>{0}));
    EXPECT_TRUE(flat_clusters({}, 0, 0.6).empty());
    EXPECT_TRUE(centroid_linkage({}, 1).empty());
    // With two points only ids 0 and 1 exist before the first merge, so a row naming 7 is refused.
    EXPECT_THROW(flat_clusters({{0, 7, 1.0, 2}}, 2, 0.6), std::invalid_argument);
    // Dense labels follow the order of the values, not of appearance: 1 becomes 0, 3 becomes 1 and
    // 7 becomes 2.
    EXPECT_EQ(dense_labels({3, 1, 3, 7}), (std::vector<int32_t>{1, 0, 1, 2}));
}
