/*
 * Checks the Portuguese text-to-IPA converter in its Brazilian and European forms. The static
 * steps (syllables, stress, Roman numerals, number words, the final ʃ) are tested on their own,
 * then whole texts run through a converter built from lexicon text, and finally through
 * OstrevaneG2P with its options and files. Much of the work lies in the order of the sources: a
 * word may be answered by the Roman numerals, the function words or the lexicon before the letter
 * rules see it, and the switches for stress, dots and final ʃ act on what comes out. Tables with
 * one column per dialect keep the two readings side by side.
 */
#include "core/ostrevane-tts/src/lang-specific/portuguese-rule-g2p.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/ostrevane-tts/src/lang-specific/tests/dictionary_words.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"
#include "tests/support/g2p_text_properties.h"

namespace ostrevane_tts {
namespace {

namespace fs = std::filesystem;
using ostrevane::testing::dictionary_words;
using ostrevane::testing::error_of;
using ostrevane::testing::is_clean_text;
using ostrevane::testing::reads_word_by_word_in_groups;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;

// Both are values of the converter's "european" argument.
constexpr bool kBr = false;
constexpr bool kPt = true;

// with_stress, vocoder_stress, keep_syllable_dots, apply_pt_pt_final_esh, expand_cardinal_digits
constexpr PortugueseG2pFlags kDefaults{true, true, false, true, true};
// Marks stay where the source of the word put them, which makes the expected strings of the rule
// tests independent of the vocoder switch.
constexpr PortugueseG2pFlags kMarksAsPlaced{true, false, false, true, true};
constexpr PortugueseG2pFlags kNoFinalEsh{true, false, false, false, true};
constexpr PortugueseG2pFlags kKeepDots{true, false, true, true, true};
// Stress off with dots on shows that the two kinds of mark are removed separately.
constexpr PortugueseG2pFlags kNoStressDots{false, false, true, true, true};
constexpr PortugueseG2pFlags kNoDigits{true, false, false, true, false};

// The string argument is the text of a lexicon. With none given, a word that is neither a numeral
// nor a function word goes to the letter rules.
std::string ipa(const std::string& text, bool european = kBr, PortugueseG2pFlags flags = kMarksAsPlaced,
                std::string lexicon = "") {
    PortugueseRuleG2p g2p(std::move(lexicon), european, flags);
    return g2p.text_to_ipa(text, nullptr);
}

TEST(PortugueseRules, Words) {
    struct Case {
        const char* word;
        const char* brazilian;
        const char* european;  // "" when the same as pt-BR
    };
    // The rules put the mark directly before the stressed vowel. The dialects differ mostly in
    // unstressed vowels: final "o" is "ʊ" or "u", final "e" is "ɪ" or "ɨ". A single "r" between
    // vowels is "ɾ" but "ʁ" at the start of a word, as in "caro" and "rato". The parts of a
    // hyphenated word each carry a stress, and input without letters gives an empty string.
    const Case cases[] = {
        {"casa", "kˈasɐ", ""},
        {"gato", "ɡˈatʊ", "ɡˈatu"},
        {"pão", "pˈɐ̃w̃", ""},
        {"queijo", "kɪˈiʒʊ", "kɨˈiʒu"},
        {"quatro", "kwˈatʁʊ", "kwˈatʁu"},
        {"guerra", "ɡˈeʁɐ", ""},
        {"prato", "pʁˈatʊ", "pʁˈatu"},
        {"caro", "kˈaɾʊ", "kˈaɾu"},
        {"rato", "ʁˈatʊ", "ʁˈatu"},
        {"saída", "sɐˈidɐ", ""},
        {"coelho", "kʊˈeʎʊ", "kuˈeʎu"},
        {"pai", "pˈaj", ""},
        {"mãe", "mˈɐ̃j̃", ""},
        {"irmão", "iɾmˈɐ̃w̃", ""},
        {"põe", "pˈo\u0303ɪ", "pˈo\u0303ɨ"},
        {"rápido", "ʁˈapidʊ", "ʁˈapidu"},
        {"falam", "fˈalɐm", ""},
        {"papel", "pɐpˈel", ""},
        {"comer", "kʊmˈeɾ", "kumˈeɾ"},
        {"feliz", "fɪlˈiz", "fɨlˈiz"},
        {"tupi", "tupˈi", ""},
        {"atum", "ˈatum", ""},
        {"ausente", "awzˈentɪ", "awʒˈentɨ"},
        {"caixa", "kˈajksɐ", ""},
        {"xícara", "ʃˈikɐɾɐ", ""},
        {"xerife", "ʃɪɾˈifɪ", "ʃɨɾˈifɨ"},
        {"táxi", "ˈtaksi", ""},
        {"fênix", "ˈfɛniks", ""},
        {"escola", "ɪskˈɔlɐ", ""},
        {"assento", "ɐsˈentʊ", "ɐsˈentu"},  // "ss" is one voiceless s, whichever syllables it parts
        {"pássaro", "pˈasɐɾʊ", "pˈasɐɾu"},
        {"massa", "mˈasɐ", ""},
        {"guarda-chuva", "ɡˈuaɾdɐ-ʃˈuvɐ", ""},
        {"pst", "ˈpst", ""},
        {"123", "", ""},
        {"--", "", ""},
    };
    for (const Case& c : cases) {
        // An empty European column falls back to the Brazilian string, so a row with one value
        // requires both dialects to give it.
        EXPECT_EQ(PortugueseRuleG2p::rules_to_ipa(c.word, kBr, true), c.brazilian) << c.word;
        EXPECT_EQ(PortugueseRuleG2p::rules_to_ipa(c.word, kPt, true), *c.european ? c.european : c.brazilian)
            << c.word;
    }
    // Without stress no mark, and every vowel takes its unstressed value.
    EXPECT_EQ(PortugueseRuleG2p::rules_to_ipa("gato", kBr, false), "ɡɐtʊ");
    // The nasal diphthong keeps its quality without stress, unlike the plain "a" of "gato", which
    // weakens to "ɐ".
    EXPECT_EQ(PortugueseRuleG2p::rules_to_ipa("pão", kBr, false), "pɐ̃w̃");
    EXPECT_EQ(PortugueseRuleG2p::rules_to_ipa("táxi", kBr, false), "taksi");
    // rules_to_ipa trims and lowers its input itself, so callers need not fold the word first.
    EXPECT_EQ(PortugueseRuleG2p::rules_to_ipa(" GATO ", kBr, true), "ɡˈatʊ");
}

TEST(PortugueseRules, SyllablesAndStress) {
    using Syllables = std::vector<std::u32string>;
    // Consonants between vowels are shared out by split_cluster: "pl" opens a syllable whole in
    // "a-pli-car", while "vr" is parted in "liv-re". A hyphen always ends a syllable here, and a
    // word without a vowel is a single syllable.
    const std::pair<const char*, Syllables> words[] = {
        {"carro", {U"ca", U"rro"}},        {"filho", {U"fi", U"lho"}},
        {"aplicar", {U"a", U"pli", U"car"}}, {"escola", {U"es", U"co", U"la"}},
        {"pasta", {U"pas", U"ta"}},        {"transporte", {U"trans", U"por", U"te"}},
        {"livre", {U"liv", U"re"}},        {"saída", {U"sa", U"í", U"da"}},
        {"coelho", {U"co", U"e", U"lho"}}, {"põe", {U"põ", U"e"}},
        {"bem-vindo", {U"bem", U"vin", U"do"}}, {"pst", {U"pst"}},
        {"", {}},
    };
    for (const auto& [word, syllables] : words)
        EXPECT_EQ(PortugueseRuleG2p::syllabify(PortugueseRuleG2p::rule_letters(word)), syllables) << word;

    using Nuclei = std::vector<std::pair<size_t, size_t>>;
    // Nuclei are half-open ranges of letter positions holding at most two vowels in these cases:
    // "iai" gives the pair at 0 and 1, then the last "i" alone.
    EXPECT_EQ(PortugueseRuleG2p::find_nuclei(U"iai"), (Nuclei{{0, 2}, {2, 3}}));
    EXPECT_EQ(PortugueseRuleG2p::find_nuclei(U"mãe"), (Nuclei{{1, 3}}));
    // A pair in hiatus is split between two nuclei, which is how "saída" becomes sa-í-da and
    // "coelho" co-e-lho. An accent on the second vowel is one cause; capitals are judged like
    // small letters.
    for (const auto& [p, q] : {std::pair{U'a', U'í'}, {U'ú', U'a'}, {U'a', U'á'}, {U'õ', U'e'}, {U'a', U'o'},
                               {U'é', U'a'}, {U'O', U'E'}})
        EXPECT_TRUE(PortugueseRuleG2p::is_hiatus(p, q)) << int(p) << " " << int(q);
    // These pairs stay together in one nucleus, so "mãe" above has a single one.
    for (const auto& [p, q] : {std::pair{U'a', U'e'}, {U'e', U'a'}, {U'a', U'i'}, {U'ã', U'i'}, {U'u', U'e'}})
        EXPECT_FALSE(PortugueseRuleG2p::is_hiatus(p, q)) << int(p) << " " << int(q);

    // Each rule of the stressed-syllable choice, by the word's ending.
    const std::pair<const char*, size_t> stress[] = {
        {"rápido", 0}, {"falam", 0}, {"papel", 1}, {"comer", 1}, {"feliz", 1}, {"tupi", 1}, {"atum", 0},
        {"irmão", 1},  {"irmãs", 1}, {"botões", 2}, {"casas", 0}, {"homem", 0}, {"jovens", 0}, {"pai", 0},
        {"hífen", 0},  {"ímã", 0},  {"clube", 0},
    };
    // Indices count syllables from 0. A written acute decides before the ending does: "ímã" gives
    // 0 although it ends in a tilde vowel. Without one, an ending in "l", "r", "z" or "i" takes
    // the last syllable, as in "papel" and "tupi", while "casas", "homem" and "clube" take the one
    // before it.
    for (const auto& [word, index] : stress) {
        const std::u32string letters = PortugueseRuleG2p::rule_letters(word);
        EXPECT_EQ(PortugueseRuleG2p::stressed_syllable(PortugueseRuleG2p::syllabify(letters), letters), index) << word;
    }
    // The pair is what closes the syllable before and what opens the next. The digraphs "rr" and
    // "nh" are one sound and move whole, giving "ca-rro".
    EXPECT_EQ(PortugueseRuleG2p::split_cluster(U"rr"), std::make_pair(std::u32string(), std::u32string(U"rr")));
    EXPECT_EQ(PortugueseRuleG2p::split_cluster(U"nh"), std::make_pair(std::u32string(), std::u32string(U"nh")));
    // Only the part that can begin a syllable moves on: "s" closes the first and "tr" opens the
    // second.
    EXPECT_EQ(PortugueseRuleG2p::split_cluster(U"str"), std::make_pair(std::u32string(U"s"), std::u32string(U"tr")));
    EXPECT_EQ(PortugueseRuleG2p::split_cluster(U""), std::make_pair(std::u32string(), std::u32string()));
}

TEST(PortugueseRules, FinalEsh) {
    const std::pair<const char*, const char*> cases[] = {
        {"coisas", "kˈojsɐʃ"}, {"gatos", "ɡˈatuʃ"}, {"mês", "mˈɛs"},   {"três", "tʁˈɛs"},
        {"inglês", "inɡlˈɛs"}, {"lápis", "lˈapis"},  {"cafés", "kɐfˈɛs"}, {"missas", "mˈisɐʃ"},
        {"cais", "kˈajs"},    {"ônibus", "ˈɔnibus"}, {"gás", "ɡˈas"},
    };
    // Plural-like endings turn their "s" into "ʃ", while words such as "mês", "lápis" and "ônibus"
    // keep it.
    for (const auto& [word, expected] : cases) EXPECT_EQ(ipa(word, kPt), expected) << word;
    EXPECT_EQ(ipa("coisas", kPt, kNoFinalEsh), "kˈojsɐs");
    // The switch is on here too, but it acts for European Portuguese only.
    EXPECT_EQ(ipa("coisas", kBr), "kˈojsɐs");
    // Both the sounds and the spelling are examined. An ending that is already "ʃ" is left alone,
    // so a second pass changes nothing, and the spelling "passs" keeps its "s" although its sounds
    // match the pattern of "prosas".
    EXPECT_EQ(PortugueseRuleG2p::apply_final_esh("", "casas"), "");
    EXPECT_EQ(PortugueseRuleG2p::apply_final_esh("kˈazɐs", "casas"), "kˈazɐʃ");
    EXPECT_EQ(PortugueseRuleG2p::apply_final_esh("kˈazɐʃ", "casas"), "kˈazɐʃ");
    EXPECT_EQ(PortugueseRuleG2p::apply_final_esh("ɐs", "das"), "ɐs");
    EXPECT_EQ(PortugueseRuleG2p::apply_final_esh("pɾˈosɐs", "prosas"), "pɾˈosɐʃ");
    EXPECT_EQ(PortugueseRuleG2p::apply_final_esh("pˈasɐs", "passs"), "pˈasɐs");
}

TEST(PortugueseTables, RomanNumeralsAndFunctionWords) {
    // The sizes are pinned so that a row lost from a table, or added to it, shows here.
    EXPECT_EQ(PortugueseRuleG2p::function_words_br().size(), 38u);
    EXPECT_EQ(PortugueseRuleG2p::function_words_pt().size(), 38u);
    EXPECT_EQ(PortugueseRuleG2p::roman_numeral_words().size(), 29u);
    EXPECT_EQ(PortugueseRuleG2p::rule_exceptions().size(), 5u);
    EXPECT_EQ(PortugueseRuleG2p::sc_exceptions().size(), 3u);
    EXPECT_EQ(PortugueseRuleG2p::final_esh_exceptions().size(), 15u);

    const std::pair<const char*, std::optional<int>> values[] = {
        {"xiv", 14}, {"XIV", 14}, {"iiii", 4}, {"vx", 5}, {"im", 999}, {"mil", 1049}, {"mmmm", std::nullopt},
        {"", std::nullopt}, {"x1", std::nullopt}, {"xé", std::nullopt},
    };
    // The parser is lenient about form: a smaller value before a larger one is subtracted,
    // wherever it stands. "vx" is 10 - 5 = 5, "im" is 1000 - 1 = 999, and "mil" is 1000 - 1 + 50 =
    // 1049. Totals as high as 4000, empty keys and other characters give nullopt.
    for (const auto& [key, value] : values) EXPECT_EQ(PortugueseRuleG2p::parse_roman(key), value) << key;
    EXPECT_EQ(PortugueseRuleG2p::parse_roman(std::string(100000, 'm')), std::nullopt);

    // Through the converter: read before the lexicon, marks kept.
    const std::string lexicon = "vi\tvi\nmil\tmiw\n";
    struct Case {
        const char* word;
        const char* brazilian;
        const char* european;
    };
    // "vi" is in the lexicon, yet the numeral wins. "mil" parses as 1049, which has no numeral
    // reading, so the lexicon answers. "vivi" counts as 5 - 1 + 5 + 1 = 10 and is read as ten.
    // Numeral readings keep their mark at the front, while the function word "para" has it moved
    // before the vowel by the vocoder switch.
    const Case cases[] = {
        {"XIV", "kaɪˈɔɾzi", "kaɪˈɔɾzi"}, {"Xiv", "kaɪˈɔɾzi", "kaɪˈɔɾzi"}, {"xxx", "ˈtɾĩtʃi", "ˈtɾĩtʃi"},
        {"vi", "ˈsejs", "ˈsejs"},         {"xi", "ˈɔ̃zi", "ˈɔ̃zi"},         {"c", "ˈsẽtʃi", "ˈsẽtʃi"},
        {"vivi", "ˈdɛjs", "ˈdɛjs"},       {"mil", "miw", "miw"},           {"xx", "ˈvĩtʃi", "ˈvĩtʃɨ"},
        {"xxi", "vĩˈtʃiˈeũ", "vĩˈtʃiˈeũ"}, {"às", "ɐʃ", "aʃ"},            {"de", "dʒɪ", "dɨ"},
        {"para", "pˈaɾɐ", "pˈɐɾɐ"},       {"Não", "nˈɐ̃w̃", "nˈɐ̃w̃"},        {"escola", "ɪskˈɔlɐ", "ɪskˈɔlɐ"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ipa(c.word, kBr, kDefaults, lexicon), c.brazilian) << c.word;
        EXPECT_EQ(ipa(c.word, kPt, kDefaults, lexicon), c.european) << c.word;
    }
    // A hyphen or an apostrophe rules out a numeral. "di" consists of numeral letters, but its
    // value 501 has no reading, so the word goes on to the other sources.
    EXPECT_EQ(PortugueseRuleG2p::roman_numeral_ipa("x-ii", kBr), std::nullopt);
    EXPECT_EQ(PortugueseRuleG2p::roman_numeral_ipa("x'i", kBr), std::nullopt);
    EXPECT_EQ(PortugueseRuleG2p::roman_numeral_ipa("di", kBr), std::nullopt);
    // Without the vocoder switch the function word keeps the mark at its start; compare "pˈaɾɐ"
    // above.
    EXPECT_EQ(ipa("para", kBr, kMarksAsPlaced), "ˈpaɾɐ");
}

TEST(PortugueseNumbers, Words) {
    struct Case {
        const char* digits;
        const char* brazilian;
        const char* european;  // "" when the same
    };
    // Leading zeros force a reading digit by digit. Non-zero parts are joined by "e", a lone
    // hundred is "cem" but "cento" before more digits, and one thousand is plain "mil". From
    // 1000000 up, and for anything that is not all digits, the input comes back unchanged.
    const Case cases[] = {
        {"0", "zero", ""},
        {"00", "zero zero", ""},
        {"007", "zero zero sete", ""},
        {"1", "um", ""},
        {"10", "dez", ""},
        {"14", "catorze", ""},
        {"16", "dezesseis", "dezasseis"},
        {"17", "dezessete", "dezassete"},
        {"18", "dezoito", ""},
        {"19", "dezenove", "dezanove"},
        {"21", "vinte e um", ""},
        {"100", "cem", ""},
        {"101", "cento e um", ""},
        {"200", "duzentos", ""},
        {"250", "duzentos e cinquenta", ""},
        {"1000", "mil", ""},
        {"1001", "mil e um", ""},
        {"2000", "dois mil", ""},
        {"1234", "mil e duzentos e trinta e quatro", ""},
        {"999999", "novecentos e noventa e nove mil e novecentos e noventa e nove", ""},
        {"1000000", "1000000", ""},
        {"123456789012345678901234", "123456789012345678901234", ""},
        {"12a", "12a", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortugueseRuleG2p::number_to_words(c.digits, kBr), c.brazilian) << c.digits;
        EXPECT_EQ(PortugueseRuleG2p::number_to_words(c.digits, kPt), *c.european ? c.european : c.brazilian)
            << c.digits;
    }
    // The helpers append their words to this list, and each rejects a value just past its range by
    // throwing an error that carries its own name. number_to_words has to check the size before it
    // calls them.
    std::vector<std::string> tokens;
    EXPECT_EQ(error_of([&] { PortugueseRuleG2p::below_1m(1000000, kBr, tokens); }), "below_1m");
    EXPECT_EQ(error_of([&] { PortugueseRuleG2p::below_1000(1000, kBr, tokens); }), "below_1000");
    EXPECT_EQ(error_of([&] { PortugueseRuleG2p::under_100(100, kBr, tokens); }), "under_100");
    EXPECT_EQ(error_of([&] { PortugueseRuleG2p::teens(10, kBr); }), "teens");
}

TEST(PortugueseConverter, LexiconStressAndDots) {
    const std::string lexicon = "Casa\tˈKA.zɐ\ncasa\tˈka.zɐ\nguarda\tˈɡwaɾ.dɐ\nchuva\tˈʃu.vɐ\nd’água\tˈda.ɡwɐ\n";
    // Both spellings fold to the key "casa", and the entry written in lower case wins. The
    // syllable dot is dropped, but the mark keeps its place in the entry even with the vocoder
    // switch on.
    EXPECT_EQ(ipa("casa", kBr, kDefaults, lexicon), "ˈkazɐ");
    EXPECT_EQ(ipa("CASA", kBr, kKeepDots, lexicon), "ˈka.zɐ");
    EXPECT_EQ(ipa("casa", kBr, kNoStressDots, lexicon), "ka.zɐ");
    // The hyphenated word has no entry of its own, so it is put together from the entries of its
    // parts, each with its stress.
    EXPECT_EQ(ipa("Guarda-Chuva", kBr, kDefaults, lexicon), "ˈɡwaɾdɐ-ˈʃuvɐ");
    // With a piece missing the word goes on to the letter rules, moved by
    // the vocoder switch.
    EXPECT_EQ(ipa("guarda-sol", kBr, kDefaults, "guarda\tx\n"), "ɡˈuaɾdɐ-sˈol");
    // There is no vowel to stand before, so the vocoder step leaves the mark at the end; as placed
    // by the rules it would be "ˈpst".
    EXPECT_EQ(ipa("pst", kBr, kDefaults), "pstˈ");

    std::istringstream lines("Rio\tˈʁi.u\nrio\tˈʁiw\nRIO\tx\n# rio\tx\nnotab\n\n");
    // Loading replaces the old content, so the stale entry must be gone. Of the three spellings of
    // "rio", the lower-case one wins both over the earlier "Rio" and over the later "RIO".
    RuleLexicon loaded{{"stale", "x"}};
    PortugueseRuleG2p::load_lexicon(lines, loaded);
    EXPECT_EQ(loaded, (RuleLexicon{{"rio", "ˈʁiw"}}));
    EXPECT_EQ(PortugueseRuleG2p::fold_key("ÁGUA-VIVA"), "água-viva");
    // Folding lowers the letters, turns the curly apostrophe into a straight one, and drops the
    // underscore, the digit, and the letters "ñ" and "è".
    EXPECT_EQ(PortugueseRuleG2p::fold_key("d’Água_3ñè"), "d'água");

    // One word with its apostrophe, keyed with U+2019 folded.
    std::vector<G2pWordTrace> trace;
    PortugueseRuleG2p g2p(lexicon, kBr, kDefaults);
    // The apostrophe standing alone passes through as text and leaves no trace entry; the one
    // inside the word belongs to it.
    EXPECT_EQ(g2p.text_to_ipa("' d'água", &trace), "' ˈdaɡwɐ");
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].word, "d'água");
    EXPECT_EQ(trace[0].key, "d'água");
    EXPECT_EQ(trace[0].source, 2);
}

