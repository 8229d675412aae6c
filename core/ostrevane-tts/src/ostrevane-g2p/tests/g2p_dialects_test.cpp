/*
 * Checks how language ids are brought to one form for comparing, how lists of ids lose their
 * duplicates, and how Spanish ids get their conventional capitals.
 */
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"

#include <gtest/gtest.h>

namespace ostrevane_tts {
namespace {

TEST(DialectIds, NormalForm) {
    // Lower-casing covers ASCII only, so the two bytes of É stay unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {" En_US\t", "en-us"}, {"ZH_Hans", "zh-hans"}, {"\t\n", ""}, {"", ""}, {"pt_BR", "pt-br"},
        {"es-ES-Distincion", "es-es-distincion"}, {"\xC3\x89s", "\xC3\x89s"},
    };
    for (const auto& [id, normal] : cases) EXPECT_EQ(normalize_dialect_id(id), normal) << id;
}

TEST(DialectIds, FilteredListKeepsTheFirstSpellingUntrimmed) {
    using Ids = std::vector<std::string>;
    // Ids are compared in normal form, so ko_kr repeats ko-KR. Aliases are not merged: "korean"
    // stays beside "ko".
    EXPECT_EQ(normalize_dialect_ids({"ko", "ko-KR", "ko_kr", "korean", "Korean"}), (Ids{"ko", "ko-KR", "korean"}));
    EXPECT_EQ(normalize_dialect_ids({" \t", " fr ", "fr", "FR"}), (Ids{" fr "}));
    EXPECT_EQ(normalize_dialect_ids({"de", "de-DE", "de_de", "german"}), (Ids{"de", "de-DE", "german"}));
}

TEST(DialectIds, CanonicalSpanish) {
    // Later parts of two or three characters are upper-cased, longer ones lower-cased, and an
    // empty last part keeps its hyphen.
    const std::pair<const char*, const char*> cases[] = {
        {"es_mx", "es-MX"}, {" ES-es-Distincion ", "es-ES-distincion"}, {"es-419", "es-419"},
        {"spanish", "spanish"}, {"es-", "es-"}, {"es", "es"}, {"es-mx-", "es-MX-"}, {"es-a1b", "es-A1B"},
    };
    for (const auto& [id, canonical] : cases) EXPECT_EQ(canonical_spanish_dialect(id), canonical) << id;
}

TEST(DialectIds, SpanishTestIsFalseForBlankIds) {
    EXPECT_FALSE(is_spanish_dialect("", true));
    EXPECT_FALSE(is_spanish_dialect(" \t", false));
}

}  // namespace
}  // namespace ostrevane_tts
