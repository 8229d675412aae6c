#pragma once

// The code points that a normal form leaves as they are, whatever stands
// beside them: a text made only of such code points is its own normal form,
// so the forms and the converters can skip utf8proc for it. One table over
// the Basic Multilingual Plane, computed from utf8proc's own data on the
// first use (from any thread) and only read afterwards. A kept code point is
// a starter that no composition takes as its second part, whose form alone
// is itself and whose decomposition opens with such a starter. Everything
// beyond the plane counts as changed, and so do the surrogates, U+FFFD (what
// an ill-formed sequence reads as) and unassigned code points (which the
// tokenizer drops). The converters' tokenizer also takes each kept code point
// for at most one once marks are stripped, so Hangul syllables and conjoining
// jamo (which compose by formula) and the scripts from Devanagari to Khmer
// (where a letter may decompose into two starters) are left out too.

#include <array>
#include <cstdint>
#include <string_view>

namespace ostrevane_tts {

// The questions the table answers: whether NFC, NFD or NFKC keeps a code
// point, and whether NFD keeps it and it is no non-spacing mark (general
// category Mn) either, which the tokenizer's accent stripping would drop.
enum class KeptForm : uint8_t { nfc, nfd, nfkc, nfd_unmarked };

class KeptFormTable;
inline const KeptFormTable& kept_form_table();

class KeptFormTable {
public:
    static constexpr char32_t kEnd = 0x10000;

    bool keeps(KeptForm form, char32_t c) const {
        return c < kEnd && ((planes_[static_cast<size_t>(form)][c >> 6] >> (c & 63)) & 1) != 0;
    }

private:
    friend const KeptFormTable& kept_form_table();
    KeptFormTable();

    // One bit a code point for each question.
    std::array<std::array<uint64_t, kEnd / 64>, 4> planes_{};
};

inline const KeptFormTable& kept_form_table() {
    static const KeptFormTable table;
    return table;
}

// NFC leaves any text of such code points unchanged.
inline bool nfc_keeps(char32_t c) { return c < 0x80 || kept_form_table().keeps(KeptForm::nfc, c); }
// NFD leaves any text of such code points unchanged, and none is a
// non-spacing mark.
inline bool nfd_keeps(char32_t c) { return c < 0x80 || kept_form_table().keeps(KeptForm::nfd_unmarked, c); }
// NFKC leaves any text of such code points unchanged.
inline bool nfkc_keeps(char32_t c) { return c < 0x80 || kept_form_table().keeps(KeptForm::nfkc, c); }

// Whether the form keeps every code point of the UTF-8 text, so that it gives
// the text back as it is: false at an ill-formed sequence.
bool utf8_form_keeps_all(std::string_view text, KeptForm form);

}  // namespace ostrevane_tts
