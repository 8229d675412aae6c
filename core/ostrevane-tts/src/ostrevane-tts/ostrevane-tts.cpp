/*
 * Routes one language and one settings record to a single speech engine and puts one mutex in
 * front of it. Construction works on a copy of the settings: it files loose assets, resolves the
 * voice prefix and engine name, then moves the copy into the maker picked from a table. One-shot
 * calls go straight to that engine, while streaming calls share a stream that is opened on demand
 * and fed by the engine's chunk source. The two modes exclude each other: a one-shot call throws
 * while a stream exists, and the stream goes away at its end or on cancel.
 */
#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts.h"

#include <chrono>
#include <mutex>
#include <stdexcept>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-tts/engine-options.h"
#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-languages.h"
#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-tts.h"
#include "core/ostrevane-tts/src/ostrevane-tts/option-values.h"
#include "core/ostrevane-tts/src/ostrevane-tts/utterance-splitter.h"
#include "core/ostrevane-tts/src/piper-tts/piper-tts.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-tts.h"
#include "core/ostrevane-tts/src/zipvoice-tts/zipvoice-tts.h"
#include "core/ostrevane-utils/log-utils.h"
#include "core/ostrevane-utils/path-text.h"
#include "core/ostrevane-utils/string-utils.h"

namespace ostrevane_tts {

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so changes to the system time don't distort it; fractions of a
// millisecond are dropped.
long long elapsed_ms(Clock::time_point since) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The engines the synthesizer can build, by the name vocoder_engine gives
// ("auto" resolves to the first or the second). Adding an engine means one
// row here.
struct EngineMaker {
    const char* name;
    const char* init_label;  // the timing line of its construction; null: none
    // Takes the options by value so the constructor can move its working copy in.
    std::unique_ptr<SpeechEngine> (*make)(std::string_view language, OstrevaneTTSOptions options);
};

// The constructor picks rows 0 and 1 by index for "auto", so kokoro and piper must stay first. A
// row's name is also its asset folder, so a new row redirects keyless assets under that folder
// from the G2P settings to the engine.
const EngineMaker kEngineMakers[] = {
    {"kokoro", "kokoro_init",
     [](std::string_view language, OstrevaneTTSOptions options) -> std::unique_ptr<SpeechEngine> {
         return std::make_unique<KokoroTtsEngine>(language, std::move(options));
     }},
    {"piper", "piper_init",
     [](std::string_view language, OstrevaneTTSOptions options) -> std::unique_ptr<SpeechEngine> {
         return std::make_unique<PiperTTS>(make_piper_options(options, language));
     }},
    {"zipvoice", nullptr,
     [](std::string_view language, OstrevaneTTSOptions options) -> std::unique_ptr<SpeechEngine> {
         return std::make_unique<ZipVoiceTTS>(make_zipvoice_options(options, language));
     }},
    {"quavel", "quavel_init",
     [](std::string_view language, OstrevaneTTSOptions options) -> std::unique_ptr<SpeechEngine> {
         return std::make_unique<QuavelTTS>(make_quavel_options(options, language));
     }},
};

// Keyless assets in an engine's folder ("kokoro/"...) go to the engines; the
// rest go to the G2P settings.
bool is_engine_asset_key(const std::string& key) {
    for (const EngineMaker& maker : kEngineMakers) {
        // The slash makes the match a whole folder name: "piper/x" belongs to an engine,
        // "piper2/x" does not.
        const std::string folder = std::string(maker.name) + "/";
        if (key.rfind(folder, 0) == 0) return true;
    }
    return false;
}

// Compares exactly, so the caller lower-cases and trims first. Null means an unknown name.
const EngineMaker* find_engine_maker(std::string_view name) {
    for (const EngineMaker& maker : kEngineMakers)
        if (name == maker.name) return &maker;
    return nullptr;
}

std::string engine_names() {
    std::string names;
    for (const EngineMaker& maker : kEngineMakers) names += std::string(maker.name) + ", ";
    return names + "or auto";
}

}  // namespace

bool kokoro_supports_language(std::string_view language, const OstrevaneG2POptions& g2p) {
    if (find_kokoro_language(language) != nullptr) return true;
    // Reached for languages outside the Kokoro table. The Spanish test also depends on a G2P
    // setting, so the answer can differ between two option records for the same language.
    const std::string dialect = normalize_dialect_id(language);
    return !dialect.empty() && is_spanish_dialect(dialect, g2p.spanish_narrow_obstruents);
}

