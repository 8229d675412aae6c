// A "tokenizer.bin" file read from the input, then a text encoded and decoded
// with it. The first byte picks the default encoding, the second how many of
// the bytes after it are the text; the rest is the file.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/bin-tokenizer/bin-tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t encoding = data[0] % 3;
    const size_t text_size = std::min<size_t>(data[1], size - 2);
    const std::string text(reinterpret_cast<const char*>(data + 2), text_size);
    const uint8_t* file = data + 2 + text_size;
    const size_t file_size = size - 2 - text_size;
    try {
        const BinTokenizer tokenizer(file, file_size, "\xE2\x96\x81", encoding);
        for (const std::string& sample : {text, std::string("the mill by the ford"), std::string()}) {
            const TokenIds ids = tokenizer.text_to_tokens(sample);
            try {
                tokenizer.tokens_to_text(ids, false);
                tokenizer.tokens_to_text(ids, true);
            } catch (const std::exception&) {
            }
            try {
                tokenizer.text_to_token(sample);
            } catch (const std::exception&) {
            }
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
