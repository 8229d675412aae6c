#include "core/ostrevane-tts/src/lang-specific/arabic-letters.h"

#include <utf8proc.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/ostrevane-tts/src/lang-specific/wordpiece.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

namespace {

constexpr char32_t kAlef = 0x0627;
constexpr char32_t kAlefMaddah = 0x0622;
constexpr char32_t kTehMarbuta = 0x0629;
constexpr char32_t kWaw = 0x0648;
constexpr char32_t kAlefMaksura = 0x0649;
constexpr char32_t kYeh = 0x064A;
constexpr char32_t kLam = 0x0644;
constexpr char32_t kTatweel = 0x0640;
constexpr char32_t kFatha = 0x064E;
constexpr char32_t kShadda = 0x0651;
constexpr char32_t kSukun = 0x0652;

// The harakat U+064B-U+0652 as bits of a byte, in code-point order.
constexpr char32_t kFirstHaraka = 0x064B;
constexpr uint8_t haraka_bit(char32_t c) { return static_cast<uint8_t>(1u << (c - kFirstHaraka)); }
bool is_haraka(char32_t c) { return c >= kFirstHaraka && c <= kSukun; }

// What a code point is to the clusters; only U+0600-U+06FF holds either.
enum LetterKind : uint8_t { kOther, kMark, kBase };

const std::array<uint8_t, 256>& arabic_block_kinds() {
    static const std::array<uint8_t, 256> kinds = [] {
        std::array<uint8_t, 256> table{};
        for (char32_t c = 0x0600; c <= 0x06FF; ++c) {
            const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
            uint8_t kind = kOther;
            if ((c >= 0x064B && c <= 0x065F) || c == 0x0670 || category == UTF8PROC_CATEGORY_MN) {
                kind = kMark;
            } else if ((c >= 0x0621 && c <= 0x063A) || (c >= 0x0641 && c <= 0x064A) || (c >= 0x0671 && c <= 0x0673) ||
                       category == UTF8PROC_CATEGORY_LO) {
                kind = kBase;
            }
            table[c - 0x0600] = kind;
        }
        return table;
    }();
    return kinds;
}

uint8_t letter_kind(const std::array<uint8_t, 256>& kinds, char32_t c) {
    return c >= 0x0600 && c <= 0x06FF ? kinds[c - 0x0600] : static_cast<uint8_t>(kOther);
}

// Of each code point of U+0600-U+06FF, its LetterKind and whether
// nfc_only_orders holds.
constexpr uint8_t kKindBits = 3;
constexpr uint8_t kOnlyOrdered = 4;
bool nfc_only_orders(char32_t c);
const std::array<uint8_t, 256>& arabic_block_facts() {
    static const std::array<uint8_t, 256> facts = [] {
        std::array<uint8_t, 256> table = arabic_block_kinds();
        for (char32_t c = 0x0600; c <= 0x06FF; ++c)
            if (nfc_only_orders(c)) table[c - 0x0600] |= kOnlyOrdered;
        return table;
    }();
    return facts;
}

// The letters of U+0621-U+064A whose reading has a rule of its own (that of
// ى only when it has no mark).
constexpr bool has_own_reading(char32_t c) {
    return c == kAlefMaddah || c == kAlef || c == kTehMarbuta || c == kWaw || c == kAlefMaksura || c == kYeh;
}

// Whether each code point of U+0621-U+0673 is a consonant that a missing
// vowel makes a fatha.
constexpr char32_t kFirstVowelTaker = 0x0621;
constexpr std::array<bool, 0x0673 - kFirstVowelTaker + 1> kTakesDefaultVowel = [] {
    std::array<bool, 0x0673 - kFirstVowelTaker + 1> table{};
    for (char32_t c = kFirstVowelTaker; c <= 0x0673; ++c) {
        const bool letter = (c >= 0x0621 && c <= 0x063A) || (c >= 0x0641 && c <= 0x064A);
        table[c - kFirstVowelTaker] = (c >= 0x0671 && c <= 0x0673) || (letter && !has_own_reading(c));
    }
    return table;
}();

constexpr bool takes_default_vowel(char32_t c) {
    return c >= kFirstVowelTaker && c - kFirstVowelTaker < kTakesDefaultVowel.size() &&
           kTakesDefaultVowel[c - kFirstVowelTaker];
}

bool is_sun_letter(char32_t c) {
    switch (c) {
        case 0x062A: case 0x062B: case 0x062F: case 0x0630: case 0x0631: case 0x0632: case 0x0633:
        case 0x0634: case 0x0635: case 0x0636: case 0x0637: case 0x0638: case 0x0644: case 0x0646: return true;
        default: return false;
    }
}

bool holds(const std::u32string& marks, char32_t mark) { return marks.find(mark) != std::u32string::npos; }

// NFC of a text of code points NFC keeps and harakat, which compose with
// nothing: each run of harakat put in canonical order (their combining
// classes rise with the code point). False, with the text untouched, for any
// other text.
bool order_harakat(std::u32string& text) {
    for (const char32_t c : text)
        if (!is_haraka(c) && !arabic_nfc_keeps(c)) return false;
    for (size_t i = 1; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (!is_haraka(c)) continue;
        size_t j = i;
        for (; j > 0 && is_haraka(text[j - 1]) && text[j - 1] > c; --j) text[j] = text[j - 1];
        text[j] = c;
    }
    return true;
}

// Whether the text is its own NFC by the rule of order_harakat.
bool in_harakat_order(std::u32string_view text) {
    char32_t previous = 0;
    for (const char32_t c : text) {
        if (is_haraka(c)) {
            if (is_haraka(previous) && previous > c) return false;
        } else if (!arabic_nfc_keeps(c)) {
            return false;
        }
        previous = c;
    }
    return true;
}

void to_nfc(std::u32string& text) {
    if (!order_harakat(text)) text = nfc_code_points(text);
}

// The text in NFC: the text itself when it is so already, else `scratch`.
std::u32string_view nfc_view(std::u32string_view text, std::u32string& scratch) {
    if (in_harakat_order(text)) return text;
    scratch.assign(text);
    to_nfc(scratch);
    return scratch;
}

// A base letter of an NFC text and what its marks say to the letter rules.
struct Cluster {
    char32_t base = 0;
    bool marked = false;  // any Arabic mark
    uint8_t harakat = 0;  // haraka_bit of each haraka
    size_t marks_begin = 0;  // the code points after the base up to the next base,
    size_t marks_end = 0;    // of which the marks belong to it
};

// Calls visit(cluster) for each base letter of the NFC text in order, as
// split_letter_clusters reads them.
template <class Visit>
void for_each_cluster(std::u32string_view text, Visit&& visit) {
    const std::array<uint8_t, 256>& kinds = arabic_block_kinds();
    size_t i = 0;
    while (i < text.size() && letter_kind(kinds, text[i]) != kBase) ++i;
    while (i < text.size()) {
        Cluster cluster;
        cluster.base = text[i];
        cluster.marks_begin = ++i;
        for (; i < text.size(); ++i) {
            const char32_t c = text[i];
            const uint8_t kind = letter_kind(kinds, c);
            if (kind == kBase) break;
            if (kind == kMark) {
                cluster.marked = true;
                if (is_haraka(c)) cluster.harakat |= haraka_bit(c);
            }
        }
        cluster.marks_end = i;
        visit(cluster);
    }
}

constexpr std::string_view consonant_ipa(char32_t letter) {
    switch (letter) {
        case 0x0621:
        case 0x0623:
        case 0x0624:
        case 0x0625:
        case 0x0626: return "ʔ";
        case 0x0622: return "ʔaː";
        case 0x0628: return "b";
        case 0x062A: return "t";
        case 0x062B: return "θ";
        case 0x062C: return "dʒ";
        case 0x062D: return "ħ";
        case 0x062E: return "x";
        case 0x062F: return "d";
        case 0x0630: return "ð";
        case 0x0631: return "r";
        case 0x0632: return "z";
        case 0x0633: return "s";
        case 0x0634: return "ʃ";
        case 0x0635: return "sˤ";
        case 0x0636: return "dˤ";
        case 0x0637: return "tˤ";
        case 0x0638: return "ðˤ";
        case 0x0639: return "ʕ";
        case 0x063A: return "ɣ";
        case 0x0641: return "f";
        case 0x0642: return "q";
        case 0x0643: return "k";
        case 0x0644: return "l";
        case 0x0645: return "m";
        case 0x0646: return "n";
        case 0x0647: return "h";
        case 0x0648: return "w";
        case 0x064A: return "j";
        default: return "";
    }
}

// The vowels the harakat carry, by index: the first of fatha, damma, kasra,
// then the tanwin forms, that the harakat hold; 0 for none.
constexpr std::string_view kVowels[] = {"", "a", "u", "i", "an", "un", "in"};
constexpr std::array<uint8_t, 256> kVowelOfHarakat = [] {
    std::array<uint8_t, 256> table{};
    const char32_t order[] = {0x064E, 0x064F, 0x0650, 0x064B, 0x064C, 0x064D};
    for (size_t harakat = 0; harakat < table.size(); ++harakat) {
        for (size_t k = 0; k < 6; ++k) {
            if (harakat & haraka_bit(order[k])) {
                table[harakat] = static_cast<uint8_t>(k + 1);
                break;
            }
        }
    }
    return table;
}();

// The reading of U+0621-U+064A with each vowel, with and without a shadda,
// where the letter has no rule of its own: the consonant (doubled under a
// shadda unless a glottal stop) and the vowel.
struct Reading {
    char bytes[12] = {};
    uint8_t size = 0;
    constexpr void add(std::string_view piece) {
        for (const char c : piece) bytes[size++] = c;
    }
};
constexpr char32_t kFirstLetter = 0x0621;
constexpr char32_t kLastLetter = 0x064A;
using LetterReadings = std::array<std::array<std::array<Reading, 2>, 7>, kLastLetter - kFirstLetter + 1>;
constexpr LetterReadings kLetterReadings = [] {
    LetterReadings table{};
    for (char32_t letter = kFirstLetter; letter <= kLastLetter; ++letter) {
        const std::string_view c = consonant_ipa(letter);
        for (size_t vowel = 0; vowel < 7; ++vowel) {
            for (size_t shadda = 0; shadda < 2; ++shadda) {
                Reading& reading = table[letter - kFirstLetter][vowel][shadda];
                reading.add(c);
                if (shadda != 0 && !c.empty() && !c.starts_with("ʔ")) reading.add(c);
                reading.add(kVowels[vowel]);
            }
        }
    }
    return table;
}();

void append_geminate(std::string& out, std::string_view consonant) {
    out += consonant;
    if (!consonant.empty() && !consonant.starts_with("ʔ")) out += consonant;
}

// The most bytes one cluster reads as (the table's readings and the
// letters with rules of their own).
constexpr size_t kMostClusterBytes = sizeof(Reading::bytes);
static_assert(kMostClusterBytes == kMostArabicLetterBytes);

// Which of U+0621-U+064A has a reading of its own, as a table.
constexpr std::array<bool, kLastLetter - kFirstLetter + 1> kOwnReading = [] {
    std::array<bool, kLastLetter - kFirstLetter + 1> table{};
    for (char32_t c = kFirstLetter; c <= kLastLetter; ++c) table[c - kFirstLetter] = has_own_reading(c);
    return table;
}();

char* put(char* p, std::string_view piece) {
    for (const char c : piece) *p++ = c;
    return p;
}

// Waw and yeh: the long vowel after their own short vowel, else the glide
// and its vowel.
char* put_long_vowel_or_glide(uint8_t vowel, std::string_view own, std::string_view long_vowel, char glide, char* p) {
    if (kVowels[vowel] == own) return put(p, long_vowel);
    *p++ = glide;
    return put(p, kVowels[vowel]);
}

// The reading of one cluster written at `p`, which has room for
// kMostClusterBytes; returns its end. The word's readings begin at `start`.
inline char* put_cluster_ipa(const Cluster& cluster, const char* start, char* p) {
    const char32_t b = cluster.base;
    const uint8_t vowel = kVowelOfHarakat[cluster.harakat];
    if (b >= kFirstLetter && b <= kLastLetter && !kOwnReading[b - kFirstLetter]) {
        const Reading& reading =
            kLetterReadings[b - kFirstLetter][vowel][(cluster.harakat & haraka_bit(kShadda)) != 0 ? 1 : 0];
        std::memcpy(p, reading.bytes, sizeof(reading.bytes));
        return p + reading.size;
    }
    if (b == kAlef && !cluster.marked) {
        // The readings before are never empty, so the last byte is that of
        // the last reading.
        const bool lengthens = p > start && (p[-1] == 'a' || p[-1] == 'i' || p[-1] == 'u');
        return put(p, lengthens ? "ː" : "aː");
    }
    if (b == kAlefMaksura && !cluster.marked) return put(p, "aː");
    if (b == kTehMarbuta) {
        *p++ = (cluster.harakat & haraka_bit(kSukun)) || vowel != 0 ? 't' : 'a';
        return p;
    }
    if (b == kWaw) return put_long_vowel_or_glide(vowel, "u", "uː", 'w', p);
    if (b == kYeh) return put_long_vowel_or_glide(vowel, "i", "iː", 'j', p);
    if (b == kAlefMaddah) return put(p, consonant_ipa(b));
    // An alef with a mark (a hamzat al-wasl written out) is silent.
    if (b == kAlef) return p;
    if (b >= kFirstLetter && b <= kLastLetter) {
        const Reading& reading =
            kLetterReadings[b - kFirstLetter][vowel][(cluster.harakat & haraka_bit(kShadda)) != 0 ? 1 : 0];
        std::memcpy(p, reading.bytes, sizeof(reading.bytes));
        return p + reading.size;
    }
    // No consonant: the vowel alone.
    return put(p, kVowels[vowel]);
}

// Of each letter of U+0621-U+064A read from kLetterReadings alone: whether a
// missing vowel makes it a fatha (0 for the others).
constexpr uint8_t kTakesFatha = 2;
constexpr std::array<uint8_t, kLastLetter - kFirstLetter + 1> kTableLetter = [] {
    std::array<uint8_t, kLastLetter - kFirstLetter + 1> table{};
    for (char32_t c = kFirstLetter; c <= kLastLetter; ++c)
        if (!has_own_reading(c)) table[c - kFirstLetter] = takes_default_vowel(c) ? kTakesFatha : 1;
    return table;
}();

// The reading of one cluster appended; the word's readings begin at `start`.
void append_cluster_ipa(const Cluster& cluster, size_t start, std::string& out) {
    const size_t size = out.size();
    out.resize(size + kMostClusterBytes);
    char* const end = put_cluster_ipa(cluster, out.data() + start, out.data() + size);
    out.resize(static_cast<size_t>(end - out.data()));
}

// letters_to_ipa of an NFC text, appended.
void append_letters_ipa(std::u32string_view text, std::string& out) {
    const size_t start = out.size();
    for_each_cluster(text, [&](const Cluster& cluster) { append_cluster_ipa(cluster, start, out); });
}

// Whether NFC can at most reorder the harakat around the code point.
bool nfc_only_orders(char32_t c) { return is_haraka(c) || arabic_nfc_keeps(c); }

// letters_to_ipa(normalize_diacritized(text)) written at `first`, in one
// pass, when NFC can only reorder the text's harakat: the normalized text has
// the text's clusters, the bare consonants given a fatha. `first` has room
// for kMostClusterBytes a code point of the text. `each_code_point(take,
// take_harakat)` calls take(c) for the text's code points in order until one
// returns false; it may hand several harakat at once to take_harakat instead,
// and a letter of U+0621-U+064A other than the tatweel to take_letter.
// Returns the end of the reading, or nullptr for any other text.
template <class EachCodePoint>
char* put_plain_normalized_ipa_of(EachCodePoint&& each_code_point, char* const first) {
    char* p = first;
    Cluster cluster;
    const auto flush = [&] {
        const char32_t b = cluster.base;
        if (b >= kFirstLetter && b <= kLastLetter && kTableLetter[b - kFirstLetter] != 0) {
            // put_cluster_ipa's first case, with the default fatha.
            uint8_t harakat = cluster.harakat;
            if (harakat == 0 && kTableLetter[b - kFirstLetter] == kTakesFatha) harakat = haraka_bit(kFatha);
            const Reading& reading =
                kLetterReadings[b - kFirstLetter][kVowelOfHarakat[harakat]][(harakat & haraka_bit(kShadda)) != 0 ? 1 : 0];
            std::memcpy(p, reading.bytes, sizeof(reading.bytes));
            p += reading.size;
            return;
        }
        if (takes_default_vowel(cluster.base) && cluster.harakat == 0) {
            cluster.harakat = haraka_bit(kFatha);
            cluster.marked = true;
        }
        p = put_cluster_ipa(cluster, first, p);
    };
    bool plain = true;
    // An Arabic letter: a base letter NFC keeps.
    const auto take_letter = [&](char32_t c) {
        if (cluster.base != 0) flush();
        cluster.base = c;
        cluster.marked = false;
        cluster.harakat = 0;
    };
    const auto take = [&](char32_t c) {
        if (!nfc_only_orders(c)) {
            plain = false;
            return false;
        }
        const uint8_t kind = letter_kind(arabic_block_kinds(), c);
        if (kind == kBase) {
            take_letter(c);
        } else if (kind == kMark && cluster.base != 0) {
            // Only harakat pass the test above.
            cluster.marked = true;
            cluster.harakat |= haraka_bit(c);
        }
        return true;
    };
    // Several harakat at once (LabelHarakat's bits), as take would read them.
    const auto take_harakat = [&](uint16_t bits) {
        if (bits & LabelHarakat::kNotPlain) {
            plain = false;
            return false;
        }
        if (bits != 0 && cluster.base != 0) {
            cluster.marked = true;
            cluster.harakat |= static_cast<uint8_t>(bits);
        }
        return true;
    };
    each_code_point(take, take_harakat, take_letter);
    if (!plain) return nullptr;
    if (cluster.base != 0) flush();
    return p;
}

// What `put(first)` writes for a text of `code_points` code points, appended
// to `out`: false, with `out` as it was, when it returns nullptr.
template <class Put>
bool append_put(size_t code_points, std::string& out, Put&& put) {
    const size_t start = out.size();
    out.resize(start + code_points * kMostClusterBytes);
    const char* const end = put(out.data() + start);
    out.resize(end != nullptr ? static_cast<size_t>(end - out.data()) : start);
    return end != nullptr;
}

// put_plain_normalized_ipa_of appended to `out`.
template <class EachCodePoint>
bool append_plain_normalized_ipa_of(size_t code_points, EachCodePoint&& each_code_point, std::string& out) {
    return append_put(code_points, out, [&](char* first) { return put_plain_normalized_ipa_of(each_code_point, first); });
}

bool append_plain_normalized_ipa(std::u32string_view text, std::string& out) {
    return append_plain_normalized_ipa_of(
        text.size(), [text](auto&& take, auto&&, auto&&) {
            for (const char32_t c : text)
                if (!take(c)) return;
        },
        out);
}

// add_default_fatha of an NFC text before its last NFC, appended.
void append_with_fatha(std::u32string_view text, std::u32string& out) {
    const std::array<uint8_t, 256>& kinds = arabic_block_kinds();
    for_each_cluster(text, [&](const Cluster& cluster) {
        out.push_back(cluster.base);
        // A shadda, a vowel or a sukun: any haraka.
        if (takes_default_vowel(cluster.base) && cluster.harakat == 0) out.push_back(kFatha);
        if (!cluster.marked) return;
        for (size_t i = cluster.marks_begin; i < cluster.marks_end; ++i)
            if (letter_kind(kinds, text[i]) == kMark) out.push_back(text[i]);
    });
}

// The sun letter of the article at the start of an NFC text read without
// its marks, else 0.
char32_t sun_letter_of_nfc(std::u32string_view text) {
    const std::array<uint8_t, 256>& kinds = arabic_block_kinds();
    char32_t first[3] = {};
    size_t count = 0;
    for (size_t i = 0; i < text.size() && count < 3; ++i)
        if (letter_kind(kinds, text[i]) != kMark) first[count++] = text[i];
    return count == 3 && first[0] == kAlef && first[1] == kLam && is_sun_letter(first[2]) ? first[2] : 0;
}

// diacritized_word_to_ipa of a trimmed NFC diacritized text.
void append_word_ipa(std::u32string_view d, char32_t sun_letter, ArabicLetterScratch& scratch, std::string& out) {
    if (d.empty()) return;
    if (sun_letter == 0) {
        append_letters_ipa(d, out);
        return;
    }
    if (d.size() < 2) throw std::out_of_range("invalid string position");
    const std::string_view c = consonant_ipa(sun_letter);
    out += 'a';
    append_geminate(out, c);
    const size_t r = out.size();
    append_letters_ipa(nfc_view(d.substr(2), scratch.other), out);
    const std::string_view rest = std::string_view(out).substr(r);
    if (!c.empty() && rest.starts_with(c)) {
        const bool twice = rest.size() >= 2 * c.size() && rest.substr(c.size()).starts_with(c);
        out.erase(r, twice ? 2 * c.size() : c.size());
    }
}

std::u32string trimmed_code_points(std::string_view text) { return nfc_code_points(utf8_to_utf32(trim_blanks(text))); }

}  // namespace

