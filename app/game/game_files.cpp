/*
 * Writes and deletes the small text files through which the program talks to the mod. Writing goes
 * through write_all, which first drops the roots that do not exist and then puts a copy into each
 * remaining candidate folder; one success is enough. Deleting walks the candidate folders of the
 * configured paths and ignores failures. The heartbeat is the only part with state: beat remembers
 * the last slot written and the last one reported as failed, and remove_numbered resets the
 * former.
 */
#include "app/game/game_files.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <system_error>

#include "app/common/text.h"
#include "app/game/text_util.h"
#include "core/ostrevane-utils/folder-listing.h"

namespace fs = std::filesystem;

namespace ostrevane {

namespace {

void remove_quietly(const fs::path& p) {
    // The error code overload keeps remove from throwing; a file that is not there is no error at
    // all.
    std::error_code ec;
    fs::remove(p, ec);
}

// Appends to the full name, where replace_extension would swap the ending: turn_3.txt becomes
// turn_3.txt.part.
fs::path with_suffix(const fs::path& p, std::string_view suffix) {
    fs::path out = p;
    out += std::string(suffix);
    return out;
}

std::vector<fs::path> named_in_folders(const GamePaths& paths, const std::string& name) {
    std::vector<fs::path> out;
    for (const fs::path& folder : candidate_folders(paths)) out.push_back(folder / name);
    return out;
}

// Writes `name` into every folder whose root exists; true when any took it.
bool write_all(const GamePaths& paths, const std::string& name, std::string_view text) {
    bool any = false;
    // The write stands to the left of the "or" on purpose. The other way round, the first success
    // would skip the writing for the folders that follow. The roots are examined anew on each
    // call, so a folder that appears while the program runs is used from then on.
    for (const fs::path& target : named_in_folders(existing_roots(paths), name))
        any = write_atomically(target, text) || any;
    return any;
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

// Says once that `root` is missing; forgets it when the root is back.
void say_missing(bool& said, std::string_view what, const fs::path& root, bool present) {
    // An empty root was not configured or was left out, so there is nothing to report as missing.
    if (root.empty() || present) {
        said = false;
        return;
    }
    if (said) return;
    std::cout << "-- the " << what << " " << root
              << " does not exist, so no file for the mod is written inside it until it does" << std::endl;
    said = true;
}

bool all_digits(std::string_view s) {
    // Without this test "turn_.txt" would pass as a numbered turn file.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A file this program writes, or its leftover: turn_N.txt/.xml/.lua, or
// hook_, alive_ and lip_ files ending in ".txt", each also as a part file
// (of this version, or NAME.part of older ones).
bool stale_name(std::string name) {
    // A part file is judged by the name it was meant to get: "turn_12.txt.part" is cut to
    // "turn_12.txt", then split at the last dot into "turn_12" and ".txt", and counts as stale.
    if (std::optional<std::string> target = part_file_target(name)) name = std::move(*target);
    else if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) name.resize(name.size() - 5);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string_view stem = std::string_view(name).substr(0, dot);
    const std::string_view ext = std::string_view(name).substr(dot);
    if (stem.substr(0, 5) == "turn_" && all_digits(stem.substr(5)))
        return ext == ".txt" || ext == ".xml" || ext == ".lua";
    if (ext != ".txt") return false;
    return stem.substr(0, 6) == "alive_" || stem.substr(0, 5) == "hook_" || stem.substr(0, 4) == "lip_";
}

}  // namespace

// Only builds paths and does not look at the disk, so the folders listed may not exist.
std::vector<fs::path> candidate_folders(const GamePaths& paths) {
    std::vector<fs::path> folders;
    // An empty folder would put the files under the working folder.
    if (!paths.user.empty()) folders.push_back(paths.user / "ostrevane");
    if (paths.root.empty()) return folders;
    folders.push_back(paths.root / "ostrevane");
    folders.push_back(paths.root / "Data" / "ostrevane");
    if (valid_mod_id(paths.mod_id)) {
        folders.push_back(paths.root / "mods" / paths.mod_id / "Data" / "ostrevane");
        folders.push_back(paths.root / "mods" / paths.mod_id / "ostrevane");
    }
    return folders;
}

bool user_folder_usable(const fs::path& user) { return !user.empty() && user.is_absolute(); }

// Works on a copy: an emptied root makes candidate_folders leave out its folders, while the
// configured paths stay as they are.
GamePaths existing_roots(const GamePaths& paths) {
    GamePaths present = paths;
    if (!is_folder(present.root)) present.root.clear();
    if (!is_folder(present.user)) present.user.clear();
    return present;
}

std::vector<fs::path> turn_paths(const GamePaths& paths, int32_t n) {
    return named_in_folders(paths, "turn_" + std::to_string(n) + ".txt");
}

std::string turn_free_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // True at the beginning of the text and after white space. Dropped characters leave it as it
    // was, so each sign of a run goes: "see @@end a@b" becomes "see end a@b", where the sign
    // inside a word is kept.
    bool word_start = true;
    for (char c : text) {
        // Where char is signed, the bytes of non-ASCII letters are negative and would count as
        // below 0x20, so they would be lost without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7F) continue;
        if (c == '@' && word_start) continue;  // "@@end" loses every sign
        word_start = game_text::is_space(c);
        out.push_back(c);
    }
    return out;
}

GameFiles::GameFiles(GamePaths game_paths) : paths(std::move(game_paths)) {}

std::vector<fs::path> GameFiles::hook_paths(int32_t n) const {
    return named_in_folders(paths, "hook_" + std::to_string(n) + ".txt");
}

std::vector<fs::path> GameFiles::alive_paths(int64_t slot) const {
    return named_in_folders(paths, "alive_" + std::to_string(slot) + ".txt");
}

bool GameFiles::write_turn(int32_t n, std::string_view text) {
    return write_all(paths, "turn_" + std::to_string(n) + ".txt", squash(text) + "\n");
}

bool GameFiles::write_hook(int32_t n, std::string_view lua) {
    return write_all(paths, "hook_" + std::to_string(n) + ".txt", std::string(lua) + "\n");
}

bool GameFiles::beat(int64_t seconds) {
    // Slots are 300 seconds long: second 1000 falls into slot 3, which covers 900 to 1199. Further
    // calls within a slot already written return at once.
    const int64_t slot = seconds / 300;
    if (slot == last_slot) return true;
    say_missing_roots(existing_roots(paths));
    if (!write_all(paths, "alive_" + std::to_string(slot) + ".txt", "alive " + std::to_string(seconds) + "\n")) {
        // Limits the message to one per slot, though the write is tried again on each call.
        if (failed_slot_ != slot) {
            std::cout << "-- the heartbeat alive_" << slot
                      << ".txt could not be written anywhere the mod looks; trying again on the next pass"
                      << std::endl;
            failed_slot_ = slot;
        }
        return false;
    }
    // Reached only after a successful write, so a failure leaves the older heartbeats in place.
    // Writing slot 10 deletes 8, 7 and 6 and keeps 9, the one just before.
    for (int64_t back = 2; back <= 4; ++back)
        for (const fs::path& p : alive_paths(slot - back)) remove_quietly(p);
    last_slot = slot;
    failed_slot_ = -1;
    return true;
}

void GameFiles::say_missing_roots(const GamePaths& present) {
    say_missing(root_missing_said_, "game folder", paths.root, !present.root.empty());
    say_missing(user_missing_said_, "user folder", paths.user, !present.user.empty());
}

void GameFiles::remove_numbered(int64_t seconds) {
    const int64_t slot = seconds / 300;
    // The neighbours go too because a slot may have ended since the last beat: one written at
    // second 1199 is alive_3, while a call at 1201 computes slot 4.
    for (int64_t s = slot - 1; s <= slot + 1; ++s)
        for (const fs::path& p : alive_paths(s)) remove_quietly(p);
    // Lets a later beat write again even within the same slot.
    last_slot = -1;
}

void GameFiles::remove_turn(int32_t n) {
    for (const fs::path& p : turn_paths(paths, n)) {
        remove_quietly(p);
        remove_quietly(with_suffix(p, ".part"));
        // replace_extension changes this copy in place, from .txt to .xml and then to .lua, while
        // p keeps its name.
        fs::path other = p;
        remove_quietly(other.replace_extension(".xml"));
        remove_quietly(other.replace_extension(".lua"));
    }
}

void GameFiles::remove_hook(int32_t n) {
    for (const fs::path& p : hook_paths(n)) {
        remove_quietly(p);
        remove_quietly(with_suffix(p, ".part"));
    }
}

void GameFiles::clear_stale(int32_t n) {
    const std::vector<fs::path> folders = candidate_folders(paths);
    for (std::size_t i = 0; i < folders.size(); ++i) {
        std::error_code ec;
        if (!fs::is_directory(folders[i], ec)) continue;
        std::vector<fs::path> doomed;
        // Names are gathered first and deleted after the listing. If listing fails, the entries
        // gathered so far are still deleted below, in addition to the turns removed by number.
        for (const FolderEntry& entry : list_folder(folders[i], ec))
            if (stale_name(entry.path.filename().string())) doomed.push_back(entry.path);
        if (ec) {
            // Not listable: at least the turn numbers the caller expects.
            for (int32_t turn = 1; turn <= n; ++turn) {
                const fs::path p = folders[i] / ("turn_" + std::to_string(turn) + ".txt");
                remove_quietly(p);
                remove_quietly(with_suffix(p, ".part"));
                fs::path other = p;
                remove_quietly(other.replace_extension(".xml"));
                remove_quietly(other.replace_extension(".lua"));
            }
        }
        for (const fs::path& p : doomed) remove_quietly(p);
    }
}

bool write_lip_file(const GameFiles& files, std::string_view name, std::string_view script) {
    // The script is written exactly as given, whereas turns and hooks get a line feed at the end.
    return write_all(files.paths, std::string(name), script);
}

// The names come from the caller, and each is removed from the candidate folders along with its
// ".part" leftover.
void remove_lip_files(const GameFiles& files, const std::vector<std::string>& names) {
    for (const std::string& name : names)
        for (const fs::path& p : named_in_folders(files.paths, name)) {
            remove_quietly(p);
            remove_quietly(with_suffix(p, ".part"));
        }
}

}  // namespace ostrevane
