#pragma once

// Token-classification model bundles (a meta.json, tokenizer files and one ORT
// model or a split pair) given as buffers in the options' asset map under the
// bundle key, or as files in a model folder; and the small file tools that go
// with assets: bundle keys, Git LFS pointer stubs, whole-file reads.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"

namespace ostrevane_tts {

// a + "/" + b, always; nothing merged or removed.
std::string join_with_slash(std::string_view a, std::string_view b);

// The split form of a model file name: the name up to its last "." (the
// whole name without one) followed by ".model.ort" / ".weights.ort".
std::string split_model_ort_name(std::string_view model_file);
std::string split_weights_ort_name(std::string_view model_file);

// Whether the bundle under `bundle_key` (buffers, or files under the root by
// their keys) or in `model_dir` holds a meta.json that parses as an object
// and the model it names ("onnx_model_file", default "model.ort"): its split
// pair or the file itself (".onnx" read as ".ort" in the folder). False for a
// bad meta.json. Throws only when reading meta.json fails or a file-system
// query fails for another reason than absence.
bool classifier_bundle_complete(const OstrevaneG2POptions& options, std::string_view bundle_key,
                                const std::filesystem::path& model_dir);
bool bundle_has_meta_json(const OstrevaneG2POptions& options, std::string_view bundle_key,
                          const std::filesystem::path& model_dir);

// Whether the first line (up to the first line feed) begins with the 42-byte
// version line of a Git LFS pointer file. The file form never throws: an
// unreadable or empty file is not a pointer.
bool is_git_lfs_pointer_text(std::string_view text);
bool is_git_lfs_pointer_file(const std::filesystem::path& path);

// Every byte of the file, unchanged. Throws std::runtime_error
// "Failed to read file: <path>" when it cannot be opened or read.
std::string read_file_contents(const std::filesystem::path& path);

}  // namespace ostrevane_tts
