/*
 * Speaks lines on one worker thread fed from a queue of three kinds of job: say, make ahead and
 * warm-up. Calls such as say and hush edit the queue and flags under one mutex; the worker takes a
 * job, unlocks, and runs it through engine callbacks that look at atomics to learn of a cut. A
 * line made ahead is kept and played when it is said, and one still in the making can be turned
 * over to the speaker part-way. Rendering to samples or a file goes round the queue, on the
 * caller's thread.
 */
#include "app/voice/speaker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/souls/voice_choice.h"
#include "app/voice/discovery.h"
#include "app/voice/facial_clips.h"
#include "app/voice/line_player.h"
#include "app/voice/lip_sync.h"
#include "app/voice/mouth_shapes.h"
#include "app/voice/phrase_cache.h"

namespace ostrevane {

namespace fs = std::filesystem;

bool can_speak() { return true; }
bool can_clone_voices() { return true; }
std::string tts_engine_name() { return "Quavel"; }

namespace {

using Steady = std::chrono::steady_clock;

// One report line on standard error, written whole: the worker and the
// caller's threads both report, and their lines must not run into each other.
template <typename... Parts>
void report_line(const Parts&... parts) {
    std::ostringstream line;
    (line << ... << parts);
    std::cerr << line.str() << std::flush;
}

// Whole milliseconds since the start, in seconds.
double elapsed_seconds(Steady::time_point start) {
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count()) /
           1000.0;
}

// The first 60 bytes of the words, "..." when there are more.
std::string clipped(const std::string& words) { return words.size() > 60 ? words.substr(0, 60) + "..." : words; }

std::string trim_spaces_and_line_feeds(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \n");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \n");
    return std::string(text.substr(first, last - first + 1));
}

// Writes how late the engine was for a line, when it was.
void report_lateness(const std::string& voice, const LinePlayer& player, uint64_t rate) {
    const double held = player.start_held();
    // 12000 samples of silence at a rate of 24000 make 0.5 s; the floor of 1 keeps a zero rate
    // from being the divisor.
    const double paused = static_cast<double>(player.silence_samples()) / static_cast<double>(std::max<uint64_t>(rate, 1));
    if (held <= 0.05 && paused <= 0) return;
    std::ostringstream line;
    line << "voice: " << voice << ": the engine ran behind the speaker";
    if (held > 0.05) line << ", start held " << held << "s for it";
    if (paused > 0) line << ", paused " << paused << "s mid-line";
    report_line(line.str(), "\n");
}

// Streams one line and plays it as it comes; false when nothing was spoken
// (no audio came, or the sound output failed) and the line was not cut.
bool quavel_stream(Clones* clones, std::string_view voice, const std::string& text, std::atomic<bool>& cancel,
                   const Hooks::Feed& feed) {
    if (!clones || !is_valid_voice_name(voice) || quavel_off()) return false;
    std::unique_ptr<LinePlayer> player;
    std::thread thread;
    uint64_t rate = 0;
    // Ends the playing thread on the way out of the block, also when the engine throws. Destroying
    // a joinable std::thread would end the program, and the thread uses player through a bare
    // pointer, so it must be over before player goes.
    struct Joiner {
        std::unique_ptr<LinePlayer>& player;
        std::thread& thread;
        ~Joiner() {
            if (!player) return;
            player->finish();
            if (thread.joinable()) thread.join();
        }
    };
    std::size_t produced = 0;
    {
        // The block closes before the checks below, so they read a player whose thread has ended.
        Joiner joiner{player, thread};
        produced = clones->stream(
            voice, text,
            [&](const int16_t* samples, std::size_t count, int chunk_rate) {
                // The player waits for the first chunk, as the sample rate is not known before.
                if (!player) {
                    rate = static_cast<uint64_t>(std::max(chunk_rate, 1));
                    player = std::make_unique<LinePlayer>(lead_samples(rate), expected_samples(text, rate), rate, &cancel);
                    player->set_feed(feed);
                    thread = std::thread([p = player.get()] { p->run(); });
                }
                player->push(samples, count);
                return !cancel.load();
            },
            [&] { return cancel.load(); },
            [&](const std::vector<WordSpan>& words, bool final) {
                if (player && player->feed().on_words) player->feed().on_words(words, final);
            });
    }
    if (player && !cancel.load()) report_lateness(std::string(voice), *player, rate);
    if (player && player->failed() && !cancel.load()) return false;
    // No audio after a cut still returns true, so a hushed line draws no complaint; without a cut
    // it is a failure.
    if (produced == 0 && !player) {
        if (cancel.load()) return true;
        report_line("voice: clone ", voice, " produced no audio, not spoken\n");
        return false;
    }
    return true;
}

}  // namespace

