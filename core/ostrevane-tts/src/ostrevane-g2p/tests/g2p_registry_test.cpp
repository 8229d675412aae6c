/*
 * Checks how a rule-based converter is chosen for a dialect id, and how its lexicon, model bundle
 * and word lists are located. The registry tests pass slot tables of their own, whose factories
 * append their backend to g_asked, so a test can tell which were asked and in what order; the list
 * is shared by the tests, so it must be cleared before a walk whose record is read. The
 * LexiconFinding tests start from a fresh temporary folder as g2p_root and then supply data as
 * memory buffers, files under that root or path options. Many error messages are compared word for
 * word, so a change of wording there shows up here.
 */
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-registry.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/ostrevane-tts/src/ostrevane-g2p/model-bundles.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/tests/g2p_fixtures.h"
#include "tests/support/temp_dir.h"

namespace ostrevane_tts {
namespace {

namespace fs = std::filesystem;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;
using testing::message_of;

// A converter that says which lexicon form it was built from.
class StandInG2p : public RuleBasedG2p {
public:
    // The two constructors match the two forms a LexiconSource can hold. The prefix "text:" or
    // "path:" ends up in the output, which shows which form make_from_lexicon passed on.
    explicit StandInG2p(std::string text) : what_("text:" + text) {}
    // Only the file name is kept, so the expected strings do not depend on where the temporary
    // folder lies.
    explicit StandInG2p(fs::path path) : what_("path:" + path.filename().string()) {}
    // The origin and the input are joined by "|", so one comparison covers both. The trace
    // argument is ignored, which is why the tests can pass nullptr.
    std::string text_to_ipa(std::string text, std::vector<G2pWordTrace>*) override { return what_ + "|" + text; }

private:
    std::string what_;
};

// The factories record the order in which they were asked.
std::vector<RuleG2pBackend> g_asked;

// The arguments of a factory do not say which slot it sits in, so the backend is a template
// parameter and each instantiation records its own.
template <RuleG2pBackend B>
std::optional<RuleG2pSelection> refuse(std::string_view, const OstrevaneG2POptions&) {
    g_asked.push_back(B);
    return std::nullopt;
}

// Accepts the normal form "xx-yy" alone. A test that asks with another spelling therefore passes
// only if the registry has normalized the id before it calls the factory.
template <RuleG2pBackend B>
std::optional<RuleG2pSelection> accept_xx(std::string_view id, const OstrevaneG2POptions&) {
    // Recorded before the id is looked at, so a refusal counts as being asked too.
    g_asked.push_back(B);
    if (id != "xx-yy") return std::nullopt;
    // The received id becomes the text of the converter, where a test can read it back. The
    // dialect is spelled "xx-YY" on purpose: it differs from the id, so a mix-up of the two would
    // be seen.
    return RuleG2pSelection{std::make_unique<StandInG2p>(std::string(id)), "xx-YY", B};
}

// E is chosen by the test, so the same slot can fail with std::invalid_argument or with another
// exception type.
template <RuleG2pBackend B, class E>
std::optional<RuleG2pSelection> throw_for_xx(std::string_view id, const OstrevaneG2POptions&) {
    g_asked.push_back(B);
    if (id == "xx-yy") throw E("refused");
    return std::nullopt;
}

// Compares with the normal form, so "XX_YY " matches only when the caller has normalized it first.
bool serves_xx(std::string_view id, const OstrevaneG2POptions&) { return id == "xx-yy"; }
// Two spellings of one dialect: the catalogue must hand the list on unchanged, without merging or
// normalizing its entries.
std::vector<std::string> xx_ids() { return {"xx-YY", "xx_yy"}; }

using Slots = std::vector<RuleG2pLanguage>;

TEST(G2pRegistry, WalksEverySlotInOrderAndReturnsNothing) {
    g_asked.clear();
    const Slots slots = {
        {RuleG2pBackend::English, refuse<RuleG2pBackend::English>},
        {RuleG2pBackend::Spanish, refuse<RuleG2pBackend::Spanish>},
        {RuleG2pBackend::German, nullptr},  // not built in: skipped
        {RuleG2pBackend::Hindi, refuse<RuleG2pBackend::Hindi>},
    };
    // Each factory refuses "zz", so the walk reaches the end of the table and gives an empty
    // optional rather than an exception.
    EXPECT_FALSE(make_rule_g2p("zz", OstrevaneG2POptions(), slots));
    EXPECT_EQ(g_asked, (std::vector<RuleG2pBackend>{RuleG2pBackend::English, RuleG2pBackend::Spanish,
                                                    RuleG2pBackend::Hindi}));
}

TEST(G2pRegistry, FirstSelectionEndsTheWalkWithTheNormalForm) {
    g_asked.clear();
    const Slots slots = {
        {RuleG2pBackend::English, refuse<RuleG2pBackend::English>},
        {RuleG2pBackend::Korean, accept_xx<RuleG2pBackend::Korean>},
        {RuleG2pBackend::Hindi, accept_xx<RuleG2pBackend::Hindi>},
    };
    // Trimmed, lower-cased and with "_" turned into "-", " XX_yy\t" becomes "xx-yy". English
    // refuses it and Korean accepts it. Hindi would accept it as well but is not reached, hence
    // two entries in g_asked.
    auto selection = make_rule_g2p(" XX_yy\t", OstrevaneG2POptions(), slots);
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->backend, RuleG2pBackend::Korean);
    EXPECT_EQ(selection->dialect, "xx-YY");
    EXPECT_EQ(selection->g2p->text_to_ipa("a", nullptr), "text:xx-yy|a");
    EXPECT_EQ(g_asked.size(), 2u);
}

TEST(G2pRegistry, BlankIdIsRefusedBeforeAnyFactory) {
    g_asked.clear();
    const Slots slots = {{RuleG2pBackend::English, refuse<RuleG2pBackend::English>}};
    // An id of nothing but whitespace is empty once trimmed, so both inputs must give the same
    // error.
    for (const char* id : {"", " \t\n"}) {
        try {
            make_rule_g2p(id, OstrevaneG2POptions(), slots);
            FAIL() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "empty dialect id");
        }
    }
    // Shows that the check comes before the walk: a factory that had been asked would have left an
    // entry.
    EXPECT_TRUE(g_asked.empty());
}

