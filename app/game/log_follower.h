#pragma once

// Follows the game's log: each read hands out the events of the lines added
// since the last one. A log that shrank under the follower, a new file at the
// same path, or one whose first line (at most 4 KiB) or whose last bytes read
// changed is a restart (the game cut it in place and wrote more than had been
// read): an event of kind log_restarted comes first, then the new log from its
// first line.
//
// One read takes at most kLogReadLimit bytes and the next goes on from there,
// every line whole; a line longer than that is passed over unread, and once
// its end is found one line on standard output gives its length.
//
// An unfinished last line is held back until it ends with a line feed, or
// until it has stayed the same for 300 ms; bytes appended to it after that are
// read as a line of their own.
//
// Not thread-safe: one owner, under the game loop's mutex.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/clock.h"
#include "app/game/bridge.h"
#include "app/game/file_identity.h"
#include "app/game/shared_file.h"

namespace ostrevane {

inline constexpr std::size_t kLogReadLimit = 4 << 20;  // bytes read in one pass

class LogFollower {
public:
    // Starts at the file's current end. When the file cannot be opened yet,
    // `is_open` is false and every read tries again; once it appears, all of
    // it is read from its start. clock: what the 300 ms are measured by.
    explicit LogFollower(std::filesystem::path path, Clock clock = steady_now);
    LogFollower(const LogFollower&) = delete;
    LogFollower& operator=(const LogFollower&) = delete;

    bool is_open() const { return file_ != nullptr && !failed_; }
    const std::filesystem::path& path() const { return path_; }

    // Reads new events into `pending`; true when any are pending.
    bool poll();
    // The pending events and any read now, in log order; none stay pending.
    std::vector<BridgeEvent> take();

    std::vector<BridgeEvent> pending;

private:
    std::vector<BridgeEvent> read_events();
    void reopen();
    bool restarted();
    std::string read_at(int64_t offset, std::size_t limit);
    std::string first_line();
    void remember(std::string_view consumed);

    std::filesystem::path path_;
    Clock clock_;
    SharedFile file_;
    bool failed_ = true;
    std::optional<FileIdentity> identity_;  // of the file that is open
    int64_t offset_ = 0;                    // bytes consumed: the start of the next line
    std::string partial_;
    int64_t partial_offset_ = -1;
    TimePoint partial_since_{};             // when the unfinished line was last seen to change
    std::string head_;                      // the file's first bytes, to its first line end
    std::string before_;                    // the bytes just before offset_
    bool passing_ = false;                  // inside a line longer than kLogReadLimit
    int64_t passed_bytes_ = 0;              // of that line so far
};

// The highest played turn and the highest hook number since the game last
// quit, read from the last `limit` bytes of the log; (0, 0) when it cannot be
// read.
std::pair<int32_t, int32_t> scan_log(const std::filesystem::path& path, uint64_t limit);

}  // namespace ostrevane
