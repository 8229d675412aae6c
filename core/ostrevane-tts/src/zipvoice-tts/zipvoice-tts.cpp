/*
 * Turns text or phonemes into 24000 Hz speech in the voice of a reference recording, using three
 * ONNX sessions. Construction loads the token table and sessions and reduces the reference to
 * scaled features, a frame count, a loudness and token ids, which synthesis then reads. A call
 * maps its input to ids, splits them by a budget drawn from the prompt's pace, and takes each
 * chunk through text encoder, flow decoder and vocoder. The pieces are joined, long pauses
 * shortened, edges trimmed and gain applied. ZipVoiceTTS checks speeds and forwards to Impl, which
 * holds the state.
 */
#include "core/ostrevane-tts/src/zipvoice-tts/zipvoice-tts.h"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <unordered_set>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"
#include "core/ostrevane-tts/src/ostrevane-tts/engine-assets.h"
#include "core/ostrevane-tts/src/ostrevane-tts/output-gain.h"
#include "core/ostrevane-tts/src/zipvoice-tts/custom-ops/zipvoice-custom-ops.h"
#include "core/ostrevane-tts/src/zipvoice-tts/reference-voices.h"
#include "core/ostrevane-tts/src/zipvoice-tts/zipvoice-audio.h"
#include "core/ostrevane-utils/path-text.h"

namespace ostrevane_tts {

namespace {

// Tokens per chunk when the prompt gives no usable speaking rate.
constexpr size_t kDefaultBudget = 400;
// Target for prompt and generated speech together, since the decoder processes both in one
// sequence.
constexpr double kChunkSeconds = 25.0;
constexpr int32_t kPromptPadMs = 200;
constexpr float kCrossfadeSeconds = 0.1f;

void check_speed(double speed) { check_engine_speed(speed, "ZipVoiceTTS"); }

// The pointers borrow from names, which must stay alive and unchanged while the result is in use.
std::vector<const char*> pointers(const std::vector<std::string>& names) {
    std::vector<const char*> out;
    out.reserve(names.size());
    for (const std::string& name : names) out.push_back(name.c_str());
    return out;
}

// The standard normal values of one sampling run: the polar method over a
// fresh Mersenne Twister, 24 bits of each output as a uniform value.
class NormalNoise {
public:
    // The cast gives negative seeds a well-defined wrapped value.
    explicit NormalNoise(int32_t seed) : generator_(static_cast<uint32_t>(seed)) {}

    float next() {
        // Each accepted pair yields two values; the second is kept here and returned by the next
        // call without drawing again.
        if (has_spare_) {
            has_spare_ = false;
            return spare_;
        }
        float u, v, s;
        // Redraws until the point lies inside the unit circle and off both axes. That makes s
        // positive and below 1, so the logarithm and the division below are defined.
        do {
            u = 2.0f * uniform() - 1.0f;
            v = 2.0f * uniform() - 1.0f;
            s = u * u + v * v;
        } while (s >= 1.0f || u == 0.0f || v == 0.0f);
        const float r = std::sqrt(-2.0f * std::log(s) / s);
        spare_ = r * v;
        has_spare_ = true;
        return r * u;
    }

private:
    // A float holds 24 bits exactly, so the result is never rounded up to 1: it lies in [0, 1),
    // and u and v in [-1, 1).
    float uniform() { return static_cast<float>(generator_() >> 8) * (1.0f / 16777216.0f); }

    std::mt19937 generator_;
    float spare_ = 0.0f;
    bool has_spare_ = false;
};

}  // namespace

// Reads one symbol, a tab and an id per line. The symbol may be a space, so the line is not
// trimmed beyond a trailing carriage return. If a symbol repeats, the last line wins.
std::unordered_map<std::string, int32_t> parse_zipvoice_tokens(const std::vector<uint8_t>& bytes) {
    std::unordered_map<std::string, int32_t> tokens;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size_t start = 0;
    size_t number = 0;
    while (start < text.size()) {
        // Counts skipped lines too, so the error message gives the real position in the file.
        ++number;
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t tab = line.find('\t');
        // Lines with no tab or nothing after it are passed over, not reported.
        if (tab == std::string_view::npos || tab + 1 == line.size()) continue;
        const std::string id(line.substr(tab + 1));
        try {
            // std::stoi throws invalid_argument or out_of_range; both derive from logic_error, so
            // the one handler covers them.
            tokens[std::string(line.substr(0, tab))] = std::stoi(id);
        } catch (const std::logic_error&) {
            throw std::runtime_error("ZipVoiceTTS: tokens.txt line " + std::to_string(number) + ": the id \"" + id +
                                     "\" is not a 32-bit whole number");
        }
    }
    return tokens;
}

// Lowercases ASCII letters and turns spaces and hyphens into underscores, so "EN-GB" selects
// en_gb. Anything else, including an empty string, falls back to en_us.
std::string resolve_zipvoice_language(std::string_view language) {
    std::string id = trim_blanks(language);
    for (char& c : id) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == ' ' || c == '-') c = '_';
    }
    return id == "en_gb" ? "en_gb" : "en_us";
}