const std::unordered_set<char32_t> arabic_sun_letters = {0x062A, 0x062B, 0x062F, 0x0630, 0x0631, 0x0632, 0x0633,
                                                         0x0634, 0x0635, 0x0636, 0x0637, 0x0638, 0x0644, 0x0646};

bool is_arabic_mark(char32_t c) { return letter_kind(arabic_block_kinds(), c) == kMark; }

std::u32string strip_arabic_marks(const std::u32string& text) {
    const std::array<uint8_t, 256>& kinds = arabic_block_kinds();
    std::u32string out;
    out.reserve(text.size());
    for (const char32_t c : text)
        if (letter_kind(kinds, c) != kMark) out.push_back(c);
    return out;
}

std::vector<LetterCluster> split_letter_clusters(const std::u32string& text) {
    std::u32string scratch;
    const std::u32string_view nfc = nfc_view(text, scratch);
    std::vector<LetterCluster> clusters;
    const std::array<uint8_t, 256>& kinds = arabic_block_kinds();
    for_each_cluster(nfc, [&](const Cluster& cluster) {
        LetterCluster& letter = clusters.emplace_back(LetterCluster{cluster.base, {}});
        for (size_t i = cluster.marks_begin; i < cluster.marks_end; ++i)
            if (letter_kind(kinds, nfc[i]) == kMark) letter.marks.push_back(nfc[i]);
    });
    return clusters;
}

