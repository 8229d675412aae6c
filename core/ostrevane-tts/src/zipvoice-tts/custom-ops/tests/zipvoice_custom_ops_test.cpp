/*
 * Checks the six "ai.zipvoice" operators through real runtime sessions, and three of them also
 * through the plain kernel functions. OperatorSession loads a graph holding one operator, feeds it
 * float tensors and returns either the output or the error text. Expected values are worked by
 * hand or taken from the kernel functions, which share their arithmetic with the operators and so
 * must match exactly. Empty and rank-0 inputs are covered too, and a bad shape has to come back as
 * an exception carrying the operator's own message.
 */
#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-tts/src/zipvoice-tts/custom-ops/zipvoice-custom-ops.h"

namespace ostrevane_tts {
namespace {

namespace k = zipvoice_kernels;

const std::filesystem::path kOps = std::filesystem::path(OSTREVANE_FIXTURE_DIR) / "onnx" / "zipvoice_small" / "ops";

// Values are in row-major order and as many as the product of shape. An empty shape means a scalar
// with one value, while a shape with a 0 in it goes with no values.
struct Tensor {
    std::vector<int64_t> shape;
    std::vector<float> values;
};

// One operator's graph in a session of its own: the operator's inputs in,
// its one output back, or the run's error.
class OperatorSession {
public:
    // The operators are registered on the options before the session is made, since loading the
    // graph already looks them up.
    explicit OperatorSession(const std::string& op) : env_(ort_make_env(ORT_LOGGING_LEVEL_WARNING, "zipvoice_ops_test")) {
        Ort::SessionOptions options;
        register_zipvoice_custom_ops(options);
        session_ = Ort::Session(env_, (kOps / (op + ".ort")).c_str(), options);
    }

    Tensor run(const std::vector<Tensor>& inputs) {
        const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        std::vector<Ort::Value> values;
        std::vector<std::string> names;
        std::vector<const char*> name_pointers;
        Ort::AllocatorWithDefaultOptions allocator;
        for (size_t i = 0; i < inputs.size(); ++i) {
            // CreateTensor wants a writable pointer even for an input. The tensor borrows this
            // memory, so inputs must live until Run returns.
            Tensor& in = const_cast<Tensor&>(inputs[i]);
            values.push_back(Ort::Value::CreateTensor<float>(memory, in.values.data(), in.values.size(),
                                                             in.shape.data(), in.shape.size()));
            // The allocated name is freed at the end of this statement, so its text is copied into
            // names.
            names.emplace_back(session_.GetInputNameAllocated(i, allocator).get());
        }
        // Pointers are taken only once names is complete: growing the vector moves its strings and
        // would leave earlier pointers dangling.
        for (const std::string& name : names) name_pointers.push_back(name.c_str());
        const char* output = "y";
        std::vector<Ort::Value> outputs = session_.Run(Ort::RunOptions{nullptr}, name_pointers.data(), values.data(),
                                                       values.size(), &output, 1);
        Tensor result;
        const auto info = outputs[0].GetTensorTypeAndShapeInfo();
        result.shape = info.GetShape();
        const float* data = outputs[0].GetTensorData<float>();
        // Copied out because the runtime's output buffer goes away with outputs on return.
        result.values.assign(data, data + info.GetElementCount());
        return result;
    }