// Returns num_step + 1 times, so that each step has a start and an end. The first is 0 and the
// last 1 for a positive t_shift.
std::vector<float> flow_time_steps(int32_t num_step, float t_shift) {
    if (num_step < 1) return {0.0f};
    std::vector<float> steps(static_cast<size_t>(std::max(num_step, 0)) + 1);
    for (int32_t i = 0; i <= num_step; ++i) {
        const float u = static_cast<float>(i) / static_cast<float>(num_step);
        // A t_shift below 1 packs the steps towards the start: with 0.5 and two steps, u = 0.5
        // gives 0.25 / 0.75, so the times are 0, 0.333 and 1. A t_shift of 1 leaves them even.
        steps[static_cast<size_t>(i)] = t_shift * u / ((t_shift - 1.0f) * u + 1.0f);
    }
    return steps;
}

// Estimates how many tokens fit beside the prompt, taking the prompt's own pace as the rate. A
// prompt of 375 frames lasts 4 seconds; with 50 tokens at speed 1 that is 0.08 seconds per token,
// and the 21 seconds left hold 262 tokens. A higher speed raises the budget.
size_t zipvoice_chunk_budget(int32_t prompt_frames, size_t prompt_tokens, double speed) {
    if (prompt_tokens == 0 || prompt_frames <= 0) return kDefaultBudget;
    const double prompt_seconds = static_cast<double>(prompt_frames) * kZipVoiceHop / kZipVoiceSampleRate;
    const double seconds_per_token = prompt_seconds / (static_cast<double>(prompt_tokens) * speed);
    // The negated comparison also catches NaN.
    if (!(seconds_per_token > 1e-6)) return kDefaultBudget;
    const double budget = (kChunkSeconds - prompt_seconds) / seconds_per_token;
    // A prompt of 25 seconds or more leaves no room, yet the splitter must still advance, so the
    // budget stays at 1.
    if (!(budget >= 1.0)) return 1;
    // The cap keeps the conversion to size_t within range.
    return budget >= 1e15 ? static_cast<size_t>(1e15) : static_cast<size_t>(budget);
}

// Cuts ids into runs of at most budget tokens, preferably at a space. Without a space token, or
// with none in reach, it cuts at the budget, even inside a word.
std::vector<std::vector<int64_t>> split_zipvoice_tokens(const std::vector<int64_t>& ids, size_t budget,
                                                        int64_t space_id) {
    if (ids.empty()) return {};
    budget = std::max<size_t>(budget, 1);
    if (ids.size() <= budget) return {ids};
    std::vector<std::vector<int64_t>> chunks;
    const size_t n = ids.size();
    size_t s = 0;
    while (s < n) {
        // With budget 5 and the tokens a b _ c d e f, where _ is the space, the search goes back
        // from index 5 to the space at 2. The chunks are a b and c d e f.
        const size_t e = std::min(s + budget, n);
        size_t cut = e;
        if (e < n && space_id >= 0) {
            // Starts at e itself, since a space just after a full chunk is an ideal cut. It stops
            // before s because a cut there would give an empty chunk and no progress.
            for (size_t c = e; c > s; --c) {
                if (ids[c] == space_id && c < n) {
                    cut = c;
                    break;
                }
            }
        }
        chunks.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(s), ids.begin() + static_cast<std::ptrdiff_t>(cut));
        // Drops the spaces at the cut, so the next chunk starts with a word and a trailing run of
        // spaces adds no chunk.
        s = cut;
        while (s < n && space_id >= 0 && ids[s] == space_id) ++s;
    }
    return chunks;
}

// Holds the settings, assets, sessions and prepared prompt behind ZipVoiceTTS. The constructor
// fills the prompt fields and synthesis only reads them; the public setters change just speed,
// normalize_audio and output_volume.
class ZipVoiceTTS::Impl : public EngineRuntime {
public:
    explicit Impl(const ZipVoiceTTSOptions& options);
    ~Impl();