TEST(G2pRegistry, OnlyTheSpanishSlotSwallowsInvalidArgument) {
    using B = RuleG2pBackend;
    g_asked.clear();
    const Slots spanish = {
        {B::Spanish, throw_for_xx<B::Spanish, std::invalid_argument>},
        {B::German, accept_xx<B::German>},
    };
    // The std::invalid_argument from the Spanish slot counts as a refusal, so the walk goes on and
    // German accepts the id.
    auto selection = make_rule_g2p("xx-yy", OstrevaneG2POptions(), spanish);
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->backend, B::German);

    const Slots spanish_other = {
        {B::Spanish, throw_for_xx<B::Spanish, std::runtime_error>},
        {B::German, accept_xx<B::German>},
    };
    // The exemption covers one exception type: a std::runtime_error from the same slot reaches the
    // caller, although German could have served the id.
    EXPECT_THROW(make_rule_g2p("xx-yy", OstrevaneG2POptions(), spanish_other), std::runtime_error);

    // The two walks above left their entries behind; without this the comparison at the end would
    // see them too.
    g_asked.clear();
    const Slots french = {
        {B::French, throw_for_xx<B::French, std::invalid_argument>},
        {B::German, accept_xx<B::German>},
    };
    EXPECT_THROW(make_rule_g2p("xx-yy", OstrevaneG2POptions(), french), std::invalid_argument);
    EXPECT_EQ(g_asked, std::vector<B>{B::French});  // later factories are not asked
}

TEST(G2pRegistry, CatalogueAndMatchersSkipEmptySlots) {
    // The Dutch slot also fills the matcher and the id list, which the tables above leave out. The
    // English slot has neither these nor a factory, and must be passed over without a call.
    const Slots slots = {
        {RuleG2pBackend::English, nullptr},
        {RuleG2pBackend::Dutch, accept_xx<RuleG2pBackend::Dutch>, serves_xx, xx_ids},
    };
    const auto catalog = rule_based_g2p_dialect_catalog(slots);
    ASSERT_EQ(catalog.size(), 1u);
    EXPECT_EQ(catalog[0].first, RuleG2pBackend::Dutch);
    EXPECT_EQ(catalog[0].second, xx_ids());
    // The factory plays no part in this question; the matcher answers it from the normalized id.
    EXPECT_TRUE(dialect_uses_rule_based_g2p("XX_YY ", OstrevaneG2POptions(), slots));
    EXPECT_FALSE(dialect_uses_rule_based_g2p("en", OstrevaneG2POptions(), slots));
    // A blank id is simply not served here, whereas make_rule_g2p throws for it.
    EXPECT_FALSE(dialect_uses_rule_based_g2p(" \t", OstrevaneG2POptions(), slots));
}

