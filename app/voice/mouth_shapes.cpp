/*
 * Turns timed words into a timeline of mouth shapes. word_phonemes gives each word a phoneme
 * string, from the lexicon or else from spelling rules; split_phonemes cuts that into tokens, the
 * table gives a token its shape and weight, and mouth_timeline shares out each word's time by
 * those weights. Loading and looking up both pass words through normalize_lexicon_word, so the two
 * sides agree on spelling. A Lexicon's entries must stay sorted by word, as lookup uses a binary
 * search.
 */
#include "app/voice/mouth_shapes.h"

#include <algorithm>
#include <fstream>

#include "app/common/utf8.h"

namespace ostrevane {

namespace {

struct LetterRule {
    std::string_view letters;
    std::string_view ipa;
};

// The first row that fits wins, so a longer spelling must stand before any row it begins with.
// "night" is taken as n, igh, t and becomes naɪt.
constexpr LetterRule kMultiLetter[] = {
    {"igh", "aɪ"}, {"sh", "ʃ"}, {"ch", "tʃ"}, {"th", "θ"}, {"ph", "f"}, {"ng", "ŋ"}, {"ck", "k"},
    {"wh", "w"},   {"qu", "kw"}, {"ee", "iː"}, {"ea", "iː"}, {"ie", "iː"}, {"oo", "uː"}, {"ou", "aʊ"},
    {"ow", "aʊ"},  {"ai", "eɪ"}, {"ay", "eɪ"}, {"ei", "eɪ"}, {"ey", "eɪ"}, {"oa", "oʊ"}, {"oi", "ɔɪ"},
    {"oy", "ɔɪ"},  {"au", "ɔː"}, {"aw", "ɔː"}, {"ew", "uː"}, {"ur", "ɜː"}, {"er", "ɚ"}, {"ir", "ɜː"},
    {"or", "ɔː"},  {"ar", "ɑː"},
};

// Indexed by letter minus 'a', so only a to z may reach it; x stands for two phonemes.
constexpr std::string_view kSingleLetter[26] = {"æ", "b", "k", "d", "ɛ", "f", "ɡ", "h", "ɪ", "dʒ", "k", "l", "m",
                                               "n", "ɒ", "p", "k", "ɹ", "s", "t", "ʌ", "v", "w", "ks", "i", "z"};

constexpr std::string_view kJoined[] = {"aɪ", "aʊ", "oʊ", "eɪ", "ɔɪ", "əʊ", "ɪə", "eə", "ʊə", "dʒ", "tʃ"};

constexpr std::string_view kLengthMark = "ː";

// The character at `at`; a sequence that is not UTF-8 as one piece.
std::string_view char_at(std::string_view text, std::size_t at) {
    return text.substr(at, decode_utf8(text.substr(at)).length);
}

bool skipped_mark(std::string_view c) {
    // A length mark is skipped here only when it does not directly follow a sound, since
    // split_phonemes takes the others along with their token.
    if (c == " " || c == "ˈ" || c == "ˌ" || c == kLengthMark) return true;
    // U+0300 to U+036F: CC 80 .. CD AF.
    if (c.size() != 2) return false;
    const auto b0 = static_cast<unsigned char>(c[0]), b1 = static_cast<unsigned char>(c[1]);
    return b0 == 0xCC || (b0 == 0xCD && b1 <= 0xAF);
}

bool vowel_letter(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

}  // namespace

// Phoneme, shape and weight, the weight setting its share of the word's time against the word's
// other phonemes. Both g characters, ASCII and IPA, have a row. Tokens are matched exactly, so a
// long vowel needs a row of its own: iː has one beside i.
const std::vector<MouthShapeRow>& mouth_shape_table() {
    static const std::vector<MouthShapeRow> table = {
        {"p", "PBM", 0.6},  {"b", "PBM", 0.6},  {"m", "PBM", 0.8},  {"f", "FV", 0.8},   {"v", "FV", 0.7},
        {"θ", "TH", 0.7},   {"ð", "TH", 0.5},   {"t", "TD", 0.5},   {"d", "TD", 0.5},   {"n", "TD", 0.7},
        {"s", "TD", 0.9},   {"z", "TD", 0.8},   {"l", "TD", 0.7},   {"ɫ", "TD", 0.7},   {"ʃ", "SH", 0.9},
        {"ʒ", "SH", 0.8},   {"tʃ", "SH", 0.9},  {"dʒ", "SH", 0.9},  {"k", "KG", 0.6},   {"ɡ", "KG", 0.6},
        {"g", "KG", 0.6},   {"ŋ", "KG", 0.7},   {"h", "KG", 0.6},   {"ʔ", "KG", 0.4},   {"ɹ", "R", 0.7},
        {"r", "R", 0.7},    {"w", "W", 0.7},    {"j", "IY", 0.6},   {"i", "IY", 1.0},   {"iː", "IY", 1.3},
        {"ɪ", "IY", 0.9},   {"ɪə", "IY", 1.3},  {"ɨ", "IY", 0.9},   {"e", "EH", 1.0},   {"ɛ", "EH", 1.0},
        {"eɪ", "EH", 1.3},  {"eə", "EH", 1.3},  {"æ", "AA", 1.2},   {"ʌ", "AA", 1.0},   {"ɑ", "AA", 1.2},
        {"ɑː", "AA", 1.4},  {"a", "AA", 1.1},   {"aɪ", "AA", 1.4},  {"aʊ", "AA", 1.4},  {"ɒ", "OH", 1.1},
        {"ɔ", "OH", 1.1},   {"ɔː", "OH", 1.4},  {"ɔɪ", "OH", 1.4},  {"oʊ", "OH", 1.3},  {"əʊ", "OH", 1.3},
        {"o", "OH", 1.1},   {"ʊ", "UW", 0.9},   {"u", "UW", 1.1},   {"uː", "UW", 1.3},  {"ʊə", "UW", 1.3},
        {"ʉ", "UW", 1.1},   {"ʉː", "UW", 1.3},  {"ə", "AX", 0.7},   {"ɚ", "AX", 1.0},   {"ɜ", "AX", 1.0},
        {"ɜː", "AX", 1.3},  {"ɝ", "AX", 1.1},   {"ɐ", "AX", 0.7},
    };
    return table;
}

ShapeWeight mouth_shape_of(std::string_view token) {
    for (const MouthShapeRow& row : mouth_shape_table())
        if (row.phoneme == token) return {row.shape, row.weight};
    return {};
}

std::string normalize_lexicon_word(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == 0xE2) {
            // The curly quotes U+2018 and U+2019 (E2 80 98, E2 80 99) become a plain apostrophe;
            // of other characters starting with E2 the remaining bytes fail the letter test below.
            // "Don’t!" gives "don't".
            if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(text[i + 2]) == 0x98 || static_cast<unsigned char>(text[i + 2]) == 0x99)) {
                out.push_back('\'');
                i += 2;
            }
            continue;
        }
        if (b >= 'A' && b <= 'Z') out.push_back(static_cast<char>(b - 'A' + 'a'));
        else if ((b >= 'a' && b <= 'z') || b == '\'') out.push_back(static_cast<char>(b));
    }
    return out;
}

