/*
 * Turns one spoken line's synthesis and playback events into numbered lip scripts. lip_hooks makes
 * a Line that the feed's callbacks share and keep alive; what arrives before on_start is stored,
 * and on_start composes the first script from it. After that, on_heard sends a new facial plan
 * from a pause not yet covered, or on_words sends the shapes not sent yet, and on_end closes with
 * a stop script. Scripts go out through send_lip_script, which has the previous line's files
 * discarded when a line sends its first.
 */
#include "app/voice/lip_sync.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>

namespace ostrevane {

namespace {

constexpr double kNoMorePlans = std::numeric_limits<double>::infinity();
// A shape shorter than this may be dropped by mouth_timeline, while a pause between words of at
// least kShapeGap gets a SIL shape.
constexpr double kShortestShape = 0.04;  // seconds
constexpr double kShapeGap = 0.15;       // seconds

// Seconds for the reports, formatted apart so the stream keeps its own state.
std::string seconds(double s, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, s);
    return buffer;
}

std::string counted(std::size_t n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

void report(const std::string& line) { std::cerr << line << std::flush; }

// Where the next plan starts: past what this report knows of the line.
double next_from_of(const Silences::Heard& h) {
    if (h.final) return kNoMorePlans;
    return h.end_of_speech >= 0 ? h.end_of_speech : h.seconds;
}

}  // namespace

bool mouth_shapes_switch(const char* value) {
    return value != nullptr && value[0] != '\0' && std::string_view(value) != "0";
}

bool mouth_shapes_from_environment() { return mouth_shapes_switch(std::getenv("OSTREVANE_MOUTH_SHAPES")); }

struct LipSync::Line {
    LipSync& lips;
    const std::string role;
    const std::string face;
    const uint32_t key;

    std::mutex mutex;
    // Number of the last script sent; above 0 it also tells on_end that there is something to
    // stop.
    int scripts = 0;
    bool started = false;
    double speech_seconds = 0;
    std::vector<MouthShape> pending;
    // Shapes before this time are already sent or pending, so a later, longer word list adds only
    // what follows.
    double shapes_until = 0;
    Silences::Heard heard;
    // Silences starting before this are not planned again; infinity ends the planning.
    double next_from = 0;

    Line(LipSync& l, std::string r, std::string f, uint32_t k) : lips(l), role(std::move(r)), face(std::move(f)), key(k) {}

    void send(const std::string& text) { lips.send_lip_script(key, ++scripts, text); }

    void send_facial_plan(double from) {
        // Milliseconds of the start mixed with the key: the same line and start give the same
        // seed, and a plan from 2.5 s uses 2500 ^ key.
        const uint32_t seed = static_cast<uint32_t>(static_cast<int64_t>(from * 1000.0)) ^ key;
        const FacialPlan plan = plan_facial_line(lips.clips_, face, heard, from, speech_seconds, seed);
        // Moved on before the check for an empty plan, so a pause that yields no steps is not
        // tried again with the next report.
        next_from = next_from_of(heard);
        if (plan.steps.empty()) return;
        send(lip_plan_script(role, key, plan));
        const std::size_t rests = plan.rest_count();
        std::string line = "voice: mouth for " + role + " in " + face + "'s face" +
                           (from > 0 ? " from " + seconds(from, 1) + "s: " : std::string(": ")) +
                           counted(plan.steps.size() - rests, "clip");
        if (rests > 0) line += ", " + counted(rests, "rest");
        line += " over " + seconds(plan.total_seconds(), 1) + "s for " + seconds(speech_seconds, 1) +
                "s of speech, " + seconds(heard.seconds, 1) + "s heard\n";
        report(line);
    }

    void on_start(double length) {
        std::lock_guard<std::mutex> lock(mutex);
        started = true;
        speech_seconds = length;
        // Without shapes in hand the line opens with a facial plan, even when the mouth-shape
        // switch is on.
        if (pending.empty()) {
            send_facial_plan(0.0);
            return;
        }
        send(lip_mouth_script(role, key, pending));
        report("voice: mouth for " + role + ": " + std::to_string(pending.size()) + " shapes to " +
               seconds(shapes_until, 1) + "s at the start of " + seconds(length, 1) + "s of speech\n");
        pending.clear();
    }

