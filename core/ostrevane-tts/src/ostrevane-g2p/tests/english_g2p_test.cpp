/*
 * Checks English conversion from the bottom up: lexicon parsing and lookup, dialect ids, whole
 * texts, the factory with its error messages, and the OstrevaneG2P object on top. EnglishConverter
 * and FrontObject read the shared fixture root and run SKIP_WITHOUT_ENGLISH_LEXICON before each
 * test. EnglishFactory instead builds its own small tree in a temporary directory, or registers
 * buffers, so each test controls exactly which inputs exist. Many expectations are full IPA
 * strings or full messages, so a change of wording or of stress placement shows up here.
 */
#include "core/ostrevane-tts/src/ostrevane-g2p/english-rule-g2p.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/tests/g2p_fixtures.h"
#include "tests/support/temp_dir.h"

namespace ostrevane_tts {
namespace {

namespace fs = std::filesystem;
using ostrevane::testing::read_file;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;
using testing::copy_model_fixture;
using testing::g2p_fixture_root;
using testing::message_of;
using testing::stand_in_model;

// The text of a Git LFS pointer, as it stands in a checkout whose large files were not fetched.
// The factory tests write it where a JSON configuration is expected.
const std::string kLfsStub = "version https://git-lfs.github.com/spec/v1\noid sha256:0\nsize 1\n";

// Returns a fresh object each time, so a test can change its options without affecting another.
OstrevaneG2POptions fixture_options() {
    OstrevaneG2POptions options;
    options.g2p_root = g2p_fixture_root();
    return options;
}

// The key drops a final bracketed number and lowers ASCII letters only. Empty brackets or a letter
// inside them are part of the word, and "É" keeps its case.
TEST(EnglishLexicon, FormatAndKeys) {
    EXPECT_EQ(lexicon_key("Read(2)"), "read");
    EXPECT_EQ(lexicon_key("read()"), "read()");
    EXPECT_EQ(lexicon_key("a(b)"), "a(b)");
    EXPECT_EQ(lexicon_key("(1)"), "");
    EXPECT_EQ(lexicon_key("Éclair"), "Éclair");

    // The input mixes line shapes: a comment, a blank line, a line without a tab, a CR ending, a
    // variant, a repeated reading, stray blanks, an empty reading and an empty word. Only "read"
    // and "word" survive, hence the size of 2 below.
    const auto dict = PronunciationDict::from_text(
        "# comment\n\nnotab\nRead\tɹˈɛd\r\nread(2)\tɹˈid\nread\tɹˈɛd\n  word \t\t  pron \t \nempty\t\n\tno word\n");
    const auto readings = [&](std::string_view key) {
        const auto found = dict.lookup(key).all();
        return std::vector<std::string>(found.begin(), found.end());
    };
    // "Read", "read(2)" and "read" share one key. The repeated reading is stored once, and the
    // order is by bytes: "i" (0x69) comes before the first byte of "ɛ" (0xC9), although it came
    // later in the text.
    EXPECT_EQ(readings("read"), (std::vector<std::string>{"ɹˈid", "ɹˈɛd"}));
    // The line is split at its first tab. The second tab and the blanks after it therefore belong
    // to the reading, while the blanks around the key and at the line's end are dropped.
    EXPECT_EQ(readings("word"), std::vector<std::string>{"\t  pron"});  // leading blanks of a reading stay
    EXPECT_TRUE(dict.lookup("empty").empty());
    EXPECT_TRUE(dict.lookup("notab").empty());
    EXPECT_EQ(dict.size(), 2u);
}

// Many keys, colliding variants and repeated readings: every key finds
// exactly its sorted readings, and words that are not keys find nothing.
TEST(EnglishLexicon, LargeLexiconMatchesAPlainMap) {
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::map<std::string, std::set<std::string>> expected;
    std::string text;
    const auto word = [&](size_t length) {
        std::string w;
        // Picks single bytes, not characters. The two bytes of "ʃ" can come apart, so keys that
        // are not valid UTF-8 are covered too.
        for (size_t i = 0; i < length; ++i) w += "abcdeʃ'XYZ"[random() % 10];
        return w;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::string w = word(1 + random() % 8);
        const std::string reading = "ˈ" + word(1 + random() % 3);
        // About a quarter of the lines carry "(2)". The expected map is keyed from the word
        // without it, so the test also requires that the marker leaves the key unchanged.
        text += w + (random() % 4 == 0 ? "(2)" : "") + "\t" + reading + "\n";
        // A std::set sorts its readings and drops repeats, the same form lookup must return, so
        // the two can be compared element by element.
        expected[lexicon_key(w)].insert(reading);
    }
    const auto dict = PronunciationDict::from_text(text);
    EXPECT_EQ(dict.size(), expected.size());
    for (const auto& [key, readings] : expected) {
        const auto found = dict.lookup(key).all();
        EXPECT_EQ(std::vector<std::string>(found.begin(), found.end()),
                  std::vector<std::string>(readings.begin(), readings.end()))
            << key;
    }
    // These words have 9 to 12 bytes and the keys above at most 8, so each lookup here must miss.
    for (int i = 0; i < 2000; ++i) {
        const std::string w = word(9 + random() % 4);
        EXPECT_EQ(dict.lookup(w).empty(), !expected.contains(w)) << w;
    }
    // A default-built dictionary and one made from empty text must both answer without an entry to
    // look at, even for the empty key.
    EXPECT_TRUE(PronunciationDict().lookup("a").empty());
    EXPECT_TRUE(PronunciationDict::from_text("").lookup("").empty());
    // "(1)" makes the empty key.
    EXPECT_EQ(PronunciationDict::from_text("(1)\tə\n").lookup(std::string_view()).front(), "ə");
}

// The flag selects between the two tomato readings: true gives the one that en_gb produces further
// down, false the one of en_us. For "read" both values give the second entry, so the result is
// neither simply the first reading nor always dependent on the flag. An empty list gives an empty
// string, not an error.
TEST(EnglishLexicon, ChoosingAReadingByDialect) {
    const std::vector<std::string> tomato = {"təmˈɑtˌoʊ", "təmˈeɪtˌoʊ"};
    EXPECT_EQ(choose_pronunciation(tomato, false), "təmˈeɪtˌoʊ");
    EXPECT_EQ(choose_pronunciation(tomato, true), "təmˈɑtˌoʊ");
    const std::vector<std::string> read = {"ɹˈɛd", "ɹˈid"};
    EXPECT_EQ(choose_pronunciation(read, false), "ɹˈid");
    EXPECT_EQ(choose_pronunciation(read, true), "ɹˈid");
    EXPECT_EQ(choose_pronunciation(std::vector<std::string>{}, true), "");
}

// Matching ignores case and surrounding blanks and treats "-" like "_", so " en-GB " is served. It
// is not a prefix test: "en-AU" is refused although it starts with "en".
TEST(EnglishDialects, IdsAndMatchers) {
    EXPECT_EQ(EnglishRuleG2p::dialect_ids(), (std::vector<std::string>{"en_us", "english", "en", "en_gb", "british"}));
    for (const char* id : {"en", "EN_us", " en-GB ", "British", "english"}) EXPECT_TRUE(EnglishRuleG2p::matches_dialect(id));
    for (const char* id : {"", "en-AU", "de"}) EXPECT_FALSE(EnglishRuleG2p::matches_dialect(id));
    EXPECT_TRUE(is_british_dialect(" EN_gb\t"));
    EXPECT_FALSE(is_british_dialect("en_us"));
}

// Runs whole texts through OstrevaneG2P with the fixture lexicon.
class EnglishConverter : public ::testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_ENGLISH_LEXICON(); }
    // One converter per dialect id for the whole suite: the lexicon takes a
    // moment to load.
    static std::string ipa(const std::string& dialect, std::string_view text) {
        // Keyed by the id as the test wrote it, so "en" and "english" each build their own
        // converter and really test their own id. The entries stay until the process ends, and a
        // test must not rely on a converter being new.
        static std::map<std::string, OstrevaneG2P> converters;
        auto found = converters.find(dialect);
        // OstrevaneG2P cannot be copied; the temporary is moved into the map, so later conversions
        // run on a moved-to object.
        if (found == converters.end()) found = converters.emplace(dialect, OstrevaneG2P(dialect, fixture_options())).first;
        return found->second.text_to_ipa(text);
    }
};

