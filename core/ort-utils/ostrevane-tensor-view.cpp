/*
 * Keeps tensors in plain C records that own their dimensions and elements, and wraps each record
 * in a view with a name, a shape and typed access. ostrevane_tensor_create checks the size before
 * it allocates the elements, and ostrevane_tensor_free releases what it made. A view owns one
 * record, or none after a move or a failed creation. Its shape is separate from the record's dims,
 * and reshape changes only the former. Data from the runtime is copied into a record, while
 * create_ort_value lends the record's memory to the runtime without a copy.
 */
#include "core/ort-utils/ostrevane-tensor-view.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/ort-utils/ort-utils.h"

namespace {

struct TypeRow {
    uint32_t code;
    ONNXTensorElementDataType ort;
    size_t bytes;
};

// Both lookups and every byte size come from this table, so a new element type needs just a row
// here, with the size matching the runtime's type.
constexpr TypeRow kTypes[] = {
    {OSTREVANE_TENSOR_FLOAT16, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16, 2},
    {OSTREVANE_TENSOR_FLOAT32, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, 4},
    {OSTREVANE_TENSOR_FLOAT64, ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE, 8},
    {OSTREVANE_TENSOR_INT32, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32, 4},
    {OSTREVANE_TENSOR_INT64, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, 8},
    {OSTREVANE_TENSOR_UINT8, ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8, 1},
    {OSTREVANE_TENSOR_UINT16, ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16, 2},
    {OSTREVANE_TENSOR_UINT32, ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32, 4},
    {OSTREVANE_TENSOR_UINT64, ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64, 8},
    {OSTREVANE_TENSOR_BOOL, ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL, 1},
};

// An unlisted code throws, so ostrevane_tensor_create can throw for a bad type although its other
// failures return null.
const TypeRow& row_of_code(uint32_t code) {
    for (const TypeRow& row : kTypes)
        if (row.code == code) return row;
    throw std::runtime_error("Unsupported tensor type");
}

const TypeRow& row_of_ort(int ort_type) {
    for (const TypeRow& row : kTypes)
        if (static_cast<int>(row.ort) == ort_type) return row;
    throw std::runtime_error("Unsupported tensor type");
}

// Product of the dimensions in 64 bits; false on a negative dimension or an
// overflow.
bool element_count(const int64_t* dims, size_t ndim, uint64_t* count) {
    // No dimensions at all give 1, the count of a scalar.
    uint64_t product = 1;
    for (size_t i = 0; i < ndim; ++i) {
        if (dims[i] < 0) return false;
        const uint64_t d = static_cast<uint64_t>(dims[i]);
        // Dividing first tests the product without overflowing it. The order of dimensions
        // matters: {0, 2^33, 2^33} gives 0, but {2^33, 2^33, 0} is refused because the product
        // overflows before the zero is reached.
        if (d != 0 && product > std::numeric_limits<uint64_t>::max() / d) return false;
        product *= d;
    }
    *count = product;
    return true;
}

size_t checked_count(const std::vector<int64_t>& shape) {
    uint64_t count = 0;
    // The second test matters where size_t is narrower than 64 bits.
    if (!element_count(shape.data(), shape.size(), &count) || count > std::numeric_limits<size_t>::max())
        throw std::overflow_error("Tensor shape has a negative dimension or too many elements");
    return static_cast<size_t>(count);
}

}  // namespace

size_t element_size(uint32_t code) { return row_of_code(code).bytes; }
ONNXTensorElementDataType to_ort_type(uint32_t code) { return row_of_code(code).ort; }
uint32_t from_ort_type(int ort_type) { return row_of_ort(ort_type).code; }
size_t ort_element_size(int ort_type) { return row_of_ort(ort_type).bytes; }

