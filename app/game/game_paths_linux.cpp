/*
 * Builds the Steam roots from environment variables and looks for the user folder, first under
 * USERPROFILE and then inside the Proton prefixes of each Steam library. The library that holds
 * the found game is searched before the default ones, and the first prefix with the saved-games
 * folder ends the search. An unset variable just drops its candidates.
 */
#include "app/game/game_paths.h"

#include <system_error>

#include "core/ostrevane-utils/folder-listing.h"

namespace fs = std::filesystem;

namespace ostrevane {

namespace {

const fs::path kSavedGames = fs::path("Saved Games") / "kingdomcome2";

bool is_dir_quietly(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The game's folder inside a Proton prefix of one Steam library. The app id
// is not fixed here: the prefix that holds the folder is the game's.
fs::path proton_user_folder(const fs::path& steamapps) {
    const fs::path compat = steamapps / "compatdata";
    std::error_code ec;
    // A library without compatdata is ordinary, so it gives an empty path and the caller goes on
    // to the next one.
    if (!fs::is_directory(compat, ec)) return {};
    for (const FolderEntry& prefix : list_folder(compat, ec)) {
        const fs::path user = prefix.path / "pfx" / "drive_c" / "users" / "steamuser" / kSavedGames;
        if (is_dir_quietly(user)) return user;
    }
    return {};
}

}  // namespace

std::vector<fs::path> steam_roots() {
    std::vector<fs::path> roots;
    for (const char* name : {"ProgramFiles(x86)", "ProgramFiles"}) {
        const std::string value = env_text(name);
        if (!value.empty()) roots.push_back(fs::path(value) / "Steam");
    }
    const std::string home = env_text("HOME");
    if (!home.empty()) {
        roots.push_back(fs::path(home) / ".steam" / "steam");
        roots.push_back(fs::path(home) / ".local" / "share" / "Steam");
    }
    return roots;
}

fs::path find_user_folder(const fs::path& root) {
    const std::string profile = env_text("USERPROFILE");
    if (!profile.empty()) {
        const fs::path user = fs::path(profile) / kSavedGames;
        std::error_code ec;
        const fs::file_status status = fs::status(user, ec);
        // A folder that does not exist yet is still returned; only something other than a
        // directory at that path sends the search on to the prefixes.
        if (ec || !fs::exists(status) || fs::is_directory(status)) return user;
    }
    std::vector<fs::path> libraries;
    // The root has the form steamapps/common/game, so two steps up give steamapps:
    // /x/steamapps/common/G becomes /x/steamapps.
    if (!root.empty()) libraries.push_back(root.parent_path().parent_path());  // its steamapps
    for (const fs::path& steam : steam_roots()) libraries.push_back(steam / "steamapps");
    for (const fs::path& steamapps : libraries) {
        fs::path user = proton_user_folder(steamapps);
        if (!user.empty()) return user;
    }
    return {};
}

}  // namespace ostrevane