// Punctuation that stands alone adds neither sound nor a second space. A hyphen before a digit is
// read as minus, also after a bracket, but one behind the digit is ignored. A number becomes one
// output word with its parts joined by "ˌ", and digits after the point are read one by one. The
// stress position differs between "ˈwʌn" in 3.14 and "wˈʌn" in 1,000, and both are expected as
// written. "read" gives "ɹˈɛd" here, unlike in the chooser test.
TEST_F(EnglishConverter, LexiconWordsNumbersPunctuationAndUnknownWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"Hello, world!", "həlˈoʊ wˈɝld"},
        {"  \t\n", ""},
        {"", ""},
        {"cat ... -- ' dog", "kˈæt dˈɔɡ"},
        // The dictionary's first reading, not a reduced variant.
        {"Don't good for that, the", "dˈoʊnt ɡˈʊd fˈɔɹ ðˈæt ðə"},
        {"CAT cat", "kˈæt kˈæt"},
        {"42 forty", "fˈɔɹtiˌtˈu fˈɔɹti"},
        {"3.14", "θɹˈiˌˈpɔɪntˌˈwʌnˌˈfɔɹ"},
        {"1,000", "wˈʌnˌθˈaʊzənd"},
        {"-5 (-5) 5-", "mˈaɪnəsˌfˈaɪv mˈaɪnəsˌfˈaɪv fˈaɪv"},
        {"qwzxv", "qwzxv"},  // spelled by the stand-in model
        {"read READ", "ɹˈɛd ɹˈɛd"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ipa("en_us", text), expected) << text;
}

