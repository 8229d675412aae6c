#pragma once

// The Vietnamese converter (northern pronunciation). The longest run of
// words the lexicon holds (words and phrases, keys in NFC, case as written)
// wins; a word in ASCII letters only passes through lower-cased; any other
// word is cut at hyphens and read syllable by syllable: tone, onset, nucleus
// and coda through fixed tables, the tone written after the segments in Chao
// tone letters. Digits get no reading; edge punctuation is dropped.
//
// Built once and read-only afterwards: one converter may serve several
// threads. text_to_ipa throws nothing of its own.

#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/lexicon-rule-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/rule-based-g2p.h"

namespace ostrevane_tts {

// The source number of a trace record for a lexicon word or phrase.
inline constexpr int32_t kVietnameseLexiconSource = 2;

struct VietnameseLanguage {
    struct Flags {};
    static const LexiconLanguage& language();
};

// Lexicon keys are trimmed and in NFC; the first line of a key wins; empty
// values are kept.
class VietnameseRuleG2p final : public LexiconRuleG2p<VietnameseRuleG2p, VietnameseLanguage> {
public:
    // From the lexicon's text; throws std::runtime_error "Vietnamese G2P:
    // empty lexicon (in-memory)" when it holds no entry.
    explicit VietnameseRuleG2p(std::string lexicon_text);
    // From the lexicon file; throws std::runtime_error "Vietnamese G2P:
    // lexicon not found at <path>", "Vietnamese G2P: cannot open <path>" or
    // "Vietnamese G2P: empty lexicon: <path>".
    explicit VietnameseRuleG2p(std::filesystem::path lexicon_path);

    // Appends a record (source kVietnameseLexiconSource) for each lexicon
    // match of a word or phrase when `words` is not null.
    std::string text_to_ipa(std::string text, std::vector<G2pWordTrace>* words) override;
    // One token the phrase look-up did not take: the lexicon, else the
    // syllable rules.
    std::string word_to_ipa(std::string_view token) const;

    int max_phrase_words() const { return max_phrase_words_; }

private:
    void count_phrase_words();

    int max_phrase_words_ = 1;
};

// Trimmed and in NFC, without opening punctuation at the front and closing
// punctuation at the back.
std::string vi_strip_edge_punctuation(std::string_view text);

// ---- Syllable rules ----

std::string vi_nfc(std::string_view text);
std::string vi_lower_nfc(std::string_view text);
// The IPA of one syllable; "" when nothing is read.
std::string vi_syllable_to_ipa(std::string_view syllable);
// The tone (1-6) and the syllable without its tone mark (in NFC).
int vi_split_tone(std::string_view syllable, std::string& toneless);
// The onset's IPA and the letters after it.
std::pair<std::string, std::string> vi_split_onset(std::string_view syllable);
// The nucleus letters and the coda ("" when none).
std::pair<std::string, std::string> vi_split_coda(std::string_view letters);
std::string vi_nucleus_to_ipa(std::string_view letters);
std::string vi_rhyme_to_ipa(std::string_view nucleus_letters, std::string_view nucleus_ipa, std::string_view coda);
std::string vi_coda_to_ipa(std::string_view coda, std::string_view nucleus_ipa);
bool vi_is_rounded_nucleus(std::string_view nucleus_ipa);
std::string vi_tone_contour(int tone, std::string_view coda);
std::string vi_apply_tone(std::string_view segments, int tone, bool has_coda, std::string_view coda,
                          std::string_view nucleus_ipa);
bool vi_starts_with_front_vowel(std::string_view text);
bool vi_starts_with_vowel(std::string_view text);

// "ch", "nh", "ng", "c", "k", "m", "n", "p", "t", in the order they are tried.
extern const std::vector<std::string> vi_codas;

}  // namespace ostrevane_tts
