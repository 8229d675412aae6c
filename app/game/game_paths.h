#pragma once

// Where the game is: its installation folder (holding kcd.log), its user
// folder (what the engine calls %USER%) and the id of the mod's folder.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevane {

struct GamePaths {
    std::filesystem::path root;             // empty when the game was not found
    std::filesystem::path user;             // empty when not found
    std::string mod_id = "ostrevane_names"; // must match the id the mod was generated with
};

// Never fails; what is not found stays empty.
GamePaths locate_game();

// The Steam folders to try, in order: the program-files folders and drive
// libraries on Windows, Steam's own folders under HOME elsewhere.
std::vector<std::filesystem::path> steam_roots();
std::filesystem::path find_game_root();
// The user folder under "Saved Games"; on Linux also inside the game's Proton
// prefix, looked for first beside `root` (the game found, may be empty).
std::filesystem::path find_user_folder(const std::filesystem::path& root = {});
std::string env_text(const std::string& name);
std::filesystem::path log_path(const std::filesystem::path& root);  // root/kcd.log
std::filesystem::path log_path(const GamePaths& paths);

// One folder name of letters, digits, "_", "." and "-" (not "." or "..").
bool valid_mod_id(std::string_view id);

// The command line's overrides, each applied when its value is not empty.
// Throws std::invalid_argument with the user's message for a bad mod id.
void apply_overrides(GamePaths& paths, const std::string& root, const std::string& user,
                     const std::string& mod_id);

}  // namespace ostrevane