// "en" and "english" must behave like en_us, and "british" like en_gb, so aliases are checked by
// their sound and not only by their id.
TEST_F(EnglishConverter, HeteronymsFollowTheDialect) {
    EXPECT_EQ(ipa("en_us", "tomato pajamas vase"), "təmˈeɪtˌoʊ pədʒˈɑməz vˈeɪs");
    EXPECT_EQ(ipa("en", "tomato"), "təmˈeɪtˌoʊ");
    EXPECT_EQ(ipa("english", "tomato"), "təmˈeɪtˌoʊ");
    EXPECT_EQ(ipa("en_gb", "tomato pajamas vase"), "təmˈɑtˌoʊ pədʒˈɑməz vˈɑz");
    EXPECT_EQ(ipa("british", "tomato"), "təmˈɑtˌoʊ");
    // Not such a pair: the lexicon keeps only the dictionary's first reading.
    EXPECT_EQ(ipa("en_gb", "either route data"), ipa("en_us", "either route data"));
    // The comparison above would also pass if both dialects were wrong in the same way; the
    // literal rules that out.
    EXPECT_EQ(ipa("en_gb", "either route data"), "ˈiðɚ ɹˈut dˈeɪtə");
}

// Five records belong to four spoken words: "..." gets its own record with source 0 and an empty
// key and IPA. The record keeps "cat," as it stood in the text, while its key is the bare "cat".
TEST_F(EnglishConverter, TraceNamesEverySource) {
    OstrevaneG2P g2p("en_us", fixture_options());
    std::vector<G2pWordTrace> trace;
    EXPECT_EQ(g2p.text_to_ipa("cat, tomato ... 7 qwzxv", &trace), "kˈæt təmˈeɪtˌoʊ sˈɛvən qwzxv");
    ASSERT_EQ(trace.size(), 5u);
    // In input order: "cat," 3, "tomato" 5, "..." 0, "7" 9 and "qwzxv" 6. These are the English
    // converter's own numbers, and another converter may use them differently.
    const int32_t sources[] = {3, 5, 0, 9, 6};
    for (size_t i = 0; i < trace.size(); ++i) EXPECT_EQ(trace[i].source, sources[i]) << i;
    EXPECT_EQ(trace[0].word, "cat,");
    EXPECT_EQ(trace[0].key, "cat");
    EXPECT_EQ(trace[2].key, "");
    EXPECT_EQ(trace[2].ipa, "");
}

// Uses EnglishRuleG2p directly because the run counter is not reachable through OstrevaneG2P.
// "QWZXV," must share its result with "qwzxv", so case and punctuation are gone before the word is
// remembered. A repeated word still reports source 6, as if the model had just run for it.
TEST_F(EnglishConverter, AWordMetAgainInOneTextRunsTheModelOnce) {
    EnglishRuleG2p g2p(g2p_fixture_root() / "en_us/dict_filtered_heteronyms.tsv", copy_model_fixture(), std::nullopt,
                       false, {}, "");
    std::vector<G2pWordTrace> trace;
    EXPECT_EQ(g2p.text_to_ipa("qwzxv cat QWZXV, qwzxv", &trace), "qwzxv kˈæt qwzxv qwzxv");
    EXPECT_EQ(g2p.model_runs(), 6u);  // five letters and the <eos>, once
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_EQ(trace[3].source, 6);
    EXPECT_EQ(trace[3].ipa, "qwzxv");
    g2p.text_to_ipa("qwzxv", nullptr);
    EXPECT_EQ(g2p.model_runs(), 12u);  // nothing is kept between calls
}