TEST(G2pRegistry, TheBuiltInTableHasSixteenSlotsInBackendOrder) {
    const auto& languages = rule_g2p_languages();
    // Slot i must hold the backend whose value is i, so a new backend has to take the same place
    // in the enum and in the table.
    for (int i = 0; i < kRuleG2pBackendCount; ++i) EXPECT_EQ(static_cast<int>(languages[i].backend), i);
    EXPECT_STREQ(rule_g2p_backend_name(RuleG2pBackend::English), "English");
    EXPECT_STREQ(rule_g2p_backend_name(RuleG2pBackend::Vietnamese), "Vietnamese");
    EXPECT_STREQ(rule_g2p_backend_name(RuleG2pBackend::Hindi), "Hindi");
    // With sixteen backends numbered from 0 the valid values are 0 to 15. 16 and -1 lie just
    // outside on either side and must give a name, not an out-of-range read.
    EXPECT_STREQ(rule_g2p_backend_name(static_cast<RuleG2pBackend>(16)), "Unknown");
    EXPECT_STREQ(rule_g2p_backend_name(static_cast<RuleG2pBackend>(-1)), "Unknown");
}

// GoogleTest builds a new fixture object for each test, so neither files nor options carry over
// from one test to the next.
class LexiconFinding : public ::testing::Test {
protected:
    TempDir dir_{"g2p-lexicon"};
    OstrevaneG2POptions options_;
    // Relative names such as "de/dict.tsv" are resolved under this root.
    void SetUp() override { options_.g2p_root = dir_.path(); }
};

TEST_F(LexiconFinding, TextFromABufferWithoutTouchingTheDisk) {
    static const char kLexicon[] = "haus\thaʊs";
    // The size leaves out the terminating NUL, which would otherwise become part of the lexicon
    // text. No such file exists in the fresh folder, so the text found below can come only from
    // this buffer.
    options_.files.add("de/dict.tsv", kLexicon, sizeof kLexicon - 1);
    const LexiconSource lexicon = find_lexicon(options_, "de/dict.tsv", "German", "german_dict_path");
    ASSERT_TRUE(std::holds_alternative<std::string>(lexicon));
    EXPECT_EQ(std::get<std::string>(lexicon), kLexicon);
}

TEST_F(LexiconFinding, TextFromAFileUnderTheRootAndTheMissingMessage) {
    // Asked before the file exists. The message carries the resolved path, and the last two
    // arguments supply the language and the option key it names.
    EXPECT_EQ(message_of([&] { find_lexicon(options_, "hi/dict.tsv", "Hindi", "hindi_dict_path"); }),
              "Hindi G2P: lexicon not found at " + (dir_ / "hi/dict.tsv").generic_string() +
                  " (set OstrevaneG2POptions::files / hindi_dict_path)");
    fs::create_directories(dir_ / "hi");
    write_file(dir_ / "hi" / "dict.tsv", "x\ty\n");
    const LexiconSource lexicon = find_lexicon(options_, "hi/dict.tsv", "Hindi", "hindi_dict_path");
    EXPECT_EQ(std::get<std::string>(lexicon), "x\ty\n");
}

TEST_F(LexiconFinding, PathWhenTheEntryIsAFileTheOptionsCannotSupply) {
    // An entry whose path is the file itself: has_file finds it, so its text
    // is read; the path form is what the constructors get for a file that
    // only the resolved path reaches.
    write_file(dir_ / "lex.tsv", "w\tp\n");
    // The relative path is taken from g2p_root, where lex.tsv was just written. The default
    // de/dict.tsv does not exist, so the option must be what leads to the text.
    options_.parse_options({{"german_dict_path", "lex.tsv"}});
    const auto built = make_from_lexicon<StandInG2p>(find_lexicon(options_, "de/dict.tsv", "German", "german_dict_path"));
    EXPECT_EQ(built->text_to_ipa("", nullptr), "text:w\tp\n|");
    // Handing over a path directly selects the path constructor, and the file is not read.
    const auto from_path = make_from_lexicon<StandInG2p>(LexiconSource(dir_ / "lex.tsv"));
    EXPECT_EQ(from_path->text_to_ipa("", nullptr), "path:lex.tsv|");
}

