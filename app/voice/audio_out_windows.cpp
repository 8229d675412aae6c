#include "app/voice/sound_devices.h"

#include <windows.h>
#include <mmsystem.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace ostrevane {

namespace {

// One buffer handed to the wave output: the header points into the samples,
// so neither may move while the device holds them.
struct WaveBuffer {
    std::vector<int16_t> samples;
    WAVEHDR header{};
};

// The Windows multimedia wave output, opened without a callback: the device
// raises each header's done flag once its buffer has been played, and the
// player polls for it.
class WaveOut final : public AudioOut {
public:
    WaveOut(HWAVEOUT device, int rate) : device_(device), rate_(rate) {}
    ~WaveOut() override {
        // As a card drains: what was queued is still heard, for as long as
        // it lasts and a second more at most.
        const ULONGLONG give_up = GetTickCount64() + 1000 + queued_ms();
        while (!buffers_.empty() && GetTickCount64() < give_up) {
            release_done();
            if (!buffers_.empty()) Sleep(10);
        }
        if (!buffers_.empty()) waveOutReset(device_);
        release_all();
        waveOutClose(device_);
    }

    bool submit(const int16_t* samples, std::size_t count) override {
        auto buffer = std::make_unique<WaveBuffer>();
        buffer->samples.assign(samples, samples + count);
        buffer->header.lpData = reinterpret_cast<LPSTR>(buffer->samples.data());
        buffer->header.dwBufferLength = static_cast<DWORD>(count * sizeof(int16_t));
        if (waveOutPrepareHeader(device_, &buffer->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return false;
        if (waveOutWrite(device_, &buffer->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
            waveOutUnprepareHeader(device_, &buffer->header, sizeof(WAVEHDR));
            return false;
        }
        buffers_.push_back(std::move(buffer));
        if (first_write_) {
            first_write_ = false;
            note_first_write();
        }
        return true;
    }

    bool played(uint64_t id) override {
        release_done();
        return id < first_id_;
    }

    void reset() override {
        waveOutReset(device_);
        release_all();
    }

private:
    // Buffers are played in the order they were written.
    void release_done() {
        while (!buffers_.empty() && (buffers_.front()->header.dwFlags & WHDR_DONE)) {
            waveOutUnprepareHeader(device_, &buffers_.front()->header, sizeof(WAVEHDR));
            buffers_.pop_front();
            ++first_id_;
        }
    }
    void release_all() {
        for (auto& buffer : buffers_) waveOutUnprepareHeader(device_, &buffer->header, sizeof(WAVEHDR));
        first_id_ += buffers_.size();
        buffers_.clear();
    }
    ULONGLONG queued_ms() const {
        ULONGLONG samples = 0;
        for (const auto& buffer : buffers_) samples += buffer->samples.size();
        return samples * 1000 / static_cast<ULONGLONG>(rate_);
    }

    HWAVEOUT device_;
    const int rate_;
    bool first_write_ = true;
    uint64_t first_id_ = 0;
    std::deque<std::unique_ptr<WaveBuffer>> buffers_;
};

// "null" as ALSA has it: every buffer is taken at once and counts as played
// as soon as it is written, and nothing is heard.
class NullOut final : public AudioOut {
public:
    bool submit(const int16_t*, std::size_t) override {
        if (written_++ == 0) note_first_write();
        return true;
    }
    bool played(uint64_t id) override { return id < written_; }
    void reset() override {}

private:
    uint64_t written_ = 0;
};

// "default" is the wave mapper; a number picks that device.
bool device_id(const std::string& name, UINT& id) {
    if (name == "default") {
        id = WAVE_MAPPER;
        return true;
    }
    char* end = nullptr;
    const unsigned long n = std::strtoul(name.c_str(), &end, 10);
    if (name.empty() || *end != '\0') return false;
    id = static_cast<UINT>(n);
    return true;
}

}  // namespace

std::unique_ptr<AudioOut> open_output_device(int rate, const std::string& name, std::string* why) {
    if (name == "null") return std::make_unique<NullOut>();
    UINT id = 0;
    if (!device_id(name, id)) {
        if (why) *why = "name a device by its number, or default or null";
        return nullptr;
    }
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = static_cast<DWORD>(rate);
    format.nAvgBytesPerSec = static_cast<DWORD>(rate) * 2;
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    HWAVEOUT device = nullptr;
    if (const MMRESULT rc = waveOutOpen(&device, id, &format, 0, 0, CALLBACK_NULL); rc != MMSYSERR_NOERROR) {
        if (why) {
            wchar_t text[MAXERRORLENGTH] = L"";
            waveOutGetErrorTextW(rc, text, MAXERRORLENGTH);
            char message[4 * MAXERRORLENGTH] = "";
            WideCharToMultiByte(CP_UTF8, 0, text, -1, message, sizeof message, nullptr, nullptr);
            *why = std::string("waveOutOpen: ") + message;
        }
        return nullptr;
    }
    return std::make_unique<WaveOut>(device, rate);
}

}  // namespace ostrevane
