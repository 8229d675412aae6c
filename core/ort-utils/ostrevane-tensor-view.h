#pragma once

// The speech library's owned tensor: an element type, a shape, a name and a
// buffer of its own, with conversions to and from ONNX Runtime values.

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Element type codes (the runtime's element type in brackets).
constexpr uint32_t OSTREVANE_TENSOR_FLOAT16 = 0;  // (10)
constexpr uint32_t OSTREVANE_TENSOR_FLOAT32 = 1;  // (1)
constexpr uint32_t OSTREVANE_TENSOR_FLOAT64 = 2;  // (11)
constexpr uint32_t OSTREVANE_TENSOR_INT32 = 5;    // (6)
constexpr uint32_t OSTREVANE_TENSOR_INT64 = 6;    // (7)
constexpr uint32_t OSTREVANE_TENSOR_UINT8 = 7;    // (2)
constexpr uint32_t OSTREVANE_TENSOR_UINT16 = 8;   // (4)
constexpr uint32_t OSTREVANE_TENSOR_UINT32 = 9;   // (12)
constexpr uint32_t OSTREVANE_TENSOR_UINT64 = 10;  // (13)
constexpr uint32_t OSTREVANE_TENSOR_BOOL = 11;    // (9)

// Largest buffer a record may own: 8 GiB.
constexpr uint64_t kOstrevaneTensorMaxBytes = 8589934592ull;

// A buffer record, made and freed by the functions below (malloc family), so
// that a view can adopt a record made elsewhere.
struct ostrevane_tensor {
    uint32_t type;   // element type code
    int64_t* dims;   // owned copy of the shape
    uint64_t ndim;
    void* data;      // owned, zero-filled, element count x element size bytes
};

struct ostrevane_tensor_list {
    ostrevane_tensor** tensors;  // owned
    uint64_t count;
};

// Null, with the reason on standard error, for an empty shape, a negative
// dimension, a size that overflows or exceeds 8 GiB, or no memory. Codes
// without a runtime type throw "Unsupported tensor type". With data the bytes
// are copied, else the buffer is zero-filled.
ostrevane_tensor* ostrevane_tensor_create(const std::vector<int64_t>& shape, uint32_t type, const void* data);
void ostrevane_tensor_free(ostrevane_tensor* tensor);
void ostrevane_tensor_list_free(ostrevane_tensor_list* list);
// A copy of a runtime tensor value; null when it has no dimensions.
ostrevane_tensor* ostrevane_tensor_from_ort_tensor(const OrtApi* api, const OrtValue* value);

// The tables of element codes; unsupported codes and types throw
// std::runtime_error("Unsupported tensor type").
size_t element_size(uint32_t code);
ONNXTensorElementDataType to_ort_type(uint32_t code);
uint32_t from_ort_type(int ort_type);
size_t ort_element_size(int ort_type);

// IEEE 754 binary16 to binary32, exactly.
void float16_to_float32(const uint16_t* source, float* destination, size_t count);

// A view owns its record; copies are deep. A view may lack a record (default
// construction, or a shape that no record could be made for); operations that
// need the buffer then report it and give null, nothing or throw, as each says.
class OstrevaneTensorView {
public:
    OstrevaneTensorView();
    OstrevaneTensorView(std::vector<int64_t> shape, uint32_t type, const void* data, std::string name);
    // Adopts the record (it belongs to the view from now on).
    OstrevaneTensorView(ostrevane_tensor* tensor, std::string name);
    // Copies a runtime tensor value; throws std::runtime_error when it cannot
    // be read.
    OstrevaneTensorView(const OrtApi* api, const OrtValue* value, std::string name);
    OstrevaneTensorView(const OstrevaneTensorView& other);
    OstrevaneTensorView& operator=(const OstrevaneTensorView& other);
    OstrevaneTensorView(OstrevaneTensorView&& other) noexcept;
    OstrevaneTensorView& operator=(OstrevaneTensorView&& other) noexcept;
    ~OstrevaneTensorView();

    const ostrevane_tensor* tensor() const { return tensor_; }
    bool has_data() const { return tensor_ != nullptr; }
    const std::string& name() const { return name_; }
    uint32_t type() const;  // throws when there is no record
    const std::vector<int64_t>& shape() const { return shape_; }
    void* data() const { return tensor_ != nullptr ? tensor_->data : nullptr; }

    // The buffer when the type matches, else null with a message.
    float* float_data() const;
    int64_t* int64_data() const;
    int32_t* int32_data() const;
    uint16_t* uint16_data() const;  // float16 or uint16 words

    // Product of the shape (1 for an empty one) in 64 bits; a negative
    // dimension or an overflow throws std::overflow_error.
    size_t num_elements() const;
    size_t byte_size() const;  // 0 without a record

    // Index of the largest float32 element, the first of equal ones; NaN never
    // wins. Throws "Tensor is not float32".
    size_t argmax() const;
    // A float32 view of a float16 view; throws "Tensor is not float16".
    OstrevaneTensorView to_float32() const;
    // Same element count only; the record's own dimensions stay.
    void reshape(const std::vector<int64_t>& new_shape);
    // A runtime value over this view's buffer, not copied: release it before
    // the view goes or is assigned to. Null, reported, on failure.
    OrtValue* create_ort_value(const OrtApi* api, const OrtMemoryInfo* memory_info) const;
    std::string to_string() const;
    // As many int32 elements as the first dimension says, never more than the
    // buffer holds.
    std::vector<int32_t> to_int32_vector() const;

private:
    size_t record_elements() const;

    ostrevane_tensor* tensor_ = nullptr;
    std::vector<int64_t> shape_;
    std::string name_;
};

// A 1-D int32 view of the ids, named "tokens@<file>:<line>" after the caller.
// The builtins stand where std::source_location would: every compiler we build
// with (the fuzz build's clang among them) has them, not all have the latter.
std::unique_ptr<OstrevaneTensorView> tensor_view_from_tokens(const std::vector<int32_t>& ids,
                                                             const char* file = __builtin_FILE(),
                                                             int line = __builtin_LINE());