std::u32string add_default_fatha(const std::u32string& text) {
    std::u32string scratch;
    std::u32string out;
    append_with_fatha(nfc_view(text, scratch), out);
    to_nfc(out);
    return out;
}

std::string normalize_diacritized(std::string_view diacritized) {
    std::u32string text = utf8_to_utf32(diacritized);
    to_nfc(text);
    std::u32string out;
    append_with_fatha(text, out);
    to_nfc(out);
    to_nfc(out);
    return code_points_to_utf8(out);
}

std::string letter_consonant_ipa(char32_t letter) { return std::string(consonant_ipa(letter)); }

std::string marks_vowel_ipa(const std::u32string& marks) {
    if (holds(marks, 0x064E)) return "a";
    if (holds(marks, 0x064F)) return "u";
    if (holds(marks, 0x0650)) return "i";
    if (holds(marks, 0x064B)) return "an";
    if (holds(marks, 0x064C)) return "un";
    if (holds(marks, 0x064D)) return "in";
    return "";
}

std::string geminate_consonant(const std::string& consonant) {
    std::string out;
    append_geminate(out, consonant);
    return out;
}

std::string letters_to_ipa(const std::u32string& text) {
    std::u32string scratch;
    std::string out;
    append_letters_ipa(nfc_view(text, scratch), out);
    return out;
}

