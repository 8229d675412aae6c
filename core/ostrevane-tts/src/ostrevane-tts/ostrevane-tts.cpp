#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-tts/engine-options.h"
#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-languages.h"
#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-tts.h"
#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-voices.h"
#include "core/ostrevane-tts/src/ostrevane-tts/output-gain.h"
#include "core/ostrevane-tts/src/ostrevane-tts/option-values.h"
#include "core/ostrevane-tts/src/ostrevane-tts/utterance-splitter.h"
#include "core/ostrevane-tts/src/piper-tts/piper-tts.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-chunk-source.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-tts.h"
#include "core/ostrevane-tts/src/zipvoice-tts/zipvoice-tts.h"
#include "core/ostrevane-utils/log-utils.h"
#include "core/ostrevane-utils/string-utils.h"

namespace ostrevane_tts {

namespace {

using Clock = std::chrono::steady_clock;

long long elapsed_ms(Clock::time_point since) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The engine folders whose keyless assets go to the engines; the rest go to
// the G2P settings.
bool is_engine_asset_key(const std::string& key) {
    for (const char* folder : {"kokoro/", "piper/", "zipvoice/", "quavel/"}) {
        if (key.rfind(folder, 0) == 0) return true;
    }
    return false;
}

// Saves the Quavel engine's overridable settings and puts them back when it
// goes, whatever way the call ends; the duration delta after the speed, since
// setting the speed overwrites it.
class QuavelSettingsRestore {
public:
    explicit QuavelSettingsRestore(QuavelTTS& engine)
        : engine_(engine),
          speed_(engine.speed()),
          duration_delta_(engine.duration_delta()),
          normalize_(engine.normalize_audio()),
          volume_(engine.output_volume()) {}
    ~QuavelSettingsRestore() {
        engine_.set_speed(speed_);
        engine_.set_duration_delta(duration_delta_);
        engine_.set_normalize_audio(normalize_);
        engine_.set_output_volume(volume_);
    }
    QuavelSettingsRestore(const QuavelSettingsRestore&) = delete;
    QuavelSettingsRestore& operator=(const QuavelSettingsRestore&) = delete;

    bool saved_normalize() const { return normalize_; }
    float saved_volume() const { return volume_; }

private:
    QuavelTTS& engine_;
    double speed_;
    float duration_delta_;
    bool normalize_;
    float volume_;
};

// The same for the Kokoro engine's speed, normalisation and volume.
class KokoroSettingsRestore {
public:
    explicit KokoroSettingsRestore(KokoroTtsEngine& engine)
        : engine_(engine), speed_(engine.speed), normalize_(engine.normalize_audio), volume_(engine.output_volume) {}
    ~KokoroSettingsRestore() {
        engine_.speed = speed_;
        engine_.normalize_audio = normalize_;
        engine_.output_volume = volume_;
    }
    KokoroSettingsRestore(const KokoroSettingsRestore&) = delete;
    KokoroSettingsRestore& operator=(const KokoroSettingsRestore&) = delete;

private:
    KokoroTtsEngine& engine_;
    double speed_;
    bool normalize_;
    float volume_;
};

// The same for an engine with getters and setters of the three; a setter
// that refuses its value leaves the engine as it was.
template <class Engine>
class SettingsRestore {
public:
    explicit SettingsRestore(Engine& engine)
        : engine_(engine), speed_(engine.speed()), normalize_(engine.normalize_audio()), volume_(engine.output_volume()) {}
    ~SettingsRestore() {
        engine_.set_speed(speed_);
        engine_.set_normalize_audio(normalize_);
        engine_.set_output_volume(volume_);
    }
    SettingsRestore(const SettingsRestore&) = delete;
    SettingsRestore& operator=(const SettingsRestore&) = delete;

