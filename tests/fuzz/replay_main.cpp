// Feeds every file named (or found in a folder named) on the command line to
// the fuzz target once, as libFuzzer would: so the seed corpus and every past
// finding are tests of the ordinary suite, in any build.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int run_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return 1;
    }
    // A copy of exactly the file's size, so a read past the end is caught.
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int failures = 0;
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path given(argv[i]);
        std::vector<std::filesystem::path> paths;
        if (std::filesystem::is_directory(given)) {
            for (const auto& entry : std::filesystem::directory_iterator(given)) {
                if (entry.is_regular_file()) paths.push_back(entry.path());
            }
            std::sort(paths.begin(), paths.end());
        } else {
            paths.push_back(given);
        }
        for (const auto& path : paths) {
            failures += run_file(path);
            ++files;
        }
    }
    std::printf("%d inputs run\n", files);
    if (files == 0) {
        std::fprintf(stderr, "no inputs: the seed corpus is missing\n");
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