    void on_heard(const Silences::Heard& h) {
        std::lock_guard<std::mutex> lock(mutex);
        heard = h;
        // The report is stored above even before playback, because on_start plans from it.
        if (!started || next_from == kNoMorePlans) return;
        for (const auto& [start, end] : h.silences) {
            if (start < next_from) continue;
            if (start >= 0) {
                // One report sends at most one plan, from the first silence not yet covered.
                send_facial_plan(start);
                return;
            }
            break;
        }
        next_from = next_from_of(h);
    }

    void on_words(const std::vector<WordSpan>& words, bool final) {
        if (words.empty()) return;
        const std::vector<MouthShape> shapes =
            mouth_timeline(words, word_phonemes(lips.lexicon_, words), kShortestShape, kShapeGap);
        const double last_end = words.back().end;
        // Until the words are final, the closing SIL at the last word's end is held back, since a
        // following word may take its place.
        const double limit = final ? kNoMorePlans : last_end;
        {
            std::lock_guard<std::mutex> lock(mutex);
            std::vector<MouthShape> fresh;
            for (const MouthShape& m : shapes)
                if (m.time >= shapes_until && m.time < limit) fresh.push_back(m);
            // The tiny step past the last shape makes a repeated final call find nothing fresh.
            const double taken = final ? (shapes.empty() ? shapes_until : shapes.back().time + 1e-9) : last_end;
            shapes_until = std::max(shapes_until, taken);
            if (!fresh.empty()) {
                if (started)
                    send(lip_mouth_script(role, key, fresh));
                else
                    pending.insert(pending.end(), fresh.begin(), fresh.end());
            }
        }
        if (!final) return;
        std::string line = "voice: words of " + role + ":";
        for (const WordSpan& w : words) line += " " + w.word + "@" + seconds(w.start, 2);
        line += " end " + seconds(last_end, 2) + ", " + std::to_string(shapes.size()) + " shapes\n";
        report(line);
    }

    void on_end() {
        std::lock_guard<std::mutex> lock(mutex);
        if (scripts > 0) send(lip_stop_script(role, key));
    }
};

LipSync::LipSync(FacialClips clips, Lexicon lexicon, bool mouth_shapes)
    : clips_(std::move(clips)), lexicon_(std::move(lexicon)), mouth_shapes_(mouth_shapes) {}

void LipSync::set_sinks(LipSinks sinks) {
    std::lock_guard<std::mutex> lock(lip_mutex_);
    sinks_ = std::move(sinks);
}

Hooks::Feed LipSync::lip_hooks(const std::string& role, const std::string& face, uint32_t key) {
    Hooks::Feed feed;
    {
        std::lock_guard<std::mutex> lock(lip_mutex_);
        if (role.empty() || !sinks_.write || clips_.clips.empty()) return feed;
    }
    auto line = std::make_shared<Line>(*this, role, face, key);
    feed.on_start = [line](double s) { line->on_start(s); };
    feed.on_end = [line] { line->on_end(); };
    if (mouth_shapes_)
        feed.on_words = [line](const std::vector<WordSpan>& w, bool final) { line->on_words(w, final); };
    else
        feed.on_heard = [line](const Silences::Heard& h) { line->on_heard(h); };
    return feed;
}

void LipSync::send_lip_script(uint32_t key, int number, const std::string& text) {
    const std::string name = lip_file_name(key, static_cast<uint32_t>(number));
    std::vector<std::string> previous;
    LipSinks sinks;
    {
        std::lock_guard<std::mutex> lock(lip_mutex_);
        if (number == 1) previous.swap(lip_names_);
        lip_names_.push_back(name);
        // A copy, so the sinks run without the mutex and a set_sinks meanwhile does not disturb
        // this call.
        sinks = sinks_;
    }
    // Discard comes before write: a line spoken twice has the same key, so its new first script
    // carries a name from the old list and could be deleted right after being written.
    if (!previous.empty() && sinks.discard) sinks.discard(previous);
    if (sinks.write) sinks.write(name, text);
}

}  // namespace ostrevane
