#pragma once

// The stand-in recognition and spelling models that the build generates
// (tests/fixtures/onnx/families/recognition.py) and what they are scripted to
// say, for every test that runs them.

#include <cstdint>
#include <string>
#include <vector>

namespace recognition_fixtures {

inline std::string folder(const std::string& name) {
    return std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/recognition/" + name;
}
// "streaming", "streaming_split", "tiny", "base", "spelling".
inline std::string file(const std::string& folder_name, const std::string& name) {
    return folder(folder_name) + "/" + name;
}
inline std::string streaming_variant(const std::string& name) { return file("streaming_variants", name + ".ort"); }

// The shared tokenizer.bin (longest match): special tokens, whole words with
// the word-start mark, every printable ASCII character.
constexpr int32_t kBos = 1;
constexpr int32_t kEos = 2;
constexpr int32_t kRatt = 13;  // "\u2581Ratt"
constexpr int32_t kAy = 14;    // "ay"

// The streaming decoder speaks by position, whatever it is fed.
inline const std::vector<int32_t>& streaming_script() {
    static const std::vector<int32_t> script = {3, 4, 5, 6, 3, 7, 8, 9, 10, 11, 3, 12};
    return script;
}
inline const char* streaming_text() { return "the blacksmith of the village sharpens swords for the guards"; }
// With the key term "Rattay" (boost 2.0) positions 5 and 6 become these.
inline const char* streaming_text_with_rattay() { return "the blacksmith of the Rattayens swords for the guards"; }

// The whole-utterance decoders speak by step.
inline const std::vector<int32_t>& tiny_script() {
    static const std::vector<int32_t> script = {15, 16, 17, 18, 6, 3, 7, 12};
    return script;
}
inline const char* tiny_text() { return "go forward ten meters of the village guards"; }
inline const std::vector<int32_t>& base_script() {
    static const std::vector<int32_t> script = {3, 4, 5, 6, 3, 7};
    return script;
}
inline const char* base_text() { return "the blacksmith of the village"; }

}  // namespace recognition_fixtures
