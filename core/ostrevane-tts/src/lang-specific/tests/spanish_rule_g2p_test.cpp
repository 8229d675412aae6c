/*
 * Checks the Spanish text-to-IPA conversion both as a whole and step by step: dialect records,
 * syllable cutting, stress, letter rules, number words and Unicode folding are each called
 * directly, so a failure points at one step. Whole words and texts go through a converter built
 * from a resolved dialect record plus stress and digit switches. The last test reaches the same
 * converter through the front object, which accepts looser ids and has other defaults. Tables of
 * expected values drive most checks, and a system word list adds properties that hold for each of
 * its words.
 */
#include "core/ostrevane-tts/src/lang-specific/spanish-rule-g2p.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/tests/dictionary_words.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "tests/support/error_of.h"
#include "tests/support/fixture_skip.h"
#include "tests/support/g2p_text_properties.h"

namespace ostrevane_tts {
namespace {

using ostrevane::testing::dictionary_words;
using ostrevane::testing::error_of;
using ostrevane::testing::is_clean_text;
using ostrevane::testing::reads_word_by_word_in_groups;

// Takes exact ids only, since the resolver throws on others. Narrow obstruents are off here unless
// asked for, whereas the front object has them on, so expected readings differ between the two
// routes: lado is lˈado here and lˈaðo there.
SpanishDialect dialect(const char* id, bool narrow = false) { return SpanishRuleG2p::resolve_dialect(id, narrow); }

// Builds a new converter on each call, so no case depends on an earlier one. The null argument
// means that no word trace is collected.
std::string ipa(const std::string& text, const char* id = "es-MX", bool with_stress = true, bool narrow = false,
                bool expand_digits = true) {
    return SpanishRuleG2p(dialect(id, narrow), with_stress, expand_digits).text_to_ipa(text, nullptr);
}

struct WordCase {
    const char* dialect;
    bool narrow;
    const char* word;
    const char* ipa;
};

TEST(SpanishConverter, WordsByDialect) {
    // In words read by letter rules the mark goes directly before the stressed syllable's vowel,
    // not before its onset: perro gives pˈero. A word with no vowel, such as tv, takes it at the
    // front. Fixed words may keep a mark before the onset, as waˈxaka does.
    const WordCase cases[] = {
        {"es-MX", false, "niño", "nˈiɲo"},
        {"es-MX", false, "canción", "kansjˈon"},
        {"es-ES", false, "canción", "kanθjˈon"},
        {"es-MX", false, "naciones", "nasˈiones"},
        // A single r that begins its syllable is trilled like rr.
        {"es-MX", false, "pero", "pˈero"},
        {"es-MX", false, "perro", "pˈero"},
        {"es-MX", false, "mar", "mˈaɾ"},
        {"es-MX", false, "árbol", "ˈaɾbol"},
        {"es-MX", false, "calle", "kˈalle"},
        {"es-MX", false, "lluvia", "ʝˈubia"},
        {"es-AR", false, "lluvia", "ʒˈubia"},
        {"es-BO", false, "lluvia", "ʎˈubia"},
        {"es-PY", false, "yo", "ʝˈo"},
        {"es-UY", false, "yo", "ʒˈo"},
        {"es-MX", false, "hoy", "oˈi"},
        {"es-MX", false, "rey", "reˈi"},
        {"es-MX", false, "reyes", "rˈeʝes"},
        {"es-MX", false, "guerra", "ɡˈera"},
        {"es-MX", false, "pingüino", "pinɡwˈino"},
        {"es-MX", false, "quiero", "kiˈero"},
        {"es-MX", false, "xilófono", "silˈofono"},
        {"es-MX", false, "examen", "eksˈamen"},
        {"es-MX", false, "exhibir", "eksibˈiɾ"},
        {"es-MX", false, "tv", "ˈtb"},
        {"es-MX", false, "gente", "xˈente"},
        {"es-CU", false, "gente", "hˈente"},
        {"es-VE", false, "jamás", "hamˈas"},
        // Narrow obstruents: only between two plain vowels, so the stress mark
        // shields the b of cabeza.
        {"es-ES", true, "lado", "lˈaðo"},
        {"es-ES", true, "cabeza", "kabˈeθa"},
        {"es-ES", true, "luz", "lˈuθ"},
        {"es-MX", true, "agua", "ˈaɣua"},
        // Final s: h in es-CL, es-CU, es-DO and es-PR, kept after k and in es-VE.
        {"es-CU", false, "luz", "lˈuh"},
        {"es-CU", false, "naciones", "nasˈioneh"},
        {"es-CL", false, "más", "mˈah"},
        {"es-PR", false, "tórax", "tˈoraks"},
        {"es-DO", false, "éxtasis", "ˈekstasih"},
        {"es-VE", false, "luz", "lˈus"},
        // The fixed words keep their x in every dialect.
        {"es-MX", false, "México", "mˈexiko"},
        {"es-CU", false, "mejico", "mˈexiko"},
        {"es-ES", false, "Oaxaca", "waˈxaka"},
        {"es-CL", false, "Texas", "tˈekah"},
        {"es-MX", false, "XAVIER", "xaˈbjeɾ"},
    };
    for (const WordCase& c : cases) EXPECT_EQ(ipa(c.word, c.dialect, true, c.narrow), c.ipa) << c.dialect << " " << c.word;
    // Turning stress off must reach fixed words and letter-rule words alike.
    EXPECT_EQ(ipa("México Oaxaca niño", "es-MX", false), "mexiko waxaka niɲo");
}

TEST(SpanishConverter, LetterRulesInDetail) {
    const SpanishDialect mx = dialect("es-MX");
    // The last argument is the syllable's place in its word; 1 keeps the word-initial reading of x
    // out of play. Neighbours decide many of these: the written accent turns ció into sjo while
    // cio stays sio, r is a tap after b but trilled after n, and y is ʝ before a vowel but i alone
    // or at the end.
    const std::pair<const char*, const char*> syllables[] = {
        {"ción", "sjon"}, {"ció", "sjo"}, {"cio", "sio"}, {"ch", "tʃ"}, {"que", "ke"},  {"qua", "ua"},
        {"güe", "ɡwe"},   {"gua", "ɡua"}, {"ge", "xe"},    {"rre", "re"}, {"bra", "bɾa"}, {"nra", "nra"},
        {"y", "i"},       {"ya", "ʝa"},   {"ay", "ai"},    {"hu", "u"},  {"wa", "wa"},   {"zuk", "suk"},
        {"vac", "bak"},   {"ñu", "ɲu"},   {"lla", "ʝa"},
    };
    for (const auto& [letters, expected] : syllables)
        EXPECT_EQ(SpanishRuleG2p::syllable_to_ipa(utf8_to_utf32(letters), mx, 1), expected) << letters;
    // An initial x reads as s only before a vowel of its syllable, h skipped.
    EXPECT_EQ(SpanishRuleG2p::syllable_to_ipa(U"xa", mx, 0), "sa");
    EXPECT_EQ(SpanishRuleG2p::syllable_to_ipa(U"xha", mx, 0), "sa");
    // The same letters in a later syllable take the full ks, which is why examen, cut as e-xa-men,
    // reads eksˈamen.
    EXPECT_EQ(SpanishRuleG2p::syllable_to_ipa(U"xa", mx, 2), "ksa");

    // No dialect assimilates nasals; the pass exists for records that ask.
    SpanishDialect nasal = mx;
    nasal.assimilate_nasals = true;
    // Each n takes the place of the consonant after it: ŋ before k, m before b, ɱ before f.
    EXPECT_EQ(SpanishRuleG2p::syllable_to_ipa(U"nknbnf", nasal, 1), "ŋkmbɱf");

    // A syllable that already carries a mark comes back unchanged, so marking twice does no harm.
    // With no vowel to stand before, the mark goes first.
    EXPECT_EQ(SpanishRuleG2p::mark_stressed_syllable("tʃˈa"), "tʃˈa");
    EXPECT_EQ(SpanishRuleG2p::mark_stressed_syllable("ks"), "ˈks");
    // The three sounds change only with a vowel directly on both sides. In the second word the
    // mark precedes b and nothing follows d, so both stay.
    EXPECT_EQ(SpanishRuleG2p::lenite_obstruents("abadaɡo ˈbad"), "aβaðaɣo ˈbad");
    // Mode 1 turns a final s into h, 2 drops it and 0 keeps it; an s after k survives mode 1. The
    // dialect table below uses only 0 and 1, so mode 2 is covered here alone.
    EXPECT_EQ(SpanishRuleG2p::apply_final_s("mas", 1), "mah");
    EXPECT_EQ(SpanishRuleG2p::apply_final_s("mas", 2), "ma");
    EXPECT_EQ(SpanishRuleG2p::apply_final_s("eks", 1), "eks");
    EXPECT_EQ(SpanishRuleG2p::apply_final_s("mas", 0), "mas");
    // A mark at the very front moves to the first vowel, one inside the word stays where it is,
    // and with stress off it is removed.
    EXPECT_EQ(SpanishRuleG2p::finish_fixed_ipa("ˈtekas", mx, true), "tˈekas");
    EXPECT_EQ(SpanishRuleG2p::finish_fixed_ipa("waˈxaka", mx, true), "waˈxaka");
    EXPECT_EQ(SpanishRuleG2p::finish_fixed_ipa("xaˈbjeɾ", mx, false), "xabjeɾ");
}

TEST(SpanishConverter, TextWalk) {
    EXPECT_EQ(ipa("¿Qué?"), "¿kˈe?");
    // Runs of white space, the ideographic and no-break spaces included, shrink to one plain
    // space, and those at either end vanish.
    EXPECT_EQ(ipa("  niño \u3000\u00A0 perro  "), "nˈiɲo pˈero");
    EXPECT_EQ(ipa("niño, ¡perro!"), "nˈiɲo, ¡pˈero!");
    // A word of letters outside the Spanish set leaves only its spaces.
    EXPECT_EQ(ipa("la ß casa"), "lˈa kˈasa");
    EXPECT_EQ(ipa(""), "");
    EXPECT_EQ(ipa(" \t\n"), "");
    // A combining mark is no word character: it stands between two words.
    EXPECT_EQ(ipa("nin\u0303o"), "nˈin\u0303ˈo");

    std::vector<G2pWordTrace> trace;
    // The trace keeps the spelling as written beside a key that is lower-cased and stripped of
    // diacritics. The ɲ in the first reading shows that it comes from the word itself, since the
    // key nandu has lost the tilde.
    SpanishRuleG2p(dialect("es-MX"), true, true).text_to_ipa("Ñandú MÉXICO", &trace);
    // Must stop the test on a wrong count, because the lines below index both entries.
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0].word, "Ñandú");
    EXPECT_EQ(trace[0].key, "nandu");
    EXPECT_EQ(trace[0].source, 2);
    EXPECT_EQ(trace[0].ipa, "ɲandˈu");
    EXPECT_EQ(trace[1].key, "mexico");
    EXPECT_EQ(trace[1].ipa, "mˈexiko");
}

