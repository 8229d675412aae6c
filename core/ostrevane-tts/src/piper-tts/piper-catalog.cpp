/*
 * Answers questions about Piper voices from two tables, one with a row per voice language and one
 * with a row per voice peak. Voice ids are served from a hash map built out of the language table,
 * while the default voice file is found by scanning that table. Peaks are looked up by binary
 * search and turned into a gain, and model file names follow from the stem alone.
 */
#include "core/ostrevane-tts/src/piper-tts/piper-catalog.h"

#include <algorithm>
#include <unordered_map>

#include "core/ostrevane-tts/src/piper-tts/piper-catalog-data.h"

namespace ostrevane_tts {

namespace {

const std::unordered_map<std::string, std::vector<std::string>>& catalog() {
    static const std::unordered_map<std::string, std::vector<std::string>> map = [] {
        std::unordered_map<std::string, std::vector<std::string>> built;
        for (const PiperCatalogLanguage& language : piper_catalog_data()) {
            // Rows that share a voice language are merged: operator[] finds the same list again
            // and later ids are appended in table order.
            std::vector<std::string>& ids = built[std::string(language.voice_language)];
            for (std::string_view id : language.ids) ids.emplace_back(id);
        }
        return built;
    }();
    return map;
}

}  // namespace

const std::vector<std::string>& piper_catalog_voices(const std::string& voice_language) {
    // Static because a reference to it is returned and has to outlive the call.
    static const std::vector<std::string> none;
    auto found = catalog().find(voice_language);
    return found == catalog().end() ? none : found->second;
}

std::string piper_catalog_default_voice(std::string_view voice_language) {
    for (const PiperCatalogLanguage& language : piper_catalog_data()) {
        if (language.voice_language == voice_language) return std::string(language.default_voice_file);
    }
    return {};
}

std::vector<std::string> piper_stage_model_files(const std::string& stem) {
    std::vector<std::string> files;
    const bool split = piper_voice_uses_split_weights(stem);
    for (const char* stage : {".upstream", ".generator"}) {
        if (split) {
            files.push_back(stem + stage + ".model.ort");
            files.push_back(stem + stage + ".weights.ort");
        } else {
            files.push_back(stem + stage + ".ort");
        }
    }
    return files;
}

bool piper_voice_uses_split_weights(const std::string& id) { return id != kPiperSingleFileVoice; }

float piper_voice_peak(std::string_view id) {
    const std::vector<PiperPeakRow>& rows = piper_peak_data();
    // Needs the rows in ascending id order. lower_bound gives the first id not below the key,
    // which may be another voice, hence the equality check.
    auto row = std::lower_bound(rows.begin(), rows.end(), id,
                                [](const PiperPeakRow& r, std::string_view key) { return r.id < key; });
    return row != rows.end() && row->id == id ? row->peak : 0.0f;
}

float piper_voice_gain(std::string_view id) {
    const float peak = piper_voice_peak(id);
    // A peak of 0.5 gives 0.95 / 0.5 = 1.9.
    return kPiperTargetPeak / (peak > 0.0f ? peak : kPiperDefaultPeak);
}

}  // namespace ostrevane_tts
