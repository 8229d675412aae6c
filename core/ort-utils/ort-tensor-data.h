#pragma once

// Checked access to the data of a runtime output value: a graph's outputs are
// read only after their element type and element count have been looked at,
// so a graph that gives less than its caller expects is reported instead of
// read past.

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct OrtTensorData {
    void* data = nullptr;         // null when the value could not be used
    size_t count = 0;             // elements
    std::vector<int64_t> shape;   // the value's dimensions
};

// The data of a tensor value of the given runtime element type holding at
// least min_count elements. Otherwise data is null and one line on standard
// error names the output (runtime failures as "ORT Error: %s", a wrong type as
// "Output %s is not <type>", a short tensor as "Output %s holds %zu values,
// expected at least %zu").
OrtTensorData ort_tensor_data(const OrtApi* api, OrtValue* value, ONNXTensorElementDataType type, size_t min_count,
                              const char* name);

inline const float* ort_float_output(const OrtApi* api, OrtValue* value, size_t min_count, const char* name,
                                     OrtTensorData* info = nullptr) {
    OrtTensorData data = ort_tensor_data(api, value, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, min_count, name);
    const float* result = static_cast<const float*>(data.data);
    if (info != nullptr) *info = std::move(data);
    return result;
}

inline const int64_t* ort_int64_output(const OrtApi* api, OrtValue* value, size_t min_count, const char* name,
                                       OrtTensorData* info = nullptr) {
    OrtTensorData data = ort_tensor_data(api, value, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, min_count, name);
    const int64_t* result = static_cast<const int64_t*>(data.data);
    if (info != nullptr) *info = std::move(data);
    return result;
}
