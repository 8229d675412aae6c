#pragma once

// The stand-in sentence-embedding models that the build generates
// (tests/fixtures/onnx/families/embedding.py) and their vocabulary, for every
// test that runs them. The "gemma" graph's vector counts the ids it was
// given: column i is how often id i occurs, before normalisation.

#include <cmath>
#include <cstdint>
#include <map>
#include <string>

namespace embedding_fixtures {

// "gemma" (model_q4.ort, model_quantized.ort), "onnx_only", "zeros", "failing";
// each with its tokenizer.bin.
inline std::string folder(const std::string& name) {
    return std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/embedding/" + name;
}
inline std::string file(const std::string& folder_name, const std::string& name) {
    return folder(folder_name) + "/" + name;
}

constexpr int32_t kWidth = 768;
constexpr int64_t kEos = 1;
constexpr int64_t kBos = 2;
constexpr int64_t kMark = 4;  // U+2581, before each word
// A printable ASCII character's id.
constexpr int64_t id_of(char c) { return 5 + (c - '!'); }

// The normalised vector the "gemma" graph gives for ids of these counts.
inline std::map<int64_t, float> counted(const std::map<int64_t, int>& counts) {
    double sum = 0.0;
    for (const auto& [id, count] : counts) sum += static_cast<double>(count) * count;
    std::map<int64_t, float> expected;
    for (const auto& [id, count] : counts) expected[id] = static_cast<float>(count / std::sqrt(sum));
    return expected;
}

}  // namespace embedding_fixtures