std::string diacritized_word_to_ipa(std::string_view diacritized, std::string_view word) {
    const std::u32string d = trimmed_code_points(diacritized);
    if (d.empty()) return "";
    const char32_t sun_letter = sun_letter_of_nfc(trim_blanks(word).empty() ? d : trimmed_code_points(word));
    ArabicLetterScratch scratch;
    std::string out;
    append_word_ipa(d, sun_letter, scratch, out);
    return out;
}

char32_t article_sun_letter(std::u32string_view word, ArabicLetterScratch& scratch) {
    return sun_letter_of_nfc(nfc_view(word, scratch.other));
}

bool read_arabic_word(std::string_view word, std::u32string& stripped, char32_t& sun_letter,
                      ArabicLetterScratch& scratch) {
    const std::array<uint8_t, 256>& kinds = arabic_block_kinds();
    const size_t begin = stripped.size();
    bool arabic = false;
    bool plain = true;
    for_each_code_point(word, [&](uint32_t code_point, size_t, size_t) {
        const auto c = static_cast<char32_t>(code_point);
        arabic = arabic || (c >= 0x0600 && c <= 0x06FF);
        plain = plain && nfc_only_orders(c);
        if (letter_kind(kinds, c) != kMark) stripped.push_back(c);
    });
    if (!arabic) {
        stripped.resize(begin);
        return false;
    }
    // NFC that only reorders harakat leaves the letters without marks as
    // they are.
    if (plain) {
        // Those letters hold no mark: the article is their first three.
        const char32_t* letters = stripped.data() + begin;
        const bool article = stripped.size() - begin >= 3 && letters[0] == kAlef && letters[1] == kLam &&
                             is_sun_letter(letters[2]);
        sun_letter = article ? letters[2] : 0;
    } else {
        scratch.normalized = utf8_to_utf32(word);
        sun_letter = article_sun_letter(scratch.normalized, scratch);
    }
    return true;
}

