/*
 * Locates the game by testing one fixed subfolder under each Steam root, then derives the user
 * folder and the log path from what was found. The root has to be settled first, because the
 * search for the user folder takes it as its starting point. Nothing found is passed on as an
 * empty path, while a bad mod id given as an override throws.
 */
#include "app/game/game_paths.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "app/common/system_text.h"

namespace fs = std::filesystem;

namespace ostrevane {

namespace {

// The error_code overload turns a failed lookup, such as a folder that may not be read, into false
// instead of an exception.
bool exists_quietly(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool is_dir_quietly(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

const fs::path kGameFolder = fs::path("steamapps") / "common" / "KingdomComeDeliverance2";

}  // namespace

std::string env_text(const std::string& name) { return environment_value(name.c_str()).value_or(std::string()); }

fs::path find_game_root() {
    for (const fs::path& steam : steam_roots()) {
        const fs::path candidate = steam / kGameFolder;
        // The first root that matches wins, and the folder alone is enough, so a missing log does
        // not hide the game.
        if (exists_quietly(candidate / "kcd.log") || is_dir_quietly(candidate)) return candidate;
    }
    return {};
}

GamePaths locate_game() {
    GamePaths paths;
    paths.root = find_game_root();
    paths.user = find_user_folder(paths.root);
    return paths;
}

fs::path log_path(const fs::path& root) { return root / "kcd.log"; }

fs::path log_path(const GamePaths& paths) { return log_path(paths.root); }

bool valid_mod_id(std::string_view id) {
    // "." and ".." would pass the character test below, and so would an empty id, since all_of is
    // true for an empty range.
    if (id.empty() || id == "." || id == "..") return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '.' || c == '-';
    });
}

void apply_overrides(GamePaths& paths, const std::string& root, const std::string& user,
                     const std::string& mod_id) {
    if (!mod_id.empty()) {
        // Checked before anything is assigned, so when this throws, paths is still as the caller
        // passed it.
        if (!valid_mod_id(mod_id))
            throw std::invalid_argument("--modid must be one folder name of letters, digits, \"_\", \".\" and \"-\", not \"" +
                                        mod_id + "\".");
        paths.mod_id = mod_id;
    }
    if (!root.empty()) paths.root = utf8_path(root);
    if (!user.empty()) paths.user = utf8_path(user);
}

}  // namespace ostrevane
