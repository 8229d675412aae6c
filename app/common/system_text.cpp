/*
 * Copies the bytes into char8_t, which std::filesystem::path reads as UTF-8.
 */
#include "app/common/system_text.h"

namespace ostrevane {

std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace ostrevane