    std::vector<uint8_t> read_asset(const std::string& key);
    Ort::Session make_session(const std::string& key, bool register_custom_ops);
    void read_model_json();
    void prepare_prompt(std::vector<float> samples, int32_t rate);

    std::vector<int64_t> text_to_tokens(std::string_view text);
    std::vector<int64_t> ipa_to_tokens(std::string_view phonemes) const;
    std::vector<std::vector<int64_t>> split_tokens(const std::vector<int64_t>& ids, double call_speed) const;
    // The text encoder's output for the chunk and its frame count T.
    std::pair<std::vector<float>, int64_t> text_condition(const std::vector<int64_t>& ids, double call_speed);
    // The generated frames' features (the prompt's cut off) and their count.
    std::pair<std::vector<float>, int64_t> sample_features(const std::vector<int64_t>& ids, double call_speed);
    std::vector<float> vocode(const std::vector<float>& features, int64_t frames);
    std::vector<float> synthesize_tokens(const std::vector<int64_t>& ids, const SynthesisSettings& settings);
    // Returns a copy, so per-call overrides applied to it never reach the stored values.
    SynthesisSettings own_settings() const { return {speed, normalize_audio, output_volume}; }

    double speed = 1.0;
    bool normalize_audio = false;
    float output_volume = 1.0f;
    int32_t num_step = 16;
    float guidance_scale = 1.0f;
    float t_shift = 0.5f;
    float feat_scale = 0.1f;
    float target_rms = 0.1f;
    int32_t seed = 666;
    int32_t feat_dim = kZipVoiceFeatureDim;
    OstrevaneG2POptions g2p_options;
    std::unique_ptr<OstrevaneG2P> g2p;
    std::string g2p_dialect;
    // Used for normalizing phonemes; the G2P dialect is held separately in g2p_dialect.
    std::string language = "en_us";
    std::unordered_map<std::string, int32_t> token_ids;
    // The keys of token_ids as a set, the form in which the phoneme fixups take them.
    std::unordered_set<std::string> token_symbols;
    // -1 means the table has no space: chunks are then cut at the budget alone and the filler
    // token is 0.
    int64_t space_id = -1;
    FileInformationMap files;
    std::vector<std::string> ort_providers;
    std::string coreml_cache_dir;
    // Empty until the constructor has read the token table and the model description.
    Ort::Session text_encoder{nullptr};
    Ort::Session fm_decoder{nullptr};
    Ort::Session vocoder{nullptr};
    std::vector<std::string> text_encoder_inputs, text_encoder_outputs;
    std::vector<std::string> fm_decoder_inputs, fm_decoder_outputs;
    std::vector<std::string> vocoder_inputs, vocoder_outputs;
    // Already multiplied by feat_scale, frame after frame, prompt_frames * feat_dim values in all.
    std::vector<float> prompt_features;
    int32_t prompt_frames = 0;
    // Loudness before any boost; synthesize_tokens needs the original value to undo the gain.
    float prompt_rms = 0.0f;
    std::vector<int64_t> prompt_tokens;
};