// State shared by the callers and the worker. The mutex guards the queue, made, phrases, finished,
// the running fields, generation and unspoken. voice, clones and lips are set before the worker
// starts and not replaced, so they are reached without it.
struct Speaker::Impl {
    struct Job {
        uint32_t kind = 0;  // 0 say, 1 make ahead, 2 warm-up
        std::string text;
        std::string voice;
        std::string role;
        std::string face;
        uint32_t key = 0;
    };
    struct MadeLine {
        std::string words;
        std::string voice;
        std::vector<int16_t> samples;
        uint32_t rate = 0;
        std::vector<WordSpan> spans;
        bool from_cache = false;
    };

    std::string voice;
    std::unique_ptr<Clones> clones;
    mutable std::mutex mutex;
    std::condition_variable work;
    std::condition_variable idle;
    std::unique_ptr<LipSync> lips;  // facial clips, lexicon, mouth shapes, lip sinks; its own lock
    std::deque<Job> jobs;
    std::deque<MadeLine> made;
    // Shared, so a lookup under way keeps its cache alive while use_phrase_cache puts in another.
    std::shared_ptr<PhraseCache> phrases;
    std::vector<std::string> finished;
    std::atomic<bool> stopping{false};  // read by the engine's callbacks without the mutex
    bool running = false;
    uint32_t running_kind = 0;
    std::string running_words;
    std::string running_voice;
    // Set once a make-ahead job has found its line waiting to be said and plays it. From then on
    // say and drop_made_ahead leave the job alone, while hush cuts it.
    bool speaking_ahead = false;
    bool dropped = false;
    std::atomic<bool> cancel{false};
    // Raised by hush and the destructor; speak compares it with the value taken along with the job
    // to see whether the line was hushed since.
    uint64_t generation = 0;
    std::thread worker;
    std::size_t unspoken = 0;  // say jobs that ended unheard, not hushed

    static constexpr std::size_t kMadeLimit = 32;

    void run();
    void speak(const Job& job, uint64_t g);
    bool make(const Job& job);
    void warm();
    Hooks::Feed lip_hooks(const std::string& role, const std::string& face, uint32_t key) {
        return lips->lip_hooks(role, face, key);
    }
    // Needs the mutex held. Copies the lip target and leaves the job in the queue; make removes it
    // after the line has been played.
    bool claim_waiting_say(const std::string& words, const std::string& voice_name, Job& target) const {
        for (const Job& j : jobs) {
            if (j.kind == 0 && j.voice == voice_name && normalize_words(j.text) == words) {
                target.role = j.role;
                target.face = j.face;
                target.key = j.key;
                return true;
            }
        }
        return false;
    }
    // Needs the mutex held, and the pointer is good for no longer than that, as keep_made may drop
    // the line.
    const MadeLine* find_made(const std::string& words, const std::string& voice_name) const {
        for (const MadeLine& m : made) {
            if (m.words == words && m.voice == voice_name) return &m;
        }
        return nullptr;
    }
    // Takes the mutex itself, so the caller must not hold it. The lookup runs with the mutex
    // released and does not hold up say or hush.
    std::optional<PhraseAudio> cached(const std::string& voice_name, const std::string& text) const {
        std::shared_ptr<PhraseCache> cache;
        {
            std::lock_guard lock(mutex);
            cache = phrases;
        }
        if (!cache || cache->count() == 0) return std::nullopt;
        return cache->lookup(voice_name, text);
    }
    // Needs the mutex held. With 32 lines kept, the next one pushes out the line stored longest
    // ago.
    void keep_made(MadeLine line) {
        while (made.size() >= kMadeLimit) made.pop_front();
        made.push_back(std::move(line));
    }
};

