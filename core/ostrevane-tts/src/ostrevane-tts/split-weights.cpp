/*
 * Turns a weights model into owned float records and wraps those records as tensors for another
 * graph. Loading opens a session, runs it once without inputs, and copies each output's name,
 * shape and values, so nothing returned depends on the session. Appending copies no floats: the
 * tensors and name pointers refer to the records, which have to outlive them.
 */
#include "core/ostrevane-tts/src/ostrevane-tts/split-weights.h"

#include <stdexcept>

namespace ostrevane_tts {

void append_weight_tensors(const std::vector<WeightRecord>& records, const OrtMemoryInfo* memory_info,
                           std::vector<Ort::Value>& values, std::vector<const char*>& names) {
    for (const WeightRecord& record : records) {
        // The runtime only reads the input; the cast is its API's, not a write.
        float* data = const_cast<float*>(record.data.data());
        values.push_back(Ort::Value::CreateTensor<float>(memory_info, data, record.data.size(), record.shape.data(),
                                                         record.shape.size()));
        // Pushed after the tensor, so if creating the tensor throws, neither list has gained an
        // entry for this record and the two still match by index.
        names.push_back(record.name.c_str());
    }
}

std::vector<WeightRecord> read_split_weights(Ort::Session& weights_session) {
    Ort::AllocatorWithDefaultOptions allocator;
    const size_t declared = weights_session.GetOutputCount();
    std::vector<std::string> names;
    names.reserve(declared);
    // The runtime hands out each name in an allocation that is freed at the end of this statement,
    // hence the copy into a string.
    for (size_t i = 0; i < declared; ++i) names.emplace_back(weights_session.GetOutputNameAllocated(i, allocator).get());
    std::vector<const char*> name_pointers;
    for (const std::string& name : names) name_pointers.push_back(name.c_str());

    std::vector<Ort::Value> outputs =
        weights_session.Run(Ort::RunOptions{nullptr}, nullptr, nullptr, 0, name_pointers.data(), declared);
    if (outputs.size() != declared)
        throw std::runtime_error("split weights model returned " + std::to_string(outputs.size()) + " of " +
                                 std::to_string(declared) + " tensors");

    std::vector<WeightRecord> records;
    records.reserve(declared);
    for (size_t i = 0; i < declared; ++i) {
        Ort::TensorTypeAndShapeInfo info = outputs[i].GetTensorTypeAndShapeInfo();
        // Checked before the values are read as float: the count below is in elements, so a
        // narrower type would be read past its end.
        if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
            throw std::runtime_error("split weight " + names[i] + " is not float32");
        WeightRecord record;
        record.name = names[i];
        record.shape = info.GetShape();
        const size_t count = info.GetElementCount();
        const float* data = outputs[i].GetTensorData<float>();
        // The output tensors are released on return, so the record takes its own copy; a shape of
        // {2, 3} gives 6 floats.
        record.data.assign(data, data + count);
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<WeightRecord> load_split_weights(Ort::Env& env, const std::filesystem::path& path,
                                             const Ort::SessionOptions& options) {
    Ort::Session session(env, path.c_str(), options);
    return read_split_weights(session);
}

std::vector<WeightRecord> load_split_weights(Ort::Env& env, const void* data, size_t size,
                                             const Ort::SessionOptions& options) {
    Ort::Session session(env, data, size, options);
    return read_split_weights(session);
}

}  // namespace ostrevane_tts
