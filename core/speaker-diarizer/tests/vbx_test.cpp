/*
 * Checks the VBx clustering against reference tables and on small hand-made scenes. The numeric
 * tests compare softmax, the PLDA features and the iteration with stored results. The scene tests
 * fill a Chunks object, run vbxi on it and look at the labels, the parity lines on stderr or the
 * exception. The parity tests set PYANNOTE_CPP_PARITY through ScopedEnv, since vbxi reads it
 * during the run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "core/ort-utils/tests/ort_test_env.h"
#include "core/speaker-diarizer/tests/reference_tables.h"
#include "core/speaker-diarizer/vbx.h"

using namespace ostrevane;
using diar_test::expect_close;
using diar_test::matrix_of;
using diar_test::row_major;
using diar_test::table;

namespace {

// Built on first use and then shared, so the setup runs once for the tests that need it.
const PldaModel& model() {
    static const PldaModel m = [] {
        PldaModel p;
        vbx_setup_builtin(p, 128);
        return p;
    }();
    return m;
}

// Chunks of `speakers` local speakers over 10 frames; each speaking speaker
// talks alone in its own frames. Embeddings come from the reference's
// three-speaker set.
struct Chunks {
    int32_t chunks, frames = 10, speakers, dim = 256;
    // Laid out as chunk, speaker, dimension. The segmentation below is laid out as chunk, frame,
    // speaker instead.
    std::vector<float> embeddings;
    std::vector<float> segmentation;

    Chunks(int32_t n, int32_t s) : chunks(n), speakers(s) {
        embeddings.assign(static_cast<size_t>(n) * s * dim, 0.0f);
        segmentation.assign(static_cast<size_t>(n) * frames * s, 0.0f);
    }
    // Frames are alone only if no other speaker of the chunk is given the same ones. Tests pass
    // equal frames for two speakers to produce overlap.
    void set(int32_t c, int32_t s, const Eigen::RowVectorXd& e, std::vector<int> alone_frames) {
        for (int32_t d = 0; d < dim; ++d) embeddings[(static_cast<size_t>(c) * speakers + s) * dim + d] = e[d];
        for (int f : alone_frames) segmentation[(static_cast<size_t>(c) * frames + f) * speakers + s] = 1.0f;
    }
    std::vector<int32_t> run(const ClusteringConfig& config = {}) const {
        // Starts with the wrong size and wrong values, so a result is right only if vbxi replaces
        // both.
        std::vector<int32_t> hard{7, 7};
        vbxi(model(), config, chunks, frames, speakers, dim, embeddings.data(), segmentation.data(), hard);
        return hard;
    }
};

// Returns what the body wrote to stderr, where the parity lines go.
std::string captured_stderr(const std::function<void()>& body) {
    ::testing::internal::CaptureStderr();
    body();
    return ::testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(VbxRows, SoftmaxAndLogSumExpAgreeWithScipy) {
    Eigen::MatrixXd m = matrix_of(table("rows_in"));
    // Both functions overwrite their argument, so each gets its own copy of the input.
    Eigen::MatrixXd s = m;
    softmax_rows(s);
    expect_close(row_major(s), table("softmax_out").values, 1e-12, 1e-10, "softmax");
    Eigen::MatrixXd l = m;
    const Eigen::VectorXd lse = log_softmax_rows(l);
    expect_close(lse, table("logsumexp_out").values, 1e-12, 1e-10, "logsumexp");
    // The exponential of the log-softmax has to give back the softmax computed separately.
    EXPECT_TRUE(l.array().exp().matrix().isApprox(s));
}

TEST(VbxIterate, AgreesWithTheNumpyTranscription) {
    const Eigen::MatrixXd fea = matrix_of(table("vbx_fea"));
    const std::vector<int32_t> ahc = table("vbx_ahc").ints();
    const VbxResult r = vbx_iterate(ahc, fea, model().phi, 0.07, 0.8, 20, 7.0, 1e-4);
    expect_close(row_major(r.gamma), table("vbx_gamma").values, 1e-7, 1e-6, "gamma");
    expect_close(r.pi, table("vbx_pi").values, 1e-7, 1e-6, "pi");
    // The first table entry is the number of iterations and the second the last ELBO change.
    const auto& iters = table("vbx_iters_delta").values;
    EXPECT_EQ(r.iterations, static_cast<int32_t>(iters[0]));
    EXPECT_NEAR(r.last_elbo_delta, iters[1], 1e-6 + 1e-4 * std::abs(iters[1]));
    EXPECT_LE(r.iterations, 20);

    // the PLDA features of the same embeddings agree as well
    expect_close(row_major(plda_features(model(), matrix_of(table("vbx_emb")))), table("vbx_fea").values, 1e-7, 1e-6,
                 "vbx features");

    // With no iterations the priors keep their uniform start of 1 / K, which still sums to 1.
    const VbxResult none = vbx_iterate(ahc, fea, model().phi, 0.07, 0.8, 0, 7.0, 1e-4);
    EXPECT_EQ(none.iterations, 0);
    EXPECT_EQ(none.last_elbo_delta, 0.0);
    EXPECT_NEAR(none.pi.sum(), 1.0, 1e-12);

    // The length of phi has to match the feature columns, and there has to be one initial label
    // for each row.
    EXPECT_THROW(vbx_iterate(ahc, fea, model().phi.head(10), 0.07, 0.8, 20, 7.0, 1e-4), std::runtime_error);
    EXPECT_THROW(vbx_iterate({0, 1}, fea, model().phi, 0.07, 0.8, 20, 7.0, 1e-4), std::runtime_error);
}

TEST(Vbxi, ClustersThreeSpeakersAcrossChunks) {
    const Eigen::MatrixXd E = matrix_of(table("vbx_emb"));
    const std::vector<int32_t> ahc = table("vbx_ahc").ints();
    // 24 chunks of one local speaker each, so the one-to-one rule never separates two rows
    Chunks scene(24, 1);
    for (int c = 0; c < 24; ++c) scene.set(c, 0, E.row(c), {0, 1, 2});
    const std::vector<int32_t> hard = scene.run();
    ASSERT_EQ(hard.size(), 24u);
    for (int a = 0; a < 24; ++a) {
        // Cluster numbers may differ from the reference, so the test compares for each pair of
        // rows whether they are together or apart.
        for (int b = 0; b < 24; ++b) EXPECT_EQ(ahc[a] == ahc[b], hard[a] == hard[b]) << a << " " << b;
    }
    // The pair check compares labels only with each other, so this value has to be ruled out
    // separately.
    EXPECT_NE(hard[0], -2);
}

TEST(Vbxi, TrainingFilterAndSkip) {
    const Eigen::MatrixXd E = matrix_of(table("vbx_emb"));
    Chunks scene(2, 3);
    scene.set(0, 0, E.row(0), {0, 1, 2});
    scene.set(1, 0, E.row(1), {0, 1});  // 2 of 10 frames: exactly the 20 % limit
    // speaker 1 of chunk 0 only ever speaks in overlap with speaker 0
    scene.set(0, 1, E.row(2), {0, 1, 2});
    // The limit is 10 * 0.2 = 2 frames and a speaker at the limit is kept. In chunk 0 the active
    // frames sum to 2 speakers, so none of them counts as clean.
    const Eigen::MatrixXd X = filter_training_embeddings(2, 10, 3, 256, scene.embeddings.data(),
                                                         scene.segmentation.data(), 0.2);
    EXPECT_EQ(X.rows(), 1);  // chunk 0's speakers overlap: only chunk 1's speaker 0 trains
    std::string err;
    ort_test::ScopedEnv parity("PYANNOTE_CPP_PARITY", "1");
    // One training row is too few to cluster. The 2 * 3 labels are then 0, and the log has the
    // skip line instead of the normal one.
    err = captured_stderr([&] { EXPECT_EQ(scene.run(), std::vector<int32_t>(6, 0)); });
    EXPECT_EQ(err, "[PYANNOTE_CPP_PARITY] vbxi skip: filtered_train_T=1 chunks=2 frames=10 speakers=3 dim=256\n");

    Chunks nan_scene(2, 1);
    nan_scene.set(0, 0, E.row(0), {0, 1, 2});
    nan_scene.set(1, 0, E.row(1), {0, 1, 2});
    // One NaN in chunk 0's embedding drops that whole row, which leaves the row of chunk 1.
    nan_scene.embeddings[5] = NAN;
    EXPECT_EQ(filter_training_embeddings(2, 10, 1, 256, nan_scene.embeddings.data(), nan_scene.segmentation.data(),
                                         0.2)
                  .rows(),
              1);
}

TEST(Vbxi, ParityLinesFollowTheVariable) {
    const Eigen::MatrixXd E = matrix_of(table("vbx_emb"));
    Chunks scene(4, 2);
    for (int c = 0; c < 4; ++c) {
        // Speaker 0 talks in frames 0 to 2 and speaker 1 in 5 to 7. Without overlap all 4 * 2
        // embeddings train, hence T_train=8 below.
        for (int s = 0; s < 2; ++s) scene.set(c, s, E.row(2 * c + s), {5 * s, 5 * s + 1, 5 * s + 2});
    }
    // Only the first character counts, and it has to be 1 or 2. That makes x1 off here and 10 on
    // in the next loop.
    for (const char* off : {static_cast<const char*>(nullptr), "", "0", "3", "x1"}) {
        ort_test::ScopedEnv parity("PYANNOTE_CPP_PARITY", off);
        EXPECT_EQ(captured_stderr([&] { scene.run(); }), "") << (off ? off : "unset");
    }
    for (const char* on : {"1", "2", "10"}) {
        ort_test::ScopedEnv parity("PYANNOTE_CPP_PARITY", on);
        const std::string err = captured_stderr([&] { scene.run(); });
        // rfind with position 0 tests for a prefix. It ends at Kvb= because the values after it
        // come from the clustering itself.
        EXPECT_EQ(err.rfind("[PYANNOTE_CPP_PARITY] vbxi C=4 F=10 S=2 dim=256 T_train=8 Kvb=", 0), 0u) << err;
        EXPECT_NE(err.find(" max_hard_cluster="), std::string::npos);
        EXPECT_NE(err.find(" fea_fp="), std::string::npos);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    }
}

TEST(Fingerprint, FnvOverStridedWords) {
    // With a count of 0 no word is read, so null is allowed and the starting basis comes back
    // unchanged.
    EXPECT_EQ(fingerprint_hex(nullptr, 0, 409), "cbf29ce484222325");
    const uint32_t one[] = {0};
    // (basis ^ 0) * prime, then ^ 1
    EXPECT_EQ(fingerprint_hex(one, 1, 409), "af63bd4c8601b7de");
    const uint32_t words[] = {1, 2, 3};
    EXPECT_EQ(fingerprint_hex(words, 3, 2), fingerprint_hex(words, 3, 2));
    // Stride 1 hashes 1, 2 and 3, while stride 2 hashes 1 and 3. A stride of 0 is treated as 1.
    EXPECT_NE(fingerprint_hex(words, 3, 1), fingerprint_hex(words, 3, 2));
    EXPECT_EQ(fingerprint_hex(words, 3, 0), fingerprint_hex(words, 3, 1));
}

TEST(Vbxi, ErrorsLeaveZeros) {
    const Eigen::MatrixXd E = matrix_of(table("vbx_emb"));
    Chunks scene(2, 1);
    scene.set(0, 0, E.row(0), {0, 1, 2});
    scene.set(1, 0, E.row(1), {0, 1, 2});
    ClusteringConfig euclid;
    euclid.cosine_metric = false;
    std::vector<int32_t> hard;
    EXPECT_THROW(vbxi(model(), euclid, 2, 10, 1, 256, scene.embeddings.data(), scene.segmentation.data(), hard),
                 std::runtime_error);
    // The zeros are written before clustering starts, and an exception leaves them in place.
    EXPECT_EQ(hard, std::vector<int32_t>(2, 0));
    Chunks narrow(2, 1);
    // The dimension has to change before set is called, because set uses it to find its place in
    // the resized buffer of 2 * 8 values.
    narrow.dim = 8;
    narrow.embeddings.assign(16, 0.5f);
    narrow.embeddings[0] = 1.0f;
    narrow.set(0, 0, Eigen::RowVectorXd::Ones(8), {0, 1, 2});
    narrow.set(1, 0, Eigen::RowVectorXd::Zero(8), {0, 1, 2});
    EXPECT_THROW(narrow.run(), std::runtime_error);
}