TEST(SpanishConverter, Digits) {
    // A hyphen between two numbers is set off by spaces, so each side is read as a word of its
    // own.
    EXPECT_EQ(ipa("3-5"), "tɾˈes - sˈinko");
    EXPECT_EQ(ipa("21 perros"), "beintˈiuno pˈeros");
    // Digits become Spanish words first and then pass through the letter rules, hence the b of
    // beinte.
    EXPECT_EQ(ipa("2020", "es-MX", false), "dos mil beinte");
    // One million is the first value that is not spelled out; it passes through as digits.
    EXPECT_EQ(ipa("1000000"), "1000000");
    EXPECT_EQ(ipa("12 3-4", "es-MX", true, false, false), "12 3-4");
    // Digits touching a word code point of any script stay digits.
    EXPECT_EQ(SpanishRuleG2p::expand_digits("ñ3 3 x3 3ñ 1-2ñ 4-5"), "ñ3 tres x3 3ñ uno-2ñ cuatro - cinco");
    // Without expansion a word of digits stays as written; others lose them.
    EXPECT_EQ(ipa("2020 año2020", "es-MX", true, false, false), "2020 ˈaɲo");
}

TEST(SpanishConverter, HostileInput) {
    SpanishRuleG2p g2p(dialect("es-ES", true), true, true);
    // Far longer than any integer type can hold, so the limit must be applied without overflow,
    // and the hyphenated pair must still get its spaces.
    const std::string digits(1'000'000, '9');
    EXPECT_EQ(g2p.text_to_ipa(digits + "-" + digits, nullptr), digits + " - " + digits);
    EXPECT_EQ(g2p.text_to_ipa(digits, nullptr), digits);
    // Covers a lone lead byte, bytes that never occur in UTF-8, an encoded surrogate, a value past
    // U+10FFFF, a zero byte, marks with no base letter and one very long word. The length 3 is
    // passed explicitly because the literal would otherwise end at its zero byte.
    for (const std::string& text :
         {std::string("\xC3"), std::string("a\xFF\xFEñ"), std::string("\xED\xA0\x80y"), std::string("\xF4\x90\x80\x80"),
          std::string("y\0y", 3), std::string("\u0301\u0301"), std::string(100000, 'y')})
        EXPECT_TRUE(is_clean_text(g2p.text_to_ipa(text, nullptr), text));
    // A stray byte reads as U+FFFD, which stands between the words.
    EXPECT_EQ(g2p.text_to_ipa("ni\xF1o", nullptr),
              g2p.text_to_ipa("ni", nullptr) + "\uFFFD" + g2p.text_to_ipa("o", nullptr));
}