bool read_arabic_words(std::string_view text, std::u32string& stripped, std::vector<ArabicWordRead>& words,
                       ArabicLetterScratch& scratch) {
    const std::array<uint8_t, 256>& kinds = arabic_block_kinds();
    const std::array<uint8_t, 256>& block_facts = arabic_block_facts();
    const size_t stripped_before = stripped.size();
    const size_t words_before = words.size();
    // A code point takes at least a byte: the letters are written in place
    // and the text cut to them at the end.
    stripped.resize(stripped_before + text.size());
    char32_t* const first = stripped.data();
    char32_t* q = first + stripped_before;
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    const auto is_blank = [](unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); };
    for (size_t i = 0; i < n;) {
        if (is_blank(bytes[i])) {
            ++i;
            continue;
        }
        const size_t word_begin = i;
        char32_t* const letters = q;
        bool arabic = false;
        bool plain = true;
        bool marks = false;
        while (i < n) {
            const unsigned char lead = bytes[i];
            char32_t c = lead;
            if (lead < 0x80) {
                if (is_blank(lead)) break;
                if (lead == 0) {
                    stripped.resize(stripped_before);
                    words.resize(words_before);
                    return false;
                }
                ++i;
                *q++ = c;
                continue;
            }
            if (lead >= 0xD8 && lead <= 0xDB && i + 1 < n && (bytes[i + 1] & 0xC0) == 0x80) {
                // U+0600-U+06FF, nearly all of an Arabic text.
                c = (static_cast<char32_t>(lead & 0x1F) << 6) | (bytes[i + 1] & 0x3F);
                i += 2;
                arabic = true;
                const uint8_t facts = block_facts[c - 0x0600];
                plain = plain && (facts & kOnlyOrdered) != 0;
                if ((facts & kKindBits) == kMark) {
                    marks = true;
                    continue;
                }
                *q++ = c;
                continue;
            }
            if (lead >= 0xC2 && lead <= 0xDF && i + 1 < n && (bytes[i + 1] & 0xC0) == 0x80) {
                c = (static_cast<char32_t>(lead & 0x1F) << 6) | (bytes[i + 1] & 0x3F);
                i += 2;
            } else {
                const Utf8Sequence sequence = decode_utf8_sequence(text, i);
                if (!sequence.well_formed) {
                    stripped.resize(stripped_before);
                    words.resize(words_before);
                    return false;
                }
                c = static_cast<char32_t>(sequence.code_point);
                i += sequence.length;
            }
            plain = plain && nfc_only_orders(c);
            if (c >= 0x0600 && c <= 0x06FF) {
                arabic = true;
                if (kinds[c - 0x0600] == kMark) {
                    marks = true;
                    continue;
                }
            }
            *q++ = c;
        }
        if (!arabic) {
            q = letters;
            continue;
        }
        ArabicWordRead& word = words.emplace_back();
        word.bytes_begin = word_begin;
        word.bytes_size = i - word_begin;
        word.stripped_begin = static_cast<size_t>(letters - first);
        word.stripped_size = static_cast<size_t>(q - letters);
        word.had_marks = marks;
        if (plain) {
            word.sun_letter = word.stripped_size >= 3 && letters[0] == kAlef && letters[1] == kLam &&
                                      is_sun_letter(letters[2])
                                  ? letters[2]
                                  : 0;
        } else {
            scratch.normalized = utf8_to_utf32(text.substr(word_begin, i - word_begin));
            word.sun_letter = article_sun_letter(scratch.normalized, scratch);
        }
    }
    stripped.resize(static_cast<size_t>(q - first));
    return true;
}

