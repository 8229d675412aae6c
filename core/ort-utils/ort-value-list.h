#pragma once

// Runtime values over a model's own buffers, and the list of values that
// owns them: every value a model makes for a run goes into one, which
// releases what it holds however the run ends.

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// A tensor over the buffer, not copied: the buffer must outlive the value.
// Null, reported as "ORT Error: %s", on failure. An empty buffer may be null.
OrtValue* wrap_tensor(const OrtApi* api, const OrtMemoryInfo* memory_info, const void* data, size_t bytes,
                      const std::vector<int64_t>& shape, ONNXTensorElementDataType type);

inline OrtValue* wrap_floats(const OrtApi* api, const OrtMemoryInfo* memory_info, const float* data, size_t count,
                             const std::vector<int64_t>& shape) {
    return wrap_tensor(api, memory_info, data, count * sizeof(float), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
}

inline OrtValue* wrap_int64s(const OrtApi* api, const OrtMemoryInfo* memory_info, const int64_t* data, size_t count,
                             const std::vector<int64_t>& shape) {
    return wrap_tensor(api, memory_info, data, count * sizeof(int64_t), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
}

class OrtValueList {
public:
    // count empty slots, to be filled through data() (a run's outputs) or
    // push_back (its inputs).
    explicit OrtValueList(const OrtApi* api, size_t count = 0) : api_(api), values_(count, nullptr) {}
    ~OrtValueList() { release(); }
    OrtValueList(const OrtValueList&) = delete;
    OrtValueList& operator=(const OrtValueList&) = delete;

    void push_back(OrtValue* value) { values_.push_back(value); }
    OrtValue** data() { return values_.data(); }
    const OrtValue* const* inputs() const { return values_.data(); }
    size_t size() const { return values_.size(); }
    OrtValue* operator[](size_t i) const { return values_[i]; }
    // True when every slot holds a value.
    bool complete() const;
    void release();
    // Releases every value, then holds count empty slots.
    void reset(size_t count) {
        release();
        values_.assign(count, nullptr);
    }

private:
    const OrtApi* api_;
    std::vector<OrtValue*> values_;
};