TEST(SpanishSyllables, CutAndStress) {
    struct Case {
        const char* letters;
        std::vector<std::string> syllables;
        size_t stressed;
    };
    // The stressed index counts into the syllables beside it. A written accent wins (árbol 0,
    // canción 1); otherwise a word ending in a vowel, n or s is stressed on the last syllable but
    // one (hablan 0), and other words on the last (hablar 1). A final y counts as its own syllable
    // and takes the stress, as in ho-y. A single syllable gives 0, and so does the empty word,
    // where 0 names no syllable.
    const Case cases[] = {
        {"niño", {"ni", "ño"}, 0},
        {"canción", {"can", "ción"}, 1},
        {"aéreo", {"a", "é", "re", "o"}, 1},
        {"línea", {"lí", "nea"}, 0},
        {"país", {"pa", "ís"}, 1},
        {"perro", {"pe", "rro"}, 0},
        {"calle", {"cal", "le"}, 0},
        {"hablar", {"ha", "blar"}, 1},
        {"hablan", {"ha", "blan"}, 0},
        {"examen", {"e", "xa", "men"}, 1},
        {"exhibir", {"ex", "hi", "bir"}, 2},
        {"hoy", {"ho", "y"}, 1},
        {"rey", {"re", "y"}, 1},
        {"reyes", {"re", "yes"}, 0},
        {"yo", {"yo"}, 0},
        {"y", {"y"}, 0},
        {"quiero", {"qui", "e", "ro"}, 1},
        {"uruguay", {"u", "ru", "gua", "y"}, 3},
        {"ciudad", {"ciu", "dad"}, 1},
        {"árbol", {"ár", "bol"}, 0},
        {"tv", {"tv"}, 0},
        {"", {}, 0},
        {"construir", {"cons", "truir"}, 1},
        {"noche", {"no", "che"}, 0},
        {"caos", {"ca", "os"}, 0},
        {"maestro", {"maes", "tro"}, 0},
        {"pingüino", {"pin", "güi", "no"}, 1},
        // Upper-case letters and other signs are dropped before cutting.
        {"Ca-sa", {"a", "sa"}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SpanishRuleG2p::syllabify(c.letters), c.syllables) << c.letters;
        EXPECT_EQ(SpanishRuleG2p::stressed_syllable(utf8_to_utf32(c.letters)), c.stressed) << c.letters;
    }
}

