#include "core/ostrevane-tts/src/lang-specific/arabic-letters.h"

#include <utf8proc.h>

#include <stdexcept>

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
constexpr char32_t kFatha = 0x064E;
constexpr char32_t kShadda = 0x0651;
constexpr char32_t kSukun = 0x0652;

utf8proc_category_t category_of(char32_t c) {
    return c > 0x10FFFF ? UTF8PROC_CATEGORY_CN : utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

bool is_base_letter(char32_t c) {
    if ((c >= 0x0621 && c <= 0x063A) || (c >= 0x0641 && c <= 0x064A) || (c >= 0x0671 && c <= 0x0673)) return true;
    if (c < 0x0600 || c > 0x06FF || (c >= 0x064B && c <= 0x065F)) return false;
    return category_of(c) == UTF8PROC_CATEGORY_LO;
}

bool is_vowel_or_sukun(char32_t c) { return (c >= 0x064B && c <= 0x0650) || c == kSukun; }

bool takes_default_vowel(char32_t c) {
    if (c >= 0x0671 && c <= 0x0673) return true;
    if (!((c >= 0x0621 && c <= 0x063A) || (c >= 0x0641 && c <= 0x064A))) return false;
    return c != kAlefMaddah && c != kAlef && c != kTehMarbuta && c != kWaw && c != kAlefMaksura && c != kYeh;
}

bool holds(const std::u32string& marks, char32_t mark) { return marks.find(mark) != std::u32string::npos; }

std::u32string trimmed_code_points(std::string_view text) { return nfc_code_points(utf8_to_utf32(trim_blanks(text))); }

}  // namespace

const std::unordered_set<char32_t> arabic_sun_letters = {0x062A, 0x062B, 0x062F, 0x0630, 0x0631, 0x0632, 0x0633,
                                                         0x0634, 0x0635, 0x0636, 0x0637, 0x0638, 0x0644, 0x0646};

bool is_arabic_mark(char32_t c) {
    if ((c >= 0x064B && c <= 0x065F) || c == 0x0670) return true;
    return c >= 0x0600 && c <= 0x06FF && category_of(c) == UTF8PROC_CATEGORY_MN;
}

std::u32string strip_arabic_marks(const std::u32string& text) {
    std::u32string out;
    out.reserve(text.size());
    for (const char32_t c : text)
        if (!is_arabic_mark(c)) out.push_back(c);
    return out;
}

std::vector<LetterCluster> split_letter_clusters(const std::u32string& text) {
    std::vector<LetterCluster> clusters;
    for (const char32_t c : nfc_code_points(text)) {
        if (is_arabic_mark(c)) {
            if (!clusters.empty()) clusters.back().marks.push_back(c);
        } else if (is_base_letter(c)) {
            clusters.push_back(LetterCluster{c, {}});
        }
    }
    return clusters;
}

std::u32string add_default_fatha(const std::u32string& text) {
    std::u32string out;
    for (const LetterCluster& cluster : split_letter_clusters(text)) {
        out.push_back(cluster.base);
        if (takes_default_vowel(cluster.base)) {
            bool voweled = holds(cluster.marks, kShadda);
            for (const char32_t mark : cluster.marks) voweled = voweled || is_vowel_or_sukun(mark);
            if (!voweled) out.push_back(kFatha);
        }
        out += cluster.marks;
    }
    return nfc_code_points(out);
}

std::string normalize_diacritized(std::string_view diacritized) {
    return code_points_to_utf8(nfc_code_points(add_default_fatha(nfc_code_points(utf8_to_utf32(diacritized)))));
}

std::string letter_consonant_ipa(char32_t letter) {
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
    if (consonant.empty() || consonant.starts_with("ʔ")) return consonant;
    return consonant + consonant;
}

std::string letters_to_ipa(const std::u32string& text) {
    std::vector<std::string> pieces;
    for (const LetterCluster& cluster : split_letter_clusters(text)) {
        const char32_t b = cluster.base;
        const std::u32string& m = cluster.marks;
        const std::string v = marks_vowel_ipa(m);
        const std::string c = letter_consonant_ipa(b);
        if (b == kAlef && m.empty()) {
            const bool lengthens = !pieces.empty() && !pieces.back().empty() &&
                                   (pieces.back().back() == 'a' || pieces.back().back() == 'i' ||
                                    pieces.back().back() == 'u');
            if (lengthens) {
                pieces.back() += "ː";
            } else {
                pieces.emplace_back("aː");
            }
        } else if (b == kAlefMaksura && m.empty()) {
            pieces.emplace_back("aː");
        } else if (b == kTehMarbuta) {
            pieces.emplace_back(holds(m, kSukun) || !v.empty() ? "t" : "a");
        } else if (b == kWaw) {
            pieces.push_back(v == "u" ? "uː" : "w" + v);
        } else if (b == kYeh) {
            pieces.push_back(v == "i" ? "iː" : "j" + v);
        } else if (c == "ʔaː") {
            pieces.push_back(c);
        } else if (c.empty() && b == kAlef) {
            // An alef with a mark (a hamzat al-wasl written out) is silent.
        } else {
            std::string piece = holds(m, kShadda) && !c.empty() ? geminate_consonant(c) : c;
            piece += v;
            if (!piece.empty()) pieces.push_back(std::move(piece));
        }
    }
    std::string out;
    for (const std::string& piece : pieces) out += piece;
    return out;
}

std::string diacritized_word_to_ipa(std::string_view diacritized, std::string_view word) {
    const std::u32string d = trimmed_code_points(diacritized);
    if (d.empty()) return "";
    const std::u32string s = strip_arabic_marks(trim_blanks(word).empty() ? d : trimmed_code_points(word));
    if (s.size() >= 3 && s[0] == kAlef && s[1] == kLam && arabic_sun_letters.count(s[2]) != 0) {
        if (d.size() < 2) throw std::out_of_range("invalid string position");
        const std::string c = letter_consonant_ipa(s[2]);
        std::string r = letters_to_ipa(d.substr(2));
        if (!c.empty() && c.size() <= r.size() && r.starts_with(c)) {
            r.erase(0, r.starts_with(c + c) ? 2 * c.size() : c.size());
        }
        return "a" + geminate_consonant(c) + r;
    }
    return letters_to_ipa(d);
}

}  // namespace ostrevane_tts
