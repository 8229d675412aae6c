/*
 * Checks the table that maps a language key to the asset files it needs, and the lists derived
 * from it. Lookups bring the id to the table's underscore form first, so hyphenated tags and
 * underscore keys must stay in step.
 */
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace ostrevane_tts {
namespace {

const std::vector<std::string> kEnglish = {"en_us/dict_filtered_heteronyms.tsv", "en_us/g2p-config.json",
                                           "en_us/oov/model.ort", "en_us/oov/onnx-config.json"};

TEST(G2PManifest, IdsAreTrimmedLowerCasedAndJoinedWithUnderscores) {
    for (const char* id : {"en-US", " \ten-US\n", "EN_us", "en us", "english", "en-GB"})
        EXPECT_EQ(g2p_dependency_files(id), kEnglish) << id;
    EXPECT_EQ(g2p_dependency_files("de-DE"), std::vector<std::string>{"de/dict.tsv"});
    // There is no fallback from an unknown region to its language: de-AT does not get the files of
    // "de". An empty list can also mean a known key without files, as for es-MX.
    EXPECT_TRUE(g2p_dependency_files("de-AT").empty());
    EXPECT_TRUE(g2p_dependency_files("es-MX").empty());
    EXPECT_TRUE(g2p_dependency_files("xx").empty());
    EXPECT_EQ(g2p_dependency_files("pt"), std::vector<std::string>{"pt_br/dict.tsv"});
    EXPECT_EQ(g2p_dependency_files_for("ja"), g2p_dependency_files("ja_jp"));
    EXPECT_EQ(g2p_dependency_files("ar").at(1), "ar_msa/arabertv02_tashkeel_brenik_onnx/meta.json");
}

TEST(G2PManifest, AllPathsSortedAndDistinct) {
    const auto all = all_g2p_dependency_files();
    // The total must agree with the default entry count checked in the options tests.
    EXPECT_EQ(all.size(), 39u);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
}

TEST(G2PManifest, EveryTagFindsAKey) {
    const auto tags = g2p_dialect_tags();
    ASSERT_EQ(tags.size(), 20u);
    // Counting in the table itself tells a missing key from a key with an empty list, which
    // g2p_dependency_files cannot do.
    const auto& table = g2p_dependency_table();
    int non_empty = 0;
    for (const std::string& tag : tags) {
        std::string key = tag;
        std::replace(key.begin(), key.end(), '-', '_');
        EXPECT_EQ(table.count(key), 1u) << tag;
        if (!g2p_dependency_files(tag).empty()) ++non_empty;
    }
    // The 15 tags with files and the five listed below make up all 20.
    EXPECT_EQ(non_empty, 15);
    for (const char* empty : {"es-ar", "es-es", "es-mx", "tr-tr", "uk-ua"})
        EXPECT_TRUE(g2p_dependency_files(empty).empty()) << empty;
}

}  // namespace
}  // namespace ostrevane_tts
