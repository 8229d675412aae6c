/*
 * Finds, reads and levels the voices of the Kokoro engine. A voice id becomes both a key into the
 * caller's file map and a path on disk, and the availability check tries them in that order. The
 * reader turns a small little-endian format into a row-by-column float matrix, with the file
 * version handing its bytes to the buffer version so that both share one set of checks. Loudness
 * comes from a constant table searched by id, and the factor falls back to the table's median for
 * an id it lacks. Apart from tables and values built once on first use, no state is kept between
 * calls.
 */
#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-voices.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "core/ostrevane-tts/src/ostrevane-tts/little-endian.h"
#include "core/ostrevane-utils/path-text.h"

namespace ostrevane_tts {

namespace {

// One row of the level table. Rows must stay in ascending byte order of id, because
// kokoro_voice_level finds them by binary search; a row out of place can make its own or other ids
// look absent.
struct VoiceLevel {
    const char* id;
    float level;
};

// Levels are the peak of each voice's speech relative to the loudest voices.
// Only af_heart's is measured; the other rows hold placeholders with the
// table's range, ten rows at 1.0 and its median, to be replaced by measured
// values of the real model (the ids stay).
const VoiceLevel kVoiceLevels[] = {
    {"af_alloy", 0.7026f},      {"af_aoede", 0.5330f},    {"af_bella", 0.7600f},    {"af_heart", 0.7047f},
    {"af_jessica", 1.0000f},    {"af_kore", 0.4483f},     {"af_nicole", 0.4624f},   {"af_nova", 0.9014f},
    {"af_river", 0.4907f},      {"af_sarah", 0.7450f},    {"af_sky", 0.9486f},      {"am_adam", 1.0000f},
    {"am_echo", 0.8700f},       {"am_eric", 0.6037f},     {"am_fenrir", 0.4341f},   {"am_liam", 0.4765f},
    {"am_michael", 0.7914f},    {"am_onyx", 0.7757f},     {"am_puck", 1.0000f},     {"am_santa", 0.6320f},
    {"bf_alice", 0.9329f},      {"bf_emma", 0.6602f},     {"bf_isabella", 1.0000f}, {"bf_lily", 0.4200f},
    {"bm_daniel", 0.8857f},     {"bm_fable", 0.6743f},    {"bm_george", 0.9800f},   {"bm_lewis", 0.5048f},
    {"ef_dora", 1.0000f},       {"em_alex", 0.7309f},     {"em_santa", 1.0000f},    {"hf_alpha", 1.0000f},
    {"hf_beta", 0.7167f},       {"hm_omega", 0.5896f},    {"hm_psi", 0.6885f},      {"jf_alpha", 1.0000f},
    {"jf_gongitsune", 0.4052f}, {"jf_nezumi", 0.5189f},   {"jf_tebukuro", 0.8386f}, {"jm_kumo", 0.9643f},
    {"pf_dora", 1.0000f},       {"pm_alex", 0.8229f},     {"pm_santa", 0.8071f},    {"zf_xiaobei", 0.6461f},
    {"zf_xiaoni", 0.5754f},     {"zf_xiaoxiao", 1.0000f}, {"zf_xiaoyi", 0.5613f},   {"zm_yunjian", 0.8543f},
    {"zm_yunxi", 0.6178f},      {"zm_yunxia", 0.9171f},   {"zm_yunyang", 0.7563f},
};

}  // namespace

// A missing file, or a path running through something that is not a directory, gives false. Other
// failures, such as denied permission, throw, so that they are not mistaken for an absent voice.
bool kokoro_is_regular_file(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
        throw std::filesystem::filesystem_error("cannot read the status of a Kokoro file", path, error);
    return std::filesystem::is_regular_file(status);
}

// This list and the level table are separate: ff_siwis, if_sara and im_nicola are here but have no
// level row, so kokoro_voice_factor uses the median for them.
const std::vector<std::string>& kokoro_builtin_voices() {
    static const std::vector<std::string> voices = {
        "af_alloy",  "af_aoede",    "af_bella",   "af_heart",  "af_jessica",    "af_kore",   "af_nicole",
        "af_nova",   "af_river",    "af_sarah",   "af_sky",    "am_adam",       "am_echo",   "am_eric",
        "am_fenrir", "am_liam",     "am_michael", "am_onyx",   "am_puck",       "am_santa",  "bf_alice",
        "bf_emma",   "bf_isabella", "bf_lily",    "bm_daniel", "bm_fable",      "bm_george", "bm_lewis",
        "ef_dora",   "em_alex",     "em_santa",   "ff_siwis",  "hf_alpha",      "hf_beta",   "hm_omega",
        "hm_psi",    "if_sara",     "im_nicola",  "jf_alpha",  "jf_gongitsune", "jf_nezumi", "jf_tebukuro",
        "jm_kumo",   "pf_dora",     "pm_alex",    "pm_santa",  "zf_xiaobei",    "zf_xiaoni", "zf_xiaoxiao",
        "zf_xiaoyi", "zm_yunjian",  "zm_yunxi",   "zm_yunxia", "zm_yunyang"};
    return voices;
}

const std::vector<std::string>& kokoro_voice_prefixes(char letter) {
    static const std::unordered_map<char, std::vector<std::string>> table = {
        {'a', {"af_", "am_"}}, {'b', {"bf_", "bm_"}}, {'e', {"ef_", "em_"}},
        {'f', {"ff_"}},        {'h', {"hf_", "hm_"}}, {'i', {"if_", "im_"}},
        {'p', {"pf_", "pm_"}}, {'j', {"jf_", "jm_"}}, {'z', {"zf_", "zm_"}}};
    // Static because the function returns a reference, which must outlive the call for unknown
    // letters too.
    static const std::vector<std::string> none;
    auto found = table.find(letter);
    return found == table.end() ? none : found->second;
}

bool kokoro_voice_matches_language(char letter, std::string_view voice) {
    const std::vector<std::string>& prefixes = kokoro_voice_prefixes(letter);
    // A letter without prefixes restricts nothing, so each voice id passes for it.
    if (prefixes.empty()) return true;
    // substr clamps to the id's length, so an id shorter than the prefix simply compares unequal.
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& prefix) { return voice.substr(0, prefix.size()) == prefix; });
}

