#pragma once

// Where the build puts the G2P test assets: the asset root with the English
// lexicon (from the CMU pronouncing dictionary) and the copying stand-in
// model, and the folders of the other stand-in models.

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/fixture_skip.h"

namespace ostrevane_tts::testing {

inline std::filesystem::path onnx_fixture_dir() { return OSTREVANE_ONNX_FIXTURE_DIR; }
inline std::filesystem::path g2p_fixture_root() { return onnx_fixture_dir() / "g2p"; }
inline std::filesystem::path english_lexicon_fixture() {
    return g2p_fixture_root() / "en_us" / "dict_filtered_heteronyms.tsv";
}
inline std::filesystem::path copy_model_fixture() { return g2p_fixture_root() / "en_us" / "oov" / "model.ort"; }
inline std::filesystem::path stand_in_model(const char* name) { return onnx_fixture_dir() / name / "model.ort"; }

// The message of what the call throws, or "no error".
inline std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace ostrevane_tts::testing

// The lexicon is built only when the set-up fetched the dictionary.
#define SKIP_WITHOUT_ENGLISH_LEXICON()                                                             \
    SKIP_IF_MISSING(!std::filesystem::exists(::ostrevane_tts::testing::english_lexicon_fixture()), \
                    "no English lexicon fixture (OSTREVANE_CMU_DICT was not set)")