void append_marked_word_ipa(std::u32string_view marked, char32_t sun_letter, ArabicLetterScratch& scratch,
                            std::string& out) {
    if (sun_letter == 0 && append_plain_normalized_ipa(marked, out)) return;
    // normalize_diacritized: NFC, the default fatha, NFC. Its text has only
    // base letters and marks, so diacritized_word_to_ipa's trimming and NFC
    // leave it as it is.
    const std::u32string_view text = nfc_view(marked, scratch.other);
    scratch.normalized.clear();
    append_with_fatha(text, scratch.normalized);
    to_nfc(scratch.normalized);
    append_word_ipa(scratch.normalized, sun_letter, scratch, out);
}

LabelHarakat::LabelHarakat(const std::vector<std::u32string>& marks) : of_label(marks.size(), 0) {
    const std::array<uint8_t, 256>& kinds = arabic_block_kinds();
    for (size_t label = 0; label < marks.size(); ++label) {
        // Harakat, and code points that neither open nor join a cluster;
        // any other mark is read one code point at a time.
        for (const char32_t mark : marks[label]) {
            if (is_haraka(mark)) {
                of_label[label] |= haraka_bit(mark);
            } else if (!nfc_only_orders(mark) || letter_kind(kinds, mark) != kOther) {
                of_label[label] = kNotPlain;
                break;
            }
        }
    }
}

