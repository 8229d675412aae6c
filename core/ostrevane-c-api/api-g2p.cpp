// The G2P functions: converters built from asset files or named buffers,
// text to phonemes, freeing, and the list of assets that languages need.

#include "core/ostrevane-c-api/api-frame.h"
#include "core/ostrevane-c-api/api-options.h"
#include "core/ostrevane-c-api/language-lists.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-manifest.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "core/ostrevane-utils/path-text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace ostrevane_api;
using ostrevane_tts::OstrevaneG2P;
using ostrevane_tts::OstrevaneG2POptions;

namespace {

// Steps 6 to 8 of both creators: the root, the language, the converter.
int32_t build_and_register(const char* language, const std::string& language_option, bool language_set,
                           OstrevaneG2POptions settings) {
    // The working directory is read when the converter is created, so a later change of directory
    // does not alter this root. If it cannot be read, the exception ends in run_guarded of the
    // creator.
    if (settings.g2p_root.empty()) settings.g2p_root = std::filesystem::current_path();
    // A language option beats the language argument, even when the option is empty. "en_us" is
    // used only if no option was set and the argument is null or empty: argument "de" with option
    // "fr" gives "fr", and null without an option gives "en_us".
    std::string chosen = language_set ? language_option : std::string(language != nullptr ? language : "");
    if (!language_set && chosen.empty()) chosen = "en_us";
    return register_g2p(std::make_unique<OstrevaneG2P>(chosen, std::move(settings)));
}

// A file name of the file variant is an asset key and a path under the
// root at once, so it must be one of the manifest's assets: never a way out
// of the root.
void check_asset_name(const char* name) {
    const std::string text = name;
    const std::filesystem::path path = ostrevane::path_from_utf8(text);
    // The first character is tested as well because is_absolute depends on the platform: Windows
    // does not call "/x" absolute, as it has no drive, and Linux takes "\x" for an ordinary name.
    // The emptiness test must come before front(), which needs at least one character.
    if (path.is_absolute() || (!text.empty() && (text.front() == '/' || text.front() == '\\')))
        throw ArgumentRefused("file name \"" + text + "\" is an absolute path, not an asset of the G2P manifest");
    // Compares whole path parts, so "a/../b" is refused here, while "a..b" is a single part and
    // goes on to the manifest test.
    for (const std::filesystem::path& part : path)
        if (part == "..")
            throw ArgumentRefused("file name \"" + text + "\" has a \"..\" part, not an asset of the G2P manifest");
    // Built by the first call that gets this far and kept for the life of the process. The
    // comparison is exact, so a name in other capitals is no asset.
    static const std::vector<std::string> assets = ostrevane_tts::all_g2p_dependency_files();
    if (std::find(assets.begin(), assets.end(), text) == assets.end())
        throw ArgumentRefused("file name \"" + text + "\" is no asset of the G2P manifest");
}

OstrevaneG2P* find_g2p(int32_t handle) {
    G2pRegistry& registry = g2p_registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto it = registry.objects.find(handle);
    return it == registry.objects.end() ? nullptr : it->second.get();
}

}  // namespace