TEST(SpanishSyllables, HiatusAndClusters) {
    // True means that the two vowels belong to different syllables. An accented í or ú parts from
    // its neighbour, and so do equal vowels. Plain a and e stay together while a and o part, which
    // gives maes-tro but ca-os; an accent on either strong vowel, as in á-e, parts them too.
    const struct {
        char32_t a, b;
        bool hiatus;
    } pairs[] = {
        {U'í', U'a', true},  {U'i', U'ó', false}, {U'ú', U'e', true},  {U'a', U'í', true},  {U'e', U'ú', true},
        {U'o', U'o', true},  {U'i', U'i', true},  {U'u', U'e', false}, {U'a', U'i', false}, {U'á', U'e', true},
        {U'e', U'ó', true},  {U'a', U'e', false}, {U'e', U'a', false}, {U'a', U'o', true},  {U'o', U'e', true},
        {U'ü', U'i', false},
    };
    for (const auto& p : pairs) EXPECT_EQ(SpanishRuleG2p::is_hiatus(p.a, p.b), p.hiatus) << int(p.a) << " " << int(p.b);

    // Stripping is not limited to vowels: ñ becomes n, while y has nothing to strip.
    EXPECT_EQ(SpanishRuleG2p::base_vowel(U'ü'), U'u');
    EXPECT_EQ(SpanishRuleG2p::base_vowel(U'ñ'), U'n');
    EXPECT_EQ(SpanishRuleG2p::base_vowel(U'y'), U'y');
    using N = SpanishRuleG2p::Nucleus;
    // Each nucleus is a half-open range of letter positions. A y before a vowel is a consonant and
    // yields none; elsewhere it is a nucleus by itself, so the last y of yayay gives {4, 5} next
    // to the a at {3, 4}.
    EXPECT_EQ(SpanishRuleG2p::find_nuclei(U"yayay"), (std::vector<N>{{1, 2}, {3, 4}, {4, 5}}));
    EXPECT_EQ(SpanishRuleG2p::find_nuclei(U"tyty"), (std::vector<N>{{1, 2}, {3, 4}}));
    EXPECT_EQ(SpanishRuleG2p::find_nuclei(U"oye"), (std::vector<N>{{0, 1}, {2, 3}}));

    // The cluster between two vowels is cut so that the next syllable takes one consonant, or a
    // pair that may begin a syllable. So nstr gives ns and tr, while tl is parted. The digraphs rr
    // and ch stay whole, but ll is split, which is why calle is cut cal-le and read kˈalle.
    const std::pair<std::u32string, std::pair<std::u32string, std::u32string>> clusters[] = {
        {U"", {U"", U""}},     {U"n", {U"", U"n"}},    {U"nrr", {U"n", U"rr"}}, {U"nstr", {U"ns", U"tr"}},
        {U"ll", {U"l", U"l"}}, {U"tl", {U"t", U"l"}}, {U"ch", {U"", U"ch"}},   {U"rch", {U"r", U"ch"}},
    };
    for (const auto& [consonants, split] : clusters) {
        const SpanishRuleG2p::ClusterSplit got = SpanishRuleG2p::split_cluster(consonants);
        EXPECT_EQ(got.coda, split.first);
        EXPECT_EQ(got.onset, split.second);
    }
}