// The start and end of a job are recorded under the mutex and the job itself runs without it, so
// callers can queue, cut or hush meanwhile.
void Speaker::Impl::run() {
    for (;;) {
        std::unique_lock lock(mutex);
        work.wait(lock, [&] { return stopping.load() || !jobs.empty(); });
        if (jobs.empty()) return;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        running = true;
        running_kind = job.kind;
        running_words = normalize_words(job.text);
        running_voice = job.voice;
        speaking_ahead = false;
        dropped = false;
        // Cleared in the same locked step that takes the job: an earlier hush has already removed
        // the says then waiting, and a later one sets cancel anew for this job.
        cancel = false;
        const uint64_t g = generation;
        lock.unlock();

        bool made_line = true;
        if (job.kind == 2) {
            warm();
        } else if (job.kind == 1) {
            made_line = make(job);
        } else {
            speak(job, g);
        }

        lock.lock();
        running = false;
        // A make-ahead job set aside for another line goes to the back, to be made from the start.
        // One that was dropped, claimed by a say or cut by shutdown is not repeated.
        if (!made_line && !stopping.load() && !speaking_ahead && !dropped) jobs.push_back(std::move(job));
        if (jobs.empty()) idle.notify_all();
    }
}

// Looks for the words among the lines made ahead, then in the phrase cache, and streams from the
// engine if neither has them.
void Speaker::Impl::speak(const Job& job, uint64_t g) {
    const std::string words = normalize_words(job.text);
    std::vector<int16_t> samples;
    uint32_t rate = 0;
    std::vector<WordSpan> spans;
    bool from_cache = false;
    bool have = false;
    {
        std::lock_guard lock(mutex);
        if (const MadeLine* m = find_made(words, job.voice)) {
            // Copied, not moved out, so the line can be said again without being made again.
            samples = m->samples;
            rate = m->rate;
            spans = m->spans;
            from_cache = m->from_cache;
            have = true;
        }
    }
    if (!have) {
        if (auto hit = cached(job.voice, job.text)) {
            samples = std::move(hit->samples);
            rate = hit->sample_rate;
            from_cache = true;
            have = true;
        }
    }
    if (have)
        report_line("voice: ", job.voice, (from_cache ? " speaks a cached line\n" : " speaks a line made ahead\n"));
    bool streamed = false;
    if (!have && !job.voice.empty()) {
        try {
            const Hooks::Feed feed = lip_hooks(job.role, job.face, job.key);
            streamed = quavel_stream(clones.get(), job.voice, job.text, cancel, feed);
        } catch (const std::exception& e) {
            report_line("voice: ", e.what(), "\n");
        }
    }
    uint64_t now_generation = 0;
    {
        std::lock_guard lock(mutex);
        now_generation = generation;
    }
    bool spoken = streamed;
    if (!streamed && now_generation == g && have && rate > 0) {
        try {
            const Hooks::Feed feed = lip_hooks(job.role, job.face, job.key);
            spoken = play_whole_line(samples, static_cast<int>(rate), cancel, feed, spans);
        } catch (const std::exception& e) {
            report_line("voice: ", e.what(), "\n");
        }
    }
    std::lock_guard lock(mutex);
    // A hushed line does not count; one whose clone gave no audio does.
    if (!spoken && generation == g && !cancel.load()) ++unspoken;
    finished.push_back(job.text);
}

