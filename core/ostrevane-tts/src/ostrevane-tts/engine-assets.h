#pragma once

// What the synthesis engines do alike with their assets: an entry of the
// files map is a caller's buffer or a path, relative paths lie under the
// engine's root, graphs handed over in memory must be in ORT format.

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-utils/file-information.h"

namespace ostrevane_tts {

// True when the entry under the key holds a caller's buffer of some bytes.
bool holds_memory_asset(const FileInformationMap& files, const std::string& key);

// The entry's path when it has one, else the key itself, under the root when
// relative.
std::filesystem::path engine_asset_path(const FileInformationMap& files, const std::filesystem::path& root,
                                        const std::string& key);

// A copy of the caller's buffer under the key (holds_memory_asset must hold).
std::vector<uint8_t> copy_memory_asset(FileInformationMap& files, const std::string& key);

// A session over the caller's buffer under the key (holds_memory_asset must
// hold), which must outlive the session. Eight bytes or more that do not
// carry "ORTM" at bytes 4 to 7 are refused with the ORT-only message of
// "<engine> model supplied as <key>".
Ort::Session session_from_memory_asset(const Ort::Env& env, FileInformationMap& files, const std::string& key,
                                       const Ort::SessionOptions& options, std::string_view engine);

// Throws the ORT-only message of `name` when the bytes are at least 8 long and
// bytes 4 to 7 are not "ORTM"; shorter buffers are left to the runtime.
void require_ort_format(const uint8_t* bytes, size_t size, std::string_view name);

// The session's input or output names in the graph's order.
std::vector<std::string> session_names(const Ort::Session& session, bool inputs);

}  // namespace ostrevane_tts
