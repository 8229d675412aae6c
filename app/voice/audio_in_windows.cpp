/*
 * Records through the Windows wave input: add_buffer() queues the caller's memory with the device,
 * and a relay thread later turns finished headers into done marks and one CaptureSignal wake-up. A
 * single mutex guards the device handle, the headers and the done marks. Closing stops the device
 * first, then the relay thread, then frees the event that thread waits on.
 */
#include "app/voice/sound_devices.h"

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <thread>

namespace ostrevane {

namespace {

// The Windows multimedia wave input. The device records straight into the
// caller's buffers and signals an auto-reset event whenever one is full; a
// small relay thread waits on that event and turns each done header into the
// buffer's done mark and a wake-up of the caller's CaptureSignal.
class WaveIn final : public SoundInput {
public:
    WaveIn(CaptureSignal& signal, HWAVEIN device, HANDLE event)
        : signal_(signal), device_(device), event_(event), relay_([this] { relay(); }) {}
    ~WaveIn() override { close(); }

    // The device writes into buffer.samples and the header is keyed by the buffer's address, so
    // the buffer must neither move nor resize its samples while queued, and must outlive its entry
    // in headers_.
    bool add_buffer(CaptureBuffer& buffer) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!device_) return false;
        WAVEHDR& header = headers_[&buffer];
        // A reused buffer is unprepared before its header is wiped, as the device still knows the
        // old header.
        if (buffer.prepared) waveInUnprepareHeader(device_, &header, sizeof(WAVEHDR));
        // Clearing the header also drops the old WHDR_DONE flag; otherwise collect() would report
        // the buffer as full again at once.
        header = WAVEHDR{};
        header.lpData = reinterpret_cast<LPSTR>(buffer.samples.data());
        header.dwBufferLength = static_cast<DWORD>(buffer.samples.size() * sizeof(int16_t));
        buffer.done = false;
        buffer.recorded_bytes = 0;
        buffer.prepared = waveInPrepareHeader(device_, &header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
        if (!buffer.prepared) return false;
        return waveInAddBuffer(device_, &header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
    }
    bool start() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return device_ && waveInStart(device_) == MMSYSERR_NOERROR;
    }
    void stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (device_) waveInStop(device_);
    }
    void reset() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (device_) waveInReset(device_);
        }
        // Called after the lock is released, because collect() takes the same mutex, which is not
        // recursive.
        collect();  // the reset marks every header done
    }
    void close() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A null device_ means already closed, so an explicit close() followed by the
            // destructor does the work once.
            if (!device_) return;
            waveInStop(device_);
            // The reset makes the device give up its queued buffers; a header still in its queue
            // cannot be unprepared.
            waveInReset(device_);
            for (auto& [buffer, header] : headers_) {
                if (buffer->prepared) waveInUnprepareHeader(device_, &header, sizeof(WAVEHDR));
                buffer->prepared = false;
            }
            // Emptied before any collect(), so buffers still queued at this point get no done
            // mark; reset() is the call that hands them back.
            headers_.clear();
            waveInClose(device_);
            device_ = nullptr;
        }
        // The lock is released by now: the relay thread may be waiting for it inside collect(),
        // and joining with it held would deadlock.
        closing_ = true;
        SetEvent(event_);
        if (relay_.joinable()) relay_.join();
        // Only after the join, since the relay thread waits on this handle.
        CloseHandle(event_);
    }
    bool is_done(const CaptureBuffer& buffer) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return buffer.done;
    }

private:
    void relay() {
        while (!closing_) {
            // The time-out bounds how long a missed event could delay a buffer or the end of the
            // thread.
            WaitForSingleObject(event_, 50);
            collect();
        }
    }
    // Every header the device has finished with since the last look.
    void collect() {
        bool any = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& [buffer, header] : headers_) {
                // Buffers already marked are skipped, so each filling is reported once.
                if (buffer->done || !(header.dwFlags & WHDR_DONE)) continue;
                buffer->recorded_bytes = header.dwBytesRecorded;
                buffer->done = true;
                any = true;
            }
        }
        // Signalled after the lock is dropped, so the woken caller can call is_done() without
        // waiting for this thread.
        if (any) signal_.set();
    }

    CaptureSignal& signal_;
    std::mutex mutex_;
    HWAVEIN device_;
    HANDLE event_;
    std::map<CaptureBuffer*, WAVEHDR> headers_;  // a map keeps each header where the device knows it
    std::atomic<bool> closing_{false};
    // Declared last on purpose: the thread starts in the constructor and uses the mutex, headers
    // and closing flag, which must be built before it.
    std::thread relay_;
};

}  // namespace

std::unique_ptr<SoundInput> open_input_device(CaptureSignal& signal, const std::string& name) {
    UINT id = WAVE_MAPPER;
    if (name != "default") {
        char* end = nullptr;
        id = static_cast<UINT>(std::strtoul(name.c_str(), &end, 10));
        // The whole name must be a number: "2" opens device 2, "2x" is refused. An empty name
        // needs its own test, as the parse ends on its terminator too.
        if (name.empty() || *end != '\0') {
            std::cerr << "ear: the capture device " << name << " will not open: name a device by its number\n";
            return nullptr;
        }
    }
    // Auto-reset and initially unsignalled.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event) {
        std::cerr << "ear: the capture device " << name << " will not open: no event for it\n";
        return nullptr;
    }
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = kCaptureRate;
    // One channel of 2-byte samples makes a 2-byte block and 32000 bytes a second.
    format.nAvgBytesPerSec = kCaptureRate * 2;
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    HWAVEIN device = nullptr;
    const MMRESULT rc = waveInOpen(&device, id, &format, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT);
    if (rc != MMSYSERR_NOERROR) {
        wchar_t text[MAXERRORLENGTH] = L"";
        waveInGetErrorTextW(rc, text, MAXERRORLENGTH);
        // A UTF-16 unit takes at most 3 bytes in UTF-8, so four per unit is enough room.
        char message[4 * MAXERRORLENGTH] = "";
        WideCharToMultiByte(CP_UTF8, 0, text, -1, message, sizeof message, nullptr, nullptr);
        std::cerr << "ear: the capture device " << name << " will not open (waveInOpen): " << message << "\n";
        // No WaveIn has taken over the event yet, so it is closed here.
        CloseHandle(event);
        return nullptr;
    }
    return std::make_unique<WaveIn>(signal, device, event);
}

}  // namespace ostrevane