// Reads lines of word, tab, phonemes and skips those without both. A file that cannot be opened
// leaves the old entries alone, one without usable lines empties them, and both return false.
bool Lexicon::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<Entry> read;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0 || tab + 1 == line.size()) continue;
        std::string word = normalize_lexicon_word(std::string_view(line).substr(0, tab));
        if (word.empty()) continue;
        read.push_back({std::move(word), line.substr(tab + 1)});
    }
    // Stable, so of two entries for one word the first in the file is the one lower_bound finds.
    std::stable_sort(read.begin(), read.end(), [](const Entry& a, const Entry& b) { return a.word < b.word; });
    entries_ = std::move(read);
    return !entries_.empty();
}

std::string Lexicon::lookup(std::string_view word) const {
    const std::string key = normalize_lexicon_word(word);
    if (key.empty()) return {};
    auto find = [&](std::string_view k) -> const Entry* {
        const auto it = std::lower_bound(entries_.begin(), entries_.end(), k,
                                         [](const Entry& e, std::string_view w) { return e.word < w; });
        return it != entries_.end() && it->word == k ? &*it : nullptr;
    };
    if (const Entry* e = find(key)) return e->phonemes;
    // "dog's" without an entry of its own is looked up as "dog" and gets a final z. The length
    // test leaves at least one character before the ending.
    if (key.size() >= 3 && key.ends_with("'s"))
        if (const Entry* e = find(std::string_view(key).substr(0, key.size() - 2))) return e->phonemes + "z";
    return {};
}

