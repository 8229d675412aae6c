/*
 * Records the microphone on one thread and transcribes on another, with a queue of sample chunks
 * between them. capture_loop turns filled buffers into floats and queues them; transcribe_loop
 * feeds the stream and, whenever FeedTally says so, stores a fresh transcript that heard() copies
 * out under its own mutex. The listening flag keeps both loops going, so start() raises it before
 * the threads exist and end_listening() lowers it before joining them. The stream is created
 * before the transcribing thread and closed after that thread has ended.
 */
#include "app/voice/listener.h"

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/voice/audio_in.h"
#include "app/voice/discovery.h"
#include "app/voice/transcript_stream.h"

namespace ostrevane {

namespace {

// Given as the interval to the client and each stream, so long that refreshes come from
// transcribe_loop's forced updates.
constexpr double kNeverByItself = 1000000000.0;
constexpr double kRefreshSeconds = 0.4;
constexpr std::size_t kBufferCount = 4;
constexpr std::size_t kBufferSamples = 1600;  // 100 ms

// The cast matters: std::isspace is undefined for the negative values that bytes of UTF-8 text can
// have as char.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool can_hear() { return true; }

HeardText make_heard_text(const std::vector<ClientTranscriptLine>& lines) {
    HeardText heard;
    bool any = false, all_complete = true;
    for (const ClientTranscriptLine& line : lines) {
        std::size_t b = 0, e = line.text.size();
        while (b < e && is_space(line.text[b])) ++b;
        while (e > b && is_space(line.text[e - 1])) --e;
        // Blank lines add no space and do not hold back completeness: "hello ", "" and " there"
        // give "hello there", complete when the two worded lines are.
        if (b == e) continue;
        if (!heard.text.empty()) heard.text += ' ';
        heard.text.append(line.text, b, e - b);
        any = true;
        all_complete = all_complete && line.is_complete;
    }
    heard.complete = any && all_complete;
    return heard;
}

bool FeedTally::add(std::size_t samples) {
    fed_seconds_ += static_cast<double>(samples) / kCaptureRate;
    if (fed_seconds_ - heard_at_ < kRefreshSeconds) return false;
    // Counting restarts from the total, not from a multiple of 0.4: chunks of 5000 samples (0.3125
    // s) refresh at 0.625 s and next at 1.25 s.
    heard_at_ = fed_seconds_;
    return true;
}

struct Listener::Impl {
    explicit Impl(const std::filesystem::path& folder, uint32_t arch)
        : client(folder.string(), arch, kNeverByItself, "",
                 {{"keyterm_boost", "3.000000"}, {"context_max_terms", "100"}}) {}

    void set_heard(HeardText text) {
        std::lock_guard<std::mutex> lock(heard_mutex);
        heard = std::move(text);
    }
    void push_audio(std::vector<float> samples) {
        {
            std::lock_guard<std::mutex> lock(queue_mutex);
            queue.push_back(std::move(samples));
        }
        queue_ready.notify_one();
    }
    void open_microphone();
    void close_microphone();
    void capture_loop();
    void transcribe_loop();
    void end_listening();

