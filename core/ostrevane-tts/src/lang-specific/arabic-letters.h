#pragma once

// The letter rules of the Arabic converter: a word the diacritizer gave its
// vowel marks is normalized (a fatha for a bare consonant), read cluster by
// cluster (a base letter with its marks) into IPA, and the definite article
// before a sun letter is read as a geminate. Digits, punctuation, Latin
// letters and everything else that is neither an Arabic base letter nor an
// Arabic mark yield nothing. All functions are pure; the sun-letter table is
// built during static initialization and only read afterwards.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/unchanged-forms.h"

namespace ostrevane_tts {

// A base letter and the Arabic marks that belong to it, in text order.
struct LetterCluster {
    char32_t base = 0;
    std::u32string marks;
};

// nfc_keeps, answered without a call for ASCII and the Arabic letters.
inline bool arabic_nfc_keeps(char32_t c) { return c < 0x80 || (c >= 0x0621 && c <= 0x064A) || nfc_keeps(c); }

// The fourteen sun letters (ت ث د ذ ر ز س ش ص ض ط ظ ل ن).
extern const std::unordered_set<char32_t> arabic_sun_letters;

// U+064B-U+065F, U+0670 and every Mn code point of U+0600-U+06FF.
bool is_arabic_mark(char32_t c);
// The text without its Arabic marks; everything else stays in order.
std::u32string strip_arabic_marks(const std::u32string& text);

// Over the NFC form: a base letter opens a cluster, a mark joins the last
// cluster (before the first it is dropped), anything else is dropped.
std::vector<LetterCluster> split_letter_clusters(const std::u32string& text);
// The clusters alone, a fatha given to each consonant without a vowel, sukun
// or shadda; in NFC.
std::u32string add_default_fatha(const std::u32string& text);
// NFC, add_default_fatha, NFC again, as UTF-8.
std::string normalize_diacritized(std::string_view diacritized);

// The consonant of a base letter ("" for ا ة ى and anything unknown).
std::string letter_consonant_ipa(char32_t letter);
// The vowel the marks carry: fatha, damma, kasra, then the tanwin forms.
std::string marks_vowel_ipa(const std::u32string& marks);
// The consonant written twice, except "" and glottal stops.
std::string geminate_consonant(const std::string& consonant);
// The IPA of diacritized letters.
std::string letters_to_ipa(const std::u32string& text);
// The IPA of a diacritized word, with the sun-letter article rule tested on
// the word as written (the diacritized text when `word` is empty). Throws
// std::out_of_range "invalid string position" when the word begins with the
// article and a sun letter while the diacritized text has fewer than two code
// points.
std::string diacritized_word_to_ipa(std::string_view diacritized, std::string_view word);

// The same steps over code points, for a converter that reads many words:
// buffers that one caller reuses across its words, so that a word costs no
// allocation once they have grown.
struct ArabicLetterScratch {
    std::u32string normalized;
    std::u32string other;
};
// The sun letter after the article that begins the word in NFC with its
// Arabic marks removed (ا ل and a sun letter), else 0. `word` is trimmed.
char32_t article_sun_letter(std::u32string_view word, ArabicLetterScratch& scratch);
// Appends the trimmed word's code points without their Arabic marks to
// `stripped` and sets its article_sun_letter; false, with nothing appended
// and nothing set, for a word without a code point of U+0600-U+06FF.
bool read_arabic_word(std::string_view word, std::u32string& stripped, char32_t& sun_letter,
                      ArabicLetterScratch& scratch);
// A word that read_arabic_words found: where its bytes are in the text, and
// where its code points without the Arabic marks are in `stripped`.
struct ArabicWordRead {
    size_t bytes_begin = 0;
    size_t bytes_size = 0;
    size_t stripped_begin = 0;
    size_t stripped_size = 0;
    char32_t sun_letter = 0;  // its article_sun_letter
    bool had_marks = false;   // whether any Arabic mark was left out
};
// read_arabic_word over each word of the text (the runs of bytes other than
// spaces and bytes 9-13), in one pass: each word with a code point of
// U+0600-U+06FF is appended to `words` and its code points to `stripped`.
// False, with `stripped` and `words` as they were, for a text that
// clean_utf8_text would change (a NUL or an ill-formed sequence).
bool read_arabic_words(std::string_view text, std::u32string& stripped, std::vector<ArabicWordRead>& words,
                       ArabicLetterScratch& scratch);
// Appends diacritized_word_to_ipa(normalize_diacritized(marked), word) for a
// word that is not blank, given its article_sun_letter; `marked` is the text
// the diacritizer gives, as code points. Throws as
// diacritized_word_to_ipa does; `out` may then hold part of the reading.
void append_marked_word_ipa(std::u32string_view marked, char32_t sun_letter, ArabicLetterScratch& scratch,
                            std::string& out);

// append_marked_word_ipa of a word without the article's sun letter (its
// article_sun_letter is 0), given as its letters with, after letter p, the
// marks marks[mark_at[p]] where mark_at[p] is not negative, when NFC can at
// most reorder the harakat of that text: true and appended in one pass. False,
// with `out` as it was, for any other text (append_marked_word_ipa then reads
// it).
bool append_plain_labeled_word_ipa(std::u32string_view letters, const int32_t* mark_at,
                                   const std::vector<std::u32string>& marks, std::string& out);

// What each label's marks add to a cluster in the one-pass reading above,
// made once for a diacritizer's labels: the bits of their harakat, or a
// label whose marks that reading does not take.
struct LabelHarakat {
    static constexpr uint16_t kNotPlain = 0x100;
    explicit LabelHarakat(const std::vector<std::u32string>& marks);
    std::vector<uint16_t> of_label;
};
// The same, with each label's marks read from `harakat`.
bool append_plain_labeled_word_ipa(std::u32string_view letters, const int32_t* mark_at, const LabelHarakat& harakat,
                                   std::string& out);
// The most bytes the reading of one letter with its marks takes.
inline constexpr size_t kMostArabicLetterBytes = 12;
// The same written at `p`, which has room for kMostArabicLetterBytes a
// letter: the end of the reading, or nullptr (the room's bytes then
// unspecified) for a text it does not take.
char* put_plain_labeled_word_ipa(std::u32string_view letters, const int32_t* mark_at, const LabelHarakat& harakat,
                                 char* p);

}  // namespace ostrevane_tts
