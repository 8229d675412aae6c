/*
 * Turns the bytes of a JSON document into a filled set of integer and floating-point settings, or
 * throws. Lookups go through one helper that treats an absent key and a null one alike, so the
 * defaults already in the struct survive unless a key overrides them. A wrong type throws at once,
 * while an integer that does not fit its field only leaves its key in a shared pointer and is
 * refused after the whole object has been read. The checks on rate, frame size and stride run
 * before the range checks, so they have to cope with a zero or negative value themselves.
 */
#include "core/ostrevane-tts/src/quavel-tts/quavel-model-config.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace ostrevane_tts {

namespace {

using nlohmann::json;

// Raises the library's own exception type, so a caller that catches json::type_error handles this
// like any failed conversion.
[[noreturn]] void throw_not_number(const json& value) {
    throw json::type_error::create(302, "type must be number, but is " + std::string(value.type_name()), &value);
}

// The pointer leads into root and is usable only while root lives. A root that is not an object,
// such as an array, yields null here instead of a library error.
const json* member(const json& root, const char* key) {
    if (!root.is_object()) return nullptr;
    auto found = root.find(key);
    if (found == root.end() || found->is_null()) return nullptr;
    return &*found;
}

// An integer key: booleans read as 0 or 1, floats are truncated. Values that
// do not fit 32 bits are marked for the range check.
int read_int(const json& root, const char* key, int fallback, const char** out_of_range) {
    const json* value = member(root, key);
    if (value == nullptr) return fallback;
    double wide = 0.0;
    if (value->is_boolean()) {
        wide = value->get<bool>() ? 1.0 : 0.0;
    } else if (value->is_number_unsigned()) {
        // is_number_integer also holds for unsigned values, so this case has to be tested first:
        // read as int64_t, 2^64 - 1 would come out as -1. Anything above the int maximum becomes
        // 1e300, which the range check below cannot accept.
        const uint64_t u = value->get<uint64_t>();
        wide = u > static_cast<uint64_t>(std::numeric_limits<int>::max()) ? 1e300 : static_cast<double>(u);
    } else if (value->is_number_integer()) {
        wide = static_cast<double>(value->get<int64_t>());
    } else if (value->is_number_float()) {
        // 12.9 becomes 12, and -0.5 becomes 0, which a count accepts and a size refuses.
        wide = std::trunc(value->get<double>());
    } else {
        throw_not_number(*value);
    }
    // Tested as a double before the cast, because converting a double outside the range of int is
    // undefined. Only the first offending key is kept, and the fallback lets the reading go on.
    if (!(wide >= std::numeric_limits<int>::min() && wide <= std::numeric_limits<int>::max())) {
        if (*out_of_range == nullptr) *out_of_range = key;
        return fallback;
    }
    return static_cast<int>(wide);
}

// With booleans off, true and false end in the type error: frame_rate refuses them, temperature
// and eos_threshold take them as 1 and 0.
double read_number(const json& root, const char* key, double fallback, bool booleans) {
    const json* value = member(root, key);
    if (value == nullptr) return fallback;
    if (value->is_boolean() && booleans) return value->get<bool>() ? 1.0 : 0.0;
    if (!value->is_number()) throw_not_number(*value);
    return value->get<double>();
}

}  // namespace

