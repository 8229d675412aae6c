#pragma once

// The generated Quavel model folders and settings over them.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/ostrevane-tts/src/ostrevane-tts/engine-options.h"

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

// The message of the exception the call throws; "no error" when it returns.
inline std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace ostrevane_tts::testing