    void apply(const SynthesisCallOptions& call) {
        engine_.set_speed(call.speed.value_or(speed_));
        engine_.set_normalize_audio(call.normalize_audio.value_or(normalize_));
        engine_.set_output_volume(call.output_volume.value_or(volume_));
    }

private:
    Engine& engine_;
    double speed_;
    bool normalize_;
    float volume_;
};

}  // namespace

bool kokoro_supports_language(std::string_view language, const OstrevaneG2POptions& g2p) {
    if (find_kokoro_language(language) != nullptr) return true;
    const std::string dialect = normalize_dialect_id(language);
    return !dialect.empty() && is_spanish_dialect(dialect, g2p.spanish_narrow_obstruents);
}

SynthesisCallOptions parse_call_options(const OptionPairs& options) {
    SynthesisCallOptions call;
    for (const auto& [name, value] : options) {
        const std::string key = normalize_option_key(name);
        const std::string trimmed = trim(value, " \t");
        if (key == "speed") {
            call.speed = static_cast<double>(parse_float(trimmed));
        } else if (key == "normalize_audio" || key == "piper_normalize_audio") {
            call.normalize_audio = parse_bool(trimmed);
        } else if (key == "output_volume" || key == "piper_output_volume") {
            call.output_volume = parse_float(trimmed);
        }
    }
    return call;
}

class OstrevaneTTS::Impl {
public:
    Impl(std::string_view language, const OstrevaneTTSOptions& options);

    std::vector<float> synthesize_unlocked(std::string_view text);
    std::vector<float> synthesize_from_ipa_unlocked(std::string_view phonemes);
    // A one-shot call under the lock; with overrides they are set on the
    // engine for the call and restored after it.
    std::vector<float> call(std::string_view input, const OptionPairs& options, bool phonemes);
    std::vector<float> synthesize_with(const SynthesisCallOptions& call, bool phonemes, std::string_view input);

    // The chunk source of a new stream: the engine's own, else the
    // utterance whole.
    std::unique_ptr<ChunkSource> make_chunk_source(const ChunkPolicyOptions& policy);
    // The open stream, opened first when there is none; under the lock.
    SynthesisStream& open_stream();

