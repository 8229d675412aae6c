#pragma once

// The face's clips: "facials.txt" beside the voices lists the facial
// animation clips the mod can play, and a line's plan lays them over its
// stretches of speech, with rests over its pauses. Planning is plain
// computation: the same clips, face, heard report, start, length and seed
// always give the same plan.
//
// facials.txt: one clip per line, "face clip length [pattern]" separated by
// white space; empty lines and lines beginning with "#" are skipped, as are
// lines whose first three fields cannot be read or whose length is not above
// 0. The pattern gives the mouth in 0.1 s frames: "0" closed, anything else
// open; all zeros marks a closed-mouth (shut) clip.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/voice/silences.h"

namespace ostrevane {

struct FacialClip {
    std::string face;    // the game's voice code of the faces that may use it
    std::string name;    // what the mod plays
    double length = 0;   // seconds
    double end = 0;      // seconds at which the open mouth ends
    double lead = 0;     // seconds of closed mouth before it first opens
    double closed = 0;   // fraction of closed frames between first and last open frame
};

// Both lists sorted by face, then end, then name.
struct FacialClips {
    std::vector<FacialClip> clips;  // speaking clips
    std::vector<FacialClip> shut;   // closed-mouth clips
};

struct PlanStep {
    std::string clip;  // empty for a rest
    double speed = 1.0;
    double seconds = 0;
};

struct FacialPlan {
    std::vector<PlanStep> steps;  // in time order
    std::string shut;             // may be empty
    double from = 0;              // seconds into the line where the plan starts

    std::size_t rest_count() const;
    double total_seconds() const;
};

// Reads facials.txt into `into`. True when at least one speaking clip was
// read; otherwise `into` is left as it was (shut clips alone are dropped).
bool load_facial_clips(FacialClips& into, const std::filesystem::path& path);

// The plan of a line's face from `from` on, over `speech_seconds` of known
// speech and the silences heard.
FacialPlan plan_facial_line(const FacialClips& clips, std::string_view face, const Silences::Heard& heard,
                            double from, double speech_seconds, uint32_t seed);

// Appends clips for one stretch of speech `length` seconds long (at most 16).
void plan_facial_clips(const FacialClips& clips, std::span<const FacialClip> range, double length,
                       uint32_t& state, std::string& last, FacialPlan& plan);

// A clip of the range whose open mouth fits `target` seconds, never `last`;
// nullptr when none can be had.
const FacialClip* pick_facial_clip(const FacialClips& clips, std::span<const FacialClip> range, double target,
                                   std::string_view last, uint32_t& state);

// The shut clip of the face (of any face when it has none) whose length is
// closest to 1 s; empty without shut clips.
std::string shut_clip_for(const FacialClips& clips, std::string_view face);

// The planner's generator: a 32-bit linear congruential step, top 24 bits out.
uint32_t lcg_next(uint32_t& state);

}  // namespace ostrevane
