#pragma once

// The G2P settings: the asset root, the runtime settings of the model-based
// converters, the per-language switches, the asset map and the diagnostic
// switch. Build it with its defaults, apply name=value pairs with
// parse_options, and hand it by value to OstrevaneG2P. Converters read their
// assets only through has_file / read_file_bytes / read_file_text /
// file_path_for / explicit_file_path, during their own construction.
//
// A plain value record without a lock: one thread fills it before others read
// it. A copy copies the asset map; a caller's memory buffer stored in `files`
// is not copied and must outlive every record that refers to it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ostrevane-utils/file-information.h"

namespace ostrevane_tts {

struct OstrevaneG2POptions {
    std::filesystem::path g2p_root;  // relative asset paths are resolved under it when set
    bool use_cuda = false;
    std::vector<std::string> ort_providers;
    std::string coreml_cache_dir;

    // "with_stress" keeps stress marks, "vocoder_stress" moves them before the
    // stressed vowel, "expand_cardinal_digits" spells digit strings as words.
    bool spanish_with_stress = true;
    bool spanish_narrow_obstruents = true;
    bool german_with_stress = true;
    bool german_vocoder_stress = true;
    bool french_with_stress = true;
    bool french_liaison = true;
    bool french_liaison_optional = true;
    bool french_oov_rules = true;
    bool french_expand_cardinal_digits = true;
    bool dutch_with_stress = true;
    bool dutch_vocoder_stress = true;
    bool dutch_expand_cardinal_digits = true;
    bool italian_with_stress = true;
    bool italian_vocoder_stress = true;
    bool italian_expand_cardinal_digits = true;
    bool russian_with_stress = true;
    bool russian_vocoder_stress = true;
    bool korean_expand_cardinal_digits = true;
    bool portuguese_with_stress = true;
    bool portuguese_vocoder_stress = true;
    bool portuguese_keep_syllable_dots = false;
    bool portuguese_expand_cardinal_digits = true;
    bool portuguese_apply_pt_pt_final_esh = true;
    bool turkish_with_stress = true;
    bool turkish_expand_cardinal_digits = true;
    bool ukrainian_with_stress = true;
    bool ukrainian_expand_cardinal_digits = true;
    bool hindi_with_stress = true;
    bool hindi_expand_cardinal_digits = true;

    // Asset key to a path or a caller's buffer; starts with one entry per
    // manifest path, each pointing at its own relative path.
    FileInformationMap files;
    bool log_profiling = false;  // timing and text lines of OstrevaneG2P on standard error

    OstrevaneG2POptions();

    // Checks every name (ASCII lower-cased) first and throws
    // std::runtime_error "Unknown G2P option: '<name as given>'" before
    // applying anything; then applies the pairs in order. A bad value throws
    // (the invalid-boolean or empty-provider error) with the earlier pairs
    // applied.
    void parse_options(const std::vector<std::pair<std::string, std::string>>& options);

    // Whether the asset is available: a buffer under the key, or the key's
    // path (the key itself when there is no entry, resolved under g2p_root
    // when relative) naming a regular file. A failing file-system query other
    // than absence throws std::filesystem::filesystem_error.
    bool has_file(std::string_view key) const;
    // The asset's bytes; FileInformation::load's errors pass through.
    std::vector<uint8_t> read_file_bytes(std::string_view key) const;
    std::string read_file_text(std::string_view key) const;
    // The entry's path as stored, or the key as a path; not resolved.
    std::filesystem::path file_path_for(std::string_view key) const;
    // Present only when the key has an entry with a non-empty path.
    std::optional<std::filesystem::path> explicit_file_path(std::string_view key) const;
};

// True for the 57 option keys (exact, case-sensitive).
bool is_g2p_option_key(std::string_view key);

// root / path when the path is not empty, not absolute and the root is not
// empty; else the path unchanged.
std::filesystem::path resolve_under_root(const std::filesystem::path& root, const std::filesystem::path& path);

// The value trimmed of spaces and tabs: empty removes the key's entry, else
// the entry becomes that path with no buffer.
void set_or_erase_file(FileInformationMap& files, std::string_view key, std::string_view value);

// Whether the path names a regular file (links followed). A path that does
// not exist or is no valid file name is false; any other failure of the
// query throws std::filesystem::filesystem_error for "status".
bool regular_file_exists(const std::filesystem::path& path);

// The path in generic form (forward slashes), as messages print paths.
std::string generic_path_text(const std::filesystem::path& path);

// One entry per manifest path, under the path itself.
void add_default_g2p_files(FileInformationMap& files);

}  // namespace ostrevane_tts
