/*
 * Wraps buffers as runtime tensors without copying them, and checks and releases the values a list
 * holds.
 */
#include "core/ort-utils/ort-value-list.h"

#include "core/ort-utils/ort-utils.h"

#include <algorithm>

OrtValue* wrap_tensor(const OrtApi* api, const OrtMemoryInfo* memory_info, const void* data, size_t bytes,
                      const std::vector<int64_t>& shape, ONNXTensorElementDataType type) {
    // The runtime wants a pointer even for an empty tensor.
    static int64_t empty = 0;
    OrtValue* value = nullptr;
    // A null buffer is swapped for the static's address while bytes stays as given, so null may
    // only come with 0 bytes.
    void* pointer = const_cast<void*>(data != nullptr ? data : static_cast<const void*>(&empty));
    if (OSTREVANE_ORT_REPORT(api, api->CreateTensorWithDataAsOrtValue(memory_info, pointer, bytes, shape.data(),
                                                                        shape.size(), type, &value)))
        return nullptr;
    return value;
}

bool OrtValueList::complete() const {
    return std::all_of(values_.begin(), values_.end(), [](OrtValue* value) { return value != nullptr; });
}

void OrtValueList::release() {
    for (OrtValue*& value : values_) {
        if (value != nullptr && api_ != nullptr) api_->ReleaseValue(value);
        // Nulling the slot lets release run again, as the destructor does after an explicit call,
        // without releasing a value twice.
        value = nullptr;
    }
}
