#pragma once

// Quick tests that spare a text the full Unicode normalisation when its
// result is known in advance: a text made only of code points that a form
// keeps as they are is its own normal form. The sets are small, safe blocks
// (ASCII and Latin-1, most general punctuation, Arabic letters and digits,
// CJK punctuation, kana, CJK ideographs, full-width forms): starters of combining class 0 that have no
// canonical decomposition or that NFC composes back, and that never join a
// preceding code point in a composition.

#include <string>
#include <string_view>

namespace ostrevane_tts {

// NFC leaves any text of such code points unchanged.
bool nfc_keeps(char32_t c);
// NFD leaves any text of such code points unchanged, and none is a
// non-spacing mark.
bool nfd_keeps(char32_t c);

// NFKC likewise (printable ASCII, CJK punctuation, kana, ideographs).
bool nfkc_keeps(char32_t c);

bool nfc_keeps_all(std::u32string_view text);
bool nfd_keeps_all(std::u32string_view text);
// Whether nfc_normalize (which also mends ill-formed sequences and drops
// NUL) gives the UTF-8 text back as it is: false for a NUL or an ill-formed
// sequence.
bool nfc_keeps_all_utf8(std::string_view text);
// Whether nfkc_form gives the UTF-8 text back as it is.
bool nfkc_keeps_all_utf8(std::string_view text);

// NFC of a text whose code points NFC keeps, save the Arabic vowel marks
// U+064B-U+0652 (which compose with nothing): each run of those marks put in
// canonical order. False, with the text untouched, for any other text.
bool nfc_by_ordering_harakat(std::u32string& text);

}  // namespace ostrevane_tts
