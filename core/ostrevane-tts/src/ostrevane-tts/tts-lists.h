#pragma once

// What a synthesizer for a language and an options record would read, and
// which voices it can offer, without loading any model: the asset keys of
// the chosen engine (the names under which a caller hands files over, for a
// download tool) and its voice ids, each with whether its files are there.
// The engine is chosen as the synthesizer chooses it; an engine name outside
// the five gives an empty answer. Each call works on its own copies and only
// queries the file system, so calls may run in parallel.

#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-languages.h"
#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts-options.h"

namespace ostrevane_tts {

struct TtsVoice {
    std::string id;      // with its engine's prefix in list_tts_voices ("piper_...")
    bool found = false;  // the engine's assets and the voice's own file are there
};

// Asset keys in layout order. The Kokoro resolver's error passes through for
// a language it refuses while the engine named is Kokoro; file-system errors
// other than a missing path pass through.
std::vector<std::string> tts_dependency_files(std::string_view language, const OstrevaneTTSOptions& options);
// Voices with engine prefixes; "auto" lists every engine that would speak the
// language, sorted by id.
std::vector<TtsVoice> list_tts_voices(std::string_view language, const OstrevaneTTSOptions& options);

// A caller's buffer under the key, else the key's path, else the key itself
// as a path, relative paths under the G2P root, naming a regular file.
bool asset_available(const OstrevaneTTSOptions& options, std::string_view key);

// Per engine, for a normalised language key; no prefixes on the ids.
std::vector<std::string> kokoro_dependency_files(const std::string& language_key, const OstrevaneTTSOptions& options);
std::vector<std::string> piper_dependency_files(const std::string& language_key, const OstrevaneTTSOptions& options);
std::vector<std::string> quavel_dependency_files(std::string_view voice);
std::vector<TtsVoice> list_kokoro_voices(const std::string& language_key, const OstrevaneTTSOptions& options);
std::vector<TtsVoice> list_quavel_voices(const OstrevaneTTSOptions& options);
// The built-in reference voices in table order, each found when the three
// models and tokens.txt are there.
std::vector<TtsVoice> list_zipvoice_voices(const OstrevaneTTSOptions& options);
// The nine Quavel assets are all there.
bool quavel_assets_available(const OstrevaneTTSOptions& options);

}  // namespace ostrevane_tts
