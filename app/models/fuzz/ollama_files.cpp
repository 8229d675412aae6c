// What a local Ollama hands back. The first byte picks the reader:
//   even  the lines of a streamed chat reply
//   odd   a model manifest in a store folder that holds one blob (digest
//         "sha256:" and 64 times "a"), looked up as the model "m"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/models/llm.h"
#include "app/models/ollama_llm.h"
#include "app/models/ollama_store.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

void reply_lines(std::string_view rest) {
    ostrevane::Timing timing;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        try {
            if (ostrevane::parse_reply_line(line, [](std::string_view piece) { (void)piece; }, timing)) break;
        } catch (const std::exception&) {
            // a reply that is not one ends the turn with its error
        }
    }
}

void manifest(std::string_view text) {
    static const ostrevane::testing::TempDir scratch("ostrevane-fuzz-ollama");
    static const fs::path store = [] {
        const fs::path& folder = scratch.path();
        fs::create_directories(folder / "manifests/registry.ollama.ai/library/m");
        fs::create_directories(folder / "blobs");
        std::ofstream(folder / "blobs" / ("sha256-" + std::string(64, 'a'))) << "GGUF";
        return folder;
    }();
    {
        std::ofstream out(store / "manifests/registry.ollama.ai/library/m/latest", std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const fs::path blob = ostrevane::ollama_blob_path_in(store, "m");
    if (!blob.empty() && blob != store / "blobs" / ("sha256-" + std::string(64, 'a'))) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        reply_lines(rest);
    } else {
        manifest(rest);
    }
    return 0;
}