// The order matters: the root and files must be set before assets are read, token_ids and g2p must
// exist before the transcript is tokenized, and target_rms and feat_scale before prepare_prompt
// uses them.
ZipVoiceTTS::Impl::Impl(const ZipVoiceTTSOptions& options) : EngineRuntime("ostrevane_zipvoice") {
    check_speed(options.speed);
    speed = options.speed;
    normalize_audio = options.normalize_audio;
    output_volume = options.output_volume;
    t_shift = options.t_shift;
    feat_scale = options.feat_scale;
    target_rms = options.target_rms;
    seed = options.seed;
    // Zero or less asks for the default number of steps: 8 for a distilled model, otherwise 16.
    num_step = options.num_step > 0 ? options.num_step : (options.distill ? 8 : 16);
    // Here 0 is a valid choice, so only a negative value asks for the default.
    guidance_scale = options.guidance_scale >= 0.0f ? options.guidance_scale : (options.distill ? 3.0f : 1.0f);

    g2p_options = options.g2p;
    if (g2p_options.g2p_root.empty()) g2p_options.g2p_root = std::filesystem::current_path();
    files = options.files;
    ort_providers = options.ort_providers;
    coreml_cache_dir = options.coreml_cache_dir;
    g2p_dialect = resolve_zipvoice_language(options.language);

    token_ids = parse_zipvoice_tokens(read_asset("zipvoice/tokens.txt"));
    if (token_ids.empty()) throw std::runtime_error("ZipVoiceTTS: empty or invalid tokens.txt");
    for (const auto& [symbol, id] : token_ids) token_symbols.insert(symbol);
    if (auto space = token_ids.find(" "); space != token_ids.end()) space_id = space->second;

    // Runs before the sessions are created, so an unsupported feature size fails before any model
    // is loaded.
    read_model_json();

    text_encoder = make_session("zipvoice/text_encoder.ort", false);
    fm_decoder = make_session("zipvoice/fm_decoder.ort", true);
    vocoder = make_session("zipvoice/vocoder.ort", false);
    text_encoder_inputs = session_names(text_encoder, true);
    text_encoder_outputs = session_names(text_encoder, false);
    fm_decoder_inputs = session_names(fm_decoder, true);
    fm_decoder_outputs = session_names(fm_decoder, false);
    vocoder_inputs = session_names(vocoder, true);
    vocoder_outputs = session_names(vocoder, false);
    // Tensors are later passed by position, four to the text encoder and five to the decoder, so
    // fewer names would make those calls read past the list.
    if (text_encoder_inputs.size() < 4 || fm_decoder_inputs.size() < 5 || vocoder_inputs.empty() ||
        text_encoder_outputs.empty() || fm_decoder_outputs.empty() || vocoder_outputs.empty())
        throw std::runtime_error("ZipVoiceTTS: unexpected ONNX input signature");

    g2p = std::make_unique<OstrevaneG2P>(g2p_dialect, g2p_options);

    std::string transcript;
    // A built-in voice takes precedence; clone audio is looked at only when no voice is named.
    if (!options.voice.empty()) {
        const ZipVoiceReferenceVoice* voice = zipvoice_find_reference_voice(options.voice);
        if (voice == nullptr) throw std::runtime_error("ZipVoiceTTS: unknown built-in voice '" + options.voice + "'");
        prepare_prompt(reference_voice_samples(*voice), static_cast<int32_t>(voice->sample_rate));
        transcript = voice->transcript;
    } else {
        if (options.clone_audio.empty())
            throw std::runtime_error(
                "ZipVoiceTTS: no reference voice supplied (set a built-in voice id or clone PCM)");
        if (options.clone_sample_rate <= 0) throw std::runtime_error("ZipVoiceTTS: clone_sample_rate must be positive");
        prepare_prompt(options.clone_audio, options.clone_sample_rate);
        transcript = options.clone_transcript;
    }
    // The transcript takes the same path as the text to be spoken, so prompt and target share one
    // token set. An empty result is allowed and makes the chunk budget fall back to its default.
    prompt_tokens = text_to_tokens(transcript);
}

ZipVoiceTTS::Impl::~Impl() {
    for (auto& [key, entry] : files.entries) entry.release();
    // Sessions are released before the environment they were created in, which ONNX Runtime needs
    // to outlive them.
    vocoder = Ort::Session{nullptr};
    fm_decoder = Ort::Session{nullptr};
    text_encoder = Ort::Session{nullptr};
    memory_info = Ort::MemoryInfo{nullptr};
    env = Ort::Env{nullptr};
    g2p.reset();
}

