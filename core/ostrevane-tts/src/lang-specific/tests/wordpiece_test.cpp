#include "core/ostrevane-tts/src/lang-specific/wordpiece.h"

#include <gtest/gtest.h>

#include <random>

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

}  // namespace
}  // namespace ostrevane_tts