std::string letters_to_phonemes(std::string_view word) {
    std::string w = normalize_lexicon_word(word);
    std::erase(w, '\'');
    // A final e after a consonant is dropped: "make" becomes "mak", then mæk. "the" is too short
    // and "tree" has a vowel before the e, so both keep it.
    if (w.size() > 3 && w.back() == 'e' && !vowel_letter(w[w.size() - 2])) w.pop_back();

    std::string ipa;
    for (std::size_t i = 0; i < w.size();) {
        const std::string_view rest = std::string_view(w).substr(i);
        const auto rule = std::find_if(std::begin(kMultiLetter), std::end(kMultiLetter),
                                       [&](const LetterRule& r) { return rest.starts_with(r.letters); });
        if (rule != std::end(kMultiLetter)) {
            ipa += rule->ipa;
            i += rule->letters.size();
            continue;
        }
        const char c = w[i];
        // c and g soften before e or i, c also before y: "city" starts with s.
        const char next = i + 1 < w.size() ? w[i + 1] : '\0';
        if (c == 'y' && i == 0) ipa += "j";
        else if (c == 'c' && (next == 'e' || next == 'i' || next == 'y')) ipa += "s";
        else if (c == 'g' && (next == 'e' || next == 'i')) ipa += "dʒ";
        else ipa += kSingleLetter[c - 'a'];
        ++i;
    }

    // A doubled consonant is one sound; the short vowels of single letters
    // and the neutral ones may stand twice.
    std::string out;
    std::string previous;
    bool first = true;
    for (const std::string& token : split_phonemes(ipa)) {
        const bool repeatable = mouth_shape_of(token).shape == "AX" || token == "æ" || token == "ɛ" ||
                                token == "ɪ" || token == "ɒ" || token == "ʌ";
        // "hello" gives h, ɛ, l, l, ɒ, and the second l is dropped.
        if (!first && token == previous && !repeatable) continue;
        out += token;
        previous = token;
        first = false;
    }
    return out;
}

// Returns one string per word in the same order, as mouth_timeline pairs them by index. A word
// without letters, such as "42", gets an empty string.
std::vector<std::string> word_phonemes(const Lexicon& lexicon, const std::vector<WordSpan>& words) {
    std::vector<std::string> out;
    out.reserve(words.size());
    for (const WordSpan& w : words) {
        std::string found = lexicon.lookup(w.word);
        out.push_back(found.empty() ? letters_to_phonemes(w.word) : std::move(found));
    }
    return out;
}

// "tʃiːz" splits into tʃ, iː and z: a listed pair is joined first, then a length mark is added. A
// stress mark or accent between two halves keeps them apart.
std::vector<std::string> split_phonemes(std::string_view text) {
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < text.size();) {
        const std::string_view c = char_at(text, i);
        if (skipped_mark(c)) {
            i += c.size();
            continue;
        }
        std::string token(c);
        i += c.size();
        if (i < text.size()) {
            const std::string_view next = char_at(text, i);
            const std::string pair = token + std::string(next);
            if (std::find(std::begin(kJoined), std::end(kJoined), pair) != std::end(kJoined)) {
                token = pair;
                i += next.size();
            }
        }
        if (text.substr(i).starts_with(kLengthMark)) {
            token += kLengthMark;
            i += kLengthMark.size();
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

std::vector<MouthShape> mouth_timeline(const std::vector<WordSpan>& words, const std::vector<std::string>& phonemes,
                                       double shortest, double gap) {
    struct Segment {
        double start, end;
        std::string_view shape;
    };
    std::vector<Segment> segments;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const WordSpan& w = words[i];
        if (!(w.start < w.end)) continue;
        std::vector<ShapeWeight> units;
        if (i < phonemes.size())
            for (const std::string& token : split_phonemes(phonemes[i])) {
                const ShapeWeight sw = mouth_shape_of(token);
                if (!sw.shape.empty()) units.push_back(sw);
            }
        // A word with no known phoneme still moves the mouth, with one neutral shape for its whole
        // length; this also keeps total above 0.
        if (units.empty()) units.push_back({"AX", 1.0});
        double total = 0;
        for (const ShapeWeight& u : units) total += u.weight;
        double t = w.start;
        for (const ShapeWeight& u : units) {
            // For b (0.6) and i (1.0) in a word from 1.0 to 1.8 s, PBM lasts 0.3 s and IY 0.5 s.
            const double next = t + (w.end - w.start) * u.weight / total;
            segments.push_back({t, next, u.shape});
            t = next;
        }
        // The last word is followed by a SIL of no length at its end. Between words, a pause
        // shorter than gap gets no SIL, so the last shape is held across it.
        if (i + 1 == words.size())
            segments.push_back({w.end, w.end, "SIL"});
        else if (words[i + 1].start - w.end >= gap)
            segments.push_back({w.end, words[i + 1].start, "SIL"});
    }

    std::vector<MouthShape> timeline;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        // These shapes stay however short they are, as do the timeline's first and the final
        // segment. A dropped segment's time goes to the shape before it, since the timeline holds
        // only start times.
        const bool kept_short = s.shape == "PBM" || s.shape == "FV" || s.shape == "SIL";
        if (s.end - s.start < shortest && !kept_short && !timeline.empty() && i + 1 != segments.size()) continue;
        // Equal neighbours merge, also when a short shape between them was just dropped.
        if (!timeline.empty() && timeline.back().shape == s.shape) continue;
        timeline.push_back({s.start, std::string(s.shape)});
    }
    return timeline;
}

}  // namespace ostrevane
