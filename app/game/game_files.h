#pragma once

// The files the program writes for the mod: turns ("turn_N.txt"), Lua hooks
// ("hook_N.txt"), the heartbeat ("alive_SLOT.txt") and lip scripts ("lip_*.txt").
// Every file goes into each candidate folder the mod may look in, written as
// a part file beside NAME and renamed over it (write_atomically), so the
// mod never reads half a file.
//
// Candidate folders, in order: user/ostrevane (skipped when the user folder
// is empty), root/ostrevane, root/Data/ostrevane,
// root/mods/MOD/Data/ostrevane and root/mods/MOD/ostrevane (the four skipped
// when the game folder is empty, the last two for a mod id that is not one
// plain folder name).
//
// Files go only into folders inside a root (the game folder or the user
// folder) that exists when they are written: a mistyped --root makes nothing,
// and a user folder the game has not made yet is used once it has.
//
// No operation throws for file-system trouble. GameFiles holds no lock: the
// game loop's mutex serialises the heartbeat; the lip operations only read.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/atomic_file.h"
#include "app/game/game_paths.h"

namespace ostrevane {

std::vector<std::filesystem::path> turn_paths(const GamePaths& paths, int32_t n);
std::vector<std::filesystem::path> candidate_folders(const GamePaths& paths);
// Files the mod reads go only into folders named in full: a relative or empty
// user folder would mean the working folder, so game mode leaves it out.
bool user_folder_usable(const std::filesystem::path& user);
// The paths with each root that is not a folder now left empty: the roots the
// mod's folders may be made in.
GamePaths existing_roots(const GamePaths& paths);

// Free text for a turn file (the soul's words, "@more", "@heard" and the
// like): a word that begins with "@" could be taken for a record, so the "@"
// signs that begin a word are dropped. Control bytes other than tab and line
// feed (NUL, CR, escape, DEL, ...) are dropped too. Text whose length is written in front
// of it ("@lip", "@opt", "@memory", "@said") needs no such care.
std::string turn_free_text(std::string_view text);

class GameFiles {
public:
    explicit GameFiles(GamePaths game_paths);

    std::vector<std::filesystem::path> hook_paths(int32_t n) const;
    std::vector<std::filesystem::path> alive_paths(int64_t slot) const;

    // The writers return true when at least one folder took the file.
    bool write_turn(int32_t n, std::string_view text);
    bool write_hook(int32_t n, std::string_view lua);

    // Writes a new heartbeat when the 300-second slot of `seconds` differs
    // from the last one written, and drops the ones two to four slots back.
    // When no folder took it the slot is tried again on the next call (one
    // line on standard output says so). False only for that failure. A root
    // that does not exist is said once on standard output, and again only
    // after it has come and gone.
    bool beat(int64_t seconds);
    // Deletes the heartbeats around `seconds`, so the mod sees the program gone.
    void remove_numbered(int64_t seconds);

    void remove_turn(int32_t n);
    void remove_hook(int32_t n);
    // Deletes every turn, hook, heartbeat and lip file (and ".part" leftover)
    // that an earlier run left in the folders, turns of any number. In a
    // folder that cannot be listed, the turns 1 to `n` are deleted by name.
    void clear_stale(int32_t n);

    GamePaths paths;
    int64_t last_slot = -1;  // the heartbeat slot last written; -1 none

private:
    void say_missing_roots(const GamePaths& present);

    int64_t failed_slot_ = -1;  // the slot whose failure was last reported
    bool root_missing_said_ = false;
    bool user_missing_said_ = false;
};

bool write_lip_file(const GameFiles& files, std::string_view name, std::string_view script);
void remove_lip_files(const GameFiles& files, const std::vector<std::string>& names);

}  // namespace ostrevane