// This model ends its output at once, so the converter gets no phonemes and must go on to the
// letter rules, recorded as source 10. They read q as "k" and x as "ks", which gives "kwzksv"
// behind the stress mark.
TEST_F(EnglishConverter, ModelThatGivesNothingFallsToTheLetterRules) {
    OstrevaneG2POptions options = fixture_options();
    options.parse_options({{"oov_onnx_override", stand_in_model("g2p_oov_eos_first").string()}});
    OstrevaneG2P g2p("en_us", options);
    std::vector<G2pWordTrace> trace;
    EXPECT_EQ(g2p.text_to_ipa("qwzxv cat", &trace), "ˈkwzksv kˈæt");
    EXPECT_EQ(trace[0].source, 10);
}

// Calls the factory directly, against a directory that starts empty. The lexicon holds only
// "hello", so each other word has to come from the model or the letter rules.
class EnglishFactory : public ::testing::Test {
protected:
    TempDir dir_{"english-factory"};
    OstrevaneG2POptions options_;
    const std::string lexicon_ = "hello\thəlˈoʊ\n";
    std::string model_;
    std::string model_config_;

    void SetUp() override {
        options_.g2p_root = dir_.path();
        // Reads the model and its configuration as bytes, so the same content can be written to
        // disk or registered as buffers.
        model_ = read_file(copy_model_fixture());
        model_config_ = read_file(copy_model_fixture().parent_path() / "onnx-config.json");
    }
    // Without the model only the lexicon is written; the oov directory exists but stays empty.
    void put_english_files(bool with_model) {
        fs::create_directories(dir_ / "en_us/oov");
        write_file(dir_ / "en_us/dict_filtered_heteronyms.tsv", lexicon_);
        if (!with_model) return;
        write_file(dir_ / "en_us/oov/model.ort", model_);
        write_file(dir_ / "en_us/oov/onnx-config.json", model_config_);
    }
    // Registers pointers into the fixture's own strings. They must not be changed or replaced
    // between this call and make().
    void register_buffers() {
        options_.files.add("en_us/dict_filtered_heteronyms.tsv", lexicon_.data(), lexicon_.size());
        options_.files.add("en_us/oov/model.ort", model_.data(), model_.size());
        options_.files.add("en_us/oov/onnx-config.json", model_config_.data(), model_config_.size());
    }
    // Skips the id handling of OstrevaneG2P, and errors reach the test exactly as the factory
    // throws them.
    std::optional<RuleG2pSelection> make(std::string_view dialect = "en-us") {
        return try_make_english_rule_g2p(dialect, options_);
    }
    // The cast to a reference throws std::bad_cast for another converter type instead of giving a
    // null pointer.
    static EnglishRuleG2p& english(const std::optional<RuleG2pSelection>& selection) {
        return dynamic_cast<EnglishRuleG2p&>(*selection->g2p);
    }
};

// The directory is empty, so an English id would throw for the missing lexicon. An empty result
// shows that the id is checked before any file.
TEST_F(EnglishFactory, OtherLanguagesAreNotLookedAt) { EXPECT_FALSE(make("de")); }

// Nothing is written to disk, so the lexicon and the model can only come from the buffers. "Hello"
// is found in the lexicon, and "xyz" has to go through the model.
TEST_F(EnglishFactory, EverythingFromMemory) {
    register_buffers();
    const auto selection = make();
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->dialect, "en_us");
    EXPECT_EQ(selection->backend, RuleG2pBackend::English);
    EXPECT_TRUE(english(selection).has_model());
    EXPECT_EQ(selection->g2p->text_to_ipa("Hello xyz", nullptr), "həlˈoʊ xyz");
}

