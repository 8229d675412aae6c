/*
 * Reads a growing log by byte offset and turns its complete lines into events, keeping enough of
 * what was read to notice when the file has been replaced or rewritten. Each read first makes sure
 * a file is open, then checks for a restart, then consumes lines from offset_ onward. The offset,
 * the last bytes before it and the first line describe the same file and must change together,
 * which is why reopen clears all of them. scan_log is separate: it opens the file itself and makes
 * a single pass over its tail.
 */
#include "app/game/log_follower.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace ostrevane {

namespace {

constexpr std::chrono::milliseconds kStill{300};  // an unfinished line this still is complete
constexpr std::size_t kHeadBytes = 4096;           // the most of the first line kept
constexpr std::size_t kBeforeBytes = 16;           // bytes kept from just before the offset

// Lines that parse to kind none are dropped here, so callers get only real events.
void keep(std::vector<BridgeEvent>& events, std::string_view line) {
    BridgeEvent event = parse_bridge_line(line);
    if (event.kind != BridgeEvent::Kind::none) events.push_back(std::move(event));
}

}  // namespace

// After reopen the offset is moved from 0 to the end, so existing lines give no events. The first
// line and the bytes before the offset are loaded as well, because restarted() compares against
// them on the next read.
LogFollower::LogFollower(fs::path path, Clock clock) : path_(std::move(path)), clock_(std::move(clock)) {
    reopen();
    if (is_open()) {
        const int64_t end = seek_file(file_.get(), 0, SEEK_END) ? tell_file(file_.get()) : 0;
        offset_ = end > 0 ? end : 0;
        // A file shorter than 16 bytes gives fewer: at offset 10, ten bytes are read from position
        // 0.
        const std::size_t kept = static_cast<std::size_t>(std::min<int64_t>(offset_, kBeforeBytes));
        before_ = read_at(offset_ - static_cast<int64_t>(kept), kept);
        head_ = first_line();
    }
}

std::string LogFollower::first_line() {
    // Without a line feed in the first 4096 bytes the result is only the start of a line, which
    // may be longer on a later call.
    std::string head = read_at(0, kHeadBytes);
    const std::size_t end = head.find('\n');
    if (end != std::string::npos) head.resize(end + 1);
    return head;
}

std::string LogFollower::read_at(int64_t offset, std::size_t limit) {
    std::FILE* file = file_.get();
    // The size is measured anew on each call, so growth is seen, and every read seeks for itself,
    // so no caller depends on where the last one left the file position.
    if (file == nullptr || !seek_file(file, 0, SEEK_END)) return {};
    const int64_t size = tell_file(file);
    if (offset < 0 || size <= offset || !seek_file(file, offset, SEEK_SET)) return {};
    std::string data(std::min<std::size_t>(limit, static_cast<std::size_t>(size - offset)), '\0');
    data.resize(std::fread(data.data(), 1, data.size(), file));
    // A short read can leave the end-of-file or error mark set; clearing it keeps it from carrying
    // over to later calls.
    std::clearerr(file);
    return data;
}

// Keeps before_ at the last 16 bytes consumed. With 16 held and 5 new ones, the joined 21 lose
// their first 5.
void LogFollower::remember(std::string_view consumed) {
    if (consumed.size() >= kBeforeBytes) {
        before_.assign(consumed.substr(consumed.size() - kBeforeBytes));
    } else {
        before_.append(consumed);
        if (before_.size() > kBeforeBytes) before_.erase(0, before_.size() - kBeforeBytes);
    }
}

void LogFollower::reopen() {
    file_.reset();
    partial_.clear();
    offset_ = 0;
    head_.clear();
    before_.clear();
    passing_ = false;
    passed_bytes_ = 0;
    identity_.reset();
    // Stays true on the early return below, so is_open() is false and the next read tries again.
    failed_ = true;
    // The identity is taken around the open; should the file be swapped in
    // between, open once more so the two belong together.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto before = file_identity(path_);
        file_ = open_shared_file(path_);
        if (!file_) return;
        const auto after = file_identity(path_);
        identity_ = after;
        failed_ = false;
        if (before == after) return;
        file_.reset();
    }
    // After two mismatches the file is opened anyway with the identity last taken. If that belongs
    // to another file, restarted() sees the difference on the next read.
    file_ = open_shared_file(path_);
    failed_ = !file_;
}

bool LogFollower::restarted() {
    std::error_code ec;
    const auto size = fs::file_size(path_, ec);
    // A path that cannot be examined just now is not taken as a restart; reading goes on from the
    // open file.
    if (ec) return false;
    if (offset_ > static_cast<int64_t>(size)) return true;
    const auto now = file_identity(path_);
    if (now && identity_ && *now != *identity_) return true;
    // Cut in place and grown past the offset again: the start of the file, or
    // what lies just before the offset, is not what was read.
    std::string head = first_line();
    // Either text may be a prefix of the other, since the first line may have been unfinished when
    // it was kept: "ab" then "abc" is the same log, "ab" then "xb" is a restart.
    if (head.compare(0, head_.size(), head_) != 0 && head_.compare(0, head.size(), head) != 0) return true;
    if (head.size() > head_.size()) head_ = std::move(head);
    const int64_t from = offset_ - static_cast<int64_t>(before_.size());
    return read_at(from, before_.size()) != before_;
}

