#pragma once

// Models whose weights live outside the graph: a ".weights.ort" model with no
// inputs whose float32 outputs are named after the weight inputs of the
// ".model.ort" graph. The weights are read once and fed to every run of the
// graph as extra inputs, wrapped without copying.

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrevane_tts {

struct WeightRecord {
    std::string name;            // the graph input that receives it
    std::vector<int64_t> shape;  // as the weights model reports it
    std::vector<float> data;     // row-major
};

// Appends one tensor over each record's data and a pointer to its name. The
// records must stay alive and unchanged while the values are in use. A
// runtime error leaves the values already appended.
void append_weight_tensors(const std::vector<WeightRecord>& records, const OrtMemoryInfo* memory_info,
                           std::vector<Ort::Value>& values, std::vector<const char*>& names);

// Runs the weights session once and copies every output. Throws
// std::runtime_error for a count mismatch or an output that is not float32;
// runtime errors as Ort::Exception.
std::vector<WeightRecord> read_split_weights(Ort::Session& weights_session);

// The same from a weights model file or bytes; the session is released before
// returning.
std::vector<WeightRecord> load_split_weights(Ort::Env& env, const std::filesystem::path& path,
                                             const Ort::SessionOptions& options);
std::vector<WeightRecord> load_split_weights(Ort::Env& env, const void* data, size_t size,
                                             const Ort::SessionOptions& options);

}  // namespace ostrevane_tts