ostrevane_tensor* ostrevane_tensor_create(const std::vector<int64_t>& shape, uint32_t type, const void* data) {
    if (shape.empty()) {
        std::fprintf(stderr, "Shape is empty\n");
        return nullptr;
    }
    // Looked up before anything is allocated, so a throw for an unknown type leaks nothing.
    const size_t item = element_size(type);
    // calloc leaves dims and data null, so ostrevane_tensor_free can take the half-built record at
    // each failure below.
    auto* tensor = static_cast<ostrevane_tensor*>(std::calloc(1, sizeof(ostrevane_tensor)));
    if (tensor == nullptr) return nullptr;
    tensor->type = type;
    tensor->ndim = shape.size();
    tensor->dims = static_cast<int64_t*>(std::malloc(shape.size() * sizeof(int64_t)));
    if (tensor->dims == nullptr) {
        ostrevane_tensor_free(tensor);
        return nullptr;
    }
    std::memcpy(tensor->dims, shape.data(), shape.size() * sizeof(int64_t));

    // The same walk as element_count, written out so that each failure has its own message and
    // frees the record.
    uint64_t count = 1;
    for (int64_t d : shape) {
        if (d < 0) {
            std::fprintf(stderr, "Negative tensor dimension %lld\n", static_cast<long long>(d));
            ostrevane_tensor_free(tensor);
            return nullptr;
        }
        if (d != 0 && count > std::numeric_limits<uint64_t>::max() / static_cast<uint64_t>(d)) {
            std::fprintf(stderr, "Tensor element count overflows size_t\n");
            ostrevane_tensor_free(tensor);
            return nullptr;
        }
        count *= static_cast<uint64_t>(d);
    }
    // With 8-byte elements, a count above 2^61 - 1 is refused here. The maximum below must be
    // tested after this, or a wrapped product could pass under it.
    if (count > std::numeric_limits<uint64_t>::max() / item) {
        std::fprintf(stderr, "Tensor byte size overflows size_t\n");
        ostrevane_tensor_free(tensor);
        return nullptr;
    }
    const uint64_t bytes = count * item;
    if (bytes > kOstrevaneTensorMaxBytes) {
        std::fprintf(stderr, "Tensor byte size %zu exceeds maximum %llu\n", static_cast<size_t>(bytes),
                     static_cast<unsigned long long>(kOstrevaneTensorMaxBytes));
        ostrevane_tensor_free(tensor);
        return nullptr;
    }
    // calloc(0) may give null or a unique pointer; one byte keeps data non-null.
    tensor->data = std::calloc(bytes > 0 ? static_cast<size_t>(bytes) : 1, 1);
    if (tensor->data == nullptr) {
        std::fprintf(stderr, "Failed to allocate %zu bytes for tensor data\n", static_cast<size_t>(bytes));
        ostrevane_tensor_free(tensor);
        return nullptr;
    }
    // Without a source the elements keep calloc's zeros. A source must hold at least bytes bytes,
    // since its length is not known here.
    if (data != nullptr && bytes > 0) std::memcpy(tensor->data, data, static_cast<size_t>(bytes));
    return tensor;
}

// Takes null and partly built records. The record and both arrays must come from the malloc
// family, as they do in ostrevane_tensor_create.
void ostrevane_tensor_free(ostrevane_tensor* tensor) {
    if (tensor == nullptr) return;
    std::free(tensor->dims);
    std::free(tensor->data);
    std::free(tensor);
}

// Frees the tensors as well as the list, so a tensor in it must not also be owned by a view.
void ostrevane_tensor_list_free(ostrevane_tensor_list* list) {
    if (list == nullptr) return;
    for (uint64_t i = 0; i < list->count && list->tensors != nullptr; ++i) ostrevane_tensor_free(list->tensors[i]);
    std::free(list->tensors);
    std::free(list);
}

// The elements are copied, so the result does not depend on the value's lifetime. A scalar, or a
// value whose shape cannot be read, has an empty shape and gives null; an element type outside the
// table throws.
ostrevane_tensor* ostrevane_tensor_from_ort_tensor(const OrtApi* api, const OrtValue* value) {
    const std::vector<int64_t> shape = ort_get_value_shape(api, value);
    if (shape.empty()) {
        std::fprintf(stderr, "Shape is empty\n");
        return nullptr;
    }
    const uint32_t code = from_ort_type(ort_get_value_type(api, value));
    void* buffer = nullptr;
    // Only read from; the runtime's getter is not const.
    if (OSTREVANE_ORT_REPORT(api, api->GetTensorMutableData(const_cast<OrtValue*>(value), &buffer))) buffer = nullptr;
    return ostrevane_tensor_create(shape, code, buffer);
}

