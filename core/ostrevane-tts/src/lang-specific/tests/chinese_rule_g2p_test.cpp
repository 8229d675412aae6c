/*
 * Checks the rule-based Chinese converter, which turns Chinese text into IPA with a tab-separated
 * lexicon and an optional part-of-speech tag per word. The lexicon comes from memory or from a
 * file. Plain text is cut into runs by next_run, while tagged words arrive already cut. Either way
 * a word is silenced, looked up, read character by character, spelled as a number or passed
 * through as Latin. The static helpers for choosing a reading and writing numerals are also tested
 * alone, with no lexicon. The last test runs manual pages through the whole path and compares
 * character counts.
 */
#include "core/ostrevane-tts/src/lang-specific/chinese-rule-g2p.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/tests/man_page_text.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"
#include "tests/support/fixture_skip.h"

namespace ostrevane_tts {
namespace {

namespace fs = std::filesystem;
using ostrevane::testing::error_of;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;

// Words, single characters with two readings, and every numeral character.
const char* const kLexicon =
    "# readings in IPA with tone letters\n"
    "你好\tni˧˥ xɑʊ˨˩˦\n"
    "你\tni˨˩˦\n"
    "好\txɑʊ˨˩˦\r\n"
    "世\tʂɻ̩˥˩\n"
    "  界 \t tɕjɛ˥˩ \n"
    "月\tɥɛ˥˩\n"
    "行\tɕɪŋ˧˥\n"
    "行\txɑŋ˧˥\n"
    "no tab here\n"
    "\tnothing\n"
    "零\tliŋ˧˥\n一\ti˥\n二\tɑɻ˥˩\n三\tsan˥\n四\tsɹ̩˥˩\n五\tu˨˩˦\n六\tljoʊ˥˩\n七\ttɕʰi˥\n八\tpa˥\n"
    "九\ttɕjoʊ˨˩˦\n十\tʂɻ̩˧˥\n百\tpaɪ˨˩˦\n千\ttɕʰjɛn˥\n万\twan˥˩\n亿\ti˥˩\n兆\tʈʂɑʊ˥˩\n点\ttjɛn˨˩˦\n"
    "负\tfu˥˩\n";

TEST(ChineseLexicon, LoadsReadingsInOrderAndRefusesEmptyOnes) {
    // The argument's type picks the constructor: a std::string is the lexicon's content, a
    // filesystem path is a file to open. The explicit std::string keeps the literal from being
    // taken for a path.
    const ChineseRuleG2p g2p{std::string(kLexicon)};
    // Repeated lines for one word add up in file order. The order matters, because the first
    // reading is the one used when no tag decides.
    EXPECT_EQ(g2p.lexicon().at("行"), (std::vector<std::string>{"ɕɪŋ˧˥", "xɑŋ˧˥"}));
    EXPECT_EQ(g2p.lexicon().at("界"), std::vector<std::string>{"tɕjɛ˥˩"});
    // This entry ends in CRLF. The carriage return has to be cut off, or it would end up inside
    // the reading.
    EXPECT_EQ(g2p.lexicon().at("好"), std::vector<std::string>{"xɑʊ˨˩˦"});
    EXPECT_FALSE(g2p.lexicon().contains("no tab here"));
    EXPECT_EQ(g2p.dialect(), "zh-Hans");

    TempDir dir;
    const fs::path missing = dir / "zh_hans" / "dict.tsv";
    EXPECT_EQ(error_of([&] { ChineseRuleG2p{missing}; }), "Chinese G2P: lexicon not found: " + missing.string());
    // A directory exists but is no lexicon file, so it gets the same error as a missing path.
    EXPECT_EQ(error_of([&] { ChineseRuleG2p{dir.path()}; }), "Chinese G2P: lexicon not found: " + dir.path().string());
    const fs::path comments = dir / "comments.tsv";
    write_file(comments, "# nothing\n\nword without tab\n");
    // A file that opens but yields no entry is an error too, and the message names the file. The
    // in-memory form has no path to name.
    EXPECT_EQ(error_of([&] { ChineseRuleG2p{comments}; }), "Chinese G2P: empty lexicon: " + comments.string());
    EXPECT_EQ(error_of([] { ChineseRuleG2p{std::string()}; }), "Chinese G2P: empty lexicon (in-memory)");
    const fs::path file = dir / "dict.tsv";
    write_file(file, kLexicon);
    // 世界 has no entry of its own, so its two characters are looked up one by one and their
    // readings joined with a space.
    EXPECT_EQ(ChineseRuleG2p{file}.word_to_ipa("世界"), "ʂɻ̩˥˩ tɕjɛ˥˩");
}

TEST(ChineseLexicon, IdsAndMatcher) {
    // Spelling, case and order are compared exactly. The ids are matched more loosely than they
    // are listed, as the next checks show.
    EXPECT_EQ(ChineseRuleG2p::dialect_ids(),
              (std::vector<std::string>{"zh", "zh-Hans", "zh_CN", "zt", "cmn", "Chinese"}));
    // Matching ignores case and a leading blank and takes "-" and "_" as equal.
    for (const char* id : {"zh", " ZH_hans", "zh-CN", "zt", "CMN", "chinese"})
        EXPECT_TRUE(ChineseRuleG2p::matches_dialect(id)) << id;
    // Although "zh" is accepted, it is not a prefix rule: the Traditional Chinese ids must be
    // refused, and so must an empty id.
    for (const char* id : {"", "zh-TW", "zh-Hant", "mandarin"}) EXPECT_FALSE(ChineseRuleG2p::matches_dialect(id)) << id;
}

TEST(ChineseWords, RoadOfOneWord) {
    const ChineseRuleG2p g2p{std::string(kLexicon)};
    // The order of the decisions shows in the pairs. The PUNCT tag silences 好 although the lexicon
    // has it, and the X tag silences "OK", which another tag lets through in lower case. A word
    // mixing digits and Han, such as 3月, is silent even though 月 is known. 18446744073709551616 is
    // 2^64, one more than 64 bits hold, so it is no number here and gives nothing.
    const struct {
        const char* word;
        const char* tag;
        const char* ipa;
    } cases[] = {
        {"你好", "", "ni˧˥ xɑʊ˨˩˦"},
        {" 你好\r", "INTJ", "ni˧˥ xɑʊ˨˩˦"},
        {"好", "PUNCT", ""},
        {"好", "", "xɑʊ˨˩˦"},
        {"行", "NOUN", "xɑŋ˧˥"},
        {"行", "", "ɕɪŋ˧˥"},
        // Missing words read character by character; one missing character
        // silences the whole word.
        {"你界", "NR", "ni˨˩˦ tɕjɛ˥˩"},
        {"你猫", "", ""},
        {"3月", "NT", ""},
        {"12", "CD", "ʂɻ̩˧˥ ɑɻ˥˩"},
        {"１２", "CD", "ʂɻ̩˧˥ ɑɻ˥˩"},
        {"-3.5", "", "fu˥˩ san˥ tjɛn˨˩˦ u˨˩˦"},
        {"18446744073709551616", "", ""},
        {"OK", "NOUN", "ok"},
        {"OK", "X", ""},
        {"C++", "", ""},
        {"k8s", "", ""},
        {"，", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(g2p.word_to_ipa(c.word, c.tag), c.ipa) << c.word << " " << c.tag;
    // Numerals the lexicon lacks leave the number silent.
    const ChineseRuleG2p small{std::string("一\ti˥\n")};
    EXPECT_EQ(small.word_to_ipa("1"), "i˥");
    // 10000 is spelled 一万. The lexicon has 一 but not 万, and the half that could be read is not
    // given alone.
    EXPECT_EQ(small.word_to_ipa("10000"), "");
    // Characters at the edges of the main Han blocks and beyond them.
    const ChineseRuleG2p edges{std::string("\u3400\ta˥\n\u9FFF\tb˥\n\U00020000\tc˥\n")};
    EXPECT_EQ(edges.word_to_ipa("\u3400"), "a˥");
    // Characters of three and four bytes stand side by side, so the walk over the word has to step
    // by each character's own length.
    EXPECT_EQ(edges.word_to_ipa("\u9FFF\U00020000\u3400"), "b˥ c˥ a˥");
    EXPECT_EQ(edges.word_to_ipa("\U00020000"), "c˥");
    EXPECT_EQ(edges.word_to_ipa("\u3401"), "");
    // The missing character comes first here. The known one after it must not be read either.
    EXPECT_EQ(edges.word_to_ipa("\U00020001\u3400"), "");
    // Cut or broken three-byte spellings of a character of the range.
    EXPECT_EQ(edges.word_to_ipa("\xE3\x90"), "");
    // 0xC0 is no continuation byte, so these three bytes do not make a character although the lead
    // byte promises one.
    EXPECT_EQ(edges.word_to_ipa("\xE3\x90\xC0"), "");
    // The last three bytes are a complete U+3400, but the stray lead byte before them silences the
    // word.
    EXPECT_EQ(edges.word_to_ipa("\xF0\xE3\x90\x80"), "");
    // A reading of any length, characters of the range that are not Han
    // (U+4DC0 to U+4DFF), which are never read, the Han character before
    // them, and a Latin word of the lexicon.
    const std::string long_reading(300, 'a');
    const ChineseRuleG2p kinds{"甲\t" + long_reading + "\n丙\tb˥\n\u4DC0\tc˥\n\u4DFF\td˥\n\u4DBF\te˥\nok\toʊ keɪ\n"};
    EXPECT_EQ(kinds.word_to_ipa("甲"), long_reading);
    EXPECT_EQ(kinds.word_to_ipa("丙甲"), "b˥ " + long_reading);
    EXPECT_EQ(kinds.word_to_ipa("\u4DC0"), "");
    EXPECT_EQ(kinds.word_to_ipa("\u4DFF"), "");
    EXPECT_EQ(kinds.word_to_ipa("\u4DBF"), "e˥");
    EXPECT_EQ(kinds.word_to_ipa("ok"), "oʊ keɪ");
    // The lexicon is asked for the word as written. "OK" is not found, and its lower-cased form is
    // passed through without a second lookup, so the entry for "ok" does not apply.
    EXPECT_EQ(kinds.word_to_ipa("OK"), "ok");
}

TEST(ChineseWords, TextWithoutTagger) {
    ChineseRuleG2p g2p{std::string(kLexicon)};
    EXPECT_EQ(g2p.text_to_ipa("你好world", nullptr), "ni˧˥ xɑʊ˨˩˦ world");
    // A run of digits keeps its grouping comma but ends at the point. So "1,000" reads 一千, the
    // point is skipped and "5" reads 五 as a number of its own, unlike a decimal given as one word.
    EXPECT_EQ(g2p.text_to_ipa("1,000.5", nullptr), "i˥ tɕʰjɛn˥ u˨˩˦");
    EXPECT_EQ(g2p.text_to_ipa("-3", nullptr), "fu˥˩ san˥");
    // A silent word leaves no gap: the readings around 猫 are joined by a single space.
    EXPECT_EQ(g2p.text_to_ipa(" \t你 \n\n猫 好 ", nullptr), "ni˨˩˦ xɑʊ˨˩˦");
    EXPECT_EQ(g2p.text_to_ipa("", nullptr), "");
    EXPECT_EQ(g2p.text_to_ipa("。，！", nullptr), "");

    std::vector<G2pWordTrace> trace;
    EXPECT_EQ(g2p.text_to_ipa("你好，世界", &trace), "ni˧˥ xɑʊ˨˩˦ ʂɻ̩˥˩ tɕjɛ˥˩");
    // The comma starts no run and so leaves no record, whereas a tagged comma does get one.
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[1].word, "世界");
    EXPECT_EQ(trace[1].key, "世界");
    EXPECT_EQ(trace[1].source, 2);
    EXPECT_EQ(trace[1].ipa, "ʂɻ̩˥˩ tɕjɛ˥˩");

    // Each end is a byte offset, or nothing when no run starts at that byte. 你好 ends at 6 because
    // each character takes three bytes, and so do the fullwidth digits of １２. A sign belongs to a
    // run only with a digit behind it, and a comma after the last digit is left out: "12," ends at
    // 2.
    const struct {
        const char* text;
        size_t start;
        std::optional<size_t> end;
    } runs[] = {
        {"你好a", 0, 6},       {"1,000.5", 0, 5}, {"1,000.5", 5, std::nullopt}, {"1,000.5", 6, 7},
        {"12,", 0, 2},         {"1_000", 0, 5},   {"+5x", 0, 2},                {"+x", 0, std::nullopt},
        {"-", 0, std::nullopt}, {"abc1", 0, 3},    {"１２", 0, 6},               {"é", 0, std::nullopt},
    };
    for (const auto& r : runs) EXPECT_EQ(ChineseRuleG2p::next_run(r.text, r.start), r.end) << r.text << " " << r.start;
}

TEST(ChineseWords, TaggedWordsKeepOneRecordEach) {
    const ChineseRuleG2p g2p{std::string(kLexicon)};
    std::vector<G2pWordTrace> trace;
    const ChineseRuleG2p::TaggedWords words = {{"你好", "INTJ"}, {"，", "PUNCT"}, {"行", "NOUN"}, {"猫", "NN"}, {"行", "VERB"}};
    // The same word is read twice with different tags, so a reading cannot be remembered by the
    // word alone.
    EXPECT_EQ(g2p.tagged_words_to_ipa(words, &trace), "ni˧˥ xɑʊ˨˩˦ xɑŋ˧˥ ɕɪŋ˧˥");
    // Silent words keep their records, so record i belongs to tagged word i.
    ASSERT_EQ(trace.size(), words.size());
    EXPECT_EQ(trace[1].word, "，");
    EXPECT_EQ(trace[1].ipa, "");
    EXPECT_EQ(trace[3].ipa, "");
}

TEST(ChineseReadings, ChoiceByTag) {
    using V = std::vector<std::string>;
    // The result is one of the given readings, or empty when there are none. If no preference
    // fits, the first is taken: 行 as ADP follows the list's order, and 行人 stays with its first
    // reading because the preference is for 行 alone. Containing the wanted sound is not enough: 数
    // as NUM passes over "xʂu˥˩", which merely ends in it, and takes "ʂu˥˩" from fourth place.
    const struct {
        const char* word;
        const char* tag;
        V readings;
        const char* chosen;
    } cases[] = {
        {"行", "NOUN", {"ɕɪŋ˧˥", "xɑŋ˧˥"}, "xɑŋ˧˥"},
        {"行", "VERB", {"ɕɪŋ˧˥", "xɑŋ˧˥"}, "ɕɪŋ˧˥"},
        {"行", "ADP", {"ɕɪŋ˧˥", "xɑŋ˧˥"}, "ɕɪŋ˧˥"},
        {"行", "ADP", {"xɑŋ˧˥", "ɕɪŋ˧˥"}, "xɑŋ˧˥"},
        {"行", "NN", {"ɕɪŋ˧˥", "xɤŋ˥˩"}, "xɤŋ˥˩"},
        {"了", "PART", {"ljɑʊ˨˩˦ lɤ", "lɤ"}, "lɤ"},
        {"了", "VERB", {"lɤ", "ljɑʊ˨˩˦"}, "ljɑʊ˨˩˦"},
        {"了", "PART", {"la", "lo"}, "la"},
        {"没", "VERB", {"mɔ˥˩", "meɪ˧˥"}, "meɪ˧˥"},
        {"没", "ADV", {"mɔ˥˩", "mɤ"}, "mɤ"},
        {"没", "NOUN", {"meɪ˧˥", "mɔ˥˩"}, "mɔ˥˩"},
        {"着", "AS", {"ʈʂɤ", "ʈʂɑʊ˧˥"}, "ʈʂɑʊ˧˥"},
        {"着", "AUX", {"ʈʂɤ", "ʈʂɑʊ˧˥"}, "ʈʂɑʊ˧˥"},
        {"着", "PART", {"ʈʂɑʊ˧˥", "ʈʂuɔ˧˥"}, "ʈʂuɔ˧˥"},
        {"地", "ADV", {"ti˥˩", "tɤ"}, "tɤ"},
        {"地", "NOUN", {"tɤ", "ti˥˩"}, "ti˥˩"},
        {"得", "DER", {"teɪ˨˩˦", "tə"}, "tə"},
        {"得", "VV", {"tɤ", "teɪ˨˩˦"}, "teɪ˨˩˦"},
        {"长", "VA", {"ʈʂɑŋ˨˩˦", "ʈʂʰɑŋ˧˥"}, "ʈʂʰɑŋ˧˥"},
        {"长", "ADJ", {"ʈʂʰɑŋ˧˥", "ʈʂɑŋ˨˩˦"}, "ʈʂɑŋ˨˩˦"},
        {"数", "VERB", {"ʂu˥˩", "ʂu˨˩˦"}, "ʂu˨˩˦"},
        {"数", "NUM", {"ʂuɔ˥˩", "tsʰu˥˩", "xʂu˥˩", "ʂu˥˩"}, "ʂu˥˩"},
        {"数", "CCONJ", {"ʂu˨˩˦", "ʂu˥˩"}, "ʂu˨˩˦"},
        {"行人", "NOUN", {"ɕɪŋ˧˥ ʐən˧˥", "xɑŋ˧˥ ʐən˧˥"}, "ɕɪŋ˧˥ ʐən˧˥"},
        {"行", "", {"xɑŋ˧˥", "ɕɪŋ˧˥"}, "xɑŋ˧˥"},
        {"行", "VERB", {"xɑŋ˧˥"}, "xɑŋ˧˥"},
        {"行", "VERB", {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChineseRuleG2p::choose_reading(c.word, c.tag, c.readings), c.chosen) << c.word << " " << c.tag;
    // The counts fix both sets, so adding or removing a tag has to be reflected here. They must
    // not overlap, or one tag would ask for two different readings.
    EXPECT_EQ(ChineseRuleG2p::nominal_pos_tags().size(), 15u);
    EXPECT_EQ(ChineseRuleG2p::verbal_pos_tags().size(), 15u);
    for (const std::string& tag : ChineseRuleG2p::nominal_pos_tags())
        EXPECT_FALSE(ChineseRuleG2p::verbal_pos_tags().contains(tag)) << tag;
}

TEST(ChineseNumbers, Numerals) {
    // Leading zeros switch the integer part to digit by digit, so "-007" is 负零零七. Separators are
    // dropped without checking the grouping, which makes "1,2" twelve. A missing integer part
    // reads as 零, an empty fraction is left out, and fraction digits are read singly with the
    // trailing zero kept: "0.50" is 零点五零.
    const std::pair<const char*, const char*> texts[] = {
        {"0", "零"},           {"-0", "负零"},         {"+5", "五"},           {"00", "零零"},
        {"-007", "负零零七"},   {"12", "十二"},         {"１２", "十二"},        {"1,000", "一千"},
        {"1_000", "一千"},     {"1 000", "一千"},      {"1,2", "十二"},        {"12.", "十二"},
        {".5", "零点五"},       {"-3.5", "负三点五"},    {"3.14", "三点一四"},    {"0.50", "零点五零"},
        {" 7 ", "七"},
    };
    for (const auto& [text, words] : texts) EXPECT_EQ(ChineseRuleG2p::number_to_words(text), words) << text;
    for (const char* text : {"1.2.3", "12a", "%", "+", "", " ", "18446744073709551616", "1.x"})
        EXPECT_FALSE(ChineseRuleG2p::number_to_words(text).has_value()) << text;

    // Values are read in sections of four digits marked 万, 亿 and 兆. 100010000 splits into 1, 0001
    // and 0000: 一亿, then 零 for the gap and 一万, and nothing for the empty last section. Four
    // sections reach 9999999999999999; one more would need a fifth, so from there on the digits
    // are read singly.
    const std::pair<uint64_t, const char*> values[] = {
        {10, "十"},
        {15, "十五"},
        {110, "一百一十"},
        {111, "一百十一"},
        {1010, "一千零一十"},
        {1011, "一千零一十一"},
        {1100, "一千一百"},
        {2002, "二千零二"},
        {9999, "九千九百九十九"},
        {10000, "一万"},
        {10001, "一万零一"},
        {10010, "一万零十"},
        {10100, "一万零一百"},
        {11000, "一万一千"},
        {100015, "十万零十五"},
        {100000001, "一亿零一"},
        {100010000, "一亿零一万"},
        {20000000, "二千万"},
        {1000000000000, "一兆"},
        {9999999999999999, "九千九百九十九兆九千九百九十九亿九千九百九十九万九千九百九十九"},
        {10000000000000000, "一零零零零零零零零零零零零零零零零"},
        {18446744073709551615u, "一八四四六七四四零七三七零九五五一六一五"},
    };
    for (const auto& [value, words] : values) EXPECT_EQ(ChineseRuleG2p::integer_to_words(value), words) << value;
    // A section must be 1 to 9999. Zero is refused as well, so a caller has to pass over empty
    // sections itself.
    for (const int bad : {0, 10000, -1})
        EXPECT_EQ(error_of([&] { ChineseRuleG2p::section_under_10000(bad); }), "section_under_10000") << bad;
    EXPECT_THROW(ChineseRuleG2p::section_under_10000(0), std::out_of_range);
}

// Lines of the Chinese manual pages, with a lexicon that gives every Han
// character of the text one reading: each character is read once, and
// nothing but readings, Latin words and spaces comes out.
TEST(ChineseWords, ManualPageText) {
    const std::vector<std::string> lines = ostrevane::testing::man_page_lines("/usr/share/man/zh_CN/man1", 3000);
    SKIP_IF_MISSING(lines.empty(), "no Chinese manual pages");
    // A set, so that a character seen often gets one lexicon line and not a list of repeated
    // readings.
    std::set<std::string> characters;
    size_t han = 0;
    for (const std::string& line : lines) {
        for (const char32_t c : utf8_to_utf32(line)) {
            if (!ChineseRuleG2p::is_han_char(c)) continue;
            std::string character;
            append_utf8(character, c);
            characters.insert(character);
            ++han;
        }
    }
    // The pages contain numbers too, and their spelled-out numerals need readings. These additions
    // are not counted in han.
    for (const char* numeral : {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九", "十", "百", "千", "万", "亿",
                                "兆", "点", "负"})
        characters.insert(numeral);
    std::string lexicon;
    for (const std::string& character : characters) lexicon += character + "\t˥\n";
    ChineseRuleG2p g2p(lexicon);
    size_t readings = 0;
    for (const std::string& line : lines) {
        std::vector<G2pWordTrace> trace;
        const std::string out = g2p.text_to_ipa(line, &trace);
        EXPECT_TRUE(out.empty() || (out.front() != ' ' && out.back() != ' ')) << line;
        for (const G2pWordTrace& word : trace) {
            const std::u32string code_points = utf8_to_utf32(word.word);
            // Numbers are left out because their numerals carry the same tone letter and would
            // inflate the count. The first code point is enough to tell, since a run does not mix
            // Han with digits or Latin letters.
            if (!code_points.empty() && ChineseRuleG2p::is_han_char(code_points[0])) {
                size_t marks = 0;
                // The tone letter takes two bytes and the space after it one, so a step of 3 lands
                // on the next reading. After the last one it goes past the end, where find returns
                // npos.
                for (size_t pos = 0; (pos = word.ipa.find("˥", pos)) != std::string::npos; pos += 3) ++marks;
                EXPECT_EQ(marks, code_points.size()) << word.word;
                readings += marks;
            }
        }
    }
    // The loop above checks each word by itself. This total also catches Han characters that were
    // cut out of the text and never reached a record.
    EXPECT_EQ(readings, han);
}

}  // namespace
}  // namespace ostrevane_tts