// Whatever alias is asked for, the selection names the canonical id, "en_gb" or "en_us".
TEST_F(EnglishFactory, FilesOnDiskAndDialects) {
    put_english_files(true);
    EXPECT_EQ(make("british")->dialect, "en_gb");
    EXPECT_EQ(make("en_gb")->dialect, "en_gb");
    EXPECT_EQ(make("en")->dialect, "en_us");
    EXPECT_TRUE(english(make()).has_model());  // no g2p-config.json anywhere: nothing tested
}

// Only the override path is given, and g2p_root holds no model. The converter must still find a
// configuration for it and report a model.
TEST_F(EnglishFactory, OverridePathWithoutItsConfigBuffer) {
    put_english_files(false);
    options_.parse_options({{"oov_onnx_override", stand_in_model("g2p_oov_eos_first").string()}});
    const auto selection = make();
    EXPECT_TRUE(english(selection).has_model());
    EXPECT_EQ(selection->g2p->text_to_ipa("cat", nullptr), "kˈæt");  // eos first: letter rules
}

// Each step repairs the cause of the message before it, so the next check becomes visible:
// lexicon, pointer stub, missing switch, wrong type, missing model, unusable override. Reordering
// the factory's checks changes which message a step sees, and the steps cannot be moved around
// either.
TEST_F(EnglishFactory, MessagesInTheirOrder) {
    const fs::path lexicon = dir_ / "en_us/dict_filtered_heteronyms.tsv";
    EXPECT_EQ(message_of([&] { make(); }), "English G2P: lexicon not found at " + lexicon.generic_string() +
                                               " (set OstrevaneG2POptions::files / english_dict_path)");
    put_english_files(false);
    write_file(dir_ / "en_us/g2p-config.json", kLfsStub);
    EXPECT_EQ(message_of([&] { make(); }),
              "English G2P: in-memory g2p-config.json is a Git LFS pointer stub, not JSON. From the ostrevane-tts "
              "directory run: git lfs pull");
    write_file(dir_ / "en_us/g2p-config.json", R"({"other": 1})");
    EXPECT_EQ(message_of([&] { make(); }), "English G2P: bundled g2p-config.json must set uses_oov_model true");
    write_file(dir_ / "en_us/g2p-config.json", R"({"uses_oov_model": 1})");
    // The number 1 is not accepted as true. The text comes from the JSON library, so only a part
    // of it is compared.
    EXPECT_NE(message_of([&] { make(); }).find("type must be boolean, but is number"), std::string::npos);

    write_file(dir_ / "en_us/g2p-config.json", R"({"uses_oov_model": true})");
    // Both paths lead nowhere, and the result is the same message as for a missing model.
    options_.parse_options({{"oov_onnx_override", "nowhere/model.ort"}, {"oov_onnx_config", "nowhere/c.json"}});
    const std::string missing =
        "English G2P: OOV ONNX missing (place model.onnx or model.ort and onnx-config.json under en_us/oov/ beneath "
        "g2p_root, or register buffers for keys en_us/oov/model.ort and en_us/oov/onnx-config.json)";
    EXPECT_EQ(message_of([&] { make(); }), missing);

    // The override file now exists, and the message speaks of the override instead of a missing
    // model.
    write_file(dir_ / "m.onnx", "onnx");
    options_.parse_options({{"oov_onnx_override", (dir_ / "m.onnx").string()}});
    EXPECT_NE(message_of([&] { make(); }).find("English OOV model override"), std::string::npos);
}

// With english_dict_path set, g2p-config.json and the oov directory are looked for beside that
// lexicon; dir_ stays empty to show it. The messages name the full path of the configuration.
TEST_F(EnglishFactory, ConfigBesideALexiconElsewhere) {
    TempDir other("english-elsewhere");
    write_file(other / "lexicon.tsv", lexicon_);
    options_.parse_options({{"english_dict_path", (other / "lexicon.tsv").string()}});
    write_file(other / "g2p-config.json", kLfsStub);
    EXPECT_EQ(message_of([&] { make(); }),
              "English G2P: " + (other / "g2p-config.json").generic_string() +
                  " is a Git LFS pointer stub, not JSON. From the ostrevane-tts directory run: git lfs pull");
    // A switch set to false is refused just like an absent one.
    write_file(other / "g2p-config.json", R"({"uses_oov_model": false})");
    EXPECT_EQ(message_of([&] { make(); }),
              "English G2P: " + (other / "g2p-config.json").generic_string() + " must set uses_oov_model true");
    write_file(other / "g2p-config.json", R"({"uses_oov_model": true})");
    fs::create_directories(other / "oov");
    write_file(other / "oov/model.ort", model_);
    write_file(other / "oov/onnx-config.json", model_config_);
    EXPECT_TRUE(english(make()).has_model());
}