std::string kokoro_voice_key(std::string_view voice_id) {
    return "kokoro/voices/" + std::string(voice_id) + ".kokorovoice";
}

std::filesystem::path kokoro_voice_path(const std::filesystem::path& voices_dir, const std::string& voice_id) {
    return voices_dir / ostrevane::path_from_utf8(voice_id + ".kokorovoice");
}

// The file map is asked first, and files may be null to skip it. An entry with bytes settles the
// answer as true, and one with only a path settles it by that path alone, even if the voice also
// exists in voices_dir. An entry with neither falls through to the disk, as an absent one does.
bool kokoro_voice_available(const std::string& voice_id, const std::filesystem::path& voices_dir,
                            const FileInformationMap* files, const std::filesystem::path& root) {
    const std::string key = kokoro_voice_key(voice_id);
    if (files != nullptr) {
        auto found = files->entries.find(key);
        if (found != files->entries.end()) {
            const FileInformation& entry = found->second;
            if (entry.data != nullptr && entry.size > 0) return true;
            if (!entry.path.empty()) return kokoro_is_regular_file(resolve_under_root(root, entry.path));
        }
    }
    // The key doubles as a relative path, so the second try looks for
    // kokoro/voices/<id>.kokorovoice under root.
    return kokoro_is_regular_file(kokoro_voice_path(voices_dir, voice_id)) ||
           kokoro_is_regular_file(resolve_under_root(root, ostrevane::path_from_utf8(key)));
}

