#pragma once

// The generated Quavel model folders and settings over them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/ostrevane-tts/src/ostrevane-tts/engine-options.h"
#include "tests/support/error_of.h"

namespace ostrevane_tts::testing {

// <fixtures>/onnx/quavel_small: quavel/ (the model folder), broken/ (files to refuse).
inline std::filesystem::path quavel_root(const std::string& folder = "quavel_small") {
    return std::filesystem::path(OSTREVANE_FIXTURE_DIR) / "onnx" / folder;
}

inline std::filesystem::path quavel_file(const std::string& name) { return quavel_root() / "quavel" / name; }
inline std::filesystem::path broken_file(const std::string& name) { return quavel_root() / "broken" / name; }

// The small folder with the catalogue voice "tarvo".
inline QuavelTTSOptions small_quavel_options(const std::string& voice = "tarvo") {
    QuavelTTSOptions options;
    options.g2p.g2p_root = quavel_root();
    options.voice = voice;
    return options;
}

using ostrevane::testing::error_of;

}  // namespace ostrevane_tts::testing