SynthesisCallOptions parse_call_options(const OptionPairs& options) {
    SynthesisCallOptions call;
    for (const auto& [name, value] : options) {
        const std::string key = normalize_option_key(name);
        const std::string trimmed = trim(value, " \t");
        if (key == "speed") {
            // Read as a float and then widened, so "0.1" becomes the float nearest to 0.1 rather
            // than the nearest double.
            call.speed = static_cast<double>(parse_float(trimmed));
        } else if (key == "normalize_audio" || key == "piper_normalize_audio") {
            call.normalize_audio = parse_bool(trimmed);
        } else if (key == "output_volume" || key == "piper_output_volume") {
            call.output_volume = parse_float(trimmed);
        }
    }
    return call;
}

// State behind the public class. call takes the lock itself, while open_stream expects its caller
// to hold it; the mutex is not recursive, so locking again in open_stream would break every
// streaming call.
class OstrevaneTTS::Impl {
public:
    Impl(std::string_view language, const OstrevaneTTSOptions& options);

    // A one-shot call under the lock, its overrides going with it.
    std::vector<float> call(std::string_view input, const OptionPairs& options, bool phonemes);
    // The open stream, opened first when there is none; under the lock.
    SynthesisStream& open_stream();

    // Declared before the stream, so it is destroyed after it: the stream works on a chunk source
    // obtained from this engine.
    std::unique_ptr<SpeechEngine> engine;
    std::unique_ptr<SynthesisStream> stream;
    // Set when an open stream is cancelled and cleared by the next next_chunk call, which reports
    // it.
    bool cancelled = false;
    std::mutex lock;
    std::string language;
    ChunkPolicyOptions chunk_policy;
};

OstrevaneTTS::Impl::Impl(std::string_view language_in, const OstrevaneTTSOptions& options) : language(language_in) {
    const Clock::time_point start = Clock::now();
    const bool log_profiling = options.log_profiling;
    chunk_policy.first_chunk_s = options.chunk_policy.first_chunk_s;
    chunk_policy.cut_search_s = options.chunk_policy.cut_search_s;
    chunk_policy.overlap_s = options.chunk_policy.overlap_s;
    chunk_policy.growth = options.chunk_policy.growth;
    // Fixed here, whatever the caller's record holds; only the four floats above are taken over.
    chunk_policy.context_frames = 8;

    // A private copy, so the filing and prefix changes below don't reach the caller's record.
    OstrevaneTTSOptions working = options;
    for (const FileInformation& asset : working.asset_files) {
        // Backslashes become slashes so that "kokoro\model.ort" lands on the same key as
        // "kokoro/model.ort". The assignment below replaces an existing entry, defaults included,
        // and the last of two equal keys wins.
        const std::string key = replace_all(ostrevane::path_to_utf8(asset.path), "\\", "/");
        FileInformationMap& target = is_engine_asset_key(key) ? working.files : working.g2p.files;
        target.entries[key] = asset;
    }
    if (working.g2p.g2p_root.empty()) working.g2p.g2p_root = std::filesystem::current_path();
    // Only switches the G2P flag on; one that was set separately stays set.
    if (log_profiling) working.g2p.log_profiling = true;
    // Has to come before the engine name is read, because a prefix overwrites vocoder_engine.
    // Running it here also covers records filled without parse_options.
    working.apply_voice_prefix();

    std::string name = to_lowercase(trim_blanks(working.vocoder_engine));
    if (name.empty()) name = "auto";
    // Unknown names stop here, before an engine is built, which is also what lets the lookup below
    // be dereferenced without a null test.
    if (name != "auto" && find_engine_maker(name) == nullptr)
        throw std::runtime_error("OstrevaneTTS: vocoder_engine must be " + engine_names() + " (got \"" + name + "\")");
    const bool kokoro_language = kokoro_supports_language(language, working.g2p);
    // The language decides only for "auto": a supported one takes row 0, kokoro, and any other
    // takes row 1, piper. A named engine is used whatever the language.
    const EngineMaker& maker =
        name == "auto" ? kEngineMakers[kokoro_language ? 0 : 1] : *find_engine_maker(name);

    if (log_profiling) {
        // Logged before the move below empties the working copy, whose voice is already without
        // its prefix; vocoder_engine is shown as the caller gave it.
        OSTREVANE_LOG("OstrevaneTTS: language='%.*s', vocoder_engine='%s' (resolved=%s), voice='%s'",
                      static_cast<int>(language.size()), language.data(), options.vocoder_engine.c_str(),
                      maker.name, working.voice.c_str());
    }

    const Clock::time_point engine_start = Clock::now();
    engine = maker.make(language, std::move(working));
    if (log_profiling) {
        if (maker.init_label != nullptr)
            OSTREVANE_LOG("%s took %lld milliseconds", maker.init_label, elapsed_ms(engine_start));
        OSTREVANE_LOG("tts_init took %lld milliseconds", elapsed_ms(start));
    }
}

