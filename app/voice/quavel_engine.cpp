/*
 * Speaks lines through the speech library with a small set of loaded voices, the most recently
 * used kept. The constructor checks the model folder, lists its voices and loads the default one;
 * a problem there is kept as text, and speak then returns 0. Each speak holds one mutex from
 * choosing the voice to the last chunk, so lines on one engine run one after another. Chunks
 * arrive as floats, become 16-bit samples and go to the caller's callback, which can end the line
 * early.
 */
#include "app/voice/quavel_engine.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <list>
#include <mutex>
#include <set>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/voice/discovery.h"
#include "core/ostrevane-utils/folder-listing.h"

namespace ostrevane {

namespace fs = std::filesystem;

TtsSynthesizerClient::TtsSynthesizerClient(std::string language, OptionPairs options)
    : language_(std::move(language)), options_(std::move(options)) {
    // Must stay alive across the create call, because the options handed over point into its
    // strings.
    const PackedOptions packed = pack_options("", options_);
    handle_ = ostrevane_create_tts_synthesizer_from_files(language_.c_str(), nullptr, 0, packed.data(), packed.size(),
                                                          30000);
    // A negative result is an error code in place of a handle. The destructor does not run for a
    // constructor that throws, and there is no handle to free.
    if (handle_ < 0) {
        const int code = handle_;
        handle_ = -1;
        throw OstrevaneException::from_code(code);
    }
}

TtsSynthesizerClient::~TtsSynthesizerClient() {
    // Zero counts as a real handle; only negative values mean there is none.
    if (handle_ >= 0) ostrevane_free_tts_synthesizer(handle_);
    handle_ = -1;
}

struct QuavelEngine::Impl {
    fs::path model_folder;
    fs::path clones_folder;
    fs::path root;
    // Empty means usable. It is written only during construction, which is why speak and error()
    // read it without the lock.
    std::string error;
    // Must stay sorted, as the binary searches depend on it.
    std::vector<std::string> voices;
    std::string default_voice;
    // Unknown names already reported, so each is complained of once. The transparent comparison
    // lets a string_view be looked up without making a string.
    std::set<std::string, std::less<>> warned;
    mutable std::mutex mutex;
    // Most recently used first. In a list, reordering relinks nodes and leaves the clients where
    // they are.
    std::list<std::pair<std::string, std::unique_ptr<TtsSynthesizerClient>>> synthesizers;
    std::size_t synthesizer_limit = 2;