TEST(SpanishNumbers, Words) {
    // A leading zero makes the number read digit by digit, as in 0123. A thousand alone is mil
    // with no uno before it, while 21000 keeps veintiuno in full. From 1000000 up, and for
    // anything that is not all digits, the input comes back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "cero"},
        {"00", "cero cero"},
        {"0123", "cero uno dos tres"},
        {"21", "veintiuno"},
        {"22", "veintidós"},
        {"31", "treinta y uno"},
        {"30", "treinta"},
        {"100", "cien"},
        {"101", "ciento uno"},
        {"115", "ciento quince"},
        {"200", "doscientos"},
        {"555", "quinientos cincuenta y cinco"},
        {"1000", "mil"},
        {"1001", "mil uno"},
        {"2000", "dos mil"},
        {"21000", "veintiuno mil"},
        {"100000", "cien mil"},
        {"101000", "ciento uno mil"},
        {"999999", "novecientos noventa y nueve mil novecientos noventa y nueve"},
        {"1000000", "1000000"},
        {"999999999999999999999999999999", "999999999999999999999999999999"},
        {"12a", "12a"},
        {"", ""},
    };
    for (const auto& [digits, words] : cases) EXPECT_EQ(SpanishRuleG2p::number_to_words(digits), words) << digits;

    std::vector<std::string> words;
    // Each helper rejects the first value past its range and reports its own name as the message.
    EXPECT_EQ(error_of([&] { SpanishRuleG2p::es_append_below_1000(1000, words); }), "es_append_below_1000");
    EXPECT_EQ(error_of([&] { SpanishRuleG2p::es_append_under_100(100, words); }), "es_append_under_100");
    EXPECT_EQ(error_of([&] { SpanishRuleG2p::es_append_below_1_000_000(1000000, words); }),
              "es_append_below_1_000_000");
    EXPECT_THROW(SpanishRuleG2p::es_append_under_100(100, words), std::out_of_range);
    // The range check comes before any word is appended, so a rejected value leaves the caller's
    // list untouched after all four calls.
    EXPECT_TRUE(words.empty());
}

