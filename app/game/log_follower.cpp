#include "app/game/log_follower.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace fs = std::filesystem;

namespace ostrevane {

namespace {

constexpr std::chrono::milliseconds kStill{300};  // an unfinished line this still is complete

void keep(std::vector<BridgeEvent>& events, std::string_view line) {
    BridgeEvent event = parse_bridge_line(line);
    if (event.kind != BridgeEvent::Kind::none) events.push_back(std::move(event));
}

}  // namespace

LogFollower::LogFollower(fs::path path, Clock clock) : path_(std::move(path)), clock_(std::move(clock)) {
    reopen();
    if (is_open()) {
        stream_.seekg(0, std::ios::end);
        const std::streamoff end = stream_.tellg();
        offset_ = end > 0 ? static_cast<int64_t>(end) : 0;
        stream_.clear();
    }
}

void LogFollower::reopen() {
    stream_.close();
    stream_.clear();
    partial_.clear();
    offset_ = 0;
    identity_.reset();
    failed_ = true;
    // The identity is taken around the open; should the file be swapped in
    // between, open once more so the two belong together.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto before = file_identity(path_);
        stream_.open(path_, std::ios::binary);
        if (!stream_.is_open()) {
            stream_.clear();
            return;
        }
        const auto after = file_identity(path_);
        identity_ = after;
        failed_ = false;
        if (before == after) return;
        stream_.close();
        stream_.clear();
    }
    stream_.open(path_, std::ios::binary);
    failed_ = !stream_.is_open();
}

bool LogFollower::restarted() const {
    std::error_code ec;
    const auto size = fs::file_size(path_, ec);
    if (ec) return false;
    if (offset_ > static_cast<int64_t>(size)) return true;
    const auto now = file_identity(path_);
    return now && identity_ && *now != *identity_;
}

std::vector<BridgeEvent> LogFollower::read_events() {
    std::vector<BridgeEvent> events;
    if (!is_open()) {
        reopen();
        if (!is_open()) return events;
    }
    if (restarted()) {
        reopen();
        BridgeEvent restart;
        restart.kind = BridgeEvent::Kind::log_restarted;
        events.push_back(std::move(restart));
        if (!is_open()) return events;
    }

    stream_.clear();
    stream_.seekg(offset_);
    std::string data;
    char chunk[65536];
    while (stream_) {
        stream_.read(chunk, sizeof chunk);
        const std::streamsize got = stream_.gcount();
        if (got <= 0) break;
        data.append(chunk, static_cast<std::size_t>(got));
    }
    stream_.clear();

    std::size_t start = 0;
    for (std::size_t nl; (nl = data.find('\n', start)) != std::string::npos; start = nl + 1) {
        keep(events, std::string_view(data).substr(start, nl - start));
        offset_ += static_cast<int64_t>(nl - start + 1);
    }
    if (start < data.size()) {
        std::string line = data.substr(start);
        const TimePoint now = clock_();
        if (line == partial_ && offset_ == partial_offset_ && now - partial_since_ >= kStill) {
            partial_.clear();
            offset_ += static_cast<int64_t>(line.size());
            keep(events, line);
        } else if (line != partial_ || offset_ != partial_offset_) {
            partial_ = std::move(line);
            partial_offset_ = offset_;
            partial_since_ = now;
        }
    }
    return events;
}

bool LogFollower::poll() {
    std::vector<BridgeEvent> events = read_events();
    std::move(events.begin(), events.end(), std::back_inserter(pending));
    return !pending.empty();
}

std::vector<BridgeEvent> LogFollower::take() {
    std::vector<BridgeEvent> out = std::move(pending);
    pending.clear();
    std::vector<BridgeEvent> events = read_events();
    std::move(events.begin(), events.end(), std::back_inserter(out));
    return out;
}

std::pair<int32_t, int32_t> scan_log(const fs::path& path, uint64_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {0, 0};
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    if (ec) return {0, 0};
    if (size > limit) in.seekg(static_cast<std::streamoff>(size - limit));
    int32_t turn = 0;
    int32_t hook = 0;
    for (std::string line; std::getline(in, line);) {
        const BridgeEvent event = parse_bridge_line(line);
        if (event.kind == BridgeEvent::Kind::played) turn = std::max(turn, event.number);
        else if (event.kind == BridgeEvent::Kind::hook) hook = std::max(hook, event.number);
        else if (event.kind == BridgeEvent::Kind::quit) turn = hook = 0;
    }
    return {turn, hook};
}

}  // namespace ostrevane
