#pragma once

// Option arrays as the exported functions read them, one parser per family:
// the first stage every family shares (the array checked, pairs, the tracing
// option taken out), the checks of numbers before any work, and each
// family's names. Nothing else reads an ApiOption array.
//
// Refusals that name an option throw ArgumentRefused (api-frame.h), which
// the exported function turns into -3 and one line; a value that is no
// number at all throws std::runtime_error naming the option, which gives -1.

#include "core/ostrevane-c-api/ostrevane.h"
#include "core/ostrevane-c-api/speech-clip.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TranscriberOptions;
namespace ostrevane_tts {
struct OstrevaneG2POptions;
struct UtteranceSplitOptions;
}  // namespace ostrevane_tts

namespace ostrevane_api {

using OptionPairs = std::vector<std::pair<std::string, std::string>>;

// A count with no array: the caller returns -3 without a line.
inline bool missing_options(const ApiOption* options, size_t count) { return count != 0 && options == nullptr; }

// Throws ArgumentRefused for an option whose name or value is null. Every
// function that takes options calls it before it reads them.
void check_option_texts(const ApiOption* options, size_t count);

// Names with their ASCII letters lower-cased (nothing else changed), values
// as given; a null array or count 0 gives none. The texts are checked first.
OptionPairs options_to_pairs(const ApiOption* options, size_t count);
// The pairs exactly as given (no lower-casing). The texts are checked first.
OptionPairs options_to_raw_pairs(const ApiOption* options, size_t count);

// Every pair but those named exactly "log_api_calls", which set the tracing
// switch from their value read as a boolean (the last one wins). Throws the
// invalid-boolean error.
OptionPairs take_log_api_calls(const OptionPairs& pairs);

// How the option's own reader takes its value: a float, or a decimal integer
// of 32 bits, signed or not (those are whole numbers).
enum class NumberReader { real, int32, uint32 };

// The range of an option that is a number: finite, and from low to high
// (above low, not at it, when low_excluded).
struct NumberRule {
    std::string_view name;
    double low;
    double high;
    bool low_excluded = false;
    NumberReader reader = NumberReader::real;
};

// For each pair that a rule names (the name compared as it stands, or after
// normalize_option_name when normalise_names), the whole value must be a
// number (otherwise std::runtime_error with the reader's own error text, for
// "5x" or a blank value) that lies in the rule's range (otherwise
// ArgumentRefused: "1e308", "nan", "inf", 2.5 for a whole one); both name the
// option and the value.
void check_numbers(const OptionPairs& pairs, std::span<const NumberRule> rules, bool normalise_names);

// ---- Recognition ----

// The architectures a loader accepts (OSTREVANE_MODEL_ARCH_*): ArgumentRefused
// for any other, also for a transcriber without a model.
void check_model_arch(int32_t model_arch);

// The sample rates audio may have on entry, in Hz; ArgumentRefused outside.
inline constexpr int32_t kLowestSampleRate = 4000;
inline constexpr int32_t kHighestSampleRate = 768000;
void check_sample_rate(int32_t sample_rate);

// The loaders' pairs (lower-cased, tracing option taken out): the numbers
// checked, then applied in order; the first unknown name or bad value throws
// std::runtime_error with the pairs before it applied. Sizes that the voice
// activity detector refuses together (a look-behind shorter than the hop)
// throw ArgumentRefused.
void parse_transcriber_options(const OptionPairs& pairs, TranscriberOptions& options);

// What ostrevane_get_stt_dependencies reads from its options (names after
// normalize_option_name; others ignored, "log_api_calls" included).
struct SttDependencyRequest {
    std::optional<int32_t> model_arch;
    bool include_spelling = false;
    bool word_timestamps = false;
};
// ArgumentRefused for a "model_arch" that is no whole 32-bit number; the
// boolean reader's error for a bad flag.
SttDependencyRequest parse_stt_dependency_options(const ApiOption* options, size_t count);

// ---- Synthesis ----

// The numbers of the synthesizer's creation, per-call and list options
// (names after normalize_option_name), checked before any of them is used.
void check_synthesis_numbers(const OptionPairs& pairs);

// How long a ZipVoice clone's refined clip should be: "clip_duration_seconds"
// (or "requested_duration_seconds") and "max_extension_seconds" of a
// creator's options.
struct CloneClipRequest {
    float clip_seconds = 4.0f;    // seconds
    float budget_seconds = 1.5f;  // seconds the clip may grow to end on a word
};

// Takes those options out of the pairs (names compared after
// normalize_option_name); the last one of a name wins. ArgumentRefused for
// a length out of range; throws on a value that is no number.
CloneClipRequest take_clone_clip_request(OptionPairs& pairs);

// The splitter's settings for ostrevane_tts_split_utterances: "split_on_colon"
// and "min_codepoints" (names after normalize_option_name, values as given;
// everything else ignored, "log_api_calls" included). ArgumentRefused for a
// negative or non-finite minimum.
ostrevane_tts::UtteranceSplitOptions parse_split_request(const ApiOption* options, size_t count,
                                                         const char* language);

// The clip parameters of ostrevane_extract_speech_clip from its pairs
// (lower-cased): "clip_duration_seconds", "minimum_speech_seconds",
// "vad_threshold", "tail_pad_seconds"; the last one wins, other names are
// ignored. ArgumentRefused for a value out of range; throws on a value that
// is no number.
ClipParameters parse_clip_options(const OptionPairs& pairs);

// ---- G2P ----

// The G2P creators' options: the root keys set the root, "lang"/"language"
// the language (and *language_set), the retired keys and "log_api_calls"
// are taken out, and everything else goes to the G2P settings' own parser.
void parse_g2p_options(const ApiOption* options, size_t count, ostrevane_tts::OstrevaneG2POptions& g2p,
                       std::string& language, bool& language_set);

// The same for the G2P asset list, which also passes over the synthesis
// keys a caller may hand it; a null array or count 0 leaves the record alone.
void parse_g2p_dependency_options(const ApiOption* options, size_t count, ostrevane_tts::OstrevaneG2POptions& g2p);

// Appends, once each and in option order, the normalised names of the G2P
// override options given with a non-blank value.
void g2p_dependency_override_ids(const ApiOption* options, size_t count, std::vector<std::string>& ids);

// ---- Embeddings ----

// The variant that ostrevane_get_embedding_dependencies asks for: the last
// "variant" or "model_variant" (names after normalize_option_name), trimmed
// of blanks and tabs; empty when none. Other names are ignored.
std::string parse_embedding_dependency_options(const ApiOption* options, size_t count);

}  // namespace ostrevane_api
