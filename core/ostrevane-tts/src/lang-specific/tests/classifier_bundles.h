#pragma once

// The stand-in classifier bundles of the fixture folder, and options that
// hand bundle files to a classifier as memory buffers.

#include <filesystem>
#include <list>
#include <string>
#include <string_view>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "tests/support/temp_dir.h"

namespace ostrevane_tts::testing {

inline const std::filesystem::path kFixtureDir = OSTREVANE_ONNX_FIXTURE_DIR;
// The G2P asset root holding the three converters' bundles.
inline const std::filesystem::path kG2pRoot = kFixtureDir / "g2p";
inline constexpr std::string_view kArabicBundle = "ar_msa/arabertv02_tashkeel_brenik_onnx";
inline constexpr std::string_view kChineseBundle = "zh_hans/roberta_chinese_base_upos_onnx";
inline constexpr std::string_view kJapaneseBundle = "ja/roberta_japanese_char_luw_upos_onnx";

inline std::filesystem::path bundle_dir(std::string_view key) { return kG2pRoot / key; }
// A broken or special bundle of token_classifier/.
inline std::filesystem::path test_bundle_dir(std::string_view name) { return kFixtureDir / "token_classifier" / name; }

// The files of a bundle with its single model file.
inline constexpr std::string_view kSingleModelBundleFiles[] = {"meta.json", "vocab.txt", "tokenizer_config.json",
                                                               "model.ort"};

// A fixture bundle with its single model file copied to <root>/<key>.
inline void copy_single_model_bundle(const std::filesystem::path& root, std::string_view key) {
    std::filesystem::create_directories(root / key);
    for (const std::string_view file : kSingleModelBundleFiles)
        ostrevane::testing::write_file(root / key / file, ostrevane::testing::read_file(bundle_dir(key) / file));
}

// Options whose asset map holds buffers the object keeps alive.
class BufferedOptions {
public:
    BufferedOptions() { options.files.entries.clear(); }

    // The buffer under "<prefix>/<file>".
    void add(std::string_view prefix, std::string_view file, std::string bytes) {
        const std::string& kept = buffers_.emplace_back(std::move(bytes));
        options.files.add(std::string(prefix) + "/" + std::string(file), kept.data(), kept.size());
    }
    // The folder's file under the same name.
    void add_file(std::string_view prefix, const std::filesystem::path& folder, std::string_view file) {
        add(prefix, file, ostrevane::testing::read_file(folder / file));
    }
    // A fixture bundle's files with its single model file, under its key.
    void add_single_model_bundle(std::string_view key) {
        for (const std::string_view file : kSingleModelBundleFiles) add_file(key, bundle_dir(key), file);
    }

    OstrevaneG2POptions options;

private:
    std::list<std::string> buffers_;
};

}  // namespace ostrevane_tts::testing
