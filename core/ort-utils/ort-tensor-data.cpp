/*
 * Reads an output value's element type, shape and element count, and gives out its data pointer
 * only when they could be read and fit what the caller asked for. The checks go from missing value
 * to tensor, type and count, and the first to fail logs a line and returns null data. The shape is
 * stored before type and count are compared, so a result refused by those two still carries its
 * dimensions.
 */
#include "core/ort-utils/ort-tensor-data.h"

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-utils/log-utils.h"

namespace {

const char* type_name(ONNXTensorElementDataType type) {
    switch (type) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return "float32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "int64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "int32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return "bool";
        default: return "of the expected type";
    }
}

}  // namespace

OrtTensorData ort_tensor_data(const OrtApi* api, OrtValue* value, ONNXTensorElementDataType type, size_t min_count,
                              const char* name) {
    OrtTensorData result;
    // The name goes to %s in the log lines, which must not get a null pointer.
    if (name == nullptr) name = "";
    if (api == nullptr || value == nullptr) {
        OSTREVANE_LOG("Output %s is missing", name);
        return result;
    }
    int is_tensor = 0;
    if (OSTREVANE_ORT_REPORT(api, api->IsTensor(value, &is_tensor))) return result;
    if (is_tensor == 0) {
        OSTREVANE_LOG("Output %s is not a tensor", name);
        return result;
    }
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if (OSTREVANE_ORT_REPORT(api, api->GetTensorTypeAndShape(value, &info))) return result;
    ONNXTensorElementDataType actual = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    size_t count = 0;
    size_t dims = 0;
    bool ok = !OSTREVANE_ORT_REPORT(api, api->GetTensorElementType(info, &actual)) &&
              !OSTREVANE_ORT_REPORT(api, api->GetTensorShapeElementCount(info, &count)) &&
              !OSTREVANE_ORT_REPORT(api, api->GetDimensionsCount(info, &dims));
    if (ok) {
        result.shape.assign(dims, 0);
        ok = !OSTREVANE_ORT_REPORT(api, api->GetDimensions(info, result.shape.data(), dims));
    }
    // The info object is owned here, so it is released before the first return that follows,
    // whether or not the reads worked.
    api->ReleaseTensorTypeAndShapeInfo(info);
    if (!ok) {
        result.shape.clear();
        return result;
    }
    if (actual != type) {
        OSTREVANE_LOG("Output %s is not %s", name, type_name(type));
        return result;
    }
    if (count < min_count) {
        OSTREVANE_LOG("Output %s holds %zu values, expected at least %zu", name, count, min_count);
        return result;
    }
    void* data = nullptr;
    // A shape of [0, 5] has a count of 0 and passes a min_count of 0, and then no buffer is asked
    // for.
    if (count > 0 && OSTREVANE_ORT_REPORT(api, api->GetTensorMutableData(value, &data))) return result;
    result.data = data;
    result.count = count;
    // An empty tensor may have no buffer; its callers asked for nothing, and
    // a null pointer means failure here.
    static int64_t empty_tensor = 0;
    if (result.data == nullptr) result.data = &empty_tensor;
    return result;
}
