#pragma once

// Phoneme strings for the Kokoro models: IPA from the G2P converters rewritten
// into the models' one-code-point symbols (NFC, affricates and diphthongs as
// single letters, the Hindi and Chinese rules of the language letter, symbols
// outside the vocabulary dropped, white space tidied), and cut into chunks the
// models take.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-tts/engine-text.h"

namespace ostrevane_tts {

// The longest chunk, in code points; with the two boundary ids it gives at
// most 512 token ids.
constexpr size_t kKokoroChunkCodePoints = 510;

// Symbols looked up by string or by view alike.
struct KokoroSymbolHash {
    using is_transparent = void;
    size_t operator()(std::string_view symbol) const { return std::hash<std::string_view>{}(symbol); }
};
using KokoroSymbols = std::unordered_set<std::string, KokoroSymbolHash, std::equal_to<>>;
using KokoroVocab = std::unordered_map<std::string, int32_t, KokoroSymbolHash, std::equal_to<>>;

// The phonemes for the letter, keeping only symbols of the vocabulary (and
// white space, collapsed to single spaces); may be empty.
std::string normalize_kokoro_phonemes(std::string phonemes, char letter, const KokoroSymbols& vocab_symbols);

// The general table: affricates and diphthongs; the r-coloured vowels are
// expanded for English ('a' and 'b') only.
void apply_kokoro_phoneme_table(std::string& text, char letter);

// The Chinese initials and finals, tone contours as arrows, and each tone mark
// moved before a final nasal.
void kokoro_chinese_fixups(std::string& text);

// Every occurrence replaced, searching on after the inserted text; an empty
// `to` deletes.
void replace_every(std::string& text, std::string_view from, std::string_view to);

// The text composed to NFC; unchanged when it cannot be composed.
std::string nfc_or_same(std::string_view text);

// White space dropped at both ends and each inner run made one U+0020.
std::string collapse_whitespace(std::string_view text);

// Cut at the last space among the first 511 code points (or after 510 when
// there is none past the start), each piece trimmed; no empty pieces.
std::vector<std::string> split_phoneme_chunks(std::string_view phonemes);

}  // namespace ostrevane_tts