std::vector<BridgeEvent> LogFollower::read_events() {
    std::vector<BridgeEvent> events;
    if (!is_open()) {
        reopen();
        if (!is_open()) return events;
    }
    // reopen puts the offset back to 0, so this same call goes on to read the new log from its
    // start, after the restart event.
    if (restarted()) {
        reopen();
        BridgeEvent restart;
        restart.kind = BridgeEvent::Kind::log_restarted;
        events.push_back(std::move(restart));
        if (!is_open()) return events;
    }

    const std::string data = read_at(offset_, kLogReadLimit);
    const bool cut = data.size() == kLogReadLimit;  // more may follow at once
    std::size_t start = 0;
    if (passing_) {
        const std::size_t nl = data.find('\n');
        start = nl == std::string::npos ? data.size() : nl + 1;
        passing_ = nl == std::string::npos;
        offset_ += static_cast<int64_t>(start);
        // The line feed is not counted. A line of 5,000,000 bytes adds 4,194,304 in the first read
        // and 805,696 in the next.
        passed_bytes_ += static_cast<int64_t>(passing_ ? start : nl);
        if (!passing_) {
            // The player's line may have been in it: say that something was lost.
            std::cout << "-- a line of " << passed_bytes_ << " bytes in " << path_
                      << " was skipped as too long (more than " << kLogReadLimit << " bytes)" << std::endl;
        }
    }
    for (std::size_t nl; (nl = data.find('\n', start)) != std::string::npos; start = nl + 1) {
        keep(events, std::string_view(data).substr(start, nl - start));
        offset_ += static_cast<int64_t>(nl - start + 1);
    }
    // start is 0 only when no line ended in this read and none was being passed over. A long line
    // that begins later in the data is left alone, and the next read starts at it.
    if (start == 0 && cut) {
        // One line fills the whole read: pass over it to its end.
        passing_ = true;
        passed_bytes_ = static_cast<int64_t>(data.size());
        offset_ += static_cast<int64_t>(data.size());
        start = data.size();
    }
    // When the read was cut, the tail is not unfinished, merely unread, so it is left for the next
    // read without starting the timer.
    if (start < data.size() && !cut) {
        std::string line = data.substr(start);
        const TimePoint now = clock_();
        // The offset is compared too, so that the same text at a new place in the log starts its
        // own 300 ms.
        if (line == partial_ && offset_ == partial_offset_ && now - partial_since_ >= kStill) {
            partial_.clear();
            offset_ += static_cast<int64_t>(line.size());
            start = data.size();
            keep(events, line);
        } else if (line != partial_ || offset_ != partial_offset_) {
            partial_ = std::move(line);
            partial_offset_ = offset_;
            partial_since_ = now;
        }
    }
    // Exactly the bytes counted into offset_ are passed, which keeps before_ ending at the offset;
    // otherwise restarted() would report a restart that did not happen.
    remember(std::string_view(data).substr(0, start));
    return events;
}

bool LogFollower::poll() {
    std::vector<BridgeEvent> events = read_events();
    std::move(events.begin(), events.end(), std::back_inserter(pending));
    return !pending.empty();
}

std::vector<BridgeEvent> LogFollower::take() {
    std::vector<BridgeEvent> out = std::move(pending);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly before new events
    // are read.
    pending.clear();
    std::vector<BridgeEvent> events = read_events();
    std::move(events.begin(), events.end(), std::back_inserter(out));
    return out;
}

std::pair<int32_t, int32_t> scan_log(const fs::path& path, uint64_t limit) {
    const SharedFile file = open_shared_file(path);
    if (!file) return {0, 0};
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    if (ec) return {0, 0};
    // Starting in the middle of the file means the first text scanned may be only the end of a
    // line.
    if (size > limit && !seek_file(file.get(), static_cast<int64_t>(size - limit), SEEK_SET)) return {0, 0};
    int32_t turn = 0;
    int32_t hook = 0;
    auto scan = [&](std::string_view line) {
        const BridgeEvent event = parse_bridge_line(line);
        if (event.kind == BridgeEvent::Kind::played) turn = std::max(turn, event.number);
        else if (event.kind == BridgeEvent::Kind::hook) hook = std::max(hook, event.number);
        else if (event.kind == BridgeEvent::Kind::quit) turn = hook = 0;
    };
    std::string line;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
        std::string_view piece(buffer, got);
        for (std::size_t nl; (nl = piece.find('\n')) != std::string_view::npos; piece.remove_prefix(nl + 1)) {
            line.append(piece.substr(0, nl));
            scan(line);
            line.clear();
        }
        // What follows the last line feed is carried over, so a line split between two buffers is
        // scanned whole.
        line.append(piece);
    }
    if (!line.empty()) scan(line);
    return {turn, hook};
}

}  // namespace ostrevane
