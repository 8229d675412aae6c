/*
 * Loads small fixture graphs through ONNX Runtime and checks that weights kept in a separate file
 * reach the model as ordinary inputs. A weights file becomes a list of records with name, shape
 * and float data; append_weight_tensors then adds one tensor and one name for each record behind
 * the inputs already in the two lists. The lists must stay parallel, because Run pairs names and
 * values by position.
 */
#include "core/ostrevane-tts/src/ostrevane-tts/split-weights.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/ort-utils/ort-utils.h"
#include "tests/support/temp_dir.h"

namespace ostrevane_tts {
namespace {

std::string fixture(const std::string& name) { return std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/" + name; }

class SplitWeights : public ::testing::Test {
protected:
    Ort::Env env = ort_make_env(ORT_LOGGING_LEVEL_WARNING, "split_weights_test");
    Ort::SessionOptions options = make_ort_session_options({}, "", 1, 1);
    Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
};

TEST_F(SplitWeights, FeedTheGraphsWeightInputs) {
    const std::vector<WeightRecord> records = load_split_weights(env, fixture("affine.weights.ort"), options);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "scale");
    EXPECT_EQ(records[0].shape, (std::vector<int64_t>{3}));
    EXPECT_EQ(records[0].data, (std::vector<float>{2, 3, 4}));
    EXPECT_EQ(records[1].name, "shift");

    Ort::Session model(env, std::filesystem::path(fixture("affine.model.ort")).c_str(), options);
    // CreateTensor wraps this buffer without copying it, so x has to stay alive and unmoved until
    // Run has returned.
    std::vector<float> x = {1, 1, 2};
    const int64_t shape[2] = {1, 3};
    std::vector<Ort::Value> values;
    values.push_back(Ort::Value::CreateTensor<float>(memory, x.data(), x.size(), shape, 2));
    std::vector<const char*> names = {"x"};
    append_weight_tensors(records, memory, values, names);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_STREQ(names[1], "scale");
    EXPECT_STREQ(names[2], "shift");
    const char* output = "y";
    std::vector<Ort::Value> y = model.Run(Ort::RunOptions{nullptr}, names.data(), values.data(), values.size(), &output, 1);
    const float* result = y[0].GetTensorData<float>();
    // The results fit scale times x plus 0.5: 2*1, 3*1 and 4*2 give 2, 3 and 8, then 2.5, 3.5 and
    // 8.5. These values are exact in binary, so the floats can be compared with ==.
    EXPECT_EQ(std::vector<float>(result, result + 3), (std::vector<float>{2.5f, 3.5f, 8.5f}));
}

TEST_F(SplitWeights, NoRecordsAppendNothing) {
    std::vector<Ort::Value> values;
    std::vector<const char*> names;
    append_weight_tensors({}, memory, values, names);
    EXPECT_TRUE(values.empty());
    EXPECT_TRUE(names.empty());
}

TEST_F(SplitWeights, LoadsFromBytes) {
    const std::string bytes = ostrevane::testing::read_file(fixture("affine.weights.ort"));
    EXPECT_EQ(load_split_weights(env, bytes.data(), bytes.size(), options).size(), 2u);
}

TEST_F(SplitWeights, RefusesWeightsThatAreNotFloat) {
    try {
        load_split_weights(env, fixture("int64.weights.ort"), options);
        // FAIL returns from the test, so the missing-file check below runs only after the load has
        // thrown here.
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "split weight steps is not float32");
    }
    EXPECT_THROW(load_split_weights(env, fixture("missing.weights.ort"), options), Ort::Exception);
}

}  // namespace
}  // namespace ostrevane_tts
