#include "app/game/game_paths.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace ostrevane {

namespace {

bool exists_quietly(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool is_dir_quietly(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

const fs::path kGameFolder = fs::path("steamapps") / "common" / "KingdomComeDeliverance2";
const fs::path kSavedGames = fs::path("Saved Games") / "kingdomcome2";

// The game's folder inside a Proton prefix of one Steam library. The app id
// is not fixed here: the prefix that holds the folder is the game's.
fs::path proton_user_folder(const fs::path& steamapps) {
    const fs::path compat = steamapps / "compatdata";
    std::error_code ec;
    if (!fs::is_directory(compat, ec)) return {};
    std::vector<fs::path> prefixes;
    for (fs::directory_iterator it(compat, ec), end; !ec && it != end; it.increment(ec))
        prefixes.push_back(it->path());
    std::sort(prefixes.begin(), prefixes.end());
    for (const fs::path& prefix : prefixes) {
        const fs::path user = prefix / "pfx" / "drive_c" / "users" / "steamuser" / kSavedGames;
        if (is_dir_quietly(user)) return user;
    }
    return {};
}

}  // namespace

std::string env_text(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::string(value) : std::string();
}

std::vector<fs::path> steam_roots() {
    std::vector<fs::path> roots;
    for (const char* name : {"ProgramFiles(x86)", "ProgramFiles"}) {
        const std::string value = env_text(name);
        if (!value.empty()) roots.push_back(fs::path(value) / "Steam");
    }
#ifdef _WIN32
    for (const char* drive : {"C:", "D:", "E:"}) {
        roots.push_back(fs::path(std::string(drive) + "\\SteamLibrary"));
        roots.push_back(fs::path(std::string(drive) + "\\Steam"));
    }
#else
    const std::string home = env_text("HOME");
    if (!home.empty()) {
        roots.push_back(fs::path(home) / ".steam" / "steam");
        roots.push_back(fs::path(home) / ".local" / "share" / "Steam");
    }
#endif
    return roots;
}

fs::path find_game_root() {
    for (const fs::path& steam : steam_roots()) {
        const fs::path candidate = steam / kGameFolder;
        if (exists_quietly(candidate / "kcd.log") || is_dir_quietly(candidate)) return candidate;
    }
    return {};
}

fs::path find_user_folder(const fs::path& root) {
    const std::string profile = env_text("USERPROFILE");
    if (!profile.empty()) {
        const fs::path user = fs::path(profile) / kSavedGames;
        std::error_code ec;
        const fs::file_status status = fs::status(user, ec);
        if (ec || !fs::exists(status) || fs::is_directory(status)) return user;
    }
#ifndef _WIN32
    std::vector<fs::path> libraries;
    if (!root.empty()) libraries.push_back(root.parent_path().parent_path());  // its steamapps
    for (const fs::path& steam : steam_roots()) libraries.push_back(steam / "steamapps");
    for (const fs::path& steamapps : libraries) {
        fs::path user = proton_user_folder(steamapps);
        if (!user.empty()) return user;
    }
#endif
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
    if (id.empty() || id == "." || id == "..") return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '.' || c == '-';
    });
}

void apply_overrides(GamePaths& paths, const std::string& root, const std::string& user,
                     const std::string& mod_id) {
    if (!mod_id.empty()) {
        if (!valid_mod_id(mod_id))
            throw std::invalid_argument("--modid must be one folder name of letters, digits, \"_\", \".\" and \"-\", not \"" +
                                        mod_id + "\".");
        paths.mod_id = mod_id;
    }
    if (!root.empty()) paths.root = root;
    if (!user.empty()) paths.user = user;
}

}  // namespace ostrevane