extern "C" {

int32_t ostrevane_create_grapheme_to_phonemizer_from_files(const char* language, const char* const* filenames,
                                                           size_t filenames_count, const ApiOption* options,
                                                           size_t options_count, int32_t ostrevane_version) {
    const CallSite site = OSTREVANE_CALL_SITE;
    // A null list is fine with a count of 0; the converter is then built from the options and the
    // language alone.
    if ((filenames_count != 0 && filenames == nullptr) || missing_options(options, options_count))
        return OSTREVANE_ERROR_INVALID_ARGUMENT;
    trace_call(site,
               "ostrevane_create_grapheme_to_phonemizer_from_files(language=%s, filenames=%p, "
               "filenames_count=%llu, options=%p, options_count=%llu, ostrevane_version=%d)",
               language != nullptr ? language : "", static_cast<const void*>(filenames),
               static_cast<unsigned long long>(filenames_count), static_cast<const void*>(options),
               static_cast<unsigned long long>(options_count), ostrevane_version);
    trace_options(site, options, options_count);
    return run_guarded(site, "Failed to create grapheme phonemizer from files: %s", [&]() -> int32_t {
        OstrevaneG2POptions settings;
        std::string language_option;
        bool language_set = false;
        // The options are read before the names, the reverse of the memory variant, so the path of
        // a listed name is set after anything an option has set.
        parse_g2p_options(options, options_count, settings, language_option, language_set);
        for (size_t i = 0; i < filenames_count; ++i) {
            // Leaving here drops the settings gathered so far; nothing has been registered yet. A
            // name refused by check_asset_name ends the same way, but through an exception that
            // also writes a line.
            if (filenames[i] == nullptr) return OSTREVANE_ERROR_INVALID_ARGUMENT;
            check_asset_name(filenames[i]);
            // The same text serves as key and as path. path_from_utf8 makes the path because on
            // Windows a path built from a plain char string is read in the system code page and
            // not as UTF-8.
            settings.files.set_path(filenames[i], ostrevane::path_from_utf8(filenames[i]));
        }
        return build_and_register(language, language_option, language_set, std::move(settings));
    });
}

int32_t ostrevane_create_grapheme_to_phonemizer_from_memory(const char* language, const char* const* filenames,
                                                            size_t filenames_count, const uint8_t* const* memory,
                                                            const size_t* memory_sizes, const ApiOption* options,
                                                            size_t options_count, int32_t ostrevane_version) {
    const CallSite site = OSTREVANE_CALL_SITE;
    // All three arrays are needed as soon as one name is given, because the loop below reads them
    // at the same index.
    if ((filenames_count != 0 && (filenames == nullptr || memory == nullptr || memory_sizes == nullptr)) ||
        missing_options(options, options_count))
        return OSTREVANE_ERROR_INVALID_ARGUMENT;
    // Tracing comes after the checks, so a call refused by them leaves no trace line. A null
    // language is printed as empty text.
    trace_call(site,
               "ostrevane_create_grapheme_to_phonemizer_from_memory(language=%s, filenames=%p, "
               "filenames_count=%llu, memory=%p, memory_sizes=%p, options=%p, options_count=%llu, "
               "ostrevane_version=%d)",
               language != nullptr ? language : "", static_cast<const void*>(filenames),
               static_cast<unsigned long long>(filenames_count), static_cast<const void*>(memory),
               static_cast<const void*>(memory_sizes), static_cast<const void*>(options),
               static_cast<unsigned long long>(options_count), ostrevane_version);
    trace_options(site, options, options_count);
    return run_guarded(site, "Failed to create grapheme phonemizer from memory: %s", [&]() -> int32_t {
        OstrevaneG2POptions settings;
        // The buffers come first, so that an option naming the same asset
        // key wins over them.
        for (size_t i = 0; i < filenames_count; ++i) {
            if (filenames[i] == nullptr) return OSTREVANE_ERROR_INVALID_ARGUMENT;
            // The choice is made for each entry: with the sizes {10, 0} and a buffer for the
            // first, the first asset comes from memory and the second from a file of that name.
            // Both the pointer and the size must be usable for an entry to count as a buffer.
            if (memory[i] != nullptr && memory_sizes[i] != 0)
                settings.files.add(filenames[i], memory[i], memory_sizes[i]);
            else
                settings.files.set_path(filenames[i], ostrevane::path_from_utf8(filenames[i]));
        }
        std::string language_option;
        bool language_set = false;
        // The two language variables are filled here together; language_set lets
        // build_and_register tell an option given as empty from one not given at all.
        parse_g2p_options(options, options_count, settings, language_option, language_set);
        return build_and_register(language, language_option, language_set, std::move(settings));
    });
}

int32_t ostrevane_text_to_phonemes(int32_t handle, const char* text, const ApiOption* options, size_t options_count,
                                   char** out_phonemes, uint64_t* out_phonemes_count) {
    const CallSite site = OSTREVANE_CALL_SITE;
    trace_call(site,
               "ostrevane_text_to_phonemes(handle=%d, text=%s, options=%p, options_count=%llu, out_phonemes=%p, "
               "out_phonemes_count=%p)",
               handle, text != nullptr ? text : "", static_cast<const void*>(options),
               static_cast<unsigned long long>(options_count), static_cast<void*>(out_phonemes),
               static_cast<void*>(out_phonemes_count));
    // Runs before the argument checks, so that a refused call is traced too; trace_options itself
    // passes over a null list.
    trace_options(site, options, options_count);
    if (text == nullptr || out_phonemes == nullptr || out_phonemes_count == nullptr ||
        missing_options(options, options_count))
        return OSTREVANE_ERROR_INVALID_ARGUMENT;
    return run_guarded(site, "Failed to convert text to phonemes: %s", [&]() -> int32_t {
        // Its result is not used, so options can be refused only by an exception. That happens
        // before the handle is looked up, and bad options are therefore reported ahead of a bad
        // handle.
        check_option_texts(options, options_count);
        OstrevaneG2P* g2p = find_g2p(handle);
        if (g2p == nullptr) {
            report_invalid_g2p(site, handle);
            return OSTREVANE_ERROR_INVALID_HANDLE;
        }
        // The outputs are written only after the conversion has succeeded. With an unknown handle,
        // or when the conversion throws, they keep what the caller had in them, so the return code
        // must be read first.
        const std::string phonemes = g2p->text_to_ipa(text);
        *out_phonemes = nullptr;
        *out_phonemes_count = 0;
        // An empty conversion is a success with null and 0, and there is then no block to free.
        if (phonemes.empty()) return OSTREVANE_ERROR_NONE;
        // Without memory for the copy the call fails: a null result with 0
        // would read as an empty conversion.
        char* copy = copy_for_caller(phonemes);
        // Caught by run_guarded, which writes the failure line and returns the unknown-error code.
        if (copy == nullptr) throw std::bad_alloc();
        *out_phonemes = copy;
        *out_phonemes_count = phonemes.size();
        return OSTREVANE_ERROR_NONE;
    });
}

// Freeing an unknown handle, or the same one twice, removes nothing and is not reported. Numbers
// are not given out again, so an old handle cannot hit a newer converter.
void ostrevane_free_grapheme_to_phonemizer(int32_t handle) {
    const CallSite site = OSTREVANE_CALL_SITE;
    trace_call(site, "ostrevane_free_grapheme_to_phonemizer(handle=%d)", handle);
    try {
        G2pRegistry& registry = g2p_registry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        // The registry holds the sole ownership, so erasing the entry destroys the converter at
        // once, while the mutex is still held.
        registry.objects.erase(handle);
    } catch (const std::exception& error) {
        write_line(site, "Failed to free grapheme phonemizer: %s", error.what());
    }
}

int32_t ostrevane_get_g2p_dependencies(const char* languages, const ApiOption* options, size_t options_count,
                                       char** out_dependencies) {
    const CallSite site = OSTREVANE_CALL_SITE;
    // Checked before the output is cleared, since clearing writes through the pointer. After that
    // a failing call leaves null in it.
    if (out_dependencies == nullptr || missing_options(options, options_count))
        return OSTREVANE_ERROR_INVALID_ARGUMENT;
    *out_dependencies = nullptr;
    return run_guarded(site, "ostrevane_get_g2p_dependencies failed: %s", [&]() -> int32_t {
        OstrevaneG2POptions settings;
        parse_g2p_dependency_options(options, options_count, settings);
        const std::vector<std::string> named = split_language_list(languages);
        std::vector<std::string> files;
        // No language named means the files of all languages; the loop below then has nothing to
        // do.
        if (named.empty()) files = ostrevane_tts::all_g2p_dependency_files();
        for (const std::string& language : named) {
            const auto paths = ostrevane_tts::find_g2p_dependency_files(language);
            // One unsupported language refuses the whole call, and the files gathered for the
            // languages before it are dropped.
            if (!paths) {
                write_line(site, "ostrevane_get_g2p_dependencies: unsupported language \"%s\"", language.c_str());
                return OSTREVANE_ERROR_INVALID_ARGUMENT;
            }
            append_unique(files, *paths);
        }
        // Runs after the languages are gathered, because it is handed the finished list together
        // with the options.
        g2p_dependency_override_ids(options, options_count, files);
        std::string joined;
        for (const std::string& file : files) {
            // The comma goes in front of every file but the first: {"a", "b"} gives "a,b". An
            // empty list gives an empty text, which is still handed out as a block of its own that
            // the caller frees.
            if (!joined.empty()) joined += ',';
            joined += file;
        }
        return hand_out_text(joined, out_dependencies);
    });
}

}  // extern "C"