TEST(PortugueseConverter, TextsAndDigits) {
    EXPECT_EQ(ipa(""), "");
    EXPECT_EQ(ipa(" \t\n "), "");
    // Runs of white space shrink to one space and outer space disappears, while punctuation stays
    // attached to its word.
    EXPECT_EQ(ipa("  Gato,\tpão! "), ipa("gato") + ", " + ipa("pão") + "!");
    EXPECT_EQ(ipa("--"), "");
    EXPECT_EQ(ipa("12-14", kBr, kNoDigits), "12-14");
    EXPECT_EQ(ipa("16", kBr), ipa("dezesseis", kBr));
    EXPECT_EQ(ipa("16", kPt), ipa("dezasseis", kPt));
    // A hyphen between two numbers is spaced out, but each number is used once: in "1-2-3" the
    // first pair takes the 2, so the second hyphen stays tight. Digits that touch an ASCII letter,
    // as in "x2" below, are left alone, while "ã" before them does not prevent the reading.
    EXPECT_EQ(PortugueseRuleG2p::expand_digits("3-5 pág.12 ã7 1-2-3", kBr), "três - cinco pág.doze ãsete um - dois-três");
    EXPECT_EQ(PortugueseRuleG2p::expand_digits("3d x2", kBr), "3d x2");
    // The number is too large for words and passes through as digits.
    EXPECT_EQ(ipa("1000000"), "1000000");

    PortugueseRuleG2p g2p(std::string(), kPt, kDefaults);
    const std::string digits(1'000'000, '9');
    // Runs too long for words stay digits. The hyphen between them is spaced out as in "3-5", and
    // standing alone it has no sound, so a single space remains.
    EXPECT_EQ(g2p.text_to_ipa(digits + " e " + digits + "-" + digits, nullptr), digits + " ɨ " + digits + " " + digits);
    // The inputs are cut-off and invalid UTF-8, an embedded NUL, which needs the explicit length
    // 3, a surrogate, a value above U+10FFFF, and very long runs of one character.
    for (const std::string& text :
         {std::string("\xE3\xE3o"), std::string("\xC3"), std::string("pa\xFF\xFEo"), std::string("a\0b", 3),
          std::string("\xED\xA0\x80''\xF4\x90\x80\x80"), std::string(100000, '\'') + "x", std::string(5000, 'x')}) {
        EXPECT_TRUE(is_clean_text(g2p.text_to_ipa(text, nullptr), text));
        // The letter rules are also called directly, because the converter may have split or
        // cleaned the text before they see it.
        EXPECT_TRUE(is_clean_text(PortugueseRuleG2p::rules_to_ipa(text, kPt, true), text));
    }
    // A stray byte reads as U+FFFD, which stands between the words.
    EXPECT_EQ(g2p.text_to_ipa("p\xE3o", nullptr), g2p.text_to_ipa("p", nullptr) + "\uFFFD" + g2p.text_to_ipa("o", nullptr));
}