TEST_F(LexiconFinding, PortugueseSteps) {
    // With nothing set, the default location pt_br/dict.tsv is the one reported.
    EXPECT_EQ(message_of([&] { find_portuguese_lexicon(options_, false); }),
              "Portuguese G2P: lexicon not found at " + (dir_ / "pt_br/dict.tsv").generic_string() +
                  " (set OstrevaneG2POptions::files / portuguese_dict_path)");
    // Once the option is set its file is the one looked for, and a missing file is an error that
    // names it; there is no return to a default location.
    options_.parse_options({{"portuguese_dict_path", "nowhere.tsv"}});
    EXPECT_EQ(message_of([&] { find_portuguese_lexicon(options_, true); }),
              "Portuguese G2P: lexicon not found at " + (dir_ / "nowhere.tsv").generic_string() +
                  " (set OstrevaneG2POptions::files / portuguese_dict_path)");
    // The same call succeeds as soon as the file is there, so the earlier failure is not
    // remembered.
    write_file(dir_ / "nowhere.tsv", "pt");
    EXPECT_EQ(std::get<std::string>(find_portuguese_lexicon(options_, true)), "pt");

    // Replaces the entry with one that has neither path nor buffer. The key is present but
    // unusable, which gets an error of its own instead of being treated as unset.
    options_.files.entries["portuguese_dict_path"] = FileInformation();
    EXPECT_EQ(message_of([&] { find_portuguese_lexicon(options_, true); }),
              "Portuguese G2P: portuguese_dict_path map entry has no path and no in-memory buffer (set a path or "
              "register bytes under that key)");
}

TEST_F(LexiconFinding, BundleMessagesNameTheFolder) {
    const std::string folder = (dir_ / "zh_hans/roberta_chinese_base_upos_onnx").generic_string();
    EXPECT_EQ(message_of([&] { require_model_bundle(options_, RuleG2pBackend::Chinese); }),
              "Chinese G2P: ONNX tokenizer bundle incomplete (need meta.json, tokenizer files, and the "
              "onnx_model_file named in meta.json under " +
                  folder +
                  ", or register matching memory buffers under keys like "
                  "zh_hans/roberta_chinese_base_upos_onnx/meta.json; set OstrevaneG2POptions::files / "
                  "chinese_onnx_model_dir or export roberta_chinese_base_upos_onnx to "
                  "data/zh_hans/roberta_chinese_base_upos_onnx/)");
    EXPECT_EQ(message_of([&] { require_model_bundle(options_, RuleG2pBackend::Arabic); }),
              "Arabic G2P: ONNX tokenizer bundle incomplete under " +
                  (dir_ / "ar_msa/arabertv02_tashkeel_brenik_onnx").generic_string() +
                  " (need meta.json, tokenizer files, and onnx_model_file; or in-memory keys under "
                  "ar_msa/arabertv02_tashkeel_brenik_onnx/\xE2\x80\xA6); set OstrevaneG2POptions::files / "
                  "arabic_onnx_model_dir or run scripts/export_arabic_msa_diacritizer_onnx.py)");
    // Only the beginning is compared, up to the folder; the whole message is printed if that
    // fails.
    const std::string japanese = message_of([&] { require_model_bundle(options_, RuleG2pBackend::Japanese); });
    EXPECT_TRUE(japanese.starts_with("Japanese G2P: ONNX tokenizer bundle incomplete under " +
                                     (dir_ / "ja/roberta_japanese_char_luw_upos_onnx").generic_string()))
        << japanese;

    // An empty meta.json object names no model file, so the default model.ort completes the
    // bundle. The return value is the bundle's folder.
    const fs::path bundle = dir_ / "ja/roberta_japanese_char_luw_upos_onnx";
    fs::create_directories(bundle);
    write_file(bundle / "meta.json", "{}");
    write_file(bundle / "model.ort", "x");
    EXPECT_EQ(require_model_bundle(options_, RuleG2pBackend::Japanese), bundle);
}

TEST_F(LexiconFinding, FrenchListsAndFolders) {
    static const char kNouns[] = "chat";
    static const char kVerbs[] = "manger";
    // The key of each list is the file name without folder and ending, in upper case:
    // "fr/noun.csv" gives "NOUN". The sizes 4 and 6 count the letters without the terminating NUL.
    options_.files.add("fr/noun.csv", kNouns, 4);
    options_.files.add("fr/verb.csv", kVerbs, 6);
    options_.files.add("fr/.csv", kVerbs, 6);   // shorter than 8 bytes: not a list
    options_.files.add("fr/a.txt", kVerbs, 6);  // not a .csv
    const auto lists = load_french_pos_lists(options_);
    EXPECT_EQ(lists, (std::map<std::string, std::string>{{"NOUN", "chat"}, {"VERB", "manger"}}));
    // Neither folder nor lexicon exists here: these functions work out a path and do not check it.
    EXPECT_EQ(french_csv_dir(options_), dir_ / "fr");
    EXPECT_EQ(french_lexicon_path(options_), dir_ / "fr/dict.tsv");
    // An absolute path in the option is taken as it stands and not placed under g2p_root.
    const fs::path lists_dir = fs::absolute(dir_ / "lists");
    options_.parse_options({{"french_csv_dir", lists_dir.string()}});
    EXPECT_EQ(french_csv_dir(options_), lists_dir);
}

}  // namespace
}  // namespace ostrevane_tts