// Memory comes first, then the disk. Failures throw, so a caller gets the complete bytes or an
// exception.
std::vector<uint8_t> ZipVoiceTTS::Impl::read_asset(const std::string& key) {
    if (holds_memory_asset(files, key)) return copy_memory_asset(files, key);
    const std::filesystem::path path = engine_asset_path(files, g2p_options.g2p_root, key);
    std::error_code error;
    const bool regular = std::filesystem::is_regular_file(path, error);
    // An absent file goes on to the plainer "missing asset" message; other errors, such as denied
    // access, keep their system error code.
    if (error && error != std::errc::no_such_file_or_directory)
        throw std::filesystem::filesystem_error("ZipVoiceTTS: cannot inspect asset", path, error);
    if (!regular) throw std::runtime_error("ZipVoiceTTS: missing asset " + ostrevane::path_to_utf8(path));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("ZipVoiceTTS: cannot open " + ostrevane::path_to_utf8(path));
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ZipVoiceTTS::Impl::read_model_json() {
    const std::string key = "zipvoice/model.json";
    // The description is optional: with neither an entry nor a regular file, feat_dim keeps its
    // default of 100.
    if (files.entries.count(key) == 0) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(resolve_under_root(g2p_options.g2p_root, ostrevane::path_from_utf8(key)),
                                              error))
            return;
    }
    const std::vector<uint8_t> bytes = read_asset(key);
    const nlohmann::json doc = nlohmann::json::parse(bytes.begin(), bytes.end());
    // A document without the expected objects or without feat_dim also leaves the default in
    // place.
    if (!doc.is_object()) return;
    auto model = doc.find("model");
    if (model == doc.end() || !model->is_object()) return;
    auto dim = model->find("feat_dim");
    if (dim == model->end()) return;
    // Booleans, integers and floating values alike; a float is truncated.
    const double value = dim->get<double>();
    // Converting an out-of-range double to an integer is undefined, so the range is tested first.
    // The bounds are one wider because truncation brings 2147483647.5 back into range. NaN fails
    // the test and becomes 0, which is refused below.
    const bool fits = value > static_cast<double>(INT32_MIN) - 1.0 && value < static_cast<double>(INT32_MAX) + 1.0;
    feat_dim = fits ? static_cast<int32_t>(value) : 0;
    if (feat_dim != kZipVoiceFeatureDim) throw std::runtime_error("ZipVoiceTTS: unsupported feat_dim (expected 100)");
}

Ort::Session ZipVoiceTTS::Impl::make_session(const std::string& key, bool register_custom_ops) {
    Ort::SessionOptions options = make_ort_session_options(ort_providers, coreml_cache_dir, 0, 0);
    // Custom operators have to be registered in the options before the session is created, or a
    // model that uses them will not load. Only the flow decoder asks for them.
    if (register_custom_ops) register_zipvoice_custom_ops(options);
    if (holds_memory_asset(files, key)) return session_from_memory_asset(env, files, key, options, "ZipVoice");
    const std::filesystem::path path = engine_asset_path(files, g2p_options.g2p_root, key);
    reject_onnx_model(path, "ZipVoice model file");
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        throw std::runtime_error("ZipVoiceTTS: missing model file " + ostrevane::path_to_utf8(path));
    return Ort::Session(env, path.c_str(), options);
}

// Fills prompt_features, prompt_frames and prompt_rms. Resampling comes first because the trimming
// and the mel extractor both work at 24000 Hz.
void ZipVoiceTTS::Impl::prepare_prompt(std::vector<float> samples, int32_t rate) {
    if (rate != kZipVoiceSampleRate) samples = zipvoice_resample_linear(samples, rate, kZipVoiceSampleRate);
    // The padding adds 4800 zeros, so even an empty recording yields 4800 / 256 + 1 = 19 frames.
    samples = trim_silence_edges(samples, kZipVoiceSampleRate, kPromptPadMs);
    // Measured after padding, so the added zeros lower the value a little.
    prompt_rms = root_mean_square(samples);
    // Only quiet prompts are raised; louder ones stay as they are, and a silent one would divide
    // by zero. With a target of 0.1, a level of 0.05 gives a gain of 2, which synthesize_tokens
    // later reverses with 0.5.
    if (prompt_rms > 0.0f && prompt_rms < target_rms) {
        const float gain = target_rms / prompt_rms;
        for (float& sample : samples) sample *= gain;
    }
    const ZipVoiceMelExtractor extractor;
    prompt_features = extractor.compute(samples, &prompt_frames);
    // The decoder works on scaled features; vocode divides by the same factor, so both places must
    // change together.
    for (float& value : prompt_features) value *= feat_scale;
}

std::vector<int64_t> ZipVoiceTTS::Impl::text_to_tokens(std::string_view text) {
    return ipa_to_tokens(g2p->text_to_ipa(text));
}

// Normalizes and adapts the phonemes to the token table, then looks up one code point at a time.
// Blank input gives no ids.
std::vector<int64_t> ZipVoiceTTS::Impl::ipa_to_tokens(std::string_view phonemes) const {
    const std::string trimmed = trim_blanks(phonemes);
    if (trimmed.empty()) return {};
    const std::string fitted =
        apply_voice_ipa_fixups(normalize_ipa_for_voice(trimmed, language), token_symbols, true);
    std::vector<int64_t> ids;
    for (const std::string& symbol : utf8_code_points(fitted)) {
        auto found = token_ids.find(symbol);
        // Symbols the table lacks are dropped without an error, so the result can be shorter than
        // the input, or empty.
        if (found != token_ids.end()) ids.push_back(found->second);
    }
    return ids;
}