    // A run that succeeds gives "no error", in which none of the expected messages can be found,
    // so a missing refusal fails the test.
    std::string error_of(const std::vector<Tensor>& inputs) {
        try {
            run(inputs);
        } catch (const Ort::Exception& e) {
            return e.what();
        }
        return "no error";
    }

private:
    // Declared before session_ so that it is destroyed after it; a session needs its environment
    // for as long as it lives.
    Ort::Env env_;
    Ort::Session session_{nullptr};
};

// Each value is computed from its index, not by repeated addition, so rounding errors don't pile
// up along the ramp.
std::vector<float> ramp(size_t n, float from, float step) {
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = from + step * static_cast<float>(i);
    return out;
}

TEST(ZipVoiceOps, SwooshEdgeValues) {
    // At v = 4 the shifted input is 0, which leaves only the polynomial's constant term, and 0.08
    // * 4 = 0.32. The next line does the same for the right variant at its offset 1.
    EXPECT_FLOAT_EQ(k::swoosh(4.0f, true), 0.69320893f - 0.32f - 0.035f);
    EXPECT_FLOAT_EQ(k::swoosh(1.0f, false), 0.69320893f - 0.08f - 0.3132617f);
    // From |v - offset| >= 8 on, the exact softplus limit.
    for (float v : {12.0f, 20.0f, -4.0f, -30.0f}) {
        EXPECT_EQ(k::swoosh(v, true), (std::max(v - 4.0f, 0.0f) - 0.08f * v) - 0.035f) << v;
        // The argument v - 3 less the right offset 1 is v - 4 again, so both variants meet the
        // same limit. For v = 12 both shifted inputs are exactly 8, the first value past the
        // polynomial.
        EXPECT_EQ(k::swoosh(v + 1.0f - 4.0f, false),
                  (std::max(v - 4.0f, 0.0f) - 0.08f * (v - 3.0f)) - 0.3132617f) << v;
    }
    // The polynomial follows ln(1 + e^z) closely in between.
    for (float v = -3.5f; v < 11.5f; v += 0.25f)
        EXPECT_NEAR(k::swoosh(v, true), std::log1p(std::exp(v - 4.0f)) - 0.08f * v - 0.035f, 2e-4f) << v;

    // The same values from a session, over more than one block of 1024.
    const std::vector<float> x = ramp(2500, -12.0f, 0.01f);
    // The 2500 values make blocks of 1024, 1024 and 452, and run from -12 to about 13, which
    // reaches both tails and the polynomial for either offset.
    for (const auto& [op, left] : {std::pair{"SwooshL", true}, {"SwooshR", false}}) {
        OperatorSession session(op);
        const Tensor y = session.run({{{1, 2500}, x}});
        ASSERT_EQ(y.shape, (std::vector<int64_t>{1, 2500}));
        std::vector<float> expected(x.size());
        k::swoosh(x.data(), expected.data(), x.size(), left);
        // Exact equality is right here, as the session and the function go through the same
        // per-element code; a difference would point to the block split.
        EXPECT_EQ(y.values, expected) << op;
        EXPECT_EQ(session.run({{{0, 3}, {}}}).shape, (std::vector<int64_t>{0, 3})) << op;
        EXPECT_EQ(session.run({{{}, {4.0f}}}).values.size(), 1u);
    }
}

TEST(ZipVoiceOps, GluGateHalvesTheLastAxis) {
    OperatorSession session("GluGate");
    // The first half {2, -3} holds the values and the second half {0, 1.5} their gates, so 2 is
    // scaled by sigmoid(0) = 0.5.
    const Tensor y = session.run({{{1, 4}, {2.0f, -3.0f, 0.0f, 1.5f}}});
    ASSERT_EQ(y.shape, (std::vector<int64_t>{1, 2}));
    EXPECT_FLOAT_EQ(y.values[0], 2.0f * 0.5f);
    EXPECT_FLOAT_EQ(y.values[1], -3.0f / (1.0f + std::exp(-1.5f)));
    // A last axis of 0 counts as even and halves to 0; an empty leading axis still halves the last
    // one, from 6 to 3.
    EXPECT_EQ(session.run({{{2, 0}, {}}}).shape, (std::vector<int64_t>{2, 0}));
    EXPECT_EQ(session.run({{{0, 6}, {}}}).shape, (std::vector<int64_t>{0, 3}));
    EXPECT_NE(session.error_of({{{1, 3}, {1, 2, 3}}}).find("GluGate last dim must be even"), std::string::npos);
    EXPECT_NE(session.error_of({{{}, {1}}}).find("GluGate expects a tensor with rank >= 1"), std::string::npos);

    const std::vector<float> x = ramp(3 * 8, -2.0f, 0.2f);
    std::vector<float> expected(12);
    k::glu_gate(x.data(), expected.data(), 3, 4);
    EXPECT_EQ(session.run({{{3, 8}, x}}).values, expected);
}

TEST(ZipVoiceOps, DepthwiseConvolutionReachesHalfTheTapsBack) {
    OperatorSession session("DepthwiseConv1d");
    // T = 5, N = 1, C = 2: channel 0 holds 1..5, channel 1 holds 10..50.
    const Tensor x{{5, 1, 2}, {1, 10, 2, 20, 3, 30, 4, 40, 5, 50}};
    // Weights list all taps of channel 0, then those of channel 1. Decimal weights show which
    // inputs were read: with K = 4, output 4 of channel 0 is 1*3 + 10*4 + 100*5 = 543, plus bias
    // 1, as the tap at t+1 falls past the end. Channel 1 has only its last tap set, so it shifts
    // by one and ends on the bias alone, -1.
    struct Case {
        int64_t k;
        std::vector<float> weight;  // [C, 1, K]
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        // K = 1: per-channel scale plus bias.
        {1, {2, 0.5f}, {2 + 1, 5 - 1, 4 + 1, 10 - 1, 6 + 1, 15 - 1, 8 + 1, 20 - 1, 10 + 1, 25 - 1}},
        // K = 3, pad 1: taps t-1, t, t+1 weighted 1, 10, 100 on channel 0.
        {3, {1, 10, 100, 0, 0, 1}, {210 + 1, 20 - 1, 321 + 1, 30 - 1, 432 + 1, 40 - 1, 543 + 1, 50 - 1, 54 + 1, -1}},
        // K = 4, pad 2: output t reads t-2 .. t+1.
        {4, {1, 10, 100, 1000, 0, 0, 0, 1},
         {2100 + 1, 20 - 1, 3210 + 1, 30 - 1, 4321 + 1, 40 - 1, 5432 + 1, 50 - 1, 543 + 1, -1}},
    };
    for (const Case& c : cases) {
        const Tensor weight{{2, 1, c.k}, c.weight};
        const Tensor bias{{2}, {1, -1}};
        const Tensor y = session.run({x, weight, bias});
        EXPECT_EQ(y.shape, x.shape);
        EXPECT_EQ(y.values, c.expected) << "K=" << c.k;
        std::vector<float> direct(10);
        k::depthwise_conv1d(x.values.data(), c.weight.data(), bias.values.data(), direct.data(), 5, 1, 2, c.k);
        EXPECT_EQ(direct, c.expected) << "K=" << c.k;
    }
    // T = 1 with K = 3 uses only the middle tap.
    EXPECT_EQ(session.run({{{1, 1, 1}, {3}}, {{1, 1, 3}, {100, 2, 100}}, {{1}, {0.5f}}}).values,
              std::vector<float>{6.5f});
    // With T = 0 there is nothing to convolve, but the output still has to carry the input's
    // shape.
    EXPECT_EQ(session.run({{{0, 2, 3}, {}}, {{3, 1, 3}, std::vector<float>(9, 1)}, {{3}, {0, 0, 0}}}).shape,
              (std::vector<int64_t>{0, 2, 3}));

    const std::string rank = "DepthwiseConv1d expects x[T,N,C], weight[C,1,K]";
    EXPECT_NE(session.error_of({x, {{2, 3}, std::vector<float>(6, 1)}, {{2}, {0, 0}}}).find(rank), std::string::npos);
    EXPECT_NE(session.error_of({{{5, 2}, x.values}, {{2, 1, 3}, std::vector<float>(6, 1)}, {{2}, {0, 0}}}).find(rank),
              std::string::npos);
    // Shapes that would be read past are refused.
    EXPECT_NE(session.error_of({x, {{3, 1, 3}, std::vector<float>(9, 1)}, {{2}, {0, 0}}}).find(rank),
              std::string::npos);
    // One bias for two channels: without the count check the second would be read past the end.
    EXPECT_NE(session.error_of({x, {{2, 1, 3}, std::vector<float>(6, 1)}, {{1}, {0}}}).find("bias[C]"),
              std::string::npos);
}

TEST(ZipVoiceOps, BiasNormScalesEachRow) {
    OperatorSession session("BiasNorm");
    // C = 1, bias 0: the sign of x times the scale.
    const Tensor y = session.run({{{4, 1}, {3.0f, -0.5f, 7.0f, -2.0f}}, {{1}, {0.0f}}, {{1}, {0.25f}}});
    // For one channel the root mean square is |x|, so each row reduces to x / |x| * 0.25.
    EXPECT_EQ(y.values, (std::vector<float>{0.25f, -0.25f, 0.25f, -0.25f}));
    // C = 2: k = s / sqrt(((1 - 0)^2 + (3 - 1)^2) / 2).
    const Tensor two = session.run({{{1, 2}, {1.0f, 3.0f}}, {{2}, {0.0f, 1.0f}}, {{1}, {2.0f}}});
    // The mean is (1 + 4) / 2 = 2.5. The bias enters only this factor; the output scales x itself,
    // not x minus the bias, hence 3 * factor below.
    const float factor = 2.0f / std::sqrt(2.5f);
    EXPECT_FLOAT_EQ(two.values[0], factor);
    EXPECT_FLOAT_EQ(two.values[1], 3.0f * factor);
    // A row equal to the bias: infinite, NaN where x is 0.
    const Tensor same = session.run({{{1, 2}, {0.0f, 1.0f}}, {{2}, {0.0f, 1.0f}}, {{1}, {1.0f}}});
    // The mean square is 0, so the factor is 1 / 0 = infinity, and 0 * infinity is NaN. An epsilon
    // added to the kernel would break these two checks.
    EXPECT_TRUE(std::isnan(same.values[0]));
    EXPECT_EQ(same.values[1], std::numeric_limits<float>::infinity());
    EXPECT_EQ(session.run({{{3, 0}, {}}, {{0}, {}}, {{1}, {1.0f}}}).shape, (std::vector<int64_t>{3, 0}));
    EXPECT_NE(session.error_of({{{}, {1}}, {{1}, {0}}, {{1}, {1}}}).find("BiasNorm expects rank >= 1"),
              std::string::npos);
    EXPECT_NE(session.error_of({{{1, 3}, {1, 2, 3}}, {{2}, {0, 0}}, {{1}, {1}}}).find("BiasNorm expects"),
              std::string::npos);
    EXPECT_NE(session.error_of({{{1, 2}, {1, 2}}, {{2}, {0, 0}}, {{0}, {}}}).find("BiasNorm expects"),
              std::string::npos);
}

TEST(ZipVoiceOps, BypassMixesPerChannel) {
    OperatorSession session("Bypass");
    const Tensor x_orig{{2, 2}, {1, 2, 3, 4}};
    const Tensor x{{2, 2}, {10, 20, 30, 40}};
    // Scale 1 on channel 0 gives x, 0 on channel 1 gives x_orig.
    EXPECT_EQ(session.run({x_orig, x, {{2}, {1, 0}}}).values, (std::vector<float>{10, 2, 30, 4}));
    // Scales are not clamped to 0..1: channel 0 gives (10 - 1) * 0.5 + 1 = 5.5, and channel 1 goes
    // beyond x with (20 - 2) * 2 + 2 = 38.
    EXPECT_EQ(session.run({x_orig, x, {{2}, {0.5f, 2}}}).values, (std::vector<float>{5.5f, 38, 16.5f, 76}));
    EXPECT_EQ(session.run({{{0, 2}, {}}, {{0, 2}, {}}, {{2}, {1, 1}}}).shape, (std::vector<int64_t>{0, 2}));
    EXPECT_NE(session.error_of({{{}, {1}}, {{}, {1}}, {{1}, {1}}}).find("Bypass expects rank >= 1"),
              std::string::npos);
    EXPECT_NE(session.error_of({{{1, 2}, {1, 2}}, x, {{2}, {1, 1}}}).find("Bypass expects"), std::string::npos);
    EXPECT_NE(session.error_of({x_orig, x, {{1}, {1}}}).find("Bypass expects"), std::string::npos);
}

TEST(ZipVoiceOps, OneDomainForEveryRegistration) {
    OrtCustomOpDomain* domain = zipvoice_custom_op_domain();
    ASSERT_NE(domain, nullptr);
    // The same pointer on a second call shows that the domain is built once and then shared.
    EXPECT_EQ(zipvoice_custom_op_domain(), domain);
    // Two sessions (as two engines would make) share the operators.
    OperatorSession first("SwooshL");
    OperatorSession second("SwooshL");
    EXPECT_EQ(first.run({{{1}, {4.0f}}}).values, second.run({{{1}, {4.0f}}}).values);
    EXPECT_EQ(zipvoice_custom_op_domain(), domain);
}

}  // namespace
}  // namespace ostrevane_tts
