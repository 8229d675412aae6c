/*
 * Checks how the local speakers of a chunk are given global clusters. The hungarian and
 * assign_clusters tests work on bare matrices, while the others change one part of a small Scene
 * and run it through assign_speakers. Each expected vector holds one entry per local speaker, with
 * a negative value where no cluster was given.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "core/speaker-diarizer/cluster-assignment.h"
#include "core/speaker-diarizer/tests/reference_tables.h"

using namespace ostrevane;
using diar_test::table;

namespace {

std::vector<std::vector<double>> rows_of(const diar_test::Table& t) {
    std::vector<std::vector<double>> out(t.rows());
    for (size_t r = 0; r < t.rows(); ++r) out[r].assign(t.values.begin() + r * t.cols(), t.values.begin() + (r + 1) * t.cols());
    return out;
}

// One chunk of three local speakers over four frames, two training clusters.
struct Scene {
    int32_t chunks = 1, frames = 4, speakers = 3, dim = 2;
    std::vector<float> embeddings{1, 0, 0, 1, 1, 0.1f};
    // One row per frame, one column per speaker: speakers 0 and 1 are active in one frame each,
    // speaker 2 in the last two.
    std::vector<float> segmentation{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};
    Eigen::MatrixXd X = (Eigen::MatrixXd(2, 2) << 1, 0, 0, 1).finished();
    // The identity gives each training row a cluster of its own, so the cluster centres are the
    // rows of X.
    Eigen::MatrixXd W = Eigen::MatrixXd::Identity(2, 2);

    std::vector<int32_t> run(const ClusteringConfig& config = {}) const {
        std::vector<int32_t> hard;
        Eigen::MatrixXd Xn = X;
        assign_speakers(W, X, Xn, chunks, frames, speakers, dim, embeddings.data(), segmentation.data(), config, hard);
        return hard;
    }
};

}  // namespace

TEST(Hungarian, AgreesWithScipy) {
    for (const char* name : {"5x5", "4x7", "6x6"}) {
        const auto cost = rows_of(table(std::string("hungarian_cost_") + name));
        EXPECT_EQ(hungarian(cost), table(std::string("hungarian_cols_") + name).ints()) << name;
    }
    EXPECT_TRUE(hungarian({}).empty());
    // More rows than columns cannot be matched one to one, and NaN costs have no order, so both
    // are refused.
    EXPECT_THROW(hungarian({{1.0}, {2.0}}), std::invalid_argument);
    EXPECT_THROW(hungarian({{1.0, NAN}}), std::invalid_argument);
    // equal costs: the smallest column first
    EXPECT_EQ(hungarian({{1, 1, 1}, {1, 1, 1}}), (std::vector<int32_t>{0, 1}));
}

TEST(Assignment, OneToOneWithinAChunk) {
    Eigen::MatrixXd scores(3, 2);
    scores << 1.9, 1.0, 1.8, 1.1, 1.7, 1.2;  // all three prefer cluster 0; 1.9 + 1.2 is the best total
    // The bare matching marks a row left over with -1, whereas assign_speakers reports -2 for such
    // a speaker.
    EXPECT_EQ(assign_clusters(scores), (std::vector<int32_t>{0, -1, 1}));
    Eigen::MatrixXd one(3, 1);
    one << 1.2, 1.9, 1.5;
    EXPECT_EQ(assign_clusters(one), (std::vector<int32_t>{-1, 0, -1}));

    Scene scene;
    // speakers 0 and 2 both want cluster 0; speaker 0 is nearer and nothing is left for 2
    EXPECT_EQ(scene.run(), (std::vector<int32_t>{0, 1, -2}));
    scene.embeddings = {1, 0, 0.9f, 0.2f, 0, 1};
    EXPECT_EQ(scene.run(), (std::vector<int32_t>{0, -2, 1}));
    ClusteringConfig free;
    free.constrained_assignment = false;
    // Without the constraint speakers 0 and 1 may share cluster 0, which they both prefer.
    EXPECT_EQ(scene.run(free), (std::vector<int32_t>{0, 0, 1}));
}

TEST(Assignment, SilentAndNanSpeakers) {
    Scene scene;
    scene.embeddings = {1, 0, 0.9f, 0.1f, 0, 1};
    scene.segmentation = {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0};  // only speaker 0 speaks
    // Speaker 2's embedding equals cluster 1 exactly, yet silence alone keeps it out.
    EXPECT_EQ(scene.run(), (std::vector<int32_t>{0, -2, -2}));

    // a speaking local speaker without an embedding takes what is left
    scene.segmentation = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    scene.embeddings = {1, 0, NAN, NAN, 0, 1};
    // Silent speaker 2 does not claim cluster 1, so it is still free for speaker 1.
    EXPECT_EQ(scene.run(), (std::vector<int32_t>{0, 1, -2}));

    ClusteringConfig euclid;
    euclid.cosine_metric = false;
    // The same scene has just run without throwing, so the metric setting is the cause.
    EXPECT_THROW(scene.run(euclid), std::runtime_error);
}

TEST(Assignment, SpeakerCountBoundsUseKMeans) {
    Scene scene;
    ClusteringConfig one;
    one.max_speakers = 1;  // K = 2 is above it: one k-means cluster, shared freely
    EXPECT_EQ(scene.run(one), (std::vector<int32_t>{0, 0, 0}));
}

TEST(Assignment, ClusterIdsAbove127KeepTheirValue) {
    const int32_t k = 200;
    Scene scene;
    scene.dim = k;
    scene.X = Eigen::MatrixXd::Identity(k, k);
    scene.W = Eigen::MatrixXd::Identity(k, k);
    scene.embeddings.assign(3 * k, 0.0f);
    scene.embeddings[0 * k + 150] = 1.0f;
    scene.embeddings[1 * k + 199] = 1.0f;
    scene.embeddings[2 * k + 128] = 1.0f;
    scene.segmentation = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};
    // In a signed 8-bit label 150 would wrap to -106 and 128 to -128, so these ids show that the
    // wider type is kept throughout.
    EXPECT_EQ(scene.run(), (std::vector<int32_t>{150, 199, 128}));
}
