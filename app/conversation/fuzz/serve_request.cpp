// Request bodies of serve mode, read by the functions its routes call. The
// first byte picks the route.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "app/conversation/serve.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        if (data[0] % 2 == 0) {
            ostrevane::parse_chat_request(body, ostrevane::Options{});
        } else {
            ostrevane::parse_judge_request(body);
        }
    } catch (const std::exception&) {
        // what a 400 answers
    }
    return 0;
}
