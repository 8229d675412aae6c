// The German and Dutch registry slots, one table: ids, matchers, the factory's
// messages, and the options reaching the converter from a file and from a
// caller's buffer.

#include <gtest/gtest.h>

#include <functional>

#include "core/ostrevane-tts/src/lang-specific/dutch-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/german-rule-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace ostrevane_tts {
namespace {

namespace fs = std::filesystem;
using ostrevane::testing::error_of;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;

// One row holds what the shared test body needs for a language, so another language is another row
// in slots(). The body indexes accepted[0], [1] and [2], so a row needs at least three accepted
// spellings.
struct Slot {
    const char* language;
    std::vector<std::string> (*dialect_ids)();
    bool (*matches)(std::string_view);
    std::vector<std::string> ids;
    std::vector<const char*> accepted;
    std::vector<const char*> refused;
    const char* canonical;
    const char* folder;  // of "dict.tsv" under the root
    const char* option_key;
    // Builds the converter straight from a path, without going through OstrevaneG2P, so the test
    // sees the converter's own message for a file it cannot open.
    std::function<void(const fs::path&)> build_from_file;
    // Pointers to members let one test body flip a different option for each language, as in
    // options.*slot.with_stress.
    bool OstrevaneG2POptions::*with_stress;
    bool OstrevaneG2POptions::*last_switch;  // turned off for the file case
    const char* lexicon;
    const char* text;
    // With the last switch off, the German row still spells 2 as "tsvˈaɪ̯", because its switch is
    // the vocoder stress. The Dutch row keeps "2", because its switch is the digit expansion.
    const char* from_file;    // with stress, the last switch off
    const char* from_buffer;  // stress off too
};

const std::vector<Slot>& slots() {
    static const std::vector<Slot> table = {
        {"German", GermanRuleG2p::dialect_ids, GermanRuleG2p::matches_dialect, {"de", "de-DE", "german"},
         {"de", " DE_de ", "German", "de-DE"}, {"de-AT", "", "  ", "deu"}, "de-DE", "de", "german_dict_path",
         [](const fs::path& path) { GermanRuleG2p g2p(path); }, &OstrevaneG2POptions::german_with_stress,
         &OstrevaneG2POptions::german_vocoder_stress, "Weg\tˈveːk\n", "Weg 2", "ˈveːk tsvˈaɪ̯", "veːk tsvaɪ̯"},
        {"Dutch", DutchRuleG2p::dialect_ids, DutchRuleG2p::matches_dialect, {"nl", "nl-NL", "dutch"},
         {"nl", " NL_nl ", "Dutch", "nl-NL"}, {"nl-BE", "", " ", "nld"}, "nl-NL", "nl", "dutch_dict_path",
         [](const fs::path& path) { DutchRuleG2p g2p(path); }, &OstrevaneG2POptions::dutch_with_stress,
         &OstrevaneG2POptions::dutch_expand_cardinal_digits, "stad\tˈstɑt\n", "stad 2", "ˈstɑt 2", "stɑt 2"},
    };
    return table;
}

TEST(RuleFactories, IdsMatchersMessagesAndOptions) {
    for (const Slot& slot : slots()) {
        SCOPED_TRACE(slot.language);
        EXPECT_EQ(slot.dialect_ids(), slot.ids);
        for (const char* id : slot.accepted) {
            EXPECT_TRUE(slot.matches(id)) << id;
            EXPECT_TRUE(dialect_uses_rule_based_g2p(id, OstrevaneG2POptions())) << id;
        }
        for (const char* id : slot.refused) {
            EXPECT_FALSE(slot.matches(id)) << id;
            EXPECT_FALSE(dialect_uses_rule_based_g2p(id, OstrevaneG2POptions())) << id;
        }

        TempDir dir;
        OstrevaneG2POptions options;
        options.g2p_root = dir.path();
        const fs::path lexicon = dir / slot.folder / "dict.tsv";
        // This has to run before the lexicon is written. The message must give the full path built
        // from g2p_root, the folder and dict.tsv, and the option key of the language.
        EXPECT_EQ(error_of([&] { OstrevaneG2P(slot.accepted[0], options); }),
                  std::string(slot.language) + " G2P: lexicon not found at " + lexicon.generic_string() +
                      " (set OstrevaneG2POptions::files / " + slot.option_key + ")");
        EXPECT_EQ(error_of([&] { slot.build_from_file(dir / "missing.tsv"); }),
                  std::string(slot.language) + " lexicon: cannot open " + (dir / "missing.tsv").string());

        fs::create_directories(lexicon.parent_path());
        write_file(lexicon, slot.lexicon);
        options.*slot.last_switch = false;
        // accepted[2] is the plain language name, "German" or "Dutch", yet dialect() has to report
        // the canonical id, such as "de-DE".
        OstrevaneG2P from_file(slot.accepted[2], options);
        EXPECT_EQ(from_file.dialect(), slot.canonical);
        EXPECT_EQ(from_file.text_to_ipa(slot.text), slot.from_file);

        // A buffer under the asset key wins over the file.
        const std::string buffer = std::string(slot.lexicon) + "# from memory\n";
        // With the file gone, the lexicon can come only from the buffer, which is registered under
        // a key relative to the root, such as "de/dict.tsv".
        fs::remove(lexicon);
        options.files.add(std::string(slot.folder) + "/dict.tsv", buffer.data(), buffer.size());
        // The last switch is still off from the file case, because the same options object is used
        // again. The buffer case therefore differs from it by the stress marks alone: "ˈstɑt 2"
        // becomes "stɑt 2".
        options.*slot.with_stress = false;
        EXPECT_EQ(OstrevaneG2P(slot.accepted[1], options).text_to_ipa(slot.text), slot.from_buffer);
    }
}

TEST(RuleFactories, AnEmptyLexiconFileServes) {
    TempDir dir;
    fs::create_directories(dir / "de");
    fs::create_directories(dir / "nl");
    write_file(dir / "de" / "dict.tsv", "");
    write_file(dir / "nl" / "dict.tsv", "");
    OstrevaneG2POptions options;
    options.g2p_root = dir.path();
    // An empty lexicon file is not an error as a missing one is: construction succeeds and the
    // word is worked out by the rules.
    EXPECT_EQ(OstrevaneG2P("de", options).text_to_ipa("Haus"), "hˈaʊ̯s");
    EXPECT_EQ(OstrevaneG2P("nl", options).text_to_ipa("huis"), "ɦˈʌys");

    // The Dutch vocoder switch moves the mark of a vowel-less rule word.
    EXPECT_EQ(OstrevaneG2P("nl", options).text_to_ipa("pst"), "pstˈ");
    options.dutch_vocoder_stress = false;
    EXPECT_EQ(OstrevaneG2P("nl", options).text_to_ipa("pst"), "ˈpst");
}

}  // namespace
}  // namespace ostrevane_tts