std::vector<std::vector<int64_t>> ZipVoiceTTS::Impl::split_tokens(const std::vector<int64_t>& ids,
                                                                  double call_speed) const {
    // Uses the speed of this call, not the stored one, so an override also changes the chunk size.
    return split_zipvoice_tokens(ids, zipvoice_chunk_budget(prompt_frames, prompt_tokens.size(), call_speed),
                                 space_id);
}

std::pair<std::vector<float>, int64_t> ZipVoiceTTS::Impl::text_condition(const std::vector<int64_t>& chunk,
                                                                          double call_speed) {
    // Stands in for an empty chunk or transcript, so that neither tensor has zero length.
    const int64_t filler = space_id >= 0 ? space_id : 0;
    // CreateTensor wraps these buffers without copying and needs mutable pointers, hence local
    // copies that live until Run returns.
    std::vector<int64_t> ids = chunk.empty() ? std::vector<int64_t>{filler} : chunk;
    std::vector<int64_t> prompt = prompt_tokens.empty() ? std::vector<int64_t>{filler} : prompt_tokens;
    int64_t frames = prompt_frames;
    float speed_value = static_cast<float>(call_speed);
    const std::vector<int64_t> ids_shape{1, static_cast<int64_t>(ids.size())};
    const std::vector<int64_t> prompt_shape{1, static_cast<int64_t>(prompt.size())};
    // The order must match the model's inputs: chunk ids, prompt ids, prompt frame count, speed.
    // The last two are scalars, so they have no shape.
    Ort::Value inputs[4] = {
        Ort::Value::CreateTensor<int64_t>(memory_info, ids.data(), ids.size(), ids_shape.data(), 2),
        Ort::Value::CreateTensor<int64_t>(memory_info, prompt.data(), prompt.size(), prompt_shape.data(), 2),
        Ort::Value::CreateTensor<int64_t>(memory_info, &frames, 1, nullptr, 0),
        Ort::Value::CreateTensor<float>(memory_info, &speed_value, 1, nullptr, 0),
    };
    const std::vector<const char*> input_names = pointers(text_encoder_inputs);
    const char* output_name = text_encoder_outputs.front().c_str();
    std::vector<Ort::Value> outputs =
        text_encoder.Run(Ort::RunOptions{nullptr}, input_names.data(), inputs, 4, &output_name, 1);
    const Ort::TensorTypeAndShapeInfo info = outputs.front().GetTensorTypeAndShapeInfo();
    const std::vector<int64_t> shape = info.GetShape();
    if (shape.size() != 3) throw std::runtime_error("ZipVoiceTTS: text_condition rank != 3");
    // sample_features sizes its buffers from T and feat_dim and hands this data on as a tensor of
    // that shape, so a mismatch must stop here.
    if (shape[0] != 1 || shape[2] != feat_dim || info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        throw std::runtime_error("ZipVoiceTTS: text_condition must be [1, T, 100]");
    const float* data = outputs.front().GetTensorData<float>();
    // Copies the values, because the tensor that owns them is destroyed on return.
    return {std::vector<float>(data, data + info.GetElementCount()), shape[1]};
}

// Starts from noise and follows the decoder's velocity from time 0 to 1 in num_step Euler steps.
// Prompt and new speech are generated as one sequence, and the prompt's part is cut off at the
// end.
std::pair<std::vector<float>, int64_t> ZipVoiceTTS::Impl::sample_features(const std::vector<int64_t>& ids,
                                                                           double call_speed) {
    auto [condition, frames] = text_condition(ids, call_speed);
    if (frames < 1) return {{}, 0};
    const size_t dim = static_cast<size_t>(feat_dim);
    const size_t count = static_cast<size_t>(frames) * dim;

    std::vector<float> x(count);
    // Seeded afresh for each chunk, so the same ids and settings start from the same noise,
    // whatever was synthesized before.
    NormalNoise noise(seed);
    for (float& value : x) value = noise.next();
    // The known speech: prompt features in front, zeros where the decoder has to fill in.
    std::vector<float> speech(count, 0.0f);
    // The encoder may return fewer frames than the prompt has; the smaller count keeps the copy
    // inside speech.
    const size_t prompt_part = std::min<size_t>(static_cast<size_t>(frames), static_cast<size_t>(prompt_frames)) * dim;
    std::copy(prompt_features.begin(), prompt_features.begin() + static_cast<std::ptrdiff_t>(prompt_part),
              speech.begin());

    const std::vector<float> times = flow_time_steps(num_step, t_shift);
    const std::vector<int64_t> shape{1, frames, feat_dim};
    const std::vector<const char*> input_names = pointers(fm_decoder_inputs);
    const char* output_name = fm_decoder_outputs.front().c_str();
    float guidance = guidance_scale;
    for (int32_t step = 0; step < num_step; ++step) {
        float t = times[static_cast<size_t>(step)];
        Ort::Value inputs[5] = {
            Ort::Value::CreateTensor<float>(memory_info, &t, 1, nullptr, 0),
            Ort::Value::CreateTensor<float>(memory_info, x.data(), count, shape.data(), 3),
            Ort::Value::CreateTensor<float>(memory_info, condition.data(), count, shape.data(), 3),
            Ort::Value::CreateTensor<float>(memory_info, speech.data(), count, shape.data(), 3),
            Ort::Value::CreateTensor<float>(memory_info, &guidance, 1, nullptr, 0),
        };
        std::vector<Ort::Value> outputs =
            fm_decoder.Run(Ort::RunOptions{nullptr}, input_names.data(), inputs, 5, &output_name, 1);
        const Ort::TensorTypeAndShapeInfo info = outputs.front().GetTensorTypeAndShapeInfo();
        // The update below reads count floats straight from the output, so type and size are
        // checked first.
        if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || info.GetElementCount() < count)
            throw std::runtime_error("ZipVoiceTTS: fm_decoder returned too few values");
        const float* velocity = outputs.front().GetTensorData<float>();
        // The steps need not be equal; together they span the whole range from the first time to
        // the last.
        const float dt = times[static_cast<size_t>(step) + 1] - t;
        for (size_t k = 0; k < count; ++k) x[k] += dt * velocity[k];
    }

    // If the encoder left no frames beyond the prompt, there is nothing to speak and the caller
    // skips the chunk.
    const int64_t generated = frames - prompt_frames;
    if (generated < 1) return {{}, 0};
    return {std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(prompt_frames) * feat_dim, x.end()), generated};
}