// The first argument decides the source: a std::string is the dictionary text itself, a path is a
// file to read. An empty text and a missing file have separate messages.
TEST_F(EnglishFactory, ConverterErrors) {
    EXPECT_EQ(message_of([&] { EnglishRuleG2p(std::string(), std::nullopt, std::nullopt, false, {}, ""); }),
              "English G2P: empty dictionary buffer");
    EXPECT_EQ(message_of([&] { EnglishRuleG2p(dir_ / "none.tsv", std::nullopt, std::nullopt, false, {}, ""); }),
              "English G2P: dictionary not found at " + (dir_ / "none.tsv").string());
    // Without any model the letter rules read unknown words.
    EnglishRuleG2p plain(lexicon_, std::nullopt, OovModelBuffers{}, false, {}, "");
    // Empty model buffers mean "no model" and are not an error. "hello" then comes from the
    // lexicon and "cat" from the letter rules.
    EXPECT_FALSE(plain.has_model());
    EXPECT_EQ(plain.text_to_ipa("hello cat", nullptr), "həlˈoʊ kˈæt");
    // The "<eos>" id of 99,999,999,999 is far above the limit of 1,048,575, so loading must fail.
    // The lengths of 32 are within their limits and the model bytes are those of the fixture,
    // which leaves the id as the cause. The message has to name the in-memory source, as there is
    // no path to show.
    const std::string crafted = R"({"config_schema_version": 1, "model_kind": "oov", "char_vocab": {"<pad>": 0},
        "phoneme_vocab": {"<pad>": 0, "<bos>": 1, "<eos>": 99999999999}, "train_config": {"max_seq_len": 32},
        "oov_index": {"max_phoneme_len": 32}})";
    EXPECT_NE(message_of([&] {
                  EnglishRuleG2p(lexicon_, std::nullopt,
                                 OovModelBuffers{std::vector<uint8_t>(model_.begin(), model_.end()), crafted}, false,
                                 {}, "");
              }).find("in onnx-config (memory)"),
              std::string::npos);
}

// Tests of OstrevaneG2P itself that need the fixture lexicon; the error cases that need none use
// plain TEST.
class FrontObject : public ::testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_ENGLISH_LEXICON(); }
};

// The constructor and dialect_uses_rule_based_g2p must agree on trimming and case. For a blank id
// they differ: the query answers false, while the constructor throws.
TEST_F(FrontObject, BuildsForTheTrimmedIdAndReportsTheCanonicalOne) {
    OstrevaneG2P g2p(" \ten_US \n", fixture_options());
    EXPECT_EQ(g2p.dialect(), "en_us");
    EXPECT_EQ(g2p.backend_kind(), RuleG2pBackend::English);
    EXPECT_TRUE(dialect_uses_rule_based_g2p(" EN_gb", fixture_options()));
    EXPECT_FALSE(dialect_uses_rule_based_g2p("  ", fixture_options()));
    EXPECT_FALSE(dialect_uses_rule_based_g2p("en-AU", fixture_options()));
}

TEST(FrontObjectErrors, EmptyAndUnsupportedIds) {
    for (const char* id : {"", " \t "}) {
        try {
            OstrevaneG2P g2p(id, OstrevaneG2POptions());
            // Reached only when the constructor did not throw.
            FAIL();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "empty dialect id");
        }
    }
    // The message quotes the id without its blanks but with its case, so the user sees what was
    // typed and not the normal form.
    EXPECT_EQ(message_of([] { OstrevaneG2P(" XX_Yy ", OstrevaneG2POptions()); }),
              "OstrevaneG2P: unsupported dialect \"XX_Yy\". Only rule-based locales are supported (e.g. en_us, "
              "en_gb, es-MX, de, fr, nl, it, ru, zh, ko, vi, ja, ar, pt_br, tr, uk, hi); see "
              "dialect_uses_rule_based_g2p() and rule_based_g2p_dialect_catalog().");
    // The converter's own error passes through unchanged.
    OstrevaneG2POptions options;
    // "en" is a served id, so the failure comes from building the converter and must not turn into
    // the "unsupported dialect" message.
    options.g2p_root = "/nonexistent-root";
    EXPECT_EQ(message_of([&] { OstrevaneG2P("en", options); }),
              "English G2P: lexicon not found at /nonexistent-root/en_us/dict_filtered_heteronyms.tsv (set "
              "OstrevaneG2POptions::files / english_dict_path)");
}