TEST(SpanishDialects, TableAndResolver) {
    // Holds only the columns that differ between dialects; the remaining members of the record are
    // the same for each row and are written out where it is built.
    struct Row {
        const char* id;
        const char* cz;
        bool yeismo;
        const char* y;
        const char* j;
        int final_s;
    };
    // With yeismo set, ll reads like the y column, so lluvia begins with ʒ in es-AR; without it ll
    // is ʎ, as in es-BO. Keep the rows in the order of the id table, because the collected ids are
    // compared in sequence.
    const Row rows[] = {
        {"es-419", "s", true, "ʝ", "x", 0}, {"es-AR", "s", true, "ʒ", "x", 0},  {"es-BO", "s", false, "ʝ", "x", 0},
        {"es-CL", "s", true, "ʝ", "x", 1},  {"es-CO", "s", true, "ʝ", "x", 0},  {"es-CU", "s", true, "ʝ", "h", 1},
        {"es-DO", "s", true, "ʝ", "h", 1},  {"es-EC", "s", true, "ʝ", "x", 0},  {"es-ES", "θ", true, "ʝ", "x", 0},
        {"es-ES-distincion", "θ", true, "ʝ", "x", 0},                          {"es-GT", "s", true, "ʝ", "x", 0},
        {"es-MX", "s", true, "ʝ", "x", 0},  {"es-PE", "s", true, "ʝ", "x", 0},  {"es-PR", "s", true, "ʝ", "h", 1},
        {"es-PY", "s", false, "ʝ", "x", 0}, {"es-UY", "s", true, "ʒ", "x", 0},  {"es-VE", "s", true, "ʝ", "h", 0},
    };
    std::vector<std::string> ids;
    for (const Row& row : rows) {
        ids.push_back(row.id);
        for (const bool narrow : {false, true}) {
            const SpanishDialect got = SpanishRuleG2p::resolve_dialect(row.id, narrow);
            // Filled by position, so adding or moving a member of the record means changing this
            // list in step.
            const SpanishDialect want{row.id, row.cz, row.yeismo, row.y, "ʎ", "ks", "s", row.j, "r", "ɾ", false, narrow,
                                      row.final_s};
            EXPECT_EQ(got, want) << row.id;
            // The builder and the resolver must agree on each record, including the members that
            // the builder does not take as arguments.
            EXPECT_EQ(make_spanish_dialect(row.id, row.cz, row.yeismo, row.y, "ʎ", row.j, row.final_s, narrow), want);
        }
    }
    EXPECT_EQ(SpanishRuleG2p::dialect_id_table(), ids);
    EXPECT_EQ(SpanishRuleG2p::dialect_ids(), ids);

    // Apart from its id this dialect equals es-ES; the id is overwritten because the comparison
    // covers it.
    SpanishDialect distincion = dialect("es-ES-distincion");
    distincion.id = "es-ES";
    EXPECT_EQ(distincion, dialect("es-ES"));
    // White space around an id is trimmed, but case is not folded: es-mx is rejected below. An id
    // made only of white space has its own message, and the other message quotes the id after
    // trimming.
    EXPECT_EQ(dialect(" es-MX\t\n"), dialect("es-MX"));
    EXPECT_EQ(error_of([] { SpanishRuleG2p::resolve_dialect(" \t", true); }), "empty dialect id");
    for (const char* id : {"es-mx", "es", "es-PA", "spanish"}) {
        EXPECT_THROW(SpanishRuleG2p::resolve_dialect(id, true), std::invalid_argument) << id;
        EXPECT_EQ(error_of([&] { SpanishRuleG2p::resolve_dialect(std::string(" ") + id, true); }),
                  std::string("unknown dialect id \"") + id + "\"");
    }
}