// Turns frame-by-frame features into the vocoder's channel-by-time layout, undoing feat_scale on
// the way. With 50 frames, value 3 of frame 2 moves from index 203 to 152.
std::vector<float> ZipVoiceTTS::Impl::vocode(const std::vector<float>& features, int64_t frames) {
    const size_t dim = static_cast<size_t>(feat_dim);
    const size_t g = static_cast<size_t>(frames);
    std::vector<float> mel(dim * g);
    for (size_t t = 0; t < g; ++t)
        for (size_t d = 0; d < dim; ++d) mel[d * g + t] = features[t * dim + d] / feat_scale;
    const std::vector<int64_t> shape{1, feat_dim, frames};
    Ort::Value input = Ort::Value::CreateTensor<float>(memory_info, mel.data(), mel.size(), shape.data(), 3);
    const char* input_name = vocoder_inputs.front().c_str();
    const char* output_name = vocoder_outputs.front().c_str();
    std::vector<Ort::Value> outputs = vocoder.Run(Ort::RunOptions{nullptr}, &input_name, &input, 1, &output_name, 1);
    const Ort::TensorTypeAndShapeInfo info = outputs.front().GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        throw std::runtime_error("ZipVoiceTTS: the vocoder's output must be float32");
    const float* data = outputs.front().GetTensorData<float>();
    std::vector<float> samples(data, data + info.GetElementCount());
    // Limits peaks before the level is restored and the pieces are mixed.
    for (float& sample : samples) sample = std::clamp(sample, -1.0f, 1.0f);
    return samples;
}

