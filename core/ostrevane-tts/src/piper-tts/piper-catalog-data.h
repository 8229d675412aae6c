#pragma once

// The data of the Piper voice catalogue, kept in one file
// (piper-catalog-data.cpp); piper-catalog.h is its interface.

#include <string_view>
#include <vector>

namespace ostrevane_tts {

struct PiperCatalogLanguage {
    std::string_view voice_language;      // "en_us", "es_ar", "zh_hans", ...
    std::string_view default_voice_file;  // one of the ids plus ".onnx"
    std::vector<std::string_view> ids;    // {lang}_{REGION}-{voice}-{quality}, byte order
};

struct PiperPeakRow {
    std::string_view id;
    float peak;
};

const std::vector<PiperCatalogLanguage>& piper_catalog_data();
// The voice whose two stages ship as single ".ort" files.
extern const char* const kPiperSingleFileVoice;
const std::vector<PiperPeakRow>& piper_peak_data();

}  // namespace ostrevane_tts