    // Declared before the stream so that it is destroyed after it.
    TranscriberClient client;
    std::unique_ptr<TranscriptStream> stream;
    std::mutex queue_mutex;
    std::condition_variable queue_ready;
    std::deque<std::vector<float>> queue;
    std::thread transcriber_thread;
    std::atomic<bool> listening{false};
    mutable std::mutex heard_mutex;
    HeardText heard;
    bool context_failed = false;
    std::atomic<bool> stream_failure_reported{false};
    std::unique_ptr<SoundInput> wave_in;
    std::unique_ptr<CaptureSignal> buffer_event;
    std::vector<CaptureBuffer> buffers;
    std::thread capture_thread;
    std::function<void(const HeardText&, double)> watcher;  // set while not listening
};

void Listener::Impl::open_microphone() {
    buffer_event = std::make_unique<CaptureSignal>();
    wave_in = open_sound_input(*buffer_event);
    if (!wave_in) {
        close_microphone();
        throw std::runtime_error("the microphone would not open (waveInOpen)");
    }
    // The device is handed these buffers by reference, so the vector must keep its size until
    // close_microphone has closed the device.
    buffers.assign(kBufferCount, CaptureBuffer{});
    for (CaptureBuffer& b : buffers) {
        b.samples.assign(kBufferSamples, 0);
        if (!wave_in->add_buffer(b)) {
            close_microphone();
            throw std::runtime_error("the microphone's buffers would not prepare");
        }
    }
    if (!wave_in->start()) {
        close_microphone();
        throw std::runtime_error("the microphone would not start (waveInStart)");
    }
    // Comes last, because the loop uses the device, the signal and the buffers without a lock.
    capture_thread = std::thread([this] { capture_loop(); });
}

void Listener::Impl::close_microphone() {
    // If the capture thread runs, the flag must be down by now or this join never returns;
    // open_microphone's own calls come before that thread exists.
    if (capture_thread.joinable()) capture_thread.join();
    if (wave_in) {
        wave_in->stop();
        wave_in->reset();
        wave_in->close();
        wave_in.reset();
    }
    buffers.clear();
    buffer_event.reset();
}

void Listener::Impl::capture_loop() {
    while (listening) {
        // The 50 ms limit lets the loop see a lowered flag even when no buffer fills.
        buffer_event->wait_for(std::chrono::milliseconds(50));
        for (CaptureBuffer& b : buffers) {
            if (!wave_in->is_done(b)) continue;
            // Two bytes a sample; below, -32768 becomes -1.0 and 16384 becomes 0.5.
            const std::size_t n = b.recorded_bytes / 2;
            if (!listening) break;
            if (n > 0) {
                std::vector<float> samples(n);
                for (std::size_t i = 0; i < n; ++i) samples[i] = static_cast<float>(b.samples[i]) * (1.0f / 32768.0f);
                push_audio(std::move(samples));
            }
            // A buffer that came back empty is queued again too, or the device would have fewer to
            // fill.
            wave_in->add_buffer(b);
        }
    }
}

void Listener::Impl::transcribe_loop() {
    FeedTally tally;
    for (;;) {
        std::vector<float> chunk;
        {
            std::unique_lock<std::mutex> lock(queue_mutex);
            queue_ready.wait(lock, [this] { return !listening || !queue.empty(); });
            if (!listening && queue.empty()) return;
            chunk = std::move(queue.front());
            queue.pop_front();
        }
        // Audio still queued when listening ends is dropped, not transcribed.
        if (!listening) return;
        try {
            if (!chunk.empty()) stream->add_audio(chunk, kCaptureRate);
            // Everything fed so far is transcribed: the stream's own interval
            // would skip a refresh that finds less than it waiting.
            if (tally.add(chunk.size())) {
                HeardText text = make_heard_text(stream->update(OSTREVANE_TRANSCRIBE_NOW));
                // The watcher comes first, since the text is moved away below. It runs on this
                // thread, so it must not call stop(), which joins it.
                if (watcher) watcher(text, tally.fed_seconds());
                set_heard(std::move(text));
            }
        } catch (const std::exception& e) {
            // Reported once in the Listener's life; the loop goes on with the next chunk.
            if (!stream_failure_reported.exchange(true)) std::cerr << "ear: the stream failed: " << e.what() << "\n";
        }
    }
}

// Lowers the flag, ends both threads and the device, drops queued audio and
// the stream, and empties the heard text.
void Listener::Impl::end_listening() {
    {
        // Under the queue's mutex, so the transcribing thread cannot miss it
        // between testing the flag and going to sleep.
        std::lock_guard<std::mutex> lock(queue_mutex);
        listening = false;
    }
    close_microphone();
    queue_ready.notify_all();
    if (transcriber_thread.joinable()) transcriber_thread.join();
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        queue.clear();
    }
    if (stream) {
        stream->close();
        stream.reset();
    }
    set_heard({});
}

Listener::Listener(const std::filesystem::path& model_folder) : model_folder_(model_folder) {
    const int arch = stt_arch_from_path(model_folder);
    if (arch < 0)
        throw std::runtime_error("cannot tell which Ostrevane model " + model_folder.string() +
                                 " is from its name (medium-streaming-en and the like)");
    impl_ = std::make_unique<Impl>(model_folder, static_cast<uint32_t>(arch));
}

Listener::~Listener() {
    try {
        // The threads must be joined before Impl goes, as destroying a joinable std::thread ends
        // the program, and no exception may leave a destructor.
        stop();
    } catch (...) {
    }
}

void Listener::set_context(std::string_view text) {
    if (impl_->context_failed) return;
    // A string_view need not end in a zero byte, so a terminated copy is passed; the 100 matches
    // context_max_terms.
    const std::string copy(text);
    if (ostrevane_transcriber_set_context(impl_->client.handle(), copy.c_str(), 100) != 0) impl_->context_failed = true;
}

void Listener::start() {
    Impl& s = *impl_;
    if (s.listening) return;
    s.set_heard({});
    {
        std::lock_guard<std::mutex> lock(s.queue_mutex);
        s.queue.clear();
    }
    // A stream can still be here when an earlier start() threw before its transcribing thread
    // began.
    if (s.stream) s.stream->close();
    s.stream = s.client.create_stream(kNeverByItself, 0);
    s.stream->start();
    s.listening = true;
    s.transcriber_thread = std::thread([&s] { s.transcribe_loop(); });
    try {
        s.open_microphone();
    } catch (...) {
        // Nothing is left running: the next press tries the microphone again.
        s.end_listening();
        throw;
    }
}

void Listener::stop() {
    Impl& s = *impl_;
    if (!s.listening && !s.transcriber_thread.joinable()) return;
    s.end_listening();
}

bool Listener::listening() const { return impl_->listening; }

// Set without a lock, and transcribe_loop reads it without one, so it may change only while that
// thread is not running.
void Listener::watch(std::function<void(const HeardText&, double)> watcher) { impl_->watcher = std::move(watcher); }

HeardText Listener::heard() const {
    std::lock_guard<std::mutex> lock(impl_->heard_mutex);
    return impl_->heard;
}

}  // namespace ostrevane