// Layout: the magic KVO1, rows and columns as 32-bit little-endian integers, then rows * cols
// floats from byte 12, kept in file order. Throws on bad input, leaving the three outputs
// untouched because they are assigned last.
void read_kokoro_voice(const uint8_t* bytes, size_t size, std::string_view label, std::vector<float>& data,
                       uint32_t& rows, uint32_t& cols) {
    const std::string name(label);
    if (bytes == nullptr || size < 12) throw std::runtime_error("OstrevaneTTS: voice buffer too small (" + name + ")");
    if (std::memcmp(bytes, "KVO1", 4) != 0)
        throw std::runtime_error("OstrevaneTTS: bad magic (" + name + ") (expected KVO1)");
    const uint32_t r = load_le_uint32(bytes + 4);
    const uint32_t c = load_le_uint32(bytes + 8);
    if (r == 0 || c == 0) throw std::runtime_error("OstrevaneTTS: invalid voice header (" + name + ")");
    // By division, so that no product can wrap.
    const uint64_t room = (static_cast<uint64_t>(size) - 12) / 4;
    // With 36 bytes, room is 6 floats: 2 rows of 3 pass, since 6 / 3 = 2, while 2 rows of 4 throw,
    // since 6 / 4 = 1. Bytes beyond the matrix are accepted and ignored.
    if (static_cast<uint64_t>(r) > room / c)
        throw std::runtime_error("OstrevaneTTS: truncated voice data (" + name + ")");
    const size_t count = static_cast<size_t>(r) * c;
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i) values[i] = load_le_float32(bytes + 12 + 4 * i);
    data = std::move(values);
    rows = r;
    cols = c;
}

void read_kokoro_voice_file(const std::filesystem::path& path, std::vector<float>& data, uint32_t& rows,
                            uint32_t& cols) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("OstrevaneTTS: cannot open voice file " + ostrevane::path_to_utf8(path));
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. An empty file yields size 0, which the buffer reader rejects as too small.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    read_kokoro_voice(bytes.data(), bytes.size(), ostrevane::path_to_utf8(path), data, rows, cols);
}

// Returns 0 for an id without a row; kokoro_voice_factor relies on that value to detect the case.
float kokoro_voice_level(std::string_view voice_id) {
    const VoiceLevel* begin = std::begin(kVoiceLevels);
    const VoiceLevel* end = std::end(kVoiceLevels);
    const VoiceLevel* found = std::lower_bound(
        begin, end, voice_id, [](const VoiceLevel& row, std::string_view id) { return std::string_view(row.id) < id; });
    // lower_bound gives the first row not below the id, which may be a different voice or the end,
    // hence both tests.
    return found != end && std::string_view(found->id) == voice_id ? found->level : 0.0f;
}

float kokoro_voice_level_median() {
    static const float median = [] {
        std::vector<float> levels;
        for (const VoiceLevel& row : kVoiceLevels) levels.push_back(row.level);
        std::sort(levels.begin(), levels.end());
        // The upper middle for an even count. The 51 present rows give index 25, which is 0.7563.
        return levels[levels.size() / 2];
    }();
    return median;
}

// The factor scales a peak at the voice's level to 0.95: af_heart gets 0.95 / 0.7047, about 1.35,
// and an id without a row gets 0.95 / 0.7563, about 1.26. Louder voices thus get smaller factors,
// down to 0.95 at level 1.0.
float kokoro_voice_factor(std::string_view voice_id) {
    const float level = kokoro_voice_level(voice_id);
    if (level > 0.0f) return 0.95f / level;
    const float median = kokoro_voice_level_median();
    return median > 0.0f ? 0.95f / median : 1.0f;
}

std::vector<std::string> kokoro_voice_level_ids() {
    std::vector<std::string> ids;
    for (const VoiceLevel& row : kVoiceLevels) ids.emplace_back(row.id);
    return ids;
}

}  // namespace ostrevane_tts