// Makes one line and keeps it. False means it was cut, and run then decides whether to queue it
// again; a line that yields no audio returns true when not cut, so it is not tried over and over.
bool Speaker::Impl::make(const Job& job) {
    const std::string words = normalize_words(job.text);
    {
        std::lock_guard lock(mutex);
        if (find_made(words, job.voice)) return true;
    }
    if (auto hit = cached(job.voice, job.text)) {
        {
            std::lock_guard lock(mutex);
            keep_made(MadeLine{words, job.voice, std::move(hit->samples), hit->sample_rate, {}, true});
        }
        report_line("voice: cached, ready: ", clipped(words), "\n");
        return true;
    }
    const auto start = Steady::now();
    std::vector<int16_t> buffer;
    uint32_t rate = 0;
    std::vector<WordSpan> spans;
    std::unique_ptr<LinePlayer> player;
    std::thread thread;
    const bool skip = job.voice.empty() || !clones || !is_valid_voice_name(job.voice) || quavel_off();
    std::size_t produced = 0;
    if (!skip) {
        try {
            produced = clones->stream(
                job.voice, job.text,
                [&](const int16_t* samples, std::size_t count, int chunk_rate) {
                    if (rate == 0) rate = static_cast<uint32_t>(std::max(chunk_rate, 1));
                    // Collected even while the player runs, so the whole line can be kept for
                    // later.
                    buffer.insert(buffer.end(), samples, samples + count);
                    if (!player && !cancel.load()) {
                        Job target;
                        bool claimed = false;
                        {
                            // The claim and the flag go under one lock; between the two, a say of
                            // another line could otherwise cancel the line about to be heard.
                            std::lock_guard lock(mutex);
                            claimed = claim_waiting_say(words, job.voice, target);
                            if (claimed) speaking_ahead = true;
                        }
                        if (claimed) {
                            player = std::make_unique<LinePlayer>(lead_samples(rate), expected_samples(job.text, rate),
                                                                  rate, &cancel);
                            player->set_feed(lip_hooks(target.role, target.face, target.key));
                            // Hands over what was made so far, this chunk included: claimed at the
                            // third chunk, the player starts with three. Later chunks go through
                            // the branch below, so none is pushed twice.
                            player->push(buffer.data(), buffer.size());
                            thread = std::thread([p = player.get()] { p->run(); });
                            report_line("voice: ", job.voice, ": asked for ", elapsed_seconds(start),
                                        "s into being made ahead, spoken from here\n");
                        }
                    } else if (player) {
                        player->push(samples, count);
                    }
                    return !(stopping.load() || cancel.load());
                },
                [&] { return stopping.load() || cancel.load(); },
                [&](const std::vector<WordSpan>& w, bool final) {
                    if (final) spans = w;
                    if (player && player->feed().on_words) player->feed().on_words(w, final);
                });
        } catch (const std::exception& e) {
            report_line("voice: ", e.what(), "\n");
        }
        if (produced == 0 && !player && !cancel.load()) {
            report_line("voice: clone ", job.voice, " produced no audio, not spoken\n");
            // A throw from stream leaves produced at 0 though chunks may have arrived; emptying
            // buffer keeps such a half line from being stored.
            buffer.clear();
        }
    }
    const double elapsed = elapsed_seconds(start);
    const bool taken_over = static_cast<bool>(player);
    if (player) {
        player->finish();
        if (thread.joinable()) thread.join();
        {
            std::lock_guard lock(mutex);
            // This playing answers one say, so one job goes: if the line was asked for twice, the
            // second keeps its turn. After a hush there may be none to remove.
            for (auto it = jobs.begin(); it != jobs.end(); ++it) {
                if (it->kind == 0 && it->voice == job.voice && normalize_words(it->text) == words) {
                    jobs.erase(it);
                    break;
                }
            }
            finished.push_back(job.text);
        }
        if (!cancel.load()) report_lateness(job.voice, *player, rate);
    }
    if (!cancel.load()) {
        if (buffer.empty() || rate < 1) return true;
        report_line("voice: made ahead in ", elapsed, "s", (taken_over ? " and spoken" : ""), ": ", clipped(words),
                    "\n");
        std::lock_guard lock(mutex);
        keep_made(MadeLine{words, job.voice, std::move(buffer), rate, std::move(spans), false});
        return true;
    }
    bool was_dropped = false;
    {
        std::lock_guard lock(mutex);
        was_dropped = dropped;
    }
    report_line("voice: ",
                (taken_over    ? "hushed"
                 : was_dropped ? "dropped, the look moved on,"
                               : "set aside for a line wanted now"),
                " ", elapsed, "s into being made ahead: ", clipped(words), "\n");
    return false;
}

// Renders a short line on the worker and throws the samples away; an engine exception is reported
// and the worker carries on.
void Speaker::Impl::warm() {
    const auto start = Steady::now();
    try {
        render_line(clones.get(), default_voice_for(""), "Good day to you.");
    } catch (const std::exception& e) {
        report_line("voice: ", e.what(), "\n");
    }
    report_line("voice: warmed up in ", elapsed_seconds(start), "s\n");
}

// With the engine switched off there are no clones, yet the speaker still starts: lines from the
// phrase cache play without them.
Speaker::Speaker(std::string voice, const fs::path& voices_dir, const fs::path&) {
    start(std::move(voice), voices_dir, [&]() -> std::unique_ptr<Clones> {
        if (quavel_off()) return nullptr;
        return make_clones(voices_dir / "clones");
    });
}

