/*
 * Checks the built-in voice catalogue and peak table against fixed counts, then checks the lookups
 * made on them. The first test ties the languages, ids, default voices and qualities together, the
 * second fixes the model file names made from a stem, and the third compares the peak rows with
 * the catalogue and with the gain derived from them. A change to the voice data therefore needs
 * the numbers here changed as well.
 */
#include "core/ostrevane-tts/src/piper-tts/piper-catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/piper-tts/piper-catalog-data.h"

namespace ostrevane_tts {
namespace {

// Returns what follows the second hyphen: in "de_DE-x-medium" the hyphens are at 5 and 7, which
// leaves "medium". An id with fewer than two hyphens gives an empty text.
std::string quality_of(const std::string& id) {
    const size_t first = id.find('-');
    const size_t second = id.find('-', first + 1);
    return second == std::string::npos ? "" : id.substr(second + 1);
}

TEST(PiperCatalog, HoldsEveryVoiceLanguageInItsForm) {
    // The number of ids per region prefix for each voice language. Dutch alone draws on two
    // regions, and the counts add up to 98 voices.
    const std::map<std::string, std::map<std::string, int>> regions = {
        {"ar_msa", {{"ar_JO", 2}}}, {"de", {{"de_DE", 10}}},   {"en_gb", {{"en_GB", 11}}},
        {"en_us", {{"en_US", 27}}}, {"es_ar", {{"es_AR", 1}}}, {"es_es", {{"es_ES", 5}}},
        {"es_mx", {{"es_MX", 2}}},  {"fr", {{"fr_FR", 7}}},    {"hi", {{"hi_IN", 2}}},
        {"it", {{"it_IT", 2}}},     {"ko", {{"ko_KR", 1}}},    {"nl", {{"nl_BE", 4}, {"nl_NL", 5}}},
        {"pt_br", {{"pt_BR", 4}}},  {"pt_pt", {{"pt_PT", 1}}}, {"ru", {{"ru_RU", 4}}},
        {"tr", {{"tr_TR", 3}}},     {"uk", {{"uk_UA", 2}}},    {"vi", {{"vi_VN", 3}}},
        {"zh_hans", {{"zh_CN", 2}}}};
    // Equal sizes matter because the loop walks the expected languages and would not notice an
    // extra one in the catalogue.
    ASSERT_EQ(piper_catalog_data().size(), regions.size());
    std::map<std::string, int> qualities;
    std::vector<std::string> unqualified;
    for (const auto& [language, expected] : regions) {
        const std::vector<std::string>& ids = piper_catalog_voices(language);
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << language;
        std::map<std::string, int> found;
        for (const std::string& id : ids) {
            ++found[id.substr(0, id.find('-'))];
            const std::string quality = quality_of(id);
            if (quality.empty()) unqualified.push_back(id);
            ++qualities[quality];
        }
        EXPECT_EQ(found, expected) << language;
        const std::string default_voice = piper_catalog_default_voice(language);
        // Stops the test here, since the subtraction of 5 below would wrap on a shorter name.
        ASSERT_GT(default_voice.size(), 5u);
        EXPECT_EQ(default_voice.substr(default_voice.size() - 5), ".onnx");
        const std::string stem = default_voice.substr(0, default_voice.size() - 5);
        EXPECT_NE(std::find(ids.begin(), ids.end(), stem), ids.end()) << language;
        // The one Argentine voice is of high quality, so that language cannot have a medium
        // default.
        EXPECT_EQ(quality_of(stem), language == "es_ar" ? "high" : "medium") << language;
    }
    // These counts add up to the same 98 ids; the empty quality belongs to the single-file voice
    // checked next.
    EXPECT_EQ(qualities, (std::map<std::string, int>{{"", 1}, {"high", 8}, {"low", 22}, {"medium", 59}, {"x_low", 8}}));
    ASSERT_EQ(unqualified.size(), 1u);
    EXPECT_EQ(unqualified[0].substr(0, 6), "en_US-");
    EXPECT_EQ(unqualified[0], kPiperSingleFileVoice);

    // The catalogue does not normalise its key: another spelling gives an empty list, not an
    // error.
    EXPECT_TRUE(piper_catalog_voices("en-us").empty());
    EXPECT_TRUE(piper_catalog_voices("EN_US").empty());
}

TEST(PiperCatalog, NamesTwoOrFourStageFiles) {
    EXPECT_EQ(piper_stage_model_files(kPiperSingleFileVoice),
              (std::vector<std::string>{std::string(kPiperSingleFileVoice) + ".upstream.ort",
                                        std::string(kPiperSingleFileVoice) + ".generator.ort"}));
    // A stem the catalogue lacks gets the four split names too, upstream before generator and
    // graph before weights.
    EXPECT_EQ(piper_stage_model_files("mine"),
              (std::vector<std::string>{"mine.upstream.model.ort", "mine.upstream.weights.ort",
                                        "mine.generator.model.ort", "mine.generator.weights.ort"}));
    EXPECT_EQ(piper_stage_model_files(piper_catalog_voices("de")[0]).size(), 4u);
}

TEST(PiperCatalog, PeaksCoverAllButTheSpanishOfSpainAndArgentina) {
    const std::vector<PiperPeakRow>& rows = piper_peak_data();
    // The 98 catalogue ids without the one of "es_ar" and the five of "es_es".
    ASSERT_EQ(rows.size(), 92u);
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                               [](const PiperPeakRow& a, const PiperPeakRow& b) { return a.id < b.id; }));
    for (const PiperPeakRow& row : rows) {
        // The bounds keep the peaks above zero, so that 0 can stand for an id without a row and
        // the gain never divides by it.
        EXPECT_GE(row.peak, 0.1121f) << row.id;
        EXPECT_LE(row.peak, 0.9997f) << row.id;
    }
    for (const PiperCatalogLanguage& language : piper_catalog_data()) {
        const bool uncovered = language.voice_language == "es_ar" || language.voice_language == "es_es";
        for (std::string_view id : language.ids) {
            EXPECT_EQ(piper_voice_peak(id) == 0.0f, uncovered) << id;
            if (uncovered) continue;
            EXPECT_FLOAT_EQ(piper_voice_gain(id), 0.95f / piper_voice_peak(id)) << id;
        }
    }
    // An id without a row is scaled as if its peak were 0.5316, a gain of about 1.787.
    const float fallback = 0.95f / 0.5316f;
    EXPECT_FLOAT_EQ(piper_voice_gain(piper_catalog_voices("es_es")[0]), fallback);
    EXPECT_FLOAT_EQ(piper_voice_gain("nobody"), fallback);
    // An id cut before its quality finds no row.
    const std::string id = piper_catalog_voices("de")[0];
    EXPECT_EQ(piper_voice_peak(id.substr(0, id.rfind('-'))), 0.0f);
    EXPECT_EQ(piper_voice_peak(""), 0.0f);
}

}  // namespace
}  // namespace ostrevane_tts