// Rebuilds each number from its bits: the sign moves from bit 15 to bit 31, the 10-bit mantissa
// goes to the top of the 23-bit one, and the exponent's bias changes from 15 to 127. Finite halves
// convert without rounding.
void float16_to_float32(const uint16_t* source, float* destination, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t h = source[i];
        const uint32_t sign = (h & 0x8000u) << 16;
        uint32_t exponent = (h >> 10) & 0x1Fu;
        uint32_t mantissa = h & 0x3FFu;
        uint32_t bits;
        if (exponent == 0) {
            if (mantissa == 0) {
                bits = sign;
            } else {
                // Subnormal: shift until the leading 1 reaches the implicit bit.
                exponent = 113;
                // 113 is 127 - 14, the exponent of 2^-14. For h = 0x0001 the 1 needs ten shifts to
                // reach 0x400, so the exponent ends at 103 and the result is 2^-24, the smallest
                // positive half.
                while ((mantissa & 0x400u) == 0) {
                    mantissa <<= 1;
                    --exponent;
                }
                bits = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
            }
        } else if (exponent == 31) {
            // A zero mantissa stays infinity; a NaN keeps its non-zero mantissa and so stays a
            // NaN.
            bits = sign | 0x7F800000u | (mantissa << 13);
        } else {
            // 112 is 127 - 15. For 1.0, h = 0x3C00 has exponent 15, which becomes 127 and gives
            // 0x3F800000.
            bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
        }
        std::memcpy(&destination[i], &bits, sizeof bits);
    }
}

OstrevaneTensorView::OstrevaneTensorView() : name_("anonymous") {}

// Members are initialised in the order the class declares them, so tensor_ has to come before
// shape_: it reads shape, which is then moved away. If creation returns null, the view keeps its
// shape and name but has no data.
OstrevaneTensorView::OstrevaneTensorView(std::vector<int64_t> shape, uint32_t type, const void* data, std::string name)
    : tensor_(ostrevane_tensor_create(shape, type, data)), shape_(std::move(shape)), name_(std::move(name)) {}

// Takes the record over, so the caller must not free it. A null record is reported and leaves a
// view without data.
OstrevaneTensorView::OstrevaneTensorView(ostrevane_tensor* tensor, std::string name)
    : tensor_(tensor), name_(std::move(name)) {
    if (tensor_ == nullptr) {
        std::fprintf(stderr, "Tensor is nullptr\n");
        return;
    }
    shape_.assign(tensor_->dims, tensor_->dims + tensor_->ndim);
}

OstrevaneTensorView::OstrevaneTensorView(const OrtApi* api, const OrtValue* value, std::string name)
    : tensor_(ostrevane_tensor_from_ort_tensor(api, value)), name_(std::move(name)) {
    // Here a missing record throws instead of leaving a view without data, as the other
    // constructors do.
    if (tensor_ == nullptr)
        throw std::runtime_error("Failed to create ostrevane tensor '" + name_ + "' from ort tensor");
    shape_.assign(tensor_->dims, tensor_->dims + tensor_->ndim);
}

// Copies the elements into a new record made with the view's current shape, so after a reshape the
// copy's dims are the new ones while the source record still has the old.
OstrevaneTensorView::OstrevaneTensorView(const OstrevaneTensorView& other)
    : tensor_(other.tensor_ != nullptr ? ostrevane_tensor_create(other.shape_, other.tensor_->type, other.tensor_->data)
                                       : nullptr),
      shape_(other.shape_),
      name_("constructor copy of " + other.name_) {}

OstrevaneTensorView& OstrevaneTensorView::operator=(const OstrevaneTensorView& other) {
    // Without this test, self-assignment would free the record and then copy from it.
    if (this == &other) return *this;
    ostrevane_tensor_free(tensor_);
    tensor_ = nullptr;
    shape_ = other.shape_;
    if (other.tensor_ != nullptr) tensor_ = ostrevane_tensor_create(other.shape_, other.tensor_->type, other.tensor_->data);
    name_ = "assignment copy of " + other.name_;
    return *this;
}

