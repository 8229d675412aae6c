/*
 * Turns the bytes of the voice catalogue and of single voice files into plain structs and floats.
 * Catalogue bytes come from the caller's buffer or from disk, and both routes meet in
 * parse_catalog, which answers unreadable JSON with an empty list. Voice files are handled
 * strictly: the tensor reader works on bytes already in memory and throws at the first check that
 * fails, before it touches the samples. The order of its checks matters, since later arithmetic
 * and indexing rely on earlier bounds.
 */
#include "core/ostrevane-tts/src/quavel-tts/quavel-voices.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "core/ostrevane-tts/src/ostrevane-tts/little-endian.h"
#include "core/ostrevane-utils/path-text.h"

namespace ostrevane_tts {

namespace {

using nlohmann::json;

const char* const kCatalogKey = "quavel/voices.json";

// A missing key and a value that is not a string both give an empty string. A numeric id is
// therefore dropped by parse_catalog like an absent one, while a numeric name just stays blank.
std::string string_member(const json& entry, const char* key) {
    auto found = entry.find(key);
    return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::vector<QuavelVoiceInfo> parse_catalog(const std::vector<uint8_t>& bytes) {
    std::vector<QuavelVoiceInfo> voices;
    try {
        // The last two arguments make malformed text throw and refuse comments in the JSON.
        const json root = json::parse(bytes.begin(), bytes.end(), nullptr, true, false);
        // The entries may sit under "voices" or be the root itself, as an array or as an object.
        // Iterating an object visits its values, so its keys are ignored. The contains test must
        // come first, because the const operator[] needs an existing key.
        const json& container = root.is_object() && root.contains("voices") ? root["voices"] : root;
        if (!container.is_array() && !container.is_object()) return {};
        for (const json& entry : container) {
            // A stray scalar costs one entry, not the whole list.
            if (!entry.is_object()) continue;
            QuavelVoiceInfo info{string_member(entry, "id"),     string_member(entry, "name"),
                                 string_member(entry, "locale"), string_member(entry, "gender"),
                                 string_member(entry, "description"), string_member(entry, "file")};
            if (info.id.empty() || info.file.empty()) continue;
            voices.push_back(std::move(info));
        }
    } catch (const std::exception&) {
        // A parse error looks to the caller the same as a catalogue without usable entries.
        return {};
    }
    return voices;
}

// Raises the JSON library's own type error, which derives from std::exception but not from
// std::runtime_error.
[[noreturn]] void throw_not_array(const json& value) {
    throw json::type_error::create(302, "type must be array, but is " + std::string(value.type_name()), &value);
}

// Returns a reference into the object, which must outlive it. For a missing key it refers to a
// static null, so the callers' type checks handle absence and a wrong type alike.
const json& member_or_null(const json& object, const char* key) {
    static const json null_value;
    auto found = object.find(key);
    return found != object.end() ? *found : null_value;
}

// An integer of the JSON value as a signed 64-bit value, when it is one.
bool integer_value(const json& value, int64_t& out) {
    // The parser stores non-negative integers as unsigned, and is_number_integer is true for both
    // kinds, so this test has to come first. A value such as 9223372036854775808 is refused here
    // rather than wrapping to a negative number.
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
        out = static_cast<int64_t>(u);
        return true;
    }
    if (value.is_number_integer()) {
        out = value.get<int64_t>();
        return true;
    }
    return false;
}

// A non-negative integer of the JSON value, when it is one.
bool unsigned_value(const json& value, uint64_t& out) {
    if (value.is_number_unsigned()) {
        out = value.get<uint64_t>();
        return true;
    }
    // Covers non-negative values held in signed form; a negative one falls through to false
    // instead of becoming a huge offset.
    if (value.is_number_integer() && value.get<int64_t>() >= 0) {
        out = static_cast<uint64_t>(value.get<int64_t>());
        return true;
    }
    return false;
}

}  // namespace

bool is_regular_quavel_file(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // A missing file and a path that runs through something other than a folder are ordinary
    // answers. Anything else, such as denied access, must not pass for absence.
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
        throw std::filesystem::filesystem_error("cannot query the status of a file", path, error);
    return !error && std::filesystem::is_regular_file(status);
}

std::vector<uint8_t> read_quavel_file(const std::filesystem::path& path, const std::string& label) {
    // Checked before opening because on some platforms a folder can be opened for reading.
    if (!is_regular_quavel_file(path))
        throw std::runtime_error("QuavelTTS: missing " + label + " " + ostrevane::path_to_utf8(path));
    // Binary mode keeps the bytes unchanged; the header length and tensor offsets count raw bytes.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("QuavelTTS: cannot open " + ostrevane::path_to_utf8(path));
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<QuavelVoiceInfo> read_quavel_voice_catalog(const OstrevaneG2POptions& g2p,
                                                       const FileInformationMap& files) {
    auto entry = files.entries.find(kCatalogKey);
    // A null pointer or a zero size counts as no buffer, and the lookup goes on to the entry's
    // path.
    if (entry != files.entries.end() && entry->second.data != nullptr && entry->second.size > 0) {
        const uint8_t* data = entry->second.data;
        return parse_catalog(std::vector<uint8_t>(data, data + entry->second.size));
    }
    std::filesystem::path path = kCatalogKey;
    if (entry != files.entries.end() && !entry->second.path.empty()) path = entry->second.path;
    path = resolve_under_root(g2p.g2p_root, path);
    // Tested here because read_quavel_file would throw for a missing file, whereas having no
    // catalogue is allowed.
    if (!is_regular_quavel_file(path)) return {};
    return parse_catalog(read_quavel_file(path, "voices.json"));
}

std::vector<float> read_quavel_voice_file(const std::vector<uint8_t>& bytes, int audio_prompt_dim,
                                          int32_t& voice_frames) {
    if (bytes.size() < 8) throw std::runtime_error("QuavelTTS: voice file is too short");
    uint64_t header_size = 0;
    // The length is little-endian, so the loop starts from the highest byte and gives the same
    // result on any host. Bytes 10 01 followed by zeros, in hex, give 0x110, or 272.
    for (int i = 7; i >= 0; --i) header_size = (header_size << 8) | bytes[static_cast<size_t>(i)];
    // Cannot wrap after the size check. Comparing the header length with this remainder avoids
    // adding 8 to an untrusted number.
    const uint64_t available = bytes.size() - 8;
    if (header_size > available) throw std::runtime_error("QuavelTTS: voice file header is truncated");

    const auto header_begin = bytes.begin() + 8;
    const json root = json::parse(header_begin, header_begin + static_cast<std::ptrdiff_t>(header_size), nullptr,
                                  true, false);
    if (!root.is_object() || !root.contains("speaker_wavs"))
        throw std::runtime_error("QuavelTTS: voice file has no speaker_wavs tensor");
    const json& tensor = root["speaker_wavs"];
    const json empty_object = json::object();
    // A tensor entry that is not an object is read as an empty one, so it fails at the dtype check
    // below.
    const json& fields = tensor.is_object() ? tensor : empty_object;

    const json& dtype = member_or_null(fields, "dtype");
    if (!dtype.is_string() || dtype.get<std::string>() != "F32")
        throw std::runtime_error("QuavelTTS: speaker_wavs must be float32");

    const std::string shape_message =
        "QuavelTTS: speaker_wavs must have shape [1, " + std::to_string(audio_prompt_dim) + ", frames]";
    const json& shape = member_or_null(fields, "shape");
    if (!shape.is_array()) throw_not_array(shape);
    int64_t dims[3] = {0, 0, 0};
    // The size test must stay first, since indexing a const array past its end is undefined. The
    // frame limit lets the count fit the int32_t result.
    if (shape.size() != 3 || !integer_value(shape[0], dims[0]) || !integer_value(shape[1], dims[1]) ||
        !integer_value(shape[2], dims[2]) || dims[0] != 1 || dims[1] != audio_prompt_dim || dims[2] < 1 ||
        dims[2] > std::numeric_limits<int32_t>::max())
        throw std::runtime_error(shape_message);
    const uint64_t dim = static_cast<uint64_t>(audio_prompt_dim);
    const uint64_t frames = static_cast<uint64_t>(dims[2]);

    // Every bound is checked without an addition that could wrap: end is
    // compared with what is left after the header.
    const std::runtime_error truncated("QuavelTTS: speaker_wavs data is truncated");
    const json& offsets = member_or_null(fields, "data_offsets");
    if (!offsets.is_array()) throw_not_array(offsets);
    uint64_t begin = 0;
    uint64_t end = 0;
    if (offsets.size() != 2 || !unsigned_value(offsets[0], begin) || !unsigned_value(offsets[1], end))
        throw truncated;
    uint64_t values = 0;
    uint64_t byte_count = 0;
    // With a dimension of 8 and 3 frames this gives 24 values and 96 bytes; a product that wraps
    // is reported as truncated data.
    if (__builtin_mul_overflow(dim, frames, &values) || __builtin_mul_overflow(values, uint64_t{4}, &byte_count))
        throw truncated;
    // Testing begin > end first keeps the subtraction from wrapping. The offsets count from the
    // first byte after the header.
    if (begin > end || end - begin != byte_count || end > available - header_size) throw truncated;

    const uint8_t* data = bytes.data() + 8 + header_size + begin;
    std::vector<float> latents(static_cast<size_t>(values));
    for (uint64_t d = 0; d < dim; ++d) {
        for (uint64_t f = 0; f < frames; ++f) {
            // The file stores all frames of one dimension together, and the result stores all
            // dimensions of one frame together. With a dimension of 8 and 3 frames, d = 1 and f =
            // 2 moves value 5 to index 17.
            latents[f * dim + d] = load_le_float32(data + (d * frames + f) * 4);
        }
    }
    // Set only after the checks have passed, so a throw leaves the caller's count unchanged.
    voice_frames = static_cast<int32_t>(frames);
    return latents;
}

}  // namespace ostrevane_tts