TEST(PortugueseConverter, DictionaryWords) {
    for (const auto& [list, european] :
         {std::pair{"/usr/share/dict/brazilian", kBr}, std::pair{"/usr/share/dict/portuguese", kPt}}) {
        const std::vector<std::string> words = dictionary_words(list, false);
        // A system without the word list skips that dialect, and the test still passes.
        if (words.empty()) continue;
        PortugueseRuleG2p g2p(std::string(), european, kDefaults);
        for (const std::string& word : words) {
            const std::string out = g2p.text_to_ipa(word, nullptr);
            EXPECT_FALSE(out.empty()) << word;
            // These letters belong to the spelling and have no place in the output, so finding one
            // means that a letter passed through unconverted. The search runs on code points: as
            // UTF-8, "ç" shares its first byte with "ã" and would match it falsely.
            EXPECT_EQ(utf8_to_utf32(out).find_first_of(U"cçhqxy"), std::u32string::npos) << word << " -> " << out;
        }
        // A text of the words reads as its words, one after the other.
        const auto convert = [&](const std::string& text) { return g2p.text_to_ipa(text, nullptr); };
        EXPECT_TRUE(reads_word_by_word_in_groups(convert, words));
    }
}

TEST(PortugueseConverter, RegistrySlot) {
    EXPECT_EQ(PortugueseRuleG2p::dialect_ids(),
              (std::vector<std::string>{"pt-PT", "portugal", "european-portuguese", "europeanportuguese", "pt-BR",
                                        "brazil", "brazilian-portuguese", "brazilianportuguese", "portuguese-brazil"}));
    // Case is ignored and "_" counts as "-". An id must also not match the other dialect, since
    // each selects its own lexicon.
    for (const char* id : {"PT_br", "Brazil", "brazilian-portuguese", "Portuguese_Brazil"})
        EXPECT_TRUE(PortugueseRuleG2p::matches_brazilian_dialect(id) &&
                    !PortugueseRuleG2p::matches_european_dialect(id))
            << id;
    for (const char* id : {"Portugal", "pt-PT", "EuropeanPortuguese"})
        EXPECT_TRUE(PortugueseRuleG2p::matches_european_dialect(id)) << id;
    // Plain "pt" names neither dialect, so the registry does not pick the rules for it.
    for (const char* id : {"pt", "portuguese", "", "pt-AO"}) {
        EXPECT_FALSE(PortugueseRuleG2p::matches_brazilian_dialect(id) || PortugueseRuleG2p::matches_european_dialect(id))
            << id;
        EXPECT_FALSE(dialect_uses_rule_based_g2p(id, OstrevaneG2POptions())) << id;
    }
    EXPECT_TRUE(dialect_uses_rule_based_g2p("portugal", OstrevaneG2POptions()));

    TempDir dir;
    OstrevaneG2POptions options;
    options.g2p_root = dir.path();
    // The front end reports a missing lexicon with the options that can supply it, whereas the
    // converter built straight from a path gives the shorter message checked next.
    EXPECT_EQ(error_of([&] { OstrevaneG2P("Brazil", options); }),
              "Portuguese G2P: lexicon not found at " + (dir / "pt_br/dict.tsv").generic_string() +
                  " (set OstrevaneG2POptions::files / portuguese_dict_path)");
    EXPECT_EQ(error_of([&] { PortugueseRuleG2p g2p(dir / "missing.tsv", kPt); }),
              "Portuguese G2P: cannot read lexicon " + (dir / "missing.tsv").string());
    EXPECT_EQ(PortugueseRuleG2p::default_lexicon_path(dir.path(), kPt), dir / "pt_pt" / "dict.tsv");
    EXPECT_EQ(PortugueseRuleG2p::default_lexicon_path(dir.path(), kBr), dir / "pt_br" / "dict.tsv");

    fs::create_directories(dir / "pt_pt");
    write_file(dir / "pt_pt" / "dict.tsv", "gatos\tˈɡa.tuʃ\n");
    // With the vocoder switch off, marks come out as the lexicon or the rules placed them.
    options.portuguese_vocoder_stress = false;
    OstrevaneG2P european("Portugal", options);
    EXPECT_EQ(european.dialect(), "pt-PT");
    // Three sources in one text: "gatos" from the file with its dot removed, "casas" from the
    // rules with the final ʃ, and 16 through "dezasseis", the European form.
    EXPECT_EQ(european.text_to_ipa("gatos casas 16"), "ˈɡatuʃ kˈasɐʃ dɨzˈasejs");
    RuleLexicon lexicon;
    PortugueseRuleG2p::load_lexicon_file(dir / "pt_pt" / "dict.tsv", lexicon);
    // Dots stay in the loaded entries and are removed only on output, so the same lexicon serves
    // both settings of the dots switch.
    EXPECT_EQ(lexicon, (RuleLexicon{{"gatos", "ˈɡa.tuʃ"}}));

    // The "portuguese_dict_path" entry serves both dialects; its buffer wins.
    const std::string buffer = "gatos\tˈɡa.tus\n";
    options.files.add("portuguese_dict_path", buffer.data(), buffer.size());
    options.portuguese_keep_syllable_dots = true;
    options.portuguese_apply_pt_pt_final_esh = false;
    options.portuguese_expand_cardinal_digits = false;
    // No file exists under pt_br in this folder, so construction succeeds only because the buffer
    // takes the place of the path.
    OstrevaneG2P brazilian("pt_BR", options);
    EXPECT_EQ(brazilian.dialect(), "pt-BR");
    EXPECT_EQ(brazilian.text_to_ipa("gatos 16"), "ˈɡa.tus 16");
    options.portuguese_with_stress = false;
    // The file under pt_pt ends "gatos" in "ʃ"; the "s" here shows that the buffer was used
    // instead. "coisas" comes from the rules and keeps its "s" because the final ʃ is switched
    // off.
    EXPECT_EQ(OstrevaneG2P("pt-PT", options).text_to_ipa("gatos coisas"), "ɡa.tus kojsɐs");
}

}  // namespace
}  // namespace ostrevane_tts