OstrevaneTensorView::OstrevaneTensorView(OstrevaneTensorView&& other) noexcept
    : tensor_(other.tensor_), shape_(std::move(other.shape_)), name_(std::move(other.name_)) {
    // The source must let go of the record, or both destructors would free it. It is left without
    // data and with an empty shape.
    other.tensor_ = nullptr;
    other.shape_.clear();
}

OstrevaneTensorView& OstrevaneTensorView::operator=(OstrevaneTensorView&& other) noexcept {
    if (this == &other) return *this;
    ostrevane_tensor_free(tensor_);
    tensor_ = other.tensor_;
    shape_ = std::move(other.shape_);
    name_ = std::move(other.name_);
    other.tensor_ = nullptr;
    other.shape_.clear();
    return *this;
}

OstrevaneTensorView::~OstrevaneTensorView() { ostrevane_tensor_free(tensor_); }

uint32_t OstrevaneTensorView::type() const {
    if (tensor_ == nullptr) throw std::runtime_error("Tensor '" + name_ + "' has no data");
    return tensor_->type;
}

// The typed getters return null with a message on a type mismatch or a missing record, so callers
// must check. The pointer leads into the view's own record and ends with it, when the view is
// destroyed or assigned to.
float* OstrevaneTensorView::float_data() const {
    if (tensor_ == nullptr || tensor_->type != OSTREVANE_TENSOR_FLOAT32) {
        std::fprintf(stderr, "Tensor data type is not float\n");
        return nullptr;
    }
    return static_cast<float*>(tensor_->data);
}

int64_t* OstrevaneTensorView::int64_data() const {
    if (tensor_ == nullptr || tensor_->type != OSTREVANE_TENSOR_INT64) {
        std::fprintf(stderr, "Tensor data type is not int64_t\n");
        return nullptr;
    }
    return static_cast<int64_t*>(tensor_->data);
}

int32_t* OstrevaneTensorView::int32_data() const {
    if (tensor_ == nullptr || tensor_->type != OSTREVANE_TENSOR_INT32) {
        std::fprintf(stderr, "Tensor data type is not int32_t\n");
        return nullptr;
    }
    return static_cast<int32_t*>(tensor_->data);
}

uint16_t* OstrevaneTensorView::uint16_data() const {
    // Float16 elements are handed out as their raw 16 bits, the form float16_to_float32 reads.
    if (tensor_ == nullptr || (tensor_->type != OSTREVANE_TENSOR_UINT16 && tensor_->type != OSTREVANE_TENSOR_FLOAT16)) {
        std::fprintf(stderr, "Tensor data type is not uint16_t or float16\n");
        return nullptr;
    }
    return static_cast<uint16_t*>(tensor_->data);
}

// Counts by the view's shape, with or without a record: an empty shape gives 1, where
// record_elements gives 0 for a missing record.
size_t OstrevaneTensorView::num_elements() const { return checked_count(shape_); }

// Counts by the record's own dims, which reshape leaves alone, so this is the number of elements
// the memory was allocated for.
size_t OstrevaneTensorView::record_elements() const {
    if (tensor_ == nullptr) return 0;
    uint64_t count = 0;
    element_count(tensor_->dims, tensor_->ndim, &count);  // checked when the record was made
    return static_cast<size_t>(count);
}

size_t OstrevaneTensorView::byte_size() const {
    if (tensor_ == nullptr) return 0;
    // An int64 record with dims {2, 3} gives 8 * 6 = 48.
    return element_size(tensor_->type) * record_elements();
}

