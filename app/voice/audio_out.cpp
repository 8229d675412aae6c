/*
 * Chooses between a WAV file sink and the platform's sound device. The sink writes samples
 * straight away but works out on the steady clock when each buffer would have finished playing, so
 * played() behaves as it would with a card. A process-wide count and time of first writes lets
 * callers measure how soon a line began to sound.
 */
#include "app/voice/audio_out.h"

#include "app/common/system_text.h"
#include "app/voice/sound_devices.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <set>
#include <vector>

#include "app/common/wav.h"

namespace ostrevane {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::atomic<uint64_t> first_write_count{0};
std::atomic<SteadyClock::rep> first_write_last{0};

// The WAV sink: the header is rewritten with the sizes when the sink closes.
// Lines opened one after another in one run go into one file.
class WavOut final : public AudioOut {
public:
    // Takes ownership of the open file. frames is the number already in it from earlier lines, so
    // the size limit and the final header cover the whole file.
    WavOut(std::FILE* file, std::string path, int rate, uint64_t frames)
        : file_(file), path_(std::move(path)), rate_(rate), frames_(frames) {
        if (frames_ > kMaxWavDataBytes / 2)
            fail("holds all a WAV file can");
        else if (frames_ == 0 && !header())
            fail("cannot be written");
        std::fseek(file_, 0, SEEK_END);
    }
    ~WavOut() override { finish(); }

    bool submit(const int16_t* samples, std::size_t count) override {
        // A failure is lasting: later buffers are refused and finish() returns false.
        if (failed_) return false;
        // Past what a WAV header can state, the sink refuses rather than wraps.
        if (frames_ + count > kMaxWavDataBytes / 2) return fail("holds all a WAV file can");
        // Samples are split into low byte then high byte by hand, as WAV requires, whatever the
        // byte order of the machine.
        std::string bytes(count * 2, '\0');
        for (std::size_t i = 0; i < count; ++i) {
            const auto v = static_cast<uint16_t>(samples[i]);
            bytes[2 * i] = static_cast<char>(v & 0xFF);
            bytes[2 * i + 1] = static_cast<char>(v >> 8);
        }
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return fail("cannot be written");
        frames_ += count;
        const auto now = SteadyClock::now();
        // A buffer starts when the one before it ends, or now if that is past. At 24000 Hz, two
        // buffers of 2400 frames submitted together at time 0 end at 100 ms and 200 ms.
        const auto start = ends_.empty() || ends_.back() < now ? now : ends_.back();
        ends_.push_back(start + std::chrono::duration_cast<SteadyClock::duration>(
                                    std::chrono::duration<double>(double(count) / rate_)));
        if (first_write_) {
            first_write_ = false;
            note_first_write();
        }
        return true;
    }

    // ends_.front() belongs to the buffer with id first_id_, so each end time that has passed
    // moves first_id_ on by one, and ids below it have been played.
    bool played(uint64_t id) override {
        const auto now = SteadyClock::now();
        while (!ends_.empty() && ends_.front() <= now) {
            ends_.pop_front();
            ++first_id_;
        }
        return id < first_id_;
    }

    void reset() override {
        // Pending ids are skipped, not reused: with first_id_ at 3 and two buffers waiting, it
        // becomes 5, which is the id of the next submit. Samples already written stay in the file.
        first_id_ += ends_.size();
        ends_.clear();
    }

    bool finish() override {
        // A null file_ marks a finished sink, so the destructor may call this again after the
        // caller has.
        if (!file_) return !failed_;
        bool ok = std::fflush(file_) == 0 && std::fseek(file_, 0, SEEK_SET) == 0 && header();
        // fclose stands before the && so that the file is closed even when an earlier step failed.
        ok = std::fclose(file_) == 0 && ok;
        file_ = nullptr;
        if (!ok && !failed_) fail("cannot be written");
        return !failed_;
    }

private:
    bool header() {
        const std::string bytes = wav_header(static_cast<uint32_t>(rate_), frames_);
        return std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
    }
    bool fail(const char* why) {
        if (!failed_) std::cerr << "voice: " << path_ << " " << why << "\n";
        failed_ = true;
        return false;
    }

    std::FILE* file_;
    const std::string path_;
    bool first_write_ = true;
    bool failed_ = false;
    int rate_;
    uint64_t frames_ = 0;
    uint64_t first_id_ = 0;
    std::deque<SteadyClock::time_point> ends_;
};

}  // namespace

void note_first_write() {
    // The time is stored before the count is released. A reader that acquires the new count
    // therefore sees this time or a later one, never an older one.
    first_write_last.store(SteadyClock::now().time_since_epoch().count(), std::memory_order_relaxed);
    first_write_count.fetch_add(1, std::memory_order_release);
}

std::string audio_out_device() {
    const std::string value = environment_value("OSTREVANE_AUDIO_OUT").value_or(std::string());
    return value.empty() ? "default" : value;
}

FirstWrites first_writes() {
    FirstWrites w;
    // The count has to be loaded first, to pair with the release in note_first_write().
    w.count = first_write_count.load(std::memory_order_acquire);
    w.last = SteadyClock::time_point(SteadyClock::duration(first_write_last.load(std::memory_order_relaxed)));
    return w;
}

std::unique_ptr<AudioOut> open_audio_out(int rate, const std::string& device, std::string* why) {
    const std::string name = device.empty() ? audio_out_device() : device;
    if (rate < 1) {
        if (why) *why = "no sample rate";
        return nullptr;
    }
    if (name.rfind("wav:", 0) == 0) {
        const std::string path = name.substr(4);
        if (path.empty()) {
            if (why) *why = "wav: names no file";
            return nullptr;
        }
        // Shared by all callers in the process; the lock covers the test, the opening and the
        // insertion together.
        static std::mutex mutex;
        static std::set<std::string> opened;
        std::lock_guard lock(mutex);
        std::FILE* file = nullptr;
        uint64_t frames = 0;
        // The first line to a path truncates the file and later ones extend it. If the file has
        // vanished in between, the open fails and the branch below makes a new one.
        if (opened.count(path) && (file = open_file(utf8_path(path), "r+b"))) {
            std::fseek(file, 0, SEEK_END);
            const long size = std::ftell(file);
            // 44 bytes of header, then 2 bytes a frame: a file of 3244 bytes holds 1600 frames. A
            // failed ftell gives -1 and so counts as none.
            frames = size > 44 ? static_cast<uint64_t>(size - 44) / 2 : 0;
        } else {
            file = open_file(utf8_path(path), "wb");
        }
        if (!file) {
            std::cerr << "voice: " << path << " cannot be written: " << std::strerror(errno) << "\n";
            return nullptr;
        }
        // Recorded only after a successful open, so a failed first attempt does not make the next
        // one append to an old file.
        opened.insert(path);
        return std::make_unique<WavOut>(file, path, rate, frames);
    }
    return open_output_device(rate, name, why);
}

std::string audio_out_refusal(int rate) {
    const std::string name = audio_out_device();
    // Trying a WAV sink would create or empty the file, so it is not tried here.
    if (name.rfind("wav:", 0) == 0) return {};
    std::string why;
    // The returned output is a temporary, destroyed as soon as the condition has been tested,
    // which closes the device again.
    if (open_output_device(rate, name, &why)) return {};
    return why.empty() ? "it will not open" : why;
}

}  // namespace ostrevane