// Counts over every code point, and the age limit: what Unicode 14.0 added
// is neither a word character nor lower-cased.
TEST(SpanishUnicode, GeneratedTables) {
    size_t lowered = 0;
    size_t folded = 0;
    size_t spaces = 0;
    // The upper bound is included, and surrogate values are visited too, since the functions take
    // bare numbers rather than encoded text.
    for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
        std::u32string out;
        SpanishRuleG2p::append_lower(out, c);
        if (out != std::u32string(1, static_cast<char32_t>(c))) ++lowered;
        // Both functions append, so without this the lower-cased character would stay in front and
        // each code point would count as folded.
        out.clear();
        SpanishRuleG2p::append_stripped(out, c);
        if (out != std::u32string(1, static_cast<char32_t>(c))) ++folded;
        if (SpanishRuleG2p::is_space_char(c)) ++spaces;
    }
    // Exact totals catch a single wrong or lost entry; regenerating the tables from other Unicode
    // data is expected to shift them.
    EXPECT_EQ(lowered, 1393u);
    EXPECT_EQ(folded, 15053u);
    EXPECT_EQ(spaces, 29u);

    // Lower-casing İ gives two code points, i and a combining dot, which is why the function
    // appends to a string instead of returning one character.
    EXPECT_EQ(SpanishRuleG2p::unicode_lower("İΣÁ"), "i\u0307σá");
    EXPECT_EQ(SpanishRuleG2p::unicode_lower("\u2C2F"), "\u2C2F");
    // Decomposition runs to the end: U+1E09 carries two marks and still comes down to c. Case is
    // kept, so Ü gives U.
    EXPECT_EQ(SpanishRuleG2p::strip_diacritics("áñÜ\u0301\u1E09"), "anUc");
    EXPECT_EQ(SpanishRuleG2p::strip_diacritics("한"), "\u1112\u1161\u11AB");
    // The dot left over from lower-casing İ is itself a diacritic, so the key ends in a plain i.
    EXPECT_EQ(SpanishRuleG2p::fold_key("ÁRBOL İ"), "arbol i");
    for (const uint32_t c : {uint32_t{'_'}, uint32_t{'7'}, uint32_t{0x00F1}, uint32_t{0x00B2}, uint32_t{0x2160},
                             uint32_t{0x4E00}, uint32_t{0x02B0}})
        EXPECT_TRUE(SpanishRuleG2p::is_word_char(c)) << std::hex << c;
    // Combining marks of each kind are excluded, and a value beyond the last code point must
    // answer false rather than reach outside the tables.
    for (const uint32_t c : {uint32_t{'-'}, uint32_t{'\''}, uint32_t{0x0301}, uint32_t{0x0903}, uint32_t{0x20DD},
                             uint32_t{0x0870}, uint32_t{0x00D7}, uint32_t{0x110000}})
        EXPECT_FALSE(SpanishRuleG2p::is_word_char(c)) << std::hex << c;
}

// Words of the system's Spanish word list: a few worked out by hand, and the
// rest checked for what every reading must give.
TEST(SpanishConverter, DictionaryWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"casa", "kˈasa"},         {"zapato", "sapˈato"},   {"jamón", "xamˈon"},     {"llave", "ʝˈabe"},
        {"ciudad", "siudˈad"},     {"guitarra", "ɡitˈara"}, {"noche", "nˈotʃe"},     {"hablar", "ablˈaɾ"},
        {"aceitosa", "aseitˈosa"}, {"chanco", "tʃˈanko"},   {"excursionismo", "ekskuɾsionˈismo"},
    };
    // These run before the word list is looked for, so they count on machines without one.
    for (const auto& [word, expected] : cases) EXPECT_EQ(ipa(word), expected) << word;

    const std::vector<std::string> words = dictionary_words("/usr/share/dict/spanish", false);
    SKIP_IF_MISSING(words.empty(), "no Spanish word list");
    SpanishRuleG2p g2p(dialect("es-ES", true), true, true);
    for (const std::string& word : words) {
        const std::string out = g2p.text_to_ipa(word, nullptr);
        // None of these letters is an IPA symbol this dialect can produce: es-ES has x for j and
        // keeps its final s, so no h arises, and the voiced velar is ɡ (U+0261), not the ASCII g.
        for (const char* letter : {"á", "é", "í", "ó", "ú", "ñ", "ü", "c", "q", "y", "h", "v", "z", "g"})
            EXPECT_EQ(out.find(letter), std::string::npos) << word << " -> " << out;
        size_t marks = 0;
        // The stress mark takes two bytes in UTF-8, hence the step of 2.
        for (size_t pos = 0; (pos = out.find("ˈ", pos)) != std::string::npos; pos += 2) ++marks;
        // Each word carries exactly one mark; an entry with n spaces holds n + 1 words.
        EXPECT_EQ(marks, 1u + static_cast<size_t>(std::count(word.begin(), word.end(), ' '))) << word << " -> " << out;
    }
    // A text of the words reads as its words, one after the other.
    const auto convert = [&](const std::string& text) { return g2p.text_to_ipa(text, nullptr); };
    EXPECT_TRUE(reads_word_by_word_in_groups(convert, words));
}

}  // namespace
}  // namespace ostrevane_tts