    std::string resolve_voice(std::string_view name);
    TtsSynthesizerClient* synthesizer_for(const std::string& voice);
    void fail(const std::string& text, int code) const {
        std::cerr << "voice: quavel failed on \"" << text << "\": " << quavel_error_text(code) << "\n";
    }
};

// Falls back to the default voice for an unknown name. It may add to the warned names, so the
// caller must hold the mutex.
std::string QuavelEngine::Impl::resolve_voice(std::string_view name) {
    if (std::binary_search(voices.begin(), voices.end(), name)) return std::string(name);
    if (warned.find(name) == warned.end()) {
        warned.emplace(name);
        std::cerr << "voice: quavel has no voice named " << name << " (" << model_folder.string() << "/voices/" << name
                  << ".safetensors); speaking it in " << default_voice << "\n";
    }
    return default_voice;
}

// Finds or loads a voice; the caller must hold the mutex. Room is made before loading, so the
// limit is not exceeded even for a moment: with a limit of 2 and A, B loaded, asking for C frees B
// and then puts C in front. The pointer returned is good until a later call evicts that voice.
// Null means the load failed, with the cause already printed.
TtsSynthesizerClient* QuavelEngine::Impl::synthesizer_for(const std::string& voice) {
    for (auto it = synthesizers.begin(); it != synthesizers.end(); ++it) {
        if (it->first == voice) {
            synthesizers.splice(synthesizers.begin(), synthesizers, it);
            return synthesizers.front().second.get();
        }
    }
    while (!synthesizers.empty() && synthesizers.size() >= synthesizer_limit) synthesizers.pop_back();
    const fs::path voice_file = model_folder / "voices" / (voice + ".safetensors");
    try {
        auto client = std::make_unique<TtsSynthesizerClient>(
            "en_us", OptionPairs{{"g2p_root", root.string()}, {"voice", "quavel"}, {"quavel_voice_file", voice_file.string()}});
        synthesizers.emplace_front(voice, std::move(client));
        return synthesizers.front().second.get();
    } catch (const std::exception& e) {
        std::cerr << "voice: quavel could not make the voice " << voice << " from " << voice_file.string() << ": "
                  << e.what() << "\n";
        return nullptr;
    }
}

QuavelEngine::QuavelEngine(const fs::path& model_folder, const fs::path& clones_folder) : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.clones_folder = clones_folder;
    s.synthesizer_limit = quavel_clone_count();
    // A lambda, so that each failed check can leave early and still reach the report after it.
    [&] {
        if (model_folder.empty()) {
            s.error = "no quavel model (models/quavel, or QUAVEL_MODEL_DIR; scripts/fetch_models.sh --only quavel)";
            return;
        }
        fs::path folder = model_folder.lexically_normal();
        // A trailing slash leaves an empty file name: "models/quavel/" becomes "models/quavel"
        // here, so the name test below works on the real last part.
        if (folder.filename().empty()) folder = folder.parent_path();
        s.model_folder = folder;
        if (folder.filename() != "quavel") {
            s.error = "the quavel model folder must be named quavel (Ostrevane Voice reads <root>/quavel/...), and " +
                      folder.string() + " is not";
            return;
        }
        if (!has_quavel_model_files(folder)) {
            s.error = folder.string() + " has no backbone.ort, model.json and tokenizer.bin (scripts/fetch_models.sh --only quavel)";
            return;
        }
        // The library is given the parent and finds the model below it, hence the strict folder
        // name above.
        s.root = folder.parent_path();
        std::error_code ec;
        const std::vector<FolderEntry> entries = list_folder(folder / "voices", ec);
        // A missing voices folder passes here and is reported below as holding no voice.
        if (ec && ec != std::errc::no_such_file_or_directory) {
            s.error = "cannot list " + folder.string() + "/voices: " + ec.message();
            return;
        }
        for (const FolderEntry& entry : entries)
            if (entry.path.extension() == ".safetensors") s.voices.push_back(entry.path.stem().string());
        std::sort(s.voices.begin(), s.voices.end());
        if (s.voices.empty()) {
            s.error = folder.string() + "/voices holds no .safetensors voice";
            return;
        }
        s.default_voice = s.voices.front();
        // The first of these names that is present wins; without either, the alphabetically first
        // voice stays the default.
        for (const char* wanted : {"tarvo", "mirel"}) {
            if (std::binary_search(s.voices.begin(), s.voices.end(), std::string(wanted))) {
                s.default_voice = wanted;
                break;
            }
        }
        std::lock_guard lock(s.mutex);
        // Loading now brings a broken model to light at construction instead of at the first line.
        if (!s.synthesizer_for(s.default_voice)) {
            s.error = "Ostrevane Voice did not load the quavel model in " + folder.string();
        }
    }();
    // The load failure is left out because synthesizer_for has already printed its cause. It is
    // recognised by the opening words of the message set above, so the two texts must change
    // together.
    if (!s.error.empty() && s.error.rfind("Ostrevane Voice did not load", 0) != 0) std::cerr << "voice: " << s.error << "\n";
}

QuavelEngine::~QuavelEngine() = default;

// Clamping comes first so that loud samples flatten instead of wrapping round. With the usual
// rounding mode 0.5 gives 16383.5 and so 16384, while -2.0 is held at -1.0 and gives -32767.
int16_t quavel_sample(float x) {
    const float clamped = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
    return static_cast<int16_t>(std::lrintf(clamped * 32767.0f));
}

void quavel_samples(const float* in, std::size_t count, int16_t* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Eight at a time, as quavel_sample does each: the bounds let NaN pass,
    // the conversion rounds in the current mode as lrintf does, and the low
    // 16 bits of each result are kept as the cast keeps them.
    const __m128 low = _mm_set1_ps(-1.0f), high = _mm_set1_ps(1.0f), scale = _mm_set1_ps(32767.0f);
    for (; i + 8 <= count; i += 8) {
        // Operand order matters: these instructions return their second operand when either is
        // NaN, so the sample must come second to pass through as it does in the scalar code.
        const __m128 a = _mm_min_ps(high, _mm_max_ps(low, _mm_loadu_ps(in + i)));
        const __m128 b = _mm_min_ps(high, _mm_max_ps(low, _mm_loadu_ps(in + i + 4)));
        __m128i ia = _mm_cvtps_epi32(_mm_mul_ps(a, scale));
        __m128i ib = _mm_cvtps_epi32(_mm_mul_ps(b, scale));
        // Sign-extends the low 16 bits so that the saturating pack below has nothing to saturate.
        // The conversion's out-of-range result 0x80000000 thus becomes 0, not -32768.
        ia = _mm_srai_epi32(_mm_slli_epi32(ia, 16), 16);
        ib = _mm_srai_epi32(_mm_slli_epi32(ib, 16), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(ia, ib));
    }
#endif
    // Takes what is left over: of 19 samples, 16 go through the vector loop and 3 through here.
    // Without SSE2 it does them all.
    for (; i < count; ++i) out[i] = quavel_sample(in[i]);
}

