/*
 * Checks the path from samples to a speaker embedding: log mel features with their column means
 * removed, the input order read from the configuration text, and the session run that binds
 * features and weights. Features are compared with reference tables, while the session tests use
 * small models whose outputs are finite, non-finite, too short or of the wrong type. The fixture
 * holds one runtime for each test, and the sessions opened from it are released before it goes
 * away.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "core/ort-utils/tests/ort_test_env.h"
#include "core/speaker-diarizer/embedding-frontend.h"
#include "core/speaker-diarizer/tests/reference_tables.h"

using namespace ostrevane;
using diar_test::expect_close;
using diar_test::table;

namespace {

// Windows of 25 ms every 10 ms are 400 and 160 samples at 16000 Hz. The values come back row by
// row, frames by dim, and both counts are overwritten by the call.
std::vector<float> fbank_of(const std::vector<float>& samples, int32_t& frames, int32_t& dim) {
    std::vector<float> out;
    compute_embedding_fbank(16000.0f, 80, 25.0f, 10.0f, samples.data(), static_cast<int32_t>(samples.size()), out,
                            frames, dim);
    return out;
}

// Sessions are held by the test body, which ends before the fixture and its rt member are
// destroyed, so ReleaseSession runs while the runtime still exists.
class EmbeddingModel : public ::testing::Test {
protected:
    struct Session {
        const OrtApi* api;
        OrtSession* session = nullptr;
        // The pointer stays null when opening failed, and then there is nothing to release.
        ~Session() {
            if (session != nullptr) api->ReleaseSession(session);
        }
    };

    std::unique_ptr<Session> open(const std::string& name) {
        auto s = std::make_unique<Session>();
        s->api = rt.api;
        OrtSessionOptions* options = rt.recognition_options();
        const std::string path = ort_test::fixture(name + ".ort");
        const int32_t rc = ort_session_from_path(rt.api, rt.env, options, path.c_str(), &s->session, nullptr, nullptr);
        // The options serve only to create the session and are released whether or not that
        // succeeded. A failure is recorded below without ending the test, so the returned session
        // may be null.
        rt.api->ReleaseSessionOptions(options);
        EXPECT_EQ(rc, 0) << path;
        return s;
    }

    // The default allocator belongs to ONNX Runtime and must not be released by the caller.
    OrtAllocator* allocator() {
        OrtAllocator* a = nullptr;
        rt.take_message(rt.api->GetAllocatorWithDefaultOptions(&a));
        return a;
    }

    // The weight count is passed separately from the frame count. fbank must hold frames * 80
    // values, as only its pointer is handed on.
    std::vector<float> embed(OrtSession* session, bool fbank_first, const std::vector<float>& fbank, int32_t frames,
                             const std::vector<float>& weights) {
        std::vector<float> out(256, 0.0f);
        run_embedding_session(session, rt.memory, allocator(), fbank_first, fbank.data(), frames, 80, weights.data(),
                              static_cast<int32_t>(weights.size()), out.data(), 256);
        return out;
    }

    // Uses the same feature settings as fbank_of, so the sample counts it returns can be worked
    // out from 400-sample windows and 160-sample steps.
    int32_t probe(OrtSession* session, bool fbank_first = true) {
        return probe_min_embedding_samples(session, rt.memory, allocator(), fbank_first, 16000, 80, 25.0f, 10.0f, 256);
    }

    ort_test::Runtime rt;
};

}  // namespace

TEST(EmbeddingFbank, AgreesWithNumpyOnNoiseTonesAndSpeech) {
    const std::pair<const char*, const char*> cases[] = {{"signal_1s", "embedding_fbank_1s"},
                                                         {"signal_10s", "embedding_fbank_10s"},
                                                         {"speech", "embedding_fbank_speech"}};
    for (auto [input, reference] : cases) {
        // A missing input table is recorded as a failure, and the loop goes on to the remaining
        // signals.
        if (!diar_test::has_table(input)) {
            ADD_FAILURE() << "no reference input " << input;
            continue;
        }
        int32_t frames = 0;
        int32_t dim = 0;
        const std::vector<float> got = fbank_of(table(input).floats(), frames, dim);
        const auto& ref = table(reference);
        EXPECT_EQ(frames, static_cast<int32_t>(ref.rows())) << input;
        EXPECT_EQ(dim, 80);
        // log energies from single-precision spectra
        expect_close(got, ref.values, 5e-4, 1e-4, reference);
    }
}

TEST(EmbeddingFbank, FrameCountsAndMeanRemoval) {
    // Only whole windows count: 1 + (n - 400) / 160 rounded down, and 0 below 400 samples. For
    // 80000 samples that is 1 + 497 = 498.
    const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {399, 0}, {400, 1}, {560, 2}, {80000, 498}};
    for (auto [count, want] : cases) {
        EXPECT_EQ(count_embedding_fbank_frames(16000, 80, 25.0f, 10.0f, count), want) << count;
    }
    int32_t frames = -1;
    int32_t dim = -1;
    EXPECT_TRUE(fbank_of(std::vector<float>(399, 0.1f), frames, dim).empty());
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(dim, 0);
    // Starts with one value so that the check shows the output being emptied and not merely left
    // alone.
    std::vector<float> none{1.0f};
    const std::vector<float> samples(800, 0.1f);
    compute_embedding_fbank(16000.0f, 0, 25.0f, 10.0f, samples.data(), 800, none, frames, dim);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(frames, 0);
    // A shift of 0 would never advance the window, so it is refused, unlike zero mel bins, which
    // just give no features.
    EXPECT_THROW(compute_embedding_fbank(16000.0f, 80, 25.0f, 0.0f, samples.data(), 800, none, frames, dim),
                 std::invalid_argument);

    const std::vector<float> signal = table("signal_1s").floats();
    // With a single frame, each column's mean is the value itself, so the subtraction leaves
    // exactly 0.
    const std::vector<float> one = fbank_of(std::vector<float>(signal.begin(), signal.begin() + 400), frames, dim);
    ASSERT_EQ(frames, 1);
    for (float v : one) EXPECT_EQ(v, 0.0f);

    const std::vector<float> base = fbank_of(signal, frames, dim);
    for (int c = 0; c < dim; ++c) {
        double sum = 0.0;
        for (int f = 0; f < frames; ++f) sum += base[f * dim + c];
        EXPECT_NEAR(sum / frames, 0.0, 1e-4) << c;
    }
    // Scaling the samples adds the same constant to each log energy of a column, and removing the
    // mean takes it out again.
    std::vector<float> louder = signal;
    for (float& s : louder) s *= 4.0f;
    expect_close(fbank_of(louder, frames, dim), std::vector<double>(base.begin(), base.end()), 1e-3, 0.0,
                 "a constant gain cancels with the column means");
}

TEST(EmbeddingInputs, OrderFromTheConfigurationText) {
    EXPECT_TRUE(embedding_inputs_fbank_first(""));
    EXPECT_TRUE(embedding_inputs_fbank_first("{\"a\": 1}"));
    // Only the list under input_names decides. An array under another key, or "weights" appearing
    // as a key elsewhere, leaves the default of features first.
    EXPECT_TRUE(embedding_inputs_fbank_first("{\"other\": [\"weights\", \"fbank\"]}"));
    EXPECT_FALSE(embedding_inputs_fbank_first("{\"input_names\": [\"weights\", \"fbank\"]}"));
    EXPECT_TRUE(embedding_inputs_fbank_first("{\"input_names\": [\"fbank\", \"weights\"]}"));
    EXPECT_TRUE(embedding_inputs_fbank_first("{\"weights\": 1, \"input_names\": [\"fbank\"]}"));
    EXPECT_FALSE(has_non_finite(nullptr, 0));
    const float values[] = {1.0f, NAN};
    // The count limits the scan, so the NaN at index 1 is not seen when the count is 1.
    EXPECT_FALSE(has_non_finite(values, 1));
    EXPECT_TRUE(has_non_finite(values, 2));
}

TEST_F(EmbeddingModel, BindsBothInputOrders) {
    auto fw = open("embed_finite_fw");
    auto wf = open("embed_finite_wf");
    int32_t frames = 0;
    int32_t dim = 0;
    const std::vector<float> fbank = fbank_of(table("signal_1s").floats(), frames, dim);
    std::vector<float> weights(frames, 1.0f);
    const std::vector<float> a = embed(fw->session, true, fbank, frames, weights);
    const std::vector<float> b = embed(wf->session, false, fbank, frames, weights);
    // Exact equality is expected because the two models differ only in the order of their inputs.
    EXPECT_EQ(a, b);
    EXPECT_FALSE(has_non_finite(a.data(), 256));
    // Silencing half of the frames must change the embedding, which shows that the weights really
    // reach the model.
    for (int f = 0; f < frames / 2; ++f) weights[f] = 0.0f;
    EXPECT_NE(embed(fw->session, true, fbank, frames, weights), a);
    // the wrong order is a shape mismatch, reported with the runtime's message
    EXPECT_THROW(embed(wf->session, true, fbank, frames, weights), std::runtime_error);
}

TEST_F(EmbeddingModel, ProbeFindsTheShortestFiniteSpan) {
    auto finite = open("embed_finite_fw");
    // 400 samples make exactly one frame, the shortest span that has any features.
    EXPECT_EQ(probe(finite->session), 400);
    auto wf = open("embed_finite_wf");
    EXPECT_EQ(probe(wf->session, false), 400);
    auto nan_below = open("embed_nan_below");
    EXPECT_EQ(probe(nan_below->session), 400 + 23 * 160);  // 24 frames
    auto never = open("embed_never_finite");
    // When no span gives a finite embedding, the probe answers 8000 samples, half a second, and
    // raises no error.
    EXPECT_EQ(probe(never->session), 8000);
}

TEST_F(EmbeddingModel, ShortOrNonFloatOutputIsRefused) {
    for (const char* name : {"embed_short_output", "embed_int_output"}) {
        auto model = open(name);
        // The exception is caught by hand because its message is checked too: it must name the
        // output at fault.
        try {
            probe(model->session);
            ADD_FAILURE() << name << " was accepted";
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("embedding model: output 'embedding'"), std::string::npos) << message;
        }
    }
}
