/*
 * Checks how Japanese words become IPA once a tagger has split the text: kana through a table,
 * known words through a lexicon, and neighbouring words through merges guided by their tags.
 * JapaneseWordReader ties these together: it merges the tagged words, reads each by its longest
 * lexicon keys, particles and kana, and puts single spaces between the readings. Fixed cases state
 * the rules. Randomized tests then compare the direct routes with slower step-by-step ones that
 * must give the same result.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/japanese-kana.h"
#include "core/ostrevane-tts/src/lang-specific/japanese-words.h"
#include "core/ostrevane-tts/src/lang-specific/token-tagging.h"
#include "core/ostrevane-tts/src/lang-specific/tests/man_page_text.h"
#include "core/ostrevane-tts/src/lang-specific/text-forms.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "tests/support/error_of.h"
#include "tests/support/fixture_skip.h"

namespace ostrevane_tts {
namespace {

using ostrevane::testing::error_of;
using Tagged = JapaneseWordReader::TaggedWords;

TEST(Kana, Readings) {
    // A small tsu lengthens the consonant after it: がっこう reads ga, then k with ː and o, then ɯ. It
    // is dropped before a vowel or at the end, and two in a row count as one. Characters without a
    // kana reading are skipped and don't break the word, so "か 1 な" gives kana. は is ha at this
    // level; the wa of the particle comes from a lexicon.
    const std::pair<const char*, const char*> cases[] = {
        {"カタカナ", "katakana"}, {"かたかな", "katakana"}, {"ｶﾀｶﾅ", "katakana"}, {"きゃ", "kja"},
        {"ゃ", ""},               {"さんぽ", "saɴpo"},      {"がっこう", "gakːoɯ"}, {"っあ", "a"},
        {"かっ", "ka"},           {"っっか", "kːa"},        {"ラーメン", "ɾaːmeɴ"}, {"ー", "ː"},
        {"ーか", "ːka"},          {"んー", "ɴː"},           {"きゃー", "kjaː"},     {"は", "ha"},
        {"へ", "he"},             {"を", "o"},              {"ヴァイオリン", "vaioɾiɴ"}, {"か 1 な", "kana"},
        {"ちゃっと", "tɕatːo"},   {"じゅう", "dʑɯɯ"},       {"ふぃっしゅ", "ɸiɕːɯ"}, {"ッカ", "kːa"},
        {" \tぢづ\n", "dʑidzɯ"},  {"ゐゑゎ", "jijeɰa"},     {"漢字", ""},           {"", ""},
        {"\xE3\x81", ""},         {"a\xFFか", "ka"},
    };
    for (const auto& [text, ipa] : cases) EXPECT_EQ(kana_to_ipa(text), ipa) << text;

    const std::vector<KanaEntry>& table = kana_table();
    ASSERT_EQ(table.size(), 140u);
    size_t two = 0;
    while (two < table.size() && utf8_to_utf32(table[two].key).size() == 2) ++two;
    // The two-character keys have to come first because the first row that fits is taken. If き
    // stood before きゃ, the small ゃ would be left over and lost.
    EXPECT_EQ(two, 60u);
    for (size_t i = two; i < table.size(); ++i) EXPECT_EQ(utf8_to_utf32(table[i].key).size(), 1u) << table[i].key;

    // Positions and lengths are in bytes: あ takes 3, so the search starts at きゃ, which takes 6.
    const std::optional<KanaMatch> match = match_kana_at("あきゃ", 3);
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->length, 6u);
    EXPECT_EQ(match->consonant, "k");
    // The glide belongs to the vowel part, so a small tsu in front lengthens the k alone and gives
    // kːja.
    EXPECT_EQ(match->vowel, "ja");
    EXPECT_FALSE(match_kana_at("あ", 3).has_value());
    // A position past the end gives no match, just like the end itself, so a caller needn't check
    // the bounds first.
    EXPECT_FALSE(match_kana_at("あ", 9).has_value());
}

TEST(Kana, ScriptTests) {
    // Compatibility forms count by what NFKC makes of them: ⼀ is 一, ゛ a
    // space and the combining mark, ｶ カ, ！ "!".
    for (const char* text : {"漢", "カ", "ｶ", " あ ", "abcの", "\u2F00", "\u309B"})
        EXPECT_TRUE(has_japanese_script(text)) << text;
    // Kana and common kanji count as Japanese, but shared punctuation doesn't, nor does U+3400
    // from a kanji extension block. A cut-off character isn't taken for the kana it might have
    // become.
    for (const char* text : {"", "abc", "123", "\u3400", "、", "！", "\xE3\x81"})
        EXPECT_FALSE(has_japanese_script(text)) << text;
    for (const char* text : {"か な", "カー", "ｶﾅ", "ゔ", "か\u3099", "\u309B"}) EXPECT_TRUE(is_all_kana(text)) << text;
    // At least one kana is required, so an empty or blank text fails. A plain space between kana
    // is accepted, but a carriage return is not.
    for (const char* text : {"", " ", "かa", "漢", "か、", "か\rな", "か！"}) EXPECT_FALSE(is_all_kana(text)) << text;
    // Katakana are moved down by a fixed distance of 0x60, which takes ヽ to ゝ and also carries the
    // middle dot U+30FB to U+309B. The long mark ー is kept, since the reading still needs it.
    EXPECT_EQ(katakana_to_hiragana(U"アヴヽ・ーa"), U"あゔゝ\u309Bーa");
}

// The reading as the table states it: the text trimmed and in NFKC, then the
// first row whose key stands at the position, ー putting ː after the last
// syllable's last vowel, a small tsu lengthening the next row's consonant.
// Random kana texts read alike.
std::string reading_by_rows(std::string_view text) {
    std::string s;
    // NFKC has to come before the change to hiragana: it turns half-width ｶ into カ, and that is
    // the form the next step can shift.
    const std::string folded = nfkc_form(trim_blanks(text)).value();
    for (const char32_t c : katakana_to_hiragana(utf8_to_utf32(folded))) append_utf8(s, c);
    // Syllables are kept apart until the end because a later ー has to reach back and change the
    // last one.
    std::vector<std::string> syllables;
    for (size_t i = 0; i < s.size();) {
        const std::string_view rest = std::string_view(s).substr(i);
        if (rest.starts_with("ー")) {
            if (syllables.empty()) {
                syllables.emplace_back("ː");
            } else {
                // Decoded to code points first, because ɯ takes two bytes and a byte search could
                // match or cut inside a character.
                std::u32string last = utf8_to_utf32(syllables.back());
                const size_t vowel = last.find_last_of(U"aeiouɯ");
                // Without a vowel, as in んー, the length mark goes to the end and gives ɴː.
                last.insert(vowel == std::u32string::npos ? last.size() : vowel + 1, 1, U'ː');
                syllables.back().clear();
                for (const char32_t c : last) append_utf8(syllables.back(), c);
            }
            // ー is three bytes long in UTF-8, as is っ below.
            i += 3;
            continue;
        }
        const bool tsu = rest.starts_with("っ");
        if (tsu) i += 3;
        if (const std::optional<KanaMatch> m = match_kana_at(s, i)) {
            std::string consonant(m->consonant);
            // A syllable without a consonant has nothing to lengthen, so っあ reads as a plain a.
            if (tsu && !consonant.empty()) consonant += "ː";
            syllables.push_back(consonant + std::string(m->vowel));
            i += m->length;
        } else if (!tsu) {
            // Skips one whole character that has no reading. After a small tsu nothing more is
            // skipped, because i has already moved on; the next round then looks at the same
            // character afresh, which lets っっか and a tsu before ー come out right.
            i += utf8_code_points(rest).front().size();
        }
    }
    std::string out;
    for (const std::string& syllable : syllables) out += syllable;
    return out;
}

TEST(Kana, ReadsAsTheRowsSay) {
    // The marks that act on their neighbours are listed here and come again in the range below, so
    // they are drawn twice as often as other kana. The blank, the letter, the comma and the kanji
    // come from this list alone.
    std::vector<std::string> pieces = {"ー", "っ", "ッ", "ゃ", "ゅ", "ょ", "ぁ", "ぃ", "ぇ", "ゎ", " ", "a", "、", "漢"};
    for (char32_t c = 0x3041; c <= 0x30FF; ++c) {
        std::string piece;
        append_utf8(piece, c);
        pieces.push_back(piece);
    }
    // The fixed seed makes a failing text come back on the next run.
    std::mt19937 rng(3041);
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> count(1, 12);
    for (int n = 0; n < 4000; ++n) {
        std::string text;
        for (int k = count(rng); k > 0; --k) text += pieces[pick(rng)];
        ASSERT_EQ(kana_to_ipa(text), reading_by_rows(text)) << text;
    }
}

// The lines cover what the parser must cope with: a second これ, which loses to the first, a
// comment, a line without a tab, blanks around a key and a reading with a second field. The first
// 空 has an empty reading and adds nothing, so the later line still counts. The last key is written
// as か plus a combining mark.
const char* const kLexicon =
    "これ\tkoɾe\n"
    "は\twa\n"
    "これ\tother\n"
    "#コメント\tx\n"
    "no tab\n"
    " 本 \thoɴ extra\n"
    "空\t\n"
    "空\tsoɾa\n"
    "日本\tnihoɴ\n"
    "日本語\tnihoɴgo\n"
    "日\tçi\n"
    "それ\tsoɾe\n"
    "はし\thashi-lexicon\n"
    "か\u3099\tdecomposed\n";

TEST(JapaneseLexicon, ParseAndIndex) {
    const JapaneseWordReader reader = JapaneseWordReader::from_text(kLexicon);
    const JapaneseWordReader::Lexicon expected = {
        {"これ", "koɾe"}, {"は", "wa"},     {"本", "hoɴ"},  {"空", "soɾa"},           {"日本", "nihoɴ"},
        {"日本語", "nihoɴgo"}, {"日", "çi"}, {"それ", "soɾe"}, {"はし", "hashi-lexicon"}, {"か\u3099", "decomposed"},
    };
    EXPECT_EQ(reader.lexicon(), expected);
    // Keys are grouped by their first character and sorted with the longest first. A reader that
    // takes the first key that fits therefore finds 日本語 before 日本 and 日.
    EXPECT_EQ(reader.prefix_index().at("日"), (std::vector<std::string>{"日本語", "日本", "日"}));
    EXPECT_EQ(reader.prefix_index().at("は"), (std::vector<std::string>{"はし", "は"}));
    EXPECT_EQ(error_of([] { JapaneseWordReader::from_file("/nonexistent/ja/dict.tsv"); }),
              "JapaneseOnnxG2p: cannot open dict /nonexistent/ja/dict.tsv");
    EXPECT_EQ(JapaneseWordReader::japanese_particles().size(), 18u);
    // Twelve bytes are four kana. The particles stand in order of length too, so that a short one
    // can't take the start of a longer one.
    EXPECT_EQ(JapaneseWordReader::japanese_particles().front().size(), 12u);
}

TEST(JapaneseWords, RoadOfOneWord) {
    const JapaneseWordReader reader = JapaneseWordReader::from_text(kLexicon);
    const JapaneseWordReader empty = JapaneseWordReader::from_text("");
    // A word is eaten from the left by lexicon keys, particles and kana: それからは gives soɾe from the
    // lexicon, kaɾa, then wa from the entry for は. A kanji without an entry is dropped and reading
    // goes on behind it, so 日本猫だ gives nihoɴ and da.
    const std::pair<const char*, const char*> cases[] = {
        {"これは", "koɾewa"},
        {"は", "wa"},
        {"から", "kaɾa"},
        {"それからは", "soɾekaɾawa"},
        {"日本には", "nihoɴniwa"},
        {"日本ｶﾅ", "nihoɴkana"},
        {"日本、猫", "nihoɴ"},
        {"はし", "hashi-lexicon"},
        {" 日本語 ", "nihoɴgo"},
        {"日本猫だ", "nihoɴda"},
        {"猫", ""},
        {"猫は", "wa"},
        {"ー", "ː"},
        {"、", ""},
        {"abc", ""},
        {"123", ""},
        // Keys are used as written: a decomposed key never meets the NFC word.
        {"が", "ga"},
        {"か\u3099", "ga"},
    };
    for (const auto& [word, ipa] : cases) EXPECT_EQ(reader.word_to_ipa(word), ipa) << word;
    // Without a lexicon これは is still readable as kana, but は falls back to ha.
    EXPECT_EQ(empty.word_to_ipa("これは"), "koɾeha");

    // Among many keys of one first kanji, the longest that stands there, with
    // keys from far apart blocks as well, and as many keys of that kanji
    // again that stand nowhere (a group read one key after another, and one
    // searched).
    std::string more;
    // These keys all read as 0, so a wrong match among them would show up as a 0 in the results.
    for (const char* tail : {"a", "bb", "本x", "曜yy", "月", "火曜", "本語x", "向こう", "人"}) more += std::string("日") + tail + "\t0\n";
    for (const std::string& far : {std::string(), std::string("𠀋\t9\n"), more, "𠀋\t9\n" + more}) {
        const JapaneseWordReader days = JapaneseWordReader::from_text(
            "日\t1\n日本\t2\n日曜\t3\n日向\t4\n日本語\t5\n日本人\t6\n日曜日\t7\n曜\t8\n" + far);
        // The longest key wins at each place, even when that spoils a later one: 日曜日 gives 7 and
        // leaves 本人, which has no key and is dropped. Then 日向 gives 4, 日本語 gives 5 and 日曜 gives 3.
        // Taking 日曜 and 日本人 first would have given 36.
        EXPECT_EQ(days.word_to_ipa("日曜日本人日向日本語日曜"), "7453") << far;
        EXPECT_EQ(days.word_to_ipa("日曜"), "3") << far;
        EXPECT_EQ(days.word_to_ipa("曜日本"), "82") << far;
        // 𠀋 lies outside the basic plane and has a key in two of the four lexicons. In the others
        // it is skipped like an unknown kanji.
        EXPECT_EQ(days.word_to_ipa("𠀋日曜"), far.starts_with("𠀋") ? "93" : "3") << far;
    }
    EXPECT_EQ(empty.word_to_ipa("日本"), "");

    // A long run of particles is read without deep recursion.
    std::string particles;
    std::string readings;
    for (int i = 0; i < 200000; ++i) {
        particles += "は";
        readings += "wa";
    }
    EXPECT_EQ(reader.word_to_ipa(particles), readings);
}

TEST(JapaneseWords, MergePasses) {
    // Single kanji in a row are joined whatever mix of these tags they carry, and the result is a
    // noun although the last one came in as a verb.
    EXPECT_EQ(JapaneseWordReader::merge_tagged_words({{"本", "NOUN"}, {"日", "NOUN"}, {"行", "VERB"}}),
              (Tagged{{"本日行", "NOUN"}}));
    EXPECT_EQ(JapaneseWordReader::merge_tagged_words({{"食", "VERB"}, {"べ", "AUX"}, {"る", "AUX"}, {"。", "PUNCT"}}),
              (Tagged{{"食べる", "VERB"}, {"。", "PUNCT"}}));
    EXPECT_EQ(JapaneseWordReader::merge_tagged_words({{"カタ", "PROPN"}, {"語", "NOUN"}}), (Tagged{{"カタ語", "PROPN"}}));
    // The order of the merges shows here: 語 and 学 join first, and カタ no longer takes the longer
    // word that results, as it took 語 alone above.
    EXPECT_EQ(JapaneseWordReader::merge_tagged_words({{"カタ", "PROPN"}, {"語", "NOUN"}, {"学", "NOUN"}}),
              (Tagged{{"カタ", "PROPN"}, {"語学", "NOUN"}}));
    EXPECT_EQ(JapaneseWordReader::merge_tagged_words({{"カタ", "PROPN"}, {"語", "VERB"}}),
              (Tagged{{"カタ", "PROPN"}, {"語", "VERB"}}));
    // An adjective takes its hiragana endings under both AUX and PART and stops at the next noun.
    // The noun in the following case takes none.
    EXPECT_EQ(JapaneseWordReader::merge_tagged_words({{"美味", "ADJ"}, {"し", "AUX"}, {"い", "PART"}, {"本", "NOUN"}}),
              (Tagged{{"美味しい", "ADJ"}, {"本", "NOUN"}}));
    EXPECT_EQ(JapaneseWordReader::merge_tagged_words({{"美味", "NOUN"}, {"し", "AUX"}}),
              (Tagged{{"美味", "NOUN"}, {"し", "AUX"}}));
    EXPECT_EQ(JapaneseWordReader::merge_tagged_words({}), Tagged{});

    // In one pass the merges come out as the three passes in turn give them.
    const std::vector<std::pair<const char*, const char*>> words = {
        {"本", "NOUN"}, {"日", "VERB"}, {"カタ", "NOUN"}, {"カタ", "PROPN"}, {"語", "NOUN"}, {"べる", "AUX"},
        {"し", "AUX"},  {"美味", "ADJ"}, {"食", "VERB"},  {"。", "PUNCT"},  {"ｶﾀ", "NOUN"}, {"", "X"}};
    std::mt19937 rng(4242);
    std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
    for (int n = 0; n < 3000; ++n) {
        Tagged list;
        // Lists run from zero to eight words, so the empty list is tried as well.
        for (int k = n % 9; k > 0; --k) list.emplace_back(words[pick(rng)]);
        // The innermost call runs first: kanji runs, then katakana with a kanji, then endings.
        // Another nesting would describe other results, because each pass works on the words the
        // one before it made.
        const Tagged passes = JapaneseWordReader::merge_kanji_okurigana(
            JapaneseWordReader::merge_katakana_kanji_nouns(JapaneseWordReader::merge_single_kanji_runs(list)));
        ASSERT_EQ(JapaneseWordReader::merge_tagged_words(list), passes) << format_tagged_words(list);
    }

    const JapaneseWordReader reader = JapaneseWordReader::from_text(kLexicon);
    // "abc" and the full stop have no reading and leave no space behind, so the two words that
    // remain are parted by just one.
    EXPECT_EQ(reader.tagged_words_to_ipa({{"これは", "PRON"}, {"abc", "X"}, {"ラーメン", "NOUN"}, {"。", "PUNCT"}}),
              "koɾewa ɾaːmeɴ");
    EXPECT_EQ(reader.tagged_words_to_ipa({{"abc", "X"}, {"1", "NUM"}}), "");
}

// Words laid end to end in one text read as the same words one by one: the
// forms a merge joins are those of the joined word read afresh, also where
// NFKC changes a part (ゟ, ヿ, ゛, half-width kana), a part has blanks at an
// end or a part is ill-formed.
TEST(JapaneseWords, WordsLaidEndToEnd) {
    // With 食べ as a key of its own, the merged word has a reading that 食 and べ don't have apart, so
    // a missed merge changes the result.
    const JapaneseWordReader reader = JapaneseWordReader::from_text(std::string(kLexicon) + "食べ\ttabe\nヿ本\tkotohoɴ\n");
    // The two ill-formed entries are the halves of one character: E3 81 followed by 82 spells あ.
    // Laid end to end they would form it, so the reader has to respect the word boundaries and not
    // decode the text as a whole.
    const std::vector<std::pair<const char*, const char*>> words = {
        {"本", "NOUN"},  {"日", "VERB"},   {"食", "VERB"}, {"べ", "AUX"},  {"ゟ", "AUX"},   {"゛", "AUX"},
        {"カタ", "NOUN"}, {"ヿ", "PROPN"}, {"語", "NOUN"}, {" 本", "NOUN"}, {"は ", "ADP"},  {"ｶﾀ", "NOUN"},
        {"これは", "PRON"}, {"か\u3099", "AUX"}, {"\xE3\x81", "X"}, {"\x82", "X"}, {"ー", "AUX"}, {"。", "PUNCT"}};
    std::mt19937 rng(4141);
    std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
    for (int n = 0; n < 3000; ++n) {
        Tagged list;
        JapaneseTaggedText text;
        // The same words handed over as code points, their forms found on
        // the way, where they are well-formed.
        JapaneseTaggedText decoded;
        bool well_formed = true;
        for (int k = n % 7 + 1; k > 0; --k) {
            const auto& [word, tag] = words[pick(rng)];
            list.emplace_back(word, tag);
            text.text += word;
            // A word is stored by the byte offset where it ends, so the text must be appended
            // before its size is taken. Its start is the end of the word before.
            text.words.push_back(JapaneseTaggedText::Word{text.text.size(), tag});
            const std::u32string code_points = utf8_to_utf32(word);
            std::string round_trip;
            for (const char32_t c : code_points) append_utf8(round_trip, c);
            // Bytes that are ill-formed don't come back the same after decoding and encoding. One
            // such word rules out the comparison for the whole list, because the code points no
            // longer stand for the same input.
            well_formed = well_formed && round_trip == word;
            decoded.append_word(code_points, tag);
        }
        const std::string expected = reader.tagged_words_to_ipa(list);
        ASSERT_EQ(reader.tagged_text_to_ipa(text), expected) << format_tagged_words(list);
        if (well_formed) {
            ASSERT_EQ(reader.tagged_text_to_ipa(decoded), expected) << format_tagged_words(list);
        }
    }
}

// Kana runs of the Japanese manual pages read to the kana notation only.
TEST(JapaneseWords, ManualPageKana) {
    const std::vector<std::string> lines = ostrevane::testing::man_page_lines("/usr/share/man/ja/man1", 3000);
    SKIP_IF_MISSING(lines.empty(), "no Japanese manual pages");
    const std::u32string notation = U"kgsztdnhbpmjvɕʑçɸɾɰaiɯeoɴː";
    size_t runs = 0;
    for (const std::string& line : lines) {
        std::string run;
        // A run is read when a character outside kana follows it. The added blank does this for a
        // run at the end of the line, which would otherwise be left out.
        for (const char32_t c : utf8_to_utf32(line + " ")) {
            // The middle dot U+30FB lies inside the range but separates words, so it ends a run.
            if (c >= 0x3041 && c <= 0x30FF && c != 0x30FB) {
                append_utf8(run, c);
                continue;
            }
            if (run.empty()) continue;
            ++runs;
            for (const char32_t p : utf8_to_utf32(kana_to_ipa(run)))
                EXPECT_NE(notation.find(p), std::u32string::npos) << run;
            run.clear();
        }
    }
    // Guards against passing on nothing: pages with hardly any kana would leave the check above
    // without work.
    EXPECT_GT(runs, 100u);
}

}  // namespace
}  // namespace ostrevane_tts