namespace ostrevane_tts {
namespace {

OstrevaneG2POptions spanish_options(std::vector<std::pair<std::string, std::string>> pairs) {
    OstrevaneG2POptions options;
    options.parse_options(pairs);
    return options;
}

// The registry's Spanish slot through the front object: canonical ids, the
// ids no language serves, the catalogue and the two switches.
TEST(SpanishFactory, IdsCatalogueAndSwitches) {
    // The front object accepts an underscore, any letter case and outer white space, then reports
    // the canonical id. The resolver tested above only trims.
    const std::pair<const char*, const char*> served[] = {
        {"es_mx", "es-MX"}, {"ES-mx", "es-MX"}, {"es-es-Distincion", "es-ES-distincion"}, {" es-419\t", "es-419"},
        {"es-ar", "es-AR"},
    };
    for (const auto& [id, canonical] : served) {
        EXPECT_TRUE(is_spanish_dialect(id, true)) << id;
        EXPECT_TRUE(dialect_uses_rule_based_g2p(id, OstrevaneG2POptions())) << id;
        OstrevaneG2P g2p(id, OstrevaneG2POptions());
        EXPECT_EQ(g2p.dialect(), canonical) << id;
        EXPECT_EQ(g2p.backend_kind(), RuleG2pBackend::Spanish) << id;
    }
    for (const char* id : {"es", "spanish", "es-PA", "es-mx-x"}) {
        EXPECT_FALSE(is_spanish_dialect(id, false)) << id;
        EXPECT_FALSE(dialect_uses_rule_based_g2p(id, OstrevaneG2POptions())) << id;
        // Declared outside the macro so that its value can be examined afterwards. An id that no
        // language serves gives an empty result and no exception, unlike the resolver, which
        // throws.
        std::optional<RuleG2pSelection> selection;
        EXPECT_NO_THROW(selection = make_rule_g2p(id, OstrevaneG2POptions())) << id;
        EXPECT_FALSE(selection.has_value()) << id;
    }

    const RuleG2pDialectCatalog catalog = rule_based_g2p_dialect_catalog();
    const auto spanish = std::find_if(catalog.begin(), catalog.end(),
                                      [](const auto& entry) { return entry.first == RuleG2pBackend::Spanish; });
    // Has to end the test on failure, because the next line dereferences the iterator.
    ASSERT_NE(spanish, catalog.end());
    EXPECT_EQ(spanish->second, SpanishRuleG2p::dialect_id_table());

    // Narrow obstruents are on unless switched off; digits are always spelled.
    EXPECT_EQ(OstrevaneG2P("es-ES", OstrevaneG2POptions()).text_to_ipa("lado 2"), "lˈaðo dˈos");
    EXPECT_EQ(OstrevaneG2P("es-ES", spanish_options({{"spanish_narrow_obstruents", "false"}})).text_to_ipa("lado"),
              "lˈado");
    // Only stress is switched off, so the other rules still show: d is narrowed in laðo, the
    // spelled-out dos ends in the Cuban h, and México keeps its fixed x.
    EXPECT_EQ(OstrevaneG2P("es-CU", spanish_options({{"spanish_with_stress", "false"}})).text_to_ipa("lado 2 México"),
              "laðo doh mexiko");
}

}  // namespace
}  // namespace ostrevane_tts
