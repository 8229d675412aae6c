#pragma once

// Lip sync of the voice's lines: for every line spoken with a lip target the
// voice makes a Hooks::Feed whose four callbacks, driven by the line's
// synthesis and playback, compose the line's lip scripts (facial clip plans
// over its speech and pauses, mouth-shape timelines from word timings, and a
// closing stop script) and hand them to the lip sinks. A line's scripts are
// numbered from 1 in the order they are sent; the first script of a line
// makes the discard sink drop the previous line's scripts.
//
// Threads: on_heard and on_words run on the thread that synthesises the line,
// on_start and on_end on the one that plays it. Each line's own mutex
// serialises its callbacks, and every script is composed and sent under it;
// the sinks are called after LipSync's own mutex is released (lock order: the
// line's, then LipSync's).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/voice/facial_clips.h"
#include "app/voice/lip.h"
#include "app/voice/mouth_shapes.h"
#include "app/voice/silences.h"

namespace ostrevane {

struct Hooks {
    // The callbacks a playing line drives; any may be empty.
    struct Feed {
        std::function<void(double seconds)> on_start;  // playback begins; the line's known length
        std::function<void()> on_end;                  // playback has ended
        std::function<void(const std::vector<WordSpan>& words, bool final)> on_words;  // words timed so far
        std::function<void(const Silences::Heard& heard)> on_heard;                    // the level tracker's report
    };
};

// True when OSTREVANE_MOUTH_SHAPES is set, not empty and not exactly "0";
// `value` is the variable's value, nullptr when unset.
bool mouth_shapes_switch(const char* value);
// The switch as the environment sets it now.
bool mouth_shapes_from_environment();

// The lip state of a Speaker: its facial clips, lexicon, mouth-shape switch,
// lip sinks and the names of the scripts of the line that sent one last. It
// must outlive every Feed it makes.
class LipSync {
public:
    LipSync(FacialClips clips, Lexicon lexicon, bool mouth_shapes);
    LipSync(const LipSync&) = delete;
    LipSync& operator=(const LipSync&) = delete;

    void set_sinks(LipSinks sinks);
    // Speaking clips read from facials.txt.
    std::size_t facial_clip_count() const { return clips_.clips.size(); }
    bool mouth_shapes() const { return mouth_shapes_; }
    const Lexicon& lexicon() const { return lexicon_; }

    // The callbacks of one line. Empty unless the role is not empty, the write
    // sink is installed and there is a speaking clip; then on_start and
    // on_end are set, and on_heard with the mouth-shape switch off, on_words
    // with it on.
    Hooks::Feed lip_hooks(const std::string& role, const std::string& face, uint32_t key);

private:
    struct Line;

    // Names and hands out one script of a line; called under the line's mutex.
    void send_lip_script(uint32_t key, int number, const std::string& text);

    const FacialClips clips_;
    const Lexicon lexicon_;
    const bool mouth_shapes_;
    mutable std::mutex lip_mutex_;  // guards sinks_ and lip_names_
    LipSinks sinks_;
    std::vector<std::string> lip_names_;
};

}  // namespace ostrevane