std::size_t QuavelEngine::speak(std::string_view voice, std::string_view text, const OnSamples& on_samples,
                                const ShouldStop& should_stop) {
    Impl& s = *impl_;
    if (!s.error.empty()) return 0;
    // Held until the line ends, callbacks included. A callback must not call speak or ready on the
    // same engine, since this mutex cannot be locked twice by one thread.
    std::lock_guard lock(s.mutex);
    const std::string v = s.resolve_voice(voice);
    TtsSynthesizerClient* synth = s.synthesizer_for(v);
    if (!synth) return 0;
    const int32_t h = synth->handle();
    // A string_view need not end in a null byte, which the C call needs.
    const std::string line(text);
    if (const int code = ostrevane_tts_push_text(h, line.c_str()); code != 0) {
        s.fail(line, code);
        ostrevane_tts_cancel(h);
        return 0;
    }
    ostrevane_tts_end_input(h);
    std::size_t total = 0;
    std::vector<int16_t> buffer;
    bool stop = false;
    // A throwing callback leaves the synthesizer cancelled and drained, as a
    // stop does, so the next line in this voice starts clean.
    struct Drain {
        int32_t handle;
        // Armed from the start, so an exception anywhere in the loop triggers the clean-up. Being
        // declared after the lock, this object is destroyed first, so the clean-up still runs
        // under the mutex.
        bool armed = true;
        ~Drain() {
            if (!armed) return;
            ostrevane_tts_cancel(handle);
            const TtsChunkView* view = nullptr;
            ostrevane_tts_next_chunk(handle, 0, &view);
        }
    } drain{h};
    for (;;) {
        // Asked once before each chunk, so a stop takes effect between chunks and not within one.
        // An empty function means no stopping.
        if (should_stop && should_stop()) {
            stop = true;
            break;
        }
        const TtsChunkView* view = nullptr;
        const int code = ostrevane_tts_next_chunk(h, 0, &view);
        if (code == OSTREVANE_TTS_END_OF_STREAM || code == OSTREVANE_TTS_NO_SENTENCE_YET) break;
        if (code == OSTREVANE_TTS_CANCELLED) continue;
        // Success without a chunk is treated as a failure too, as there would be nothing to read.
        if (code != 0 || !view) {
            s.fail(line, code);
            stop = true;
            break;
        }
        if (view->sample_count == 0 || !view->samples) continue;
        const std::size_t n = view->sample_count;
        buffer.resize(n);
        quavel_samples(view->samples, n, buffer.data());
        // A chunk that names no rate is taken to be at the engine's usual one.
        const int rate = view->sample_rate > 0 ? view->sample_rate : kQuavelRate;
        // Added before the callback runs, so a chunk on which it returns false still counts in the
        // result.
        total += n;
        if (!on_samples(buffer.data(), n, rate)) {
            stop = true;
            break;
        }
    }
    // Only a normal end disarms the clean-up; a stop, a refusal or a failure leaves it to run on
    // return.
    drain.armed = stop;
    return total;
}

// Collects the chunks of the streaming form into one buffer. If the line fails partway, the
// samples gathered so far are returned; the rate is that of the last chunk.
QuavelEngine::Audio QuavelEngine::speak(std::string_view voice, std::string_view text) {
    Audio audio;
    const std::size_t n = speak(
        voice, text,
        [&](const int16_t* samples, std::size_t count, int rate) {
            audio.samples.insert(audio.samples.end(), samples, samples + count);
            audio.sample_rate = rate;
            return true;
        },
        {});
    if (n == 0) return {};
    return audio;
}

const std::string& QuavelEngine::error() const { return impl_->error; }
bool QuavelEngine::ready() const {
    // Needed because speak changes the list. The call therefore waits for a line being spoken to
    // finish.
    std::lock_guard lock(impl_->mutex);
    return !impl_->synthesizers.empty();
}
const std::vector<std::string>& QuavelEngine::voices() const { return impl_->voices; }
const std::string& QuavelEngine::default_voice() const { return impl_->default_voice; }

fs::path find_quavel_model_dir() { return quavel_model_dir(); }

std::size_t quavel_clone_count() {
    const char* value = std::getenv("OSTREVANE_QUAVEL_VOICES");
    if (!value || !*value) return 2;
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(value, &end, 10);
    // Brings a wider long into 32 bits. "5000000000" becomes 2147483647, and a number too large
    // even for long arrives as its maximum and ends up the same.
    if (n > INT32_MAX) n = INT32_MAX;
    if (n < INT32_MIN) n = INT32_MIN;
    // Text without a leading number leaves end at the start and falls through to the warning, as
    // do "0" and "-3".
    if (end != value && n >= 1) return static_cast<std::size_t>(n);
    std::cerr << "voice: OSTREVANE_QUAVEL_VOICES=" << value << " is not a count of one or more; using 2\n";
    return 2;
}

std::string quavel_error_text(int code) {
    const char* text = ostrevane_error_to_string(code);
    // Covers both a missing and an empty text, so a log line shows at least the number, such as
    // "error 7".
    if (!text || !*text) return "error " + std::to_string(code);
    return text;
}

}  // namespace ostrevane
