// The Russian, Turkish and Ukrainian registry slots, reached through the
// front object: ids, the catalogue, the Russian lexicon asset, and every
// switch of the three languages on and off.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace ostrevane_tts {
namespace {

namespace fs = std::filesystem;
using ostrevane::testing::error_of;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;

// Applies the named pairs to a default record, so a case changes only the switches it lists and
// every other option keeps its default.
OstrevaneG2POptions with(std::vector<std::pair<std::string, std::string>> pairs) {
    OstrevaneG2POptions options;
    options.parse_options(pairs);
    return options;
}

TEST(SlavicTurkishFactories, IdsAndCatalogue) {
    const std::pair<const char*, const char*> served[] = {
        {"tr", "tr-TR"}, {"tr-TR", "tr-TR"}, {"turkish", "tr-TR"},
        {"uk", "uk-UA"}, {"uk-UA", "uk-UA"}, {"ukrainian", "uk-UA"},
    };
    for (const auto& [id, canonical] : served) {
        EXPECT_TRUE(dialect_uses_rule_based_g2p(id, OstrevaneG2POptions())) << id;
        EXPECT_EQ(OstrevaneG2P(id, OstrevaneG2POptions()).dialect(), canonical) << id;
    }
    for (const char* id : {"ru", "ru-RU", "russian"}) EXPECT_TRUE(dialect_uses_rule_based_g2p(id, OstrevaneG2POptions()));
    EXPECT_FALSE(dialect_uses_rule_based_g2p("ua", OstrevaneG2POptions()));

    const RuleG2pDialectCatalog catalog = rule_based_g2p_dialect_catalog();
    const auto ids_of = [&](RuleG2pBackend backend) {
        const auto it = std::find_if(catalog.begin(), catalog.end(), [&](const auto& e) { return e.first == backend; });
        // A backend absent from the catalogue yields an empty list, so the comparison below fails
        // with a readable difference instead of dereferencing the end iterator.
        return it == catalog.end() ? std::vector<std::string>{} : it->second;
    };
    EXPECT_EQ(ids_of(RuleG2pBackend::Russian), normalize_dialect_ids({"ru", "ru-RU", "ru_ru", "russian"}));
    EXPECT_EQ(ids_of(RuleG2pBackend::Turkish), (std::vector<std::string>{"tr", "tr-TR", "turkish"}));
    EXPECT_EQ(ids_of(RuleG2pBackend::Ukrainian), normalize_dialect_ids({"uk", "uk-UA", "ukrainian"}));
}

TEST(SlavicTurkishFactories, RussianLexiconAssetAndSwitches) {
    TempDir dir;
    OstrevaneG2POptions options;
    options.g2p_root = dir.path();
    const fs::path lexicon = dir / "ru" / "dict.tsv";
    // This has to run before the lexicon is written: the temporary folder is still empty, so
    // construction fails and the message must name the exact path derived from g2p_root.
    EXPECT_EQ(error_of([&] { OstrevaneG2P("ru", options); }),
              "Russian G2P: lexicon not found at " + lexicon.generic_string() +
                  " (set OstrevaneG2POptions::files / russian_dict_path)");

    fs::create_directories(lexicon.parent_path());
    // The lexicon holds a single word, so the 2 in the texts below gets its reading without an
    // entry here.
    write_file(lexicon, "мост\tˈmost\n");
    EXPECT_EQ(OstrevaneG2P("ru-RU", options).dialect(), "ru-RU");
    // The lexicon's mark stands before the onset (ˈmost); by default it is moved to the vowel
    // (mˈost). The options then change cumulatively: the second check keeps the mark where the
    // lexicon has it, the third drops marks from both words.
    EXPECT_EQ(OstrevaneG2P("ru", options).text_to_ipa("мост 2"), "mˈost dvˈa");
    options.russian_vocoder_stress = false;
    EXPECT_EQ(OstrevaneG2P("russian", options).text_to_ipa("мост"), "ˈmost");
    options.russian_with_stress = false;
    EXPECT_EQ(OstrevaneG2P("ru", options).text_to_ipa("мост 2"), "most dva");

    // A caller's buffer named by the option serves without any file.
    const std::string buffer = "мост\tmost-from-memory\n";
    // These options never receive the temporary folder, and the buffer's reading differs from the
    // one in the file, so a match proves that the bytes came from memory.
    OstrevaneG2POptions in_memory = with({{"russian_with_stress", "false"}});
    in_memory.files.add("ru/dict.tsv", buffer.data(), buffer.size());
    EXPECT_EQ(OstrevaneG2P("ru", in_memory).text_to_ipa("мост"), "most-from-memory");
}

TEST(SlavicTurkishFactories, TurkishAndUkrainianSwitches) {
    // One text exercises both switches: without stress both words lose their mark, and without
    // digit expansion the 2 stays as written while göl keeps its mark.
    EXPECT_EQ(OstrevaneG2P("tr", OstrevaneG2POptions()).text_to_ipa("göl 2"), "ɟˈøl icˈi");
    EXPECT_EQ(OstrevaneG2P("tr", with({{"turkish_with_stress", "false"}})).text_to_ipa("göl 2"), "ɟøl ici");
    EXPECT_EQ(OstrevaneG2P("tr", with({{"turkish_expand_cardinal_digits", "false"}})).text_to_ipa("göl 2"), "ɟˈøl 2");
    EXPECT_EQ(OstrevaneG2P("uk", OstrevaneG2POptions()).text_to_ipa("мама 2"), "mˈama dʋˈa");
    EXPECT_EQ(OstrevaneG2P("uk", with({{"ukrainian_with_stress", "false"}})).text_to_ipa("мама 2"), "mama dʋa");
    EXPECT_EQ(OstrevaneG2P("uk", with({{"ukrainian_expand_cardinal_digits", "false"}})).text_to_ipa("мама 2"),
              "mˈama 2");
}

}  // namespace
}  // namespace ostrevane_tts