// The result is a flat index over all dimensions. An empty tensor gives 0, just as a single
// element does, so callers that care must check the count first.
size_t OstrevaneTensorView::argmax() const {
    if (tensor_ == nullptr || tensor_->type != OSTREVANE_TENSOR_FLOAT32)
        throw std::runtime_error("Tensor is not float32");
    // The smaller count keeps the loop within the record's memory whatever the shape says.
    const size_t n = std::min(num_elements(), record_elements());
    if (n <= 1) return 0;
    const float* values = static_cast<const float*>(tensor_->data);
    size_t best = 0;
    for (size_t i = 1; i < n; ++i) {
        // The strict comparison keeps the first of equal values: {1, 3, 3} gives 1. A NaN after
        // the first element is passed over, but one at index 0 stays best because nothing compares
        // greater than it.
        if (values[i] > values[best]) best = i;
    }
    return best;
}

OstrevaneTensorView OstrevaneTensorView::to_float32() const {
    if (tensor_ == nullptr || tensor_->type != OSTREVANE_TENSOR_FLOAT16)
        throw std::runtime_error("Tensor is not float16");
    // Made without a source and filled below. If creation fails, the caller gets a view with the
    // shape but no data.
    OstrevaneTensorView result(shape_, OSTREVANE_TENSOR_FLOAT32, nullptr, "");
    if (result.tensor_ != nullptr)
        float16_to_float32(static_cast<const uint16_t*>(tensor_->data), static_cast<float*>(result.tensor_->data),
                           std::min(num_elements(), record_elements()));
    return result;
}

// No element moves: {2, 6} may become {3, 4}, since both count 12, but {5, 2} throws and the old
// shape stays.
void OstrevaneTensorView::reshape(const std::vector<int64_t>& new_shape) {
    uint64_t count = 0;
    if (!element_count(new_shape.data(), new_shape.size(), &count) || count != num_elements())
        throw std::runtime_error("New shape has a different number of elements");
    shape_ = new_shape;
}

// The value uses the record's memory in place, so this view must neither be destroyed nor assigned
// to while the value lives. The caller releases the value.
OrtValue* OstrevaneTensorView::create_ort_value(const OrtApi* api, const OrtMemoryInfo* memory_info) const {
    if (tensor_ == nullptr) {
        std::fprintf(stderr, "Tensor '%s' has no data\n", name_.c_str());
        return nullptr;
    }
    OrtValue* value = nullptr;
    if (OSTREVANE_ORT_REPORT(api, api->CreateTensorWithDataAsOrtValue(memory_info, tensor_->data, byte_size(),
                                                                      shape_.data(), shape_.size(),
                                                                      to_ort_type(tensor_->type), &value)))
        return nullptr;
    return value;
}

std::string OstrevaneTensorView::to_string() const {
    std::string dims;
    for (size_t i = 0; i < shape_.size(); ++i) {
        if (i > 0) dims += ", ";
        dims += std::to_string(shape_[i]);
    }
    // The type appears as the library's own numeric code, not the runtime's.
    const std::string type_text = tensor_ != nullptr ? std::to_string(tensor_->type) : "none";
    return "OstrevaneTensorView name='" + name_ + "', shape=(" + dims + "), dtype=" + type_text;
}

std::vector<int32_t> OstrevaneTensorView::to_int32_vector() const {
    const int32_t* values = int32_data();
    if (values == nullptr) return {};
    // Only the first dimension sets the length: {5} gives five values, {1, 5} gives one. The
    // record's count then caps it.
    size_t n = shape_.empty() || shape_[0] < 0 ? 0 : static_cast<size_t>(shape_[0]);
    n = std::min(n, record_elements());
    return std::vector<int32_t>(values, values + n);
}

// Copies the ids into a one-dimensional int32 tensor, so the vector may go away afterwards. Three
// ids give shape {3}; none give {0}, whose data pointer is still not null. The file and line serve
// only to name the view.
std::unique_ptr<OstrevaneTensorView> tensor_view_from_tokens(const std::vector<int32_t>& ids, const char* file,
                                                             int line) {
    const std::string name = std::string("tokens@") + file + ":" + std::to_string(line);
    return std::make_unique<OstrevaneTensorView>(std::vector<int64_t>{static_cast<int64_t>(ids.size())},
                                                 OSTREVANE_TENSOR_INT32, ids.empty() ? nullptr : ids.data(), name);
}