std::vector<float> OstrevaneTTS::Impl::call(std::string_view input, const OptionPairs& options, bool phonemes) {
    // The values are parsed before the lock.
    const SynthesisCallOptions overrides = options.empty() ? SynthesisCallOptions{} : parse_call_options(options);
    // Held through the whole synthesis, so a cancel_stream or next_chunk from another thread waits
    // until the samples are ready.
    std::lock_guard<std::mutex> guard(lock);
    if (stream)
        throw std::runtime_error(
            "OstrevaneTTS: a streaming generation is in progress. Finish it, or call cancel_stream(), before "
            "synthesizing directly.");
    return phonemes ? engine->synthesize_from_ipa(input, overrides) : engine->synthesize(input, overrides);
}

SynthesisStream& OstrevaneTTS::Impl::open_stream() {
    // If making the chunk source throws, the pointer stays null and the next call tries again.
    if (!stream)
        stream = std::make_unique<SynthesisStream>(engine->make_chunk_source(chunk_policy),
                                                   UtteranceSplitOptions{language, true, 0});
    return *stream;
}

OstrevaneTTS::OstrevaneTTS(std::string_view language, const OstrevaneTTSOptions& options)
    : impl_(std::make_unique<Impl>(language, options)) {}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
OstrevaneTTS::~OstrevaneTTS() = default;

std::vector<float> OstrevaneTTS::synthesize(std::string_view text) { return impl_->call(text, {}, false); }

std::vector<float> OstrevaneTTS::synthesize(std::string_view text, const OptionPairs& options) {
    return impl_->call(text, options, false);
}

std::vector<float> OstrevaneTTS::synthesize_from_ipa(std::string_view phonemes) {
    return impl_->call(phonemes, {}, true);
}

std::vector<float> OstrevaneTTS::synthesize_from_ipa(std::string_view phonemes, const OptionPairs& options) {
    return impl_->call(phonemes, options, true);
}

std::vector<std::string> OstrevaneTTS::split_utterances(std::string_view text) const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    // Uses the same split options as open_stream but needs no stream and opens none, so it also
    // works during streaming.
    return ostrevane_tts::split_utterances(text, UtteranceSplitOptions{impl_->language, true, 0});
}

void OstrevaneTTS::push_text(std::string_view text) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->open_stream().push_text(text);
}

void OstrevaneTTS::flush() {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->open_stream().flush();
}

void OstrevaneTTS::end_input() {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->open_stream().end_input();
}

void OstrevaneTTS::cancel_stream() {
    std::lock_guard<std::mutex> guard(impl_->lock);
    // Without a stream nothing is flagged, so a needless cancel doesn't make a later next_chunk
    // report one.
    if (!impl_->stream) return;
    impl_->stream->cancel();
    impl_->stream.reset();
    impl_->cancelled = true;
}

bool OstrevaneTTS::is_streaming() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->stream != nullptr;
}

int32_t OstrevaneTTS::next_chunk(SpeechChunk& chunk) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    // Tested before the stream: after cancel_stream and a new push_text, the first call still
    // reports the cancel and the second starts on the new stream.
    if (impl_->cancelled) {
        impl_->cancelled = false;
        reset_speech_chunk(chunk);
        return kChunkCancelled;
    }
    if (!impl_->stream) return kChunkNeedText;
    const int32_t code = impl_->stream->next_chunk(chunk);
    // Dropping the finished stream lets one-shot calls through again and makes the next push_text
    // open a fresh one.
    if (code == kChunkStreamEnd) impl_->stream.reset();
    return code;
}

}  // namespace ostrevane_tts
