/*
 * Reads a voice's JSON config into its phoneme map and inference settings, and turns IPA text into
 * the id sequence the graphs take. Both load functions, from a file and from memory, end in
 * parse_config, which differs between them only in the source named in its errors. For text,
 * piper_phonemes_to_ids trims and fits the phonemes to the voice, then piper_phoneme_ids looks
 * them up and adds the start, pad and end ids. No state is kept between calls; the caller holds
 * the map and the phoneme set made from it.
 */
#include "core/ostrevane-tts/src/piper-tts/piper-voice-config.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"
#include "core/ostrevane-tts/src/ostrevane-tts/engine-text.h"
#include "core/ostrevane-tts/src/piper-tts/piper-voices.h"
#include "core/ostrevane-utils/json-numbers.h"
#include "core/ostrevane-utils/path-text.h"

namespace ostrevane_tts {

namespace {

// Throws with the member and the source named when the value is not a whole number that
// json_whole_number accepts for Int, rather than letting it be converted silently.
template <class Int>
Int whole_member(const nlohmann::json& value, const char* key, const std::string& where) {
    const std::optional<Int> n = ostrevane::json_whole_number<Int>(value);
    if (!n) throw std::runtime_error(std::string("PiperTTS: invalid ") + key + " in " + where);
    return *n;
}

// Members of the wrong type fail with the JSON library's type error; missing
// ones keep their defaults. `where` names the source in the messages.
PiperVoiceConfig parse_config(const nlohmann::json& doc, const std::string& missing_map_message,
                              const std::string& where) {
    auto map = doc.is_object() ? doc.find("phoneme_id_map") : doc.end();
    // A document that is not an object, a missing map and a map of another type all end in the
    // same message.
    if (!doc.is_object() || map == doc.end() || !map->is_object()) throw std::runtime_error(missing_map_message);
    PiperVoiceConfig config;
    for (auto member = map->begin(); member != map->end(); ++member) {
        // The entry is made before the array test, so a phoneme whose value is not an array is
        // still in the map, with no ids.
        std::vector<int64_t>& ids = config.phoneme_id_map[member.key()];
        if (!member->is_array()) continue;
        ids.reserve(member->size());
        for (const nlohmann::json& id : *member) {
            const std::optional<int64_t> n = ostrevane::json_whole_number<int64_t>(id);
            if (!n) throw std::runtime_error("PiperTTS: invalid id of \"" + member.key() + "\" in phoneme_id_map in " + where);
            ids.push_back(*n);
        }
    }
    auto audio = doc.find("audio");
    // An "audio" member that is not an object is passed over like a missing one, and the default
    // rate stays.
    if (audio != doc.end() && audio->is_object()) {
        auto rate = audio->find("sample_rate");
        if (rate != audio->end())
            config.sample_rate = whole_member<int32_t>(*rate, "sample_rate", where);
    }
    auto inference = doc.find("inference");
    if (inference != doc.end() && inference->is_object()) {
        // Each key is paired with a pointer to its field in config, so only the settings present
        // in the document are overwritten. A value that is not a number makes get<float> throw.
        for (const auto& [key, field] : {std::pair{"noise_scale", &config.noise_scale},
                                         std::pair{"length_scale", &config.length_scale},
                                         std::pair{"noise_w", &config.noise_w}}) {
            auto value = inference->find(key);
            if (value != inference->end()) *field = value->get<float>();
        }
    }
    auto speakers = doc.find("num_speakers");
    if (speakers != doc.end())
        config.num_speakers = whole_member<int32_t>(*speakers, "num_speakers", where);
    // Resampling and the frame rate divide by it.
    if (config.sample_rate <= 0) throw std::runtime_error("PiperTTS: invalid sample_rate in " + where);
    return config;
}

// The ids of a phoneme; none when the voice lacks it.
const std::vector<int64_t>& ids_of(const PiperPhonemeIdMap& map, std::string_view phoneme) {
    // Static because a reference to it is returned and must outlive the call.
    static const std::vector<int64_t> kNone;
    auto found = map.find(phoneme);
    return found != map.end() ? found->second : kNone;
}

void append_ids(std::vector<int64_t>& out, const std::vector<int64_t>& ids) { out.insert(out.end(), ids.begin(), ids.end()); }

}  // namespace

PiperVoiceConfig load_piper_config(const std::filesystem::path& path) {
    // Tested before opening so that a missing file and one that cannot be opened give different
    // messages. Malformed JSON is reported by the parser's own exception.
    if (!is_regular_file_checked(path))
        throw std::runtime_error("PiperTTS: missing config " + ostrevane::path_to_utf8(path));
    std::ifstream in(path);
    if (!in) throw std::runtime_error("PiperTTS: cannot open config " + ostrevane::path_to_utf8(path));
    const nlohmann::json doc = nlohmann::json::parse(in);
    return parse_config(doc, "PiperTTS: phoneme_id_map missing in " + ostrevane::path_to_utf8(path),
                        ostrevane::path_to_utf8(path));
}

PiperVoiceConfig load_piper_config(const uint8_t* data, size_t size, std::string_view name) {
    const char* begin = reinterpret_cast<const char*>(data);
    // Null data is read as an empty range whatever the size, and the parser then throws as it does
    // for empty input.
    const nlohmann::json doc = nlohmann::json::parse(begin, begin + (data == nullptr ? 0 : size));
    return parse_config(doc, "PiperTTS: phoneme_id_map missing in piper config (" + std::string(name) + ")",
                        std::string(name));
}

std::unordered_set<std::string> piper_phoneme_set(const PiperPhonemeIdMap& map) {
    std::unordered_set<std::string> set;
    set.reserve(map.size());
    for (const auto& entry : map) set.insert(entry.first);
    return set;
}

// Builds the start ids, a pad, then each known phoneme followed by a pad, and the end ids. With ^
// = 1, _ = 0, $ = 2, space = 3, a = 14 and b = 15, a text that reaches the loop as "a b" gives 1 0
// 14 0 3 15 0 2: the space has no pad after it.
std::vector<int64_t> piper_phoneme_ids(const std::string& phonemes, const PiperPhonemeIdMap& map) {
    std::string text = phonemes;
    replace_static_ipa_sequence(text);
    std::vector<int64_t> ids;
    // Enough when each map entry has one id: a code point takes at least one byte and adds at most
    // two ids, and the 3 covers the start, the first pad and the end.
    ids.reserve(2 * text.size() + 3);
    const std::vector<int64_t>& pad = ids_of(map, "_");
    const std::vector<int64_t>& space = ids_of(map, " ");
    append_ids(ids, ids_of(map, "^"));
    append_ids(ids, pad);
    const std::string_view whole(text);
    // A piece decodes alone as it does in the text, so the white-space test
    // reads the code point the text gave.
    for_each_code_point(whole, [&](uint32_t code_point, size_t offset, size_t length) {
        // Tested before the lookup, so whatever counts as white space gets the ids of " ", even if
        // the map has an entry of its own for it.
        if (is_kokoro_whitespace(code_point)) {
            append_ids(ids, space);
            return;
        }
        auto found = map.find(whole.substr(offset, length));
        // A phoneme the voice lacks is dropped together with its pad, without an error.
        if (found == map.end()) return;
        append_ids(ids, found->second);
        append_ids(ids, pad);
    });
    append_ids(ids, ids_of(map, "$"));
    return ids;
}

std::vector<int64_t> piper_phonemes_to_ids(std::string_view phonemes, const PiperPhonemeIdMap& map,
                                           const std::unordered_set<std::string>& phoneme_set,
                                           const std::string& voice_lang_key) {
    const std::string trimmed = trim_blanks(phonemes);
    // Blank input returns no ids here and after the fixups; piper_phoneme_ids would otherwise
    // still give the start, pad and end ids for an empty string.
    if (trimmed.empty()) return {};
    // The language's normalisation runs first and the fixups work on its result, with the voice's
    // phoneme set at hand. The second trim removes blanks left at the ends by either step.
    const std::string fitted =
        trim_blanks(apply_voice_ipa_fixups(normalize_ipa_for_voice(trimmed, voice_lang_key), phoneme_set, true));
    if (fitted.empty()) return {};
    return piper_phoneme_ids(fitted, map);
}

}  // namespace ostrevane_tts