    std::unique_ptr<QuavelTTS> quavel;
    std::unique_ptr<ZipVoiceTTS> zipvoice;
    std::unique_ptr<KokoroTtsEngine> kokoro;
    std::unique_ptr<PiperTTS> piper;
    std::unique_ptr<SynthesisStream> stream;
    bool cancelled = false;
    std::mutex lock;
    bool log_profiling = false;
    std::string language;
    ChunkPolicyOptions chunk_policy;
};

OstrevaneTTS::Impl::Impl(std::string_view language_in, const OstrevaneTTSOptions& options)
    : log_profiling(options.log_profiling), language(language_in) {
    const Clock::time_point start = Clock::now();
    chunk_policy.first_chunk_s = options.chunk_policy.first_chunk_s;
    chunk_policy.cut_search_s = options.chunk_policy.cut_search_s;
    chunk_policy.overlap_s = options.chunk_policy.overlap_s;
    chunk_policy.growth = options.chunk_policy.growth;
    chunk_policy.context_frames = 8;

    OstrevaneTTSOptions working = options;
    for (const FileInformation& asset : working.asset_files) {
        const std::string key = replace_all(asset.path.string(), "\\", "/");
        FileInformationMap& target = is_engine_asset_key(key) ? working.files : working.g2p.files;
        target.entries[key] = asset;
    }
    if (working.g2p.g2p_root.empty()) working.g2p.g2p_root = std::filesystem::current_path();
    if (log_profiling) working.g2p.log_profiling = true;
    working.apply_voice_prefix();

    std::string name = to_lowercase(trim_blanks(working.vocoder_engine));
    if (name.empty()) name = "auto";
    if (name != "kokoro" && name != "piper" && name != "zipvoice" && name != "quavel" && name != "auto")
        throw std::runtime_error("OstrevaneTTS: vocoder_engine must be kokoro, piper, zipvoice, quavel, or auto (got \"" +
                                 name + "\")");
    const bool kokoro_language = kokoro_supports_language(language, working.g2p);
    const std::string engine = name == "auto" ? (kokoro_language ? "kokoro" : "piper") : name;

    if (log_profiling) {
        OSTREVANE_LOG("OstrevaneTTS: language='%.*s', vocoder_engine='%s' (resolved=%s), voice='%s'",
                      static_cast<int>(language.size()), language.data(), options.vocoder_engine.c_str(),
                      engine.c_str(), working.voice.c_str());
    }

    if (engine == "kokoro") {
        const Clock::time_point kokoro_start = Clock::now();
        kokoro = std::make_unique<KokoroTtsEngine>(language, std::move(working));
        if (log_profiling) {
            OSTREVANE_LOG("kokoro_init took %lld milliseconds", elapsed_ms(kokoro_start));
            OSTREVANE_LOG("tts_init took %lld milliseconds", elapsed_ms(start));
        }
        return;
    }
    if (engine == "piper") {
        const Clock::time_point piper_start = Clock::now();
        piper = std::make_unique<PiperTTS>(make_piper_options(working, language));
        if (log_profiling) {
            OSTREVANE_LOG("piper_init took %lld milliseconds", elapsed_ms(piper_start));
            OSTREVANE_LOG("tts_init took %lld milliseconds", elapsed_ms(start));
        }
        return;
    }
    if (engine == "zipvoice") {
        zipvoice = std::make_unique<ZipVoiceTTS>(make_zipvoice_options(working, language));
        if (log_profiling) OSTREVANE_LOG("tts_init took %lld milliseconds", elapsed_ms(start));
        return;
    }
    const Clock::time_point quavel_start = Clock::now();
    quavel = std::make_unique<QuavelTTS>(make_quavel_options(working, language));
    if (log_profiling) {
        OSTREVANE_LOG("quavel_init took %lld milliseconds", elapsed_ms(quavel_start));
        OSTREVANE_LOG("tts_init took %lld milliseconds", elapsed_ms(start));
    }
}

std::vector<float> OstrevaneTTS::Impl::synthesize_unlocked(std::string_view text) {
    if (zipvoice) return zipvoice->synthesize(text);
    if (quavel) return quavel->synthesize(text);
    if (kokoro) return kokoro->synthesize(text);
    const Clock::time_point start = Clock::now();
    std::vector<float> samples = piper->synthesize(text);
    if (log_profiling) {
        OSTREVANE_LOG("PiperTTS::synthesize: %zu samples (%.2fs at %dHz)", samples.size(), samples.size() / 24000.0,
                      24000);
        OSTREVANE_LOG("piper_synthesize took %lld milliseconds", elapsed_ms(start));
    }
    return samples;
}

std::vector<float> OstrevaneTTS::Impl::synthesize_from_ipa_unlocked(std::string_view phonemes) {
    if (zipvoice) return zipvoice->synthesize_from_ipa(phonemes);
    if (quavel) throw std::runtime_error("OstrevaneTTS: the Quavel engine reads text, not phonemes");
    if (kokoro) return kokoro->synthesize_from_ipa(phonemes);
    return piper->synthesize_from_ipa(phonemes);
}

std::vector<float> OstrevaneTTS::Impl::call(std::string_view input, const OptionPairs& options, bool phonemes) {
    // The values are parsed before the lock and before any setting changes.
    const SynthesisCallOptions overrides = options.empty() ? SynthesisCallOptions{} : parse_call_options(options);
    std::lock_guard<std::mutex> guard(lock);
    if (stream)
        throw std::runtime_error(
            "OstrevaneTTS: a streaming generation is in progress. Finish it, or call cancel_stream(), before "
            "synthesizing directly.");
    if (!overrides.empty()) return synthesize_with(overrides, phonemes, input);
    return phonemes ? synthesize_from_ipa_unlocked(input) : synthesize_unlocked(input);
}

std::vector<float> OstrevaneTTS::Impl::synthesize_with(const SynthesisCallOptions& call, bool phonemes,
                                                       std::string_view input) {
    if (kokoro) {
        KokoroSettingsRestore restore(*kokoro);
        if (call.speed && (!(*call.speed > 0.0) || !std::isfinite(*call.speed)))
            throw std::runtime_error("OstrevaneTTS: speed must be a positive finite number");
        if (call.speed) kokoro->speed = *call.speed;
        if (call.normalize_audio) kokoro->normalize_audio = *call.normalize_audio;
        if (call.output_volume) kokoro->output_volume = *call.output_volume;
        return phonemes ? synthesize_from_ipa_unlocked(input) : synthesize_unlocked(input);
    }
    if (piper) {
        SettingsRestore<PiperTTS> restore(*piper);
        restore.apply(call);
        return phonemes ? synthesize_from_ipa_unlocked(input) : synthesize_unlocked(input);
    }
    if (zipvoice) {
        SettingsRestore<ZipVoiceTTS> restore(*zipvoice);
        restore.apply(call);
        return phonemes ? synthesize_from_ipa_unlocked(input) : synthesize_unlocked(input);
    }
    QuavelSettingsRestore restore(*quavel);
    if (call.speed) quavel->set_speed(*call.speed);
    quavel->set_normalize_audio(call.normalize_audio.value_or(restore.saved_normalize()));
    quavel->set_output_volume(call.output_volume.value_or(restore.saved_volume()));
    return phonemes ? synthesize_from_ipa_unlocked(input) : synthesize_unlocked(input);
}

std::unique_ptr<ChunkSource> OstrevaneTTS::Impl::make_chunk_source(const ChunkPolicyOptions& policy) {
    if (quavel) return std::make_unique<QuavelChunkSource>(*quavel, policy);
    if (kokoro && kokoro->stages_loaded) {
        KokoroTtsEngine& engine = *kokoro;
        // A slice cannot be peak-normalised alone: the voice's level stands in.
        const float gain = engine.normalize_audio ? kokoro_voice_factor(engine.voice_id) * engine.output_volume
                                                  : engine.output_volume;
        return std::make_unique<SlicedDecodeChunkSource>(
            [&engine](std::string_view text) {
                engine.cached_prosody = engine.utterance_prosody(text);
                return SlicedDecodeChunkSource::Prosody{engine.cached_prosody.frames, engine.cached_prosody.f0,
                                                        engine.cached_prosody.n};
            },
            [&engine, gain](int start, int end) {
                std::vector<float> samples = engine.decode_cached_frames(start, end);
                apply_output_gain(samples, false, gain);
                return samples;
            },
            [this](std::string_view text) { return synthesize_unlocked(text); }, policy, kKokoroSamplesPerFrame,
            kKokoroSampleRate);
    }
    if (piper && piper->supports_exact_slicing()) {
        PiperTTS& engine = *piper;
        return std::make_unique<ExactSliceChunkSource>(
            [&engine](std::string_view text) { return static_cast<int>(engine.synthesize_for_slicing(text)); },
            [&engine](int first, int last) { return engine.audio_for_frames(first, last); },
            [this](std::string_view text) { return synthesize_unlocked(text); }, policy, engine.frames_per_second(),
            24000);
    }
    return std::make_unique<WholeUtteranceChunkSource>(
        [this](std::string_view text) { return synthesize_unlocked(text); }, 24000);
}

SynthesisStream& OstrevaneTTS::Impl::open_stream() {
    if (!stream)
        stream = std::make_unique<SynthesisStream>(make_chunk_source(chunk_policy), UtteranceSplitOptions{language, true, 0});
    return *stream;
}

OstrevaneTTS::OstrevaneTTS(std::string_view language, const OstrevaneTTSOptions& options)
    : impl_(std::make_unique<Impl>(language, options)) {}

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
    if (impl_->cancelled) {
        impl_->cancelled = false;
        reset_speech_chunk(chunk);
        return kChunkCancelled;
    }
    if (!impl_->stream) return kChunkNeedText;
    const int32_t code = impl_->stream->next_chunk(chunk);
    if (code == kChunkStreamEnd) impl_->stream.reset();
    return code;
}

}  // namespace ostrevane_tts