Speaker::Speaker(std::string voice, const fs::path& voices_dir, std::unique_ptr<Clones> clones) {
    start(std::move(voice), voices_dir, [&] { return std::move(clones); });
}

// Builds the whole Impl in a local and starts the worker last, so the thread finds its members in
// place and an earlier throw leaves no thread behind. The bare pointer outlives the move of impl,
// since the Impl itself stays where it is.
void Speaker::start(std::string voice, const fs::path& voices_dir,
                    const std::function<std::unique_ptr<Clones>()>& make) {
    std::string name = trim_voice_name(voice);
    if (name.empty()) throw std::runtime_error("a Kokoro voice needs a name");
    auto impl = std::make_unique<Impl>();
    impl->voice = std::move(name);
    const bool mouth_shapes = mouth_shapes_from_environment();
    impl->clones = make();
    FacialClips clips;
    load_facial_clips(clips, voices_dir / "facials.txt");
    Lexicon lexicon;
    if (!lexicon.load(voices_dir / "lexicon.tsv") || lexicon.size() == 0)
        report_line(
            "voice: no lexicon.tsv beside the voices; the mouth's shapes will be read from the words' letters\n");
    impl->lips = std::make_unique<LipSync>(std::move(clips), std::move(lexicon), mouth_shapes);
    impl->worker = std::thread([p = impl.get()] { p->run(); });
    impl_ = std::move(impl);
}

// The flags change under the mutex, or the worker could test them, miss the wake-up and sleep on.
// cancel cuts the line in progress, and the join comes before Impl is destroyed because the worker
// uses it to the end.
Speaker::~Speaker() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        impl_->jobs.clear();
        ++impl_->generation;
        impl_->cancel = true;
    }
    impl_->work.notify_all();
    impl_->idle.notify_all();
    if (impl_->worker.joinable()) impl_->worker.join();
}

void Speaker::say(std::string_view text, const std::string& voice, LipTarget target) {
    std::string line = trim_spaces_and_line_feeds(text);
    if (line.empty()) return;
    Impl& s = *impl_;
    {
        std::lock_guard lock(s.mutex);
        const std::string v = voice.empty() ? s.voice : voice;
        const std::string words = normalize_words(line);
        // A waiting order to make the same line is now needless: the say makes it itself.
        std::erase_if(s.jobs, [&](const Impl::Job& j) {
            return j.kind == 1 && j.voice == v && normalize_words(j.text) == words;
        });
        // Says keep their own order and go before the rest: say C put into say A, make B, warm-up
        // gives A, C, B, warm-up.
        auto at = std::find_if(s.jobs.begin(), s.jobs.end(), [](const Impl::Job& j) { return j.kind != 0; });
        s.jobs.insert(at, Impl::Job{0, std::move(line), v, std::move(target.role), std::move(target.face), target.key});
        // Clears the way for the new line. If the line being made is this very one, it runs on,
        // and make claims the new job at its next chunk or speak finds it made.
        if (s.running && s.running_kind == 1 && !s.speaking_ahead && (s.running_words != words || s.running_voice != v))
            s.cancel = true;
    }
    s.work.notify_one();
}

// Words already made or waiting to be made are not queued twice. A repeat of the line being made
// right now does get in, and make returns early if it finds it kept.
void Speaker::make_ahead(std::string_view text, std::string_view voice) {
    const std::string words = normalize_words(text);
    if (words.empty()) return;
    Impl& s = *impl_;
    {
        std::lock_guard lock(s.mutex);
        const std::string v = voice.empty() ? s.voice : std::string(voice);
        if (s.find_made(words, v)) return;
        for (const Impl::Job& j : s.jobs) {
            if (j.kind == 1 && j.voice == v && normalize_words(j.text) == words) return;
        }
        s.jobs.push_back(Impl::Job{1, std::string(text), v, {}, {}, 0});
    }
    s.work.notify_one();
}