// Uses moved-from objects on purpose: they must throw a clear error instead of following a null
// pointer.
TEST_F(FrontObject, MovedFromObjectHasNoBackend) {
    OstrevaneG2P first("en", fixture_options());
    OstrevaneG2P second(std::move(first));
    EXPECT_EQ(second.text_to_ipa("cat"), "kˈæt");
    EXPECT_EQ(message_of([&] { first.text_to_ipa("cat"); }), "OstrevaneG2P: no backend initialized");
    OstrevaneG2P third("en_gb", fixture_options());
    // The target already holds an en_gb converter. Afterwards both the id and the sound of
    // "tomato" are those of en_us, so the old converter is really gone.
    third = std::move(second);
    EXPECT_EQ(third.dialect(), "en_us");
    EXPECT_EQ(third.text_to_ipa("tomato"), "təmˈeɪtˌoʊ");
}

// Puts the cats before the dogs with one space between words and none at the ends, so the byte
// count can be worked out exactly.
std::string repeat_words(int cats, int dogs) {
    std::string text;
    for (int i = 0; i < cats + dogs; ++i) text += std::string(i ? " " : "") + (i < cats ? "cat" : "dog");
    return text;
}

// Logging is off by default, and then building and converting write nothing to stderr. With it on,
// the input is cut at 200 bytes and the IPA at 500, and each limit is tested at its exact length
// and one byte above.
TEST_F(FrontObject, ProfilingLinesCutInputAndOutput) {
    {
        ::testing::internal::CaptureStderr();
        OstrevaneG2P quiet("en", fixture_options());
        quiet.text_to_ipa("cat");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    OstrevaneG2POptions options = fixture_options();
    options.parse_options({{"log_profiling", "1"}});
    ::testing::internal::CaptureStderr();
    OstrevaneG2P g2p("en", options);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("OstrevaneG2P(): OstrevaneG2P: dialect='en_us', rule backend=English\n"), std::string::npos) << log;
    EXPECT_NE(log.find("OstrevaneG2P(): g2p_init took "), std::string::npos);

    const std::string input_200(200, 'a');
    ::testing::internal::CaptureStderr();
    g2p.text_to_ipa(input_200);
    log = ::testing::internal::GetCapturedStderr();
    // The line break right after the closing quote shows that no "..." was added at exactly 200
    // bytes.
    EXPECT_NE(log.find("text_to_ipa(): OstrevaneG2P: text_to_ipa input='" + input_200 + "'\n"), std::string::npos);
    EXPECT_NE(log.find("text_to_ipa(): g2p_text_to_ipa took "), std::string::npos);
    ::testing::internal::CaptureStderr();
    g2p.text_to_ipa(input_200 + "b");
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("input='" + input_200 + "'...\n"), std::string::npos);

    // 67 cats and 4 dogs read as exactly 500 bytes, 66 and 5 as 501.
    const std::string text_500 = repeat_words(67, 4);
    const std::string ipa_500 = g2p.text_to_ipa(text_500);
    ASSERT_EQ(ipa_500.size(), 500u);
    ::testing::internal::CaptureStderr();
    g2p.text_to_ipa(text_500);
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("IPA output='" + ipa_500 + "'\n"), std::string::npos);
    const std::string ipa_501 = g2p.text_to_ipa(repeat_words(66, 5));
    ASSERT_EQ(ipa_501.size(), 501u);
    ::testing::internal::CaptureStderr();
    g2p.text_to_ipa(repeat_words(66, 5));
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("IPA output='" + ipa_501.substr(0, 500) + "'...\n"), std::string::npos);
}

// The strict comparison demands enum order and also rules out two entries for the same language.
TEST_F(FrontObject, CatalogueHoldsTheBuiltInLanguages) {
    const auto catalog = rule_based_g2p_dialect_catalog();
    ASSERT_FALSE(catalog.empty());
    EXPECT_EQ(catalog.front().first, RuleG2pBackend::English);
    for (size_t i = 1; i < catalog.size(); ++i) EXPECT_LT(catalog[i - 1].first, catalog[i].first);
}

}  // namespace
}  // namespace ostrevane_tts