QuavelModelConfig read_quavel_model_config(const std::vector<uint8_t>& bytes) {
    const json root = json::parse(bytes.begin(), bytes.end(), nullptr, true, false);
    QuavelModelConfig c;
    const char* out_of_range = nullptr;
    // The field's present value is passed as the fallback, so the defaults live in the struct
    // alone.
    auto integer = [&](const char* key, int& field) { field = read_int(root, key, field, &out_of_range); };
    integer("hidden_size", c.hidden_size);
    integer("num_hidden_layers", c.num_hidden_layers);
    integer("num_attention_heads", c.num_attention_heads);
    integer("head_dim", c.head_dim);
    integer("latent_dim", c.latent_dim);
    integer("audio_prompt_dim", c.audio_prompt_dim);
    c.frame_rate = read_number(root, "frame_rate", c.frame_rate, false);
    integer("sample_rate", c.sample_rate);
    integer("frame_size", c.frame_size);
    integer("mimi_hidden_size", c.mimi_hidden_size);
    integer("mimi_heads", c.mimi_heads);
    integer("mimi_head_dim", c.mimi_head_dim);
    integer("mimi_sliding_window", c.mimi_sliding_window);
    integer("mimi_transformer_layers", c.mimi_transformer_layers);
    integer("mimi_latent_stride", c.mimi_latent_stride);
    integer("mimi_seanet_context_frames", c.mimi_seanet_context_frames);
    const double temperature = read_number(root, "temperature", c.temperature, true);
    const double eos_threshold = read_number(root, "eos_threshold", c.eos_threshold, true);
    c.temperature = static_cast<float>(temperature);
    c.eos_threshold = static_cast<float>(eos_threshold);
    integer("min_frames_before_eos", c.min_frames_before_eos);
    integer("frames_after_eos", c.frames_after_eos);
    integer("frames_after_eos_short_text", c.frames_after_eos_short_text);
    integer("short_text_max_words", c.short_text_max_words);

    // A frame_size that did not fit an int holds its default of 1920 by now and passes here; its
    // recorded key still refuses it below.
    if (c.sample_rate != 24000 || c.frame_size != 1920)
        throw std::runtime_error("QuavelTTS: model.json describes a sample rate or frame size this build does not support");
    // Zero skips the remainder, which would divide by it, and is refused with the sizes below. A
    // stride of 16 divides 1920 into 120 samples per column; 7 leaves a remainder and throws.
    if (c.mimi_latent_stride != 0 && c.frame_size % c.mimi_latent_stride != 0)
        throw std::runtime_error("QuavelTTS: frame_size must be a multiple of mimi_latent_stride");

    // Sizes at least 1, counts at least 0; the frame rate bounded so that a
    // frame budget of a few hundred tokens stays far inside 32 bits.
    auto refuse = [](const char* key) {
        throw std::runtime_error(std::string("QuavelTTS: model.json value out of range: ") + key);
    };
    if (out_of_range != nullptr) refuse(out_of_range);
    const std::pair<const char*, int> sizes[] = {
        {"hidden_size", c.hidden_size}, {"num_hidden_layers", c.num_hidden_layers},
        {"num_attention_heads", c.num_attention_heads}, {"head_dim", c.head_dim},
        {"latent_dim", c.latent_dim}, {"audio_prompt_dim", c.audio_prompt_dim},
        {"mimi_hidden_size", c.mimi_hidden_size}, {"mimi_heads", c.mimi_heads},
        {"mimi_head_dim", c.mimi_head_dim}, {"mimi_sliding_window", c.mimi_sliding_window},
        {"mimi_transformer_layers", c.mimi_transformer_layers}, {"mimi_latent_stride", c.mimi_latent_stride}};
    for (const auto& [key, value] : sizes) {
        if (value < 1) refuse(key);
    }
    const std::pair<const char*, int> counts[] = {
        {"mimi_seanet_context_frames", c.mimi_seanet_context_frames},
        {"min_frames_before_eos", c.min_frames_before_eos}, {"frames_after_eos", c.frames_after_eos},
        {"frames_after_eos_short_text", c.frames_after_eos_short_text},
        {"short_text_max_words", c.short_text_max_words}};
    for (const auto& [key, value] : counts) {
        if (value < 0) refuse(key);
    }
    // The negated form refuses NaN as well. At the bound of 1e6, a prompt of 200 tokens has a
    // budget of about 68.7 million frames, far below 2^31.
    if (!(c.frame_rate > 0.0 && c.frame_rate <= kQuavelMaxFrameRate)) refuse("frame_rate");
    // The finite checks look at the narrowed floats: 1e39 is finite as a double but infinite as an
    // IEEE float, and is refused here.
    if (!std::isfinite(c.temperature)) refuse("temperature");
    if (!std::isfinite(c.eos_threshold)) refuse("eos_threshold");
    return c;
}

}  // namespace ostrevane_tts
