#pragma once

// The synthesizer: made for one language from one options record, it chooses
// one engine for its whole life (Kokoro, Piper, ZipVoice or Quavel), holds it
// through the engine interface (speech-engine.h) and speaks whole texts or
// phoneme strings at 24000 Hz.
//
// Every public call but construction takes the synthesizer's one mutex for
// its whole duration; separate synthesizers share nothing.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts-options.h"
#include "core/ostrevane-tts/src/ostrevane-tts/speech-engine.h"
#include "core/ostrevane-tts/src/ostrevane-tts/synthesis-stream.h"

namespace ostrevane_tts {

// "speed", "normalize_audio" or "piper_normalize_audio", "output_volume" or
// "piper_output_volume" (keys case-insensitive, "-" as "_", values trimmed of
// blanks and tabs); other names are ignored, a later pair wins. Throws the
// value parsers' errors.
SynthesisCallOptions parse_call_options(const OptionPairs& options);

// True for the Kokoro languages and every Spanish dialect: what "auto" asks.
bool kokoro_supports_language(std::string_view language, const OstrevaneG2POptions& g2p);

class OstrevaneTTS {
public:
    // Files the keyless assets, applies the voice prefix, chooses the engine
    // and builds it. Throws on a bad engine name; the engine's own errors
    // pass through unchanged.
    OstrevaneTTS(std::string_view language, const OstrevaneTTSOptions& options);
    ~OstrevaneTTS();
    OstrevaneTTS(const OstrevaneTTS&) = delete;
    OstrevaneTTS& operator=(const OstrevaneTTS&) = delete;

    // Mono samples at 24000 Hz. Per-call options go with the call to the
    // engine, whose own settings stay as they are.
    std::vector<float> synthesize(std::string_view text);
    std::vector<float> synthesize(std::string_view text, const OptionPairs& options);
    std::vector<float> synthesize_from_ipa(std::string_view phonemes);
    std::vector<float> synthesize_from_ipa(std::string_view phonemes, const OptionPairs& options);

    // The text's utterances in the synthesizer's language, colons cutting.
    std::vector<std::string> split_utterances(std::string_view text) const;

    // Streaming (codes of synthesis-stream.h). The first of push_text, flush
    // and end_input opens a stream; one-shot calls are refused while it is
    // open. next_chunk gives 0 with a chunk, 1 for more text (or without a
    // stream, the chunk untouched), 2 at the end (the stream is then closed)
    // and 3 once after a cancel. Engine errors pass out of next_chunk and
    // leave the stream open.
    void push_text(std::string_view text);
    void flush();
    void end_input();
    void cancel_stream();
    bool is_streaming() const;
    int32_t next_chunk(SpeechChunk& chunk);

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ostrevane_tts
