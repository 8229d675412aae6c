#include "core/ostrevane-tts/src/lang-specific/wordpiece.h"

#include <gtest/gtest.h>

#include <random>
#include <variant>

#include "core/ostrevane-tts/src/lang-specific/tests/classifier_bundles.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace ostrevane_tts {
namespace {

using ostrevane::testing::error_of;

using Spans = std::vector<WordPieceSpan>;
using Words = std::vector<std::vector<int32_t>>;

// A context over the tokens, the specials first ([PAD] 0, [UNK] 1, [CLS] 2,
// [SEP] 3), with the given prefix and case folding of the text.
WordPieceContext context_of(std::vector<std::string> tokens, std::string config = R"({"do_lower_case": false})",
                            std::string prefix = "Arabic WordPiece: ", bool fold_text = false,
                            bool default_lower_case = false) {
    std::string vocab = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n";
    for (const std::string& token : tokens) vocab += token + "\n";
    std::string settings = config.substr(0, config.size() - 1);
    if (settings.size() > 1) settings += ", ";
    settings += R"("unk_token": "[UNK]", "cls_token": "[CLS]", "sep_token": "[SEP]"})";
    return parse_wordpiece_context(vocab, settings, default_lower_case, std::move(prefix), fold_text);
}

WordPieceEncoding encode(const std::string& text, const WordPieceContext& context) {
    return encode_wordpiece(decode_utf8_code_points(text), context);
}

TEST(WordPieceVocab, LineNumbersAreIds) {
    const WordPieceVocab vocab = parse_vocab_text("a\r\nb\n\nc\na\n");
    EXPECT_EQ(vocab.at("a"), 4);  // the later line wins
    EXPECT_EQ(vocab.at("b"), 1);  // without its carriage return
    EXPECT_EQ(vocab.at(""), 2);   // an empty line is the empty token
    EXPECT_EQ(vocab.at("c"), 3);
    EXPECT_EQ(vocab.size(), 4u);

    ostrevane::testing::TempDir dir;
    EXPECT_EQ(error_of([&] { load_vocab_file(dir / "none.txt"); }),
              "cannot open vocab: " + (dir / "none.txt").string());
    ostrevane::testing::write_file(dir / "vocab.txt", "x\ny\n");
    EXPECT_EQ(load_vocab_file(dir / "vocab.txt").at("y"), 1);
}

TEST(WordPieceSettings, DefaultsAndErrors) {
    const WordPieceContext defaults = context_of({}, "{}", "", false, true);
    EXPECT_TRUE(defaults.settings.do_lower_case);
    EXPECT_TRUE(defaults.settings.tokenize_chinese_chars);
    EXPECT_FALSE(defaults.settings.strip_accents_given);
    const WordPieceContext null_strip = context_of({}, R"({"strip_accents": null})");
    EXPECT_FALSE(null_strip.settings.strip_accents_given);
    const WordPieceContext given = context_of({}, R"({"strip_accents": false, "tokenize_chinese_chars": false})");
    EXPECT_TRUE(given.settings.strip_accents_given);
    EXPECT_FALSE(given.settings.tokenize_chinese_chars);

    EXPECT_NE(error_of([] { context_of({}, R"({"strip_accents": "yes"})"); }).find("302"), std::string::npos);
    EXPECT_NE(error_of([] { parse_wordpiece_context("", R"({"unk_token": "u", "cls_token": "c"})", false, "", false); })
                  .find("403"),
              std::string::npos);
    EXPECT_NE(error_of([] { parse_wordpiece_context("", "{", false, "", false); }).find("parse"), std::string::npos);
}

TEST(WordPieceEncode, PiecesIdsAndSpans) {
    const WordPieceContext context = context_of({"ab", "##c", "d", "##e"});
    const WordPieceEncoding encoding = encode(" abc\tde ", context);
    EXPECT_EQ(encoding.ids, (std::vector<int64_t>{2, 4, 5, 6, 7, 3}));
    EXPECT_EQ(encoding.offsets, (Spans{{0, 0}, {1, 3}, {3, 4}, {5, 6}, {6, 7}, {0, 0}}));
    EXPECT_EQ(encoding.text, U" abc de ");  // the tab became a space
    EXPECT_EQ(encoding.words, (Words{{1, 2}, {3, 4}}));
}

TEST(WordPieceEncode, UnknownWords) {
    const WordPieceContext context = context_of({"a", "##a", "b"});
    // A part with no "##" piece in the middle is one unknown token, though
    // its first part matched.
    WordPieceEncoding encoding = encode("aab ab", context);
    EXPECT_EQ(encoding.ids, (std::vector<int64_t>{2, 1, 1, 3}));
    EXPECT_EQ(encoding.offsets[1], (WordPieceSpan{0, 3}));
    EXPECT_EQ(encoding.offsets[2], (WordPieceSpan{4, 6}));

    // 100 code points are still split; 101 are one unknown token.
    encoding = encode(std::string(100, 'a'), context);
    EXPECT_EQ(encoding.ids.size(), 102u);
    EXPECT_EQ(encoding.ids[100], 5);
    encoding = encode(std::string(101, 'a'), context);
    EXPECT_EQ(encoding.ids, (std::vector<int64_t>{2, 1, 3}));
    EXPECT_EQ(encoding.offsets[1], (WordPieceSpan{0, 101}));
}

TEST(WordPieceEncode, BlankAndControlTextHasNoWords) {
    const WordPieceContext context = context_of({});
    const WordPieceEncoding encoding = encode(" \t\x01\x0B\n", context);
    EXPECT_EQ(encoding.ids, (std::vector<int64_t>{2, 3}));
    EXPECT_TRUE(encoding.words.empty());
}

TEST(WordPieceNormalize, CleanAndCjk) {
    WordPieceSettings settings;
    // Tab, line feed and carriage return are spaces; U+000B, U+000C, a format
    // character, a private-use one and U+FFFD vanish; Zs is a space.
    EXPECT_EQ(clean_text(U"a\tb\nc\rd\u000Be\u000Cf\u200Bg\uE000hi\uFFFDj\u3000k"), U"a b c defghij k");
    EXPECT_EQ(pad_cjk_chars(U"ab你c"), U"ab 你 c");
    const WordPieceContext context = context_of({"你", "好"});
    const WordPieceEncoding encoding = encode("你好", context);
    EXPECT_EQ(encoding.text, U" 你  好 ");
    EXPECT_EQ(encoding.offsets[1], (WordPieceSpan{1, 2}));
    EXPECT_EQ(encoding.words, (Words{{1}, {2}}));
    settings.tokenize_chinese_chars = false;
    EXPECT_EQ(basic_tokenize(U"你好", settings), std::vector<std::u32string>{U"你好"});
    // Decomposed input is composed.
    EXPECT_EQ(nfc_code_points(U"e\u0301"), U"\u00E9");
}

TEST(WordPieceEncode, PunctuationTokensAndWordGroups) {
    const WordPieceContext context = context_of({"a", "b", ",", "(", "c"});
    WordPieceEncoding encoding = encode("a,b", context);
    EXPECT_EQ(encoding.offsets, (Spans{{0, 0}, {0, 1}, {1, 2}, {2, 3}, {0, 0}}));
    // The comma right after a letter starts a word; the letter after it joins.
    EXPECT_EQ(encoding.words, (Words{{1}, {2, 3}}));
    encoding = encode("a, b", context);
    EXPECT_EQ(encoding.offsets[3], (WordPieceSpan{3, 4}));
    EXPECT_EQ(encoding.words, (Words{{1}, {2}, {3}}));
    EXPECT_EQ(encode("a b", context).words, (Words{{1}, {2}}));
    EXPECT_EQ(encode("(c", context).words, (Words{{1, 2}}));
}

TEST(WordPieceEncode, CaseAndAccentsByMember) {
    const std::vector<std::string> tokens{"emile", "e", "##mile", "Émile", "が", "か"};
    // The Chinese member folds the normalized text too, so its spans match.
    const WordPieceContext chinese = context_of(tokens, "{}", "Chinese WordPiece: ", true, true);
    WordPieceEncoding encoding = encode("Émile", chinese);
    EXPECT_EQ(encoding.text, U"emile");
    EXPECT_EQ(encoding.ids[1], 4);

    // The others fail at the changed token's place.
    const WordPieceContext arabic = context_of(tokens, "{}", "Arabic WordPiece: ", false, true);
    EXPECT_EQ(error_of([&] { encode("ok Émile", arabic); }), "Arabic WordPiece: basic token alignment failed at offset 3");
    const WordPieceContext japanese = context_of(tokens, "{}", "Japanese WordPiece: ", false, true);
    EXPECT_EQ(error_of([&] { encode("が", japanese); }), "Japanese WordPiece: basic token alignment failed at offset 0");

    // Without lower-casing everything stays as written.
    const WordPieceContext kept = context_of(tokens, R"({"do_lower_case": false})", "Japanese WordPiece: ");
    EXPECT_EQ(encode("Émile が", kept).ids, (std::vector<int64_t>{2, 7, 8, 3}));
    // Accents stripped on their own when asked.
    const WordPieceContext stripped =
        context_of(tokens, R"({"do_lower_case": false, "strip_accents": true})", "Chinese WordPiece: ", true);
    EXPECT_EQ(encode("が", stripped).ids, (std::vector<int64_t>{2, 9, 3}));
}

TEST(WordPieceEncode, MissingSpecialTokens) {
    WordPieceContext context = context_of({"a"});
    context.vocab.erase("[UNK]");
    EXPECT_EQ(encode("a", context).ids.size(), 3u);  // the unknown token is looked up only when needed
    EXPECT_EQ(error_of([&] { encode("zz", context); }), "invalid unordered_map<K, T> key");
    context.vocab.erase("[CLS]");
    EXPECT_EQ(error_of([&] { encode("a", context); }), "invalid unordered_map<K, T> key");
}

TEST(WordPieceEncode, MalformedUtf8IsCodePoints) {
    const WordPieceContext context = context_of({"a"});
    EXPECT_EQ(decode_utf8_code_points("a\xC3\xC0\x80"), (std::u32string{U'a', 0xFFFD, 0xFFFD, 0xFFFD}));
    EXPECT_NO_THROW(encode("a\xFF\xC3 \xE2\x82", context));
    EXPECT_EQ(code_points_to_utf8(U"a\u0645"), "a\u0645");
}

// The encoder looks up no piece longer than the vocabulary's longest entry
// and reuses its buffers; its ids stay those of wordpiece_split over the
// basic tokens, [UNK] for a part that splits into nothing.
TEST(WordPieceEncode, IdsAreThoseOfTheSplitPieces) {
    const std::vector<std::string> entries = {"ab", "##ab", "abc", "##c", "a", "##b", "日本", "語", "##語", "é",
                                              "##é", "x", "##xyz", "[UNK]x"};
    const WordPieceContext context = context_of(entries);
    const std::u32string letters = U"abcxyzé日本語 .,[]";
    std::mt19937 rng(16103);
    std::uniform_int_distribution<size_t> pick(0, letters.size() - 1);
    std::uniform_int_distribution<int> length(1, 24);
    for (int i = 0; i < 400; ++i) {
        std::u32string text;
        for (int k = length(rng); k > 0; --k) text.push_back(letters[pick(rng)]);
        std::vector<int64_t> expected = {context.vocab.at("[CLS]")};
        for (const std::u32string& token : basic_tokenize(text, context.settings)) {
            for (const std::string& piece : wordpiece_split(token, context.vocab, context.unk_token)) {
                expected.push_back(context.vocab.at(piece));
                if (piece == context.unk_token) break;
            }
        }
        expected.push_back(context.vocab.at("[SEP]"));
        EXPECT_EQ(encode_wordpiece(text, context).ids, expected) << code_points_to_utf8(text);
    }
}

// The encoder as plainly as its steps read: whole strings through every step,
// each basic token split by wordpiece_split over the vocabulary's strings.
WordPieceEncoding reference_encode(const std::u32string& input, const WordPieceContext& context) {
    const WordPieceSettings& settings = context.settings;
    const auto required = [&](const std::string& token) {
        const auto found = context.vocab.find(token);
        if (found == context.vocab.end()) throw std::out_of_range("invalid unordered_map<K, T> key");
        return found->second;
    };
    const auto fold = [&](std::u32string text) {
        if (settings.do_lower_case) {
            text = lower_case_code_points(text);
            if (!(settings.strip_accents_given && !settings.strip_accents)) text = strip_accent_marks(text);
        } else if (settings.strip_accents_given && settings.strip_accents) {
            text = strip_accent_marks(text);
        }
        return text;
    };
    std::u32string base = clean_text(input);
    if (settings.tokenize_chinese_chars) base = pad_cjk_chars(base);
    base = nfc_code_points(base);
    WordPieceEncoding encoding;
    encoding.text = context.fold_case_in_text ? fold(base) : base;
    const std::u32string& text = encoding.text;
    std::vector<std::string> strings{context.cls_token};
    encoding.ids.push_back(0);
    encoding.offsets.push_back({0, 0});
    size_t p = 0;
    for (const std::u32string& piece : split_on_whitespace(base)) {
        for (const std::u32string& part : split_on_punctuation(fold(piece))) {
            for (const std::u32string& token : split_on_whitespace(part)) {
                while (p < text.size() && text[p] == U' ') ++p;
                if (!letters_match_at(text, p, token))
                    throw std::runtime_error(context.message_prefix + "basic token alignment failed at offset " +
                                             std::to_string(p));
                const auto begin = static_cast<int32_t>(p);
                p += token.size();
                int32_t at = begin;
                for (const std::string& split : wordpiece_split(token, context.vocab, context.unk_token)) {
                    strings.push_back(split);
                    if (split == context.unk_token) {
                        encoding.ids.push_back(required(split));
                        encoding.offsets.push_back({begin, static_cast<int32_t>(p)});
                        break;
                    }
                    encoding.ids.push_back(required(split));
                    const auto length = static_cast<int32_t>(decode_utf8_code_points(split).size()) - (at > begin ? 2 : 0);
                    encoding.offsets.push_back({at, at + length});
                    at += length;
                }
            }
        }
    }
    encoding.ids.front() = required(context.cls_token);
    encoding.ids.push_back(required(context.sep_token));
    encoding.offsets.push_back({0, 0});
    strings.push_back(context.sep_token);
    encoding.words = group_tokens_into_words(strings, encoding.offsets, text, context.cls_token, context.sep_token);
    return encoding;
}

// An encoding, or the error's type and message.
using Outcome = std::variant<WordPieceEncoding, std::string>;

template <class Encode>
Outcome outcome_of(Encode&& encode) {
    try {
        return encode();
    } catch (const std::out_of_range& error) {
        return std::string("out_of_range: ") + error.what();
    } catch (const std::runtime_error& error) {
        return std::string("runtime_error: ") + error.what();
    }
}

bool same(const Outcome& a, const Outcome& b) {
    if (a.index() != b.index()) return false;
    if (a.index() == 1) return std::get<1>(a) == std::get<1>(b);
    const WordPieceEncoding& x = std::get<0>(a);
    const WordPieceEncoding& y = std::get<0>(b);
    return x.ids == y.ids && x.offsets == y.offsets && x.text == y.text && x.words == y.words;
}

// Code points that each step treats in its own way: blanks and controls that
// cleaning changes, marks that NFC composes or orders, case pairs and
// accents, ideographs that are padded (and compatibility ones NFC changes),
// values no text should hold.
const std::u32string kMixedLetters = {
    U'a', U'b', U'c', U'x', U'A', U'B', U'E', U'e', U'1', U' ', U' ', U',', U'.', U'#', U'[', U']', U'(', U'-',
    U'\t', U'\n', U'\r', 0x0B, 0x0C, 0x7F, 0x00, 0x85, 0xA0, 0x2000, 0x3000, 0x200B, 0xE000, 0xFFFD, 0x0378,
    0x00E9, 0x00C9, 0x0301, 0x0300, 0x0130, 0x212A, 0x03A3, 0xFB01, 0x0628, 0x062A, 0x0644, 0x064E, 0x0650,
    0x0651, 0x0652, 0x0670, 0x060C, 0x4F60, 0x597D, 0x65E5, 0x672C, 0x8A9E, 0xF900, 0x20000, 0x304B, 0x304C,
    0x3099, 0xFF76, 0x3002, 0xFF0C, 0x1F600, 0xD800, 0xDFFF, 0x110000};

const std::vector<std::string> kMixedEntries = {
    "ab", "##ab", "abc", "##c", "a", "##b", "b", "e", "##e", "x", "##x", "##xx", "1", "##1", ",", ".", "#", "(",
    "-", "é", "##é", "É", "emile", "##\xCC\x81", "i", "k", "σ", "ب", "##ت", "بَ", "##ل", "##ِ", "،", "你", "好",
    "日本", "語", "##語", "か", "が", "##が", "カ", "。", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80", "[UNK]x", "\xFF",
    "##\xC3", "##"};

// Code points that no step changes (but for blanks, controls, padded
// ideographs and capitals that only lower-casing changes), so that a text
// of them alone is read in the encoder's one pass; one mark NFC may compose
// ends that pass wherever it stands.
const std::u32string kKeptLetters = {U'A', U'E', 0x00C9, 0x0130, 0x03A3,
                                     U'a', U'b', U'c', U'x', U'e', U'1',   U' ',   U',',   U'.',   U'#',
                                     U'[', U']', U'(', U'-', U'\t', 0x00, 0x3000, 0x200B, 0x0628, 0x062A,
                                     0x0644, 0x4F60, 0x597D, 0x65E5, 0x672C, 0x8A9E, 0x304B, 0x304C, 0x3002, 0xFF0C,
                                     0x1F600, 0xFFFD};

std::u32string random_text(std::mt19937& rng, const std::u32string& letters = kMixedLetters) {
    std::uniform_int_distribution<size_t> pick(0, letters.size() - 1);
    std::uniform_int_distribution<int> length(0, 30);
    std::u32string text;
    for (int k = length(rng); k > 0; --k) text.push_back(letters[pick(rng)]);
    // Now and then a word past the longest a token may have.
    if (rng() % 8 == 0) text.insert(rng() % (text.size() + 1), std::u32string(95 + rng() % 10, U'x'));
    return text;
}

// Every setting the configuration and the member choose, over vocabularies
// that lack one special token or share one: the encoder, its form that
// reuses an encoding and the id count all give what the plain steps give.
TEST(WordPieceEncode, SameAsThePlainStepsForEverySetting) {
    const std::vector<std::pair<std::string, std::string>> vocabularies = {
        {"[PAD]\n[UNK]\n[CLS]\n[SEP]\n", R"("unk_token": "[UNK]", "cls_token": "[CLS]", "sep_token": "[SEP]")"},
        {"[PAD]\n[CLS]\n[SEP]\n", R"("unk_token": "[UNK]", "cls_token": "[CLS]", "sep_token": "[SEP]")"},
        {"[PAD]\n[UNK]\n[SEP]\n", R"("unk_token": "[UNK]", "cls_token": "[CLS]", "sep_token": "[SEP]")"},
        {"[PAD]\n[UNK]\n[CLS]\n", R"("unk_token": "[UNK]", "cls_token": "[CLS]", "sep_token": "[SEP]")"},
        {"[PAD]\n[CLS]\n[SEP]\nunk\n", R"("unk_token": "[CLS]", "cls_token": "[CLS]", "sep_token": "[SEP]")"},
    };
    std::string entries;
    for (const std::string& entry : kMixedEntries) entries += entry + "\n";
    const char* const settings[] = {R"("do_lower_case": false)",
                                    R"("do_lower_case": true)",
                                    R"("do_lower_case": true, "strip_accents": false)",
                                    R"("do_lower_case": true, "strip_accents": null)",
                                    R"("do_lower_case": false, "strip_accents": true)",
                                    R"("do_lower_case": false, "tokenize_chinese_chars": false)",
                                    R"("do_lower_case": true, "tokenize_chinese_chars": false)"};
    std::mt19937 rng(41);
    std::vector<std::u32string> texts = {U"", U"   ", U"Émile ÉMILE", U"ｶ\u3099 か\u3099", U"\u0628\u0651\u064E"};
    for (int k = 0; k < 150; ++k) texts.push_back(random_text(rng));
    for (int k = 0; k < 100; ++k) {
        std::u32string text = random_text(rng, kKeptLetters);
        if (k % 4 == 0) text.insert(rng() % (text.size() + 1), 1, U'\u0301');
        texts.push_back(std::move(text));
    }
    for (const auto& [specials, names] : vocabularies) {
        for (const char* setting : settings) {
            for (const bool fold_text : {false, true}) {
                const WordPieceContext context = parse_wordpiece_context(
                    specials + entries, std::string("{") + setting + ", " + names + "}", false, "Test: ", fold_text);
                WordPieceEncoding reused;
                for (const std::u32string& text : texts) {
                    const Outcome expected = outcome_of([&] { return reference_encode(text, context); });
                    const Outcome fresh = outcome_of([&] { return encode_wordpiece(text, context); });
                    const Outcome again = outcome_of([&] {
                        encode_wordpiece(std::u32string_view(text), context, reused);
                        return reused;
                    });
                    const std::string where = std::string(setting) + " fold " + std::to_string(fold_text) + " " +
                                              names + " " + code_points_to_utf8(text);
                    EXPECT_TRUE(same(fresh, expected)) << where;
                    EXPECT_TRUE(same(again, expected)) << where;
                    // Without the grouping: the same but for the words,
                    // which are left empty even in a reused encoding.
                    const Outcome ungrouped = outcome_of([&] {
                        encode_wordpiece(std::u32string_view(text), context, reused, WordPieceGrouping::none);
                        return reused;
                    });
                    Outcome expected_ungrouped = expected;
                    if (expected.index() == 0) std::get<0>(expected_ungrouped).words.clear();
                    EXPECT_TRUE(same(ungrouped, expected_ungrouped)) << where;
                    try {
                        const size_t count = count_wordpiece_ids(text, context);
                        EXPECT_EQ(expected.index(), 0u) << where;
                        if (expected.index() == 0) {
                            EXPECT_EQ(count, std::get<0>(expected).ids.size()) << where;
                        }
                    } catch (const std::exception&) {
                        EXPECT_EQ(expected.index(), 1u) << where;
                    }
                }
            }
        }
    }
}

// Each code point of the Basic Multilingual Plane, and some past it, between
// two letters and alone: the encoder's table of what each step does with a
// code point answers as the steps themselves.
TEST(WordPieceEncode, EveryCodePointAsThePlainSteps) {
    std::string entries;
    for (const std::string& entry : kMixedEntries) entries += entry + "\n";
    const std::string names = R"("unk_token": "[UNK]", "cls_token": "[CLS]", "sep_token": "[SEP]")";
    for (const char* setting : {R"("do_lower_case": false)", R"("do_lower_case": true)"}) {
        const WordPieceContext context = parse_wordpiece_context(
            "[PAD]\n[UNK]\n[CLS]\n[SEP]\n" + entries, std::string("{") + setting + ", " + names + "}", false, "Test: ",
            true);
        for (char32_t c = 0; c < 0x11000; c += c < 0x10000 ? 1 : 97) {
            for (const std::u32string& text : {std::u32string{U'a', c, U'b'}, std::u32string{c}}) {
                const Outcome expected = outcome_of([&] { return reference_encode(text, context); });
                const Outcome got = outcome_of([&] { return encode_wordpiece(text, context); });
                ASSERT_TRUE(same(got, expected)) << setting << " U+" << std::hex << static_cast<uint32_t>(c);
            }
        }
    }
}

// The index answers as the vocabulary does, for every entry of the stand-in
// classifiers' vocabularies (and of one with ill-formed entries) and for
// random pieces, in both forms, wherever a basic token can hold the piece.
TEST(WordPieceIndex, AnswersAsTheVocabulary) {
    struct Vocabulary {
        std::string text;
        std::string unk, cls, sep;
    };
    std::vector<Vocabulary> vocabularies;
    for (const std::string_view key : {testing::kArabicBundle, testing::kChineseBundle, testing::kJapaneseBundle})
        vocabularies.push_back(
            {ostrevane::testing::read_file(testing::bundle_dir(key) / "vocab.txt"), "[UNK]", "[CLS]", "[SEP]"});
    // Special tokens that pieces can spell.
    Vocabulary mixed{"[UNK]\n", "x", "e", "b"};
    for (const std::string& entry : kMixedEntries) mixed.text += entry + "\n";
    vocabularies.push_back(mixed);
    std::mt19937 rng(7);
    for (const auto& [text, unk, cls, sep] : vocabularies) {
        const WordPieceVocab vocab = parse_vocab_text(text);
        const WordPieceIndex index(vocab, unk, cls, sep);
        const auto id_in = [&](const WordPieceIndex::Entry* entry) { return entry ? entry->id : int64_t{-1}; };
        const auto id_of = [&](const std::string& token) {
            const auto found = vocab.find(token);
            return found == vocab.end() ? int64_t{-1} : found->second;
        };
        // A piece a token can start with, or hold after its first code point.
        const WordPieceSettings settings;
        const auto starts = [&](const std::u32string& piece) {
            return basic_tokenize(piece, settings) == std::vector<std::u32string>{piece};
        };
        const auto follows = [&](const std::u32string& piece) {
            return basic_tokenize(U"a" + piece, settings) == std::vector<std::u32string>{U"a" + piece};
        };
        std::u32string letters;
        for (const auto& [entry, id] : vocab) {
            const std::u32string points = decode_utf8_code_points(entry);
            if (code_points_to_utf8(points) != entry) {
                EXPECT_EQ(id_in(index.find(points, false)), id_of(code_points_to_utf8(points))) << entry;
                continue;
            }
            letters += points;
            if (starts(points)) {
                const WordPieceIndex::Entry* found = index.find(points, false);
                ASSERT_NE(found, nullptr) << entry;
                EXPECT_EQ(found->id, id) << entry;
                EXPECT_EQ(found->unknown, entry == unk);
                EXPECT_EQ(found->special, entry == cls || entry == sep);
            }
            if (entry.starts_with("##") && points.size() > 2 && follows(points.substr(2))) {
                EXPECT_EQ(id_in(index.find(points.substr(2), true)), id) << entry;
            }
        }
        letters += U"q\u00E9\uFFFD\U0001F600";
        letters.push_back(0xD800);
        letters.push_back(0x110000);
        std::uniform_int_distribution<size_t> pick(0, letters.size() - 1);
        for (int k = 0; k < 3000; ++k) {
            std::u32string probe;
            for (size_t n = 1 + rng() % 4; n > 0; --n) probe.push_back(letters[pick(rng)]);
            const std::string written = code_points_to_utf8(probe);
            if (starts(probe)) {
                EXPECT_EQ(id_in(index.find(probe, false)), id_of(written)) << written;
            }
            if (follows(probe)) {
                EXPECT_EQ(id_in(index.find(probe, true)), id_of("##" + written)) << written;
            }
        }
        EXPECT_EQ(index.unk_id(), vocab.contains(unk) ? std::optional<int64_t>(vocab.at(unk)) : std::nullopt);
        EXPECT_EQ(index.cls_id(), vocab.contains(cls) ? std::optional<int64_t>(vocab.at(cls)) : std::nullopt);
    }
}

}  // namespace
}  // namespace ostrevane_tts
