#pragma once

// Quick tests over whole texts that spare a text the full Unicode
// normalisation when its result is known in advance: a text made only of code
// points that a form keeps as they are is its own normal form. Which code
// points each form keeps (nfc_keeps, nfd_keeps, nfkc_keeps) comes from the
// one table of kept-forms.h. A code point NFC keeps also comes out of the
// tokenizer's whole normalisation (cleaning, NFC, lower case, accent
// stripping) as at most one code point, which the chunk cutter's counting
// relies on.

#include <string>
#include <string_view>

#include "core/ostrevane-tts/src/ostrevane-g2p/kept-forms.h"

namespace ostrevane_tts {

// Whether nfc_keeps (nfd_keeps) holds for every code point.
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