// Runs each chunk through the models, then cleans up the joined result. No ids, or no chunk with
// frames, gives empty audio.
std::vector<float> ZipVoiceTTS::Impl::synthesize_tokens(const std::vector<int64_t>& ids,
                                                        const SynthesisSettings& settings) {
    if (ids.empty()) return {};
    std::vector<std::vector<float>> pieces;
    for (const std::vector<int64_t>& chunk : split_tokens(ids, settings.speed)) {
        auto [features, frames] = sample_features(chunk, settings.speed);
        if (frames < 1) continue;
        std::vector<float> samples = vocode(features, frames);
        // Must mirror the condition in prepare_prompt: the output is lowered only if the prompt
        // was raised, which returns it to the speaker's own level.
        if (prompt_rms > 0.0f && prompt_rms < target_rms) {
            const float gain = prompt_rms / target_rms;
            for (float& sample : samples) sample *= gain;
        }
        pieces.push_back(std::move(samples));
    }
    std::vector<float> out = crossfade_join(pieces, kCrossfadeSeconds, kZipVoiceSampleRate);
    // Runs after the join, so a pause spanning two pieces is measured as one. At 24000 Hz, pauses
    // over 8400 samples are cut to 4320, with fades of 288.
    out = shorten_long_pauses(out, kZipVoiceSampleRate, 350.0f, 180.0f, 12.0f);
    out = trim_silence_edges(out, kZipVoiceSampleRate, 0);
    // Comes last, so the level is set on the audio that is really returned and not on parts
    // already cut away.
    apply_output_gain(out, settings.normalize_audio, settings.output_volume);
    return out;
}

ZipVoiceTTS::ZipVoiceTTS(const ZipVoiceTTSOptions& options) : impl_(std::make_unique<Impl>(options)) {}

ZipVoiceTTS::~ZipVoiceTTS() = default;

std::vector<float> ZipVoiceTTS::synthesize(std::string_view text) {
    return impl_->synthesize_tokens(impl_->text_to_tokens(text), impl_->own_settings());
}

std::vector<float> ZipVoiceTTS::synthesize_from_ipa(std::string_view phonemes) {
    return impl_->synthesize_tokens(impl_->ipa_to_tokens(phonemes), impl_->own_settings());
}

// A call without its own speed uses the stored one, which was checked when it was set.
void ZipVoiceTTS::check_call(const SynthesisCallOptions& call) const {
    if (call.speed) check_speed(*call.speed);
}

// Checks the override before the costly G2P and model work. The stored settings are not changed.
std::vector<float> ZipVoiceTTS::synthesize(std::string_view text, const SynthesisCallOptions& call) {
    check_call(call);
    return impl_->synthesize_tokens(impl_->text_to_tokens(text), impl_->own_settings().with(call));
}

std::vector<float> ZipVoiceTTS::synthesize_from_ipa(std::string_view phonemes, const SynthesisCallOptions& call) {
    check_call(call);
    return impl_->synthesize_tokens(impl_->ipa_to_tokens(phonemes), impl_->own_settings().with(call));
}

std::unique_ptr<ChunkSource> ZipVoiceTTS::make_chunk_source(const ChunkPolicyOptions& policy) {
    // The function captures this, so the source must not be used after the engine is gone. It
    // calls synthesize when text arrives, so setters changed in the meantime take effect.
    return std::make_unique<WholeUtteranceChunkSource>([this](std::string_view text) { return synthesize(text); },
                                                       24000);
}

void ZipVoiceTTS::set_speed(double speed) {
    // Checked before the assignment, so a speed that makes the check throw leaves the old one in
    // place.
    check_speed(speed);
    impl_->speed = speed;
}

double ZipVoiceTTS::speed() const { return impl_->speed; }
void ZipVoiceTTS::set_normalize_audio(bool normalize) { impl_->normalize_audio = normalize; }
bool ZipVoiceTTS::normalize_audio() const { return impl_->normalize_audio; }
void ZipVoiceTTS::set_output_volume(float volume) { impl_->output_volume = volume; }
float ZipVoiceTTS::output_volume() const { return impl_->output_volume; }
int32_t ZipVoiceTTS::num_step() const { return impl_->num_step; }
float ZipVoiceTTS::guidance_scale() const { return impl_->guidance_scale; }
// Refers to memory owned by the engine and is valid only while it lives; the same holds for
// prompt_tokens.
const std::string& ZipVoiceTTS::g2p_dialect() const { return impl_->g2p_dialect; }
int32_t ZipVoiceTTS::prompt_frames() const { return impl_->prompt_frames; }
float ZipVoiceTTS::prompt_rms() const { return impl_->prompt_rms; }
const std::vector<int64_t>& ZipVoiceTTS::prompt_tokens() const { return impl_->prompt_tokens; }
// Gives the ids a synthesis from the same phonemes would use, before any splitting and without
// running a model.
std::vector<int64_t> ZipVoiceTTS::ipa_to_tokens(std::string_view phonemes) const {
    return impl_->ipa_to_tokens(phonemes);
}

}  // namespace ostrevane_tts