bool append_plain_labeled_word_ipa(std::u32string_view letters, const int32_t* mark_at,
                                   const std::vector<std::u32string>& marks, std::string& out) {
    return append_plain_normalized_ipa_of(
        letters.size(),
        [&](auto&& take, auto&&, auto&&) {
            for (size_t p = 0; p < letters.size(); ++p) {
                if (!take(letters[p])) return;
                if (mark_at[p] < 0) continue;
                for (const char32_t mark : marks[static_cast<size_t>(mark_at[p])])
                    if (!take(mark)) return;
            }
        },
        out);
}

char* put_plain_labeled_word_ipa(std::u32string_view letters, const int32_t* mark_at, const LabelHarakat& harakat,
                                 char* p) {
    return put_plain_normalized_ipa_of(
        [&](auto&& take, auto&& take_harakat, auto&& take_letter) {
            for (size_t i = 0; i < letters.size(); ++i) {
                const char32_t c = letters[i];
                if (c >= kFirstLetter && c <= kLastLetter && c != kTatweel)
                    take_letter(c);
                else if (!take(c))
                    return;
                if (mark_at[i] >= 0 && !take_harakat(harakat.of_label[static_cast<size_t>(mark_at[i])])) return;
            }
        },
        p);
}

bool append_plain_labeled_word_ipa(std::u32string_view letters, const int32_t* mark_at, const LabelHarakat& harakat,
                                   std::string& out) {
    return append_put(letters.size(), out,
                      [&](char* first) { return put_plain_labeled_word_ipa(letters, mark_at, harakat, first); });
}

}  // namespace ostrevane_tts