// Withdraws orders not yet carried out; lines already made stay, and one being played to a
// listener goes on.
void Speaker::drop_made_ahead() {
    Impl& s = *impl_;
    std::size_t n = 0;
    bool cut = false;
    {
        std::lock_guard lock(s.mutex);
        n = std::erase_if(s.jobs, [](const Impl::Job& j) { return j.kind == 1; });
        if (s.running && s.running_kind == 1 && !s.speaking_ahead) {
            s.dropped = true;
            s.cancel = true;
            cut = true;
        }
    }
    if (n > 0 || cut) {
        report_line("voice: the look moved on; ", n, " line", (n == 1 ? "" : "s"), " waiting to be made ahead dropped",
                    (cut ? ", and the one being made cut" : ""), "\n");
    }
}

// Removes waiting says and cuts what is being heard, while making ahead unheard goes on. Setting
// cancel with the worker at rest has no effect, since run clears it with the next job.
void Speaker::hush() {
    Impl& s = *impl_;
    {
        std::lock_guard lock(s.mutex);
        std::erase_if(s.jobs, [](const Impl::Job& j) { return j.kind == 0; });
        ++s.generation;
        if (!(s.running && s.running_kind == 1 && !s.speaking_ahead)) s.cancel = true;
    }
    s.work.notify_all();
    // The queue may just have become empty with no job running, and then run would not wake
    // wait_idle.
    s.idle.notify_all();
}

void Speaker::warm_up() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->jobs.push_back(Impl::Job{2, {}, {}, {}, {}, 0});
    }
    impl_->work.notify_one();
}

bool Speaker::busy() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->running || !impl_->jobs.empty();
}

// Waits for lines being made ahead as well as said. The worker's own thread must not call it
// during a job: running would stay true and the wait would not end.
void Speaker::wait_idle() {
    std::unique_lock lock(impl_->mutex);
    impl_->idle.wait(lock, [&] { return !impl_->running && impl_->jobs.empty(); });
}

std::size_t Speaker::unspoken_line_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->unspoken;
}

// Hands out a text once, in the order the lines ended, those cut or unheard included.
std::vector<std::string> Speaker::take_finished_lines() {
    std::lock_guard lock(impl_->mutex);
    return std::exchange(impl_->finished, {});
}

void Speaker::set_lip_sinks(LipSinks sinks) { impl_->lips->set_sinks(std::move(sinks)); }

// Opens the folder before taking the mutex, so reading it does not hold up the worker or other
// callers.
void Speaker::use_phrase_cache(const fs::path& folder) {
    auto cache = std::make_shared<PhraseCache>();
    if (!folder.empty()) cache->open(folder);
    std::lock_guard lock(impl_->mutex);
    impl_->phrases = std::move(cache);
}

std::size_t Speaker::cached_line_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->phrases ? impl_->phrases->count() : 0;
}

std::size_t Speaker::facial_clip_count() const { return impl_->lips->facial_clip_count(); }
const std::string& Speaker::voice() const { return impl_->voice; }

// Uses neither the made lines nor the phrase cache. The length limit is checked before trimming,
// so outer spaces count, and an empty result is thrown as an error.
RenderedAudio Speaker::render(std::string_view text, std::string_view voice) {
    if (text.size() > kMaxWholeLineBytes)
        throw std::runtime_error("voice: the line has " + std::to_string(text.size()) + " bytes, more than the " +
                                 std::to_string(kMaxWholeLineBytes) + " a line may have");
    const std::string line = trim_spaces_and_line_feeds(text);
    if (line.empty()) throw std::runtime_error("voice: nothing to say");
    const std::string v = voice.empty() ? impl_->voice : std::string(voice);
    RenderedLine r = render_line(impl_->clones.get(), v, line);
    if (r.samples.empty()) throw std::runtime_error("voice: clone " + v + " produced nothing to render");
    return RenderedAudio{std::move(r.samples), r.rate};
}

void Speaker::render_to_wav(std::string_view text, const fs::path& path, std::string_view voice) {
    // Comes before the file is touched, so a line that fails to render writes nothing.
    const RenderedAudio audio = render(text, voice);
    write_wav_file(path, audio.samples, audio.sample_rate);
}

// "male" and "female" get their own default even when a fallback is given; other names take the
// fallback, or the general default when it is empty.
std::string voice_for_speaker(std::string_view who, std::string_view fallback) {
    if (who == "zezaz") return "halvick";
    if (who == "female" || who == "male") return default_voice_for(who);
    return fallback.empty() ? default_voice_for("") : std::string(fallback);
}

}  // namespace ostrevane
