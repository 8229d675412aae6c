/*
 * Reads the list of facial clips and lays them over one spoken line. Loading turns each text line
 * into a clip with its open-mouth times and sorts the clips by face, an order the planner's binary
 * search relies on. The planner cuts the line into speech and pauses, turns pauses into rests and
 * fills speech with clips chosen by fit and by a small generator. The generator's state and the
 * last clip's name are carried through the whole line, so one draw more or less changes the clips
 * that follow.
 */
#include "app/voice/facial_clips.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace ostrevane {

namespace {

constexpr double kPatternFrame = 0.1;   // seconds
constexpr double kShortestClip = 0.3;   // seconds of open mouth a speaking clip needs
constexpr std::size_t kOwnFaceClips = 50;
constexpr int kMaxClipsPerStretch = 16;
constexpr std::size_t kCandidates = 8;

// The face must stay the first key: plan_facial_line finds a face's clips with equal_range on it.
bool clip_before(const FacialClip& a, const FacialClip& b) {
    if (a.face != b.face) return a.face < b.face;
    if (a.end != b.end) return a.end < b.end;
    return a.name < b.name;
}

// The whole field must be a number, so "1.5s" is refused. from_chars also reads "inf" and "nan",
// which the finite check turns away.
bool read_length(const std::string& field, double& length) {
    const char* end = field.data() + field.size();
    const auto [ptr, ec] = std::from_chars(field.data(), end, length);
    return ec == std::errc() && ptr == end && std::isfinite(length);
}

// Lead, end and closed fraction from the pattern; false for a shut pattern.
bool apply_pattern(FacialClip& clip, const std::string& pattern) {
    // Example: in "0011010" first is 2 and last is 5, so lead is 0.2 s and end 0.6 s; one closed
    // frame among those four gives closed 0.25.
    const std::size_t first = pattern.find_first_not_of('0');
    if (first == std::string::npos) return false;
    const std::size_t last = pattern.find_last_not_of('0');
    clip.lead = static_cast<double>(first) * kPatternFrame;
    // A pattern may run past the clip's length, so end is capped. If the mouth would open only
    // after that length, end falls below lead and load_facial_clips drops the clip.
    clip.end = std::min(static_cast<double>(last + 1) * kPatternFrame, clip.length);
    const auto zeros = std::count(pattern.begin() + static_cast<std::ptrdiff_t>(first),
                                  pattern.begin() + static_cast<std::ptrdiff_t>(last) + 1, '0');
    clip.closed = static_cast<double>(zeros) / static_cast<double>(last - first + 1);
    return true;
}

struct Stretch {
    double start;
    double end;
    bool silent;
};

// Example: silences 1.0-1.3 and 2.5-2.6 in a finished line of 4 s give speech 0-1.0, silence
// 1.0-1.2, speech 1.2-2.5, silence 2.5-2.6 and speech 2.6-4.0. The second pause is too short to
// give up 0.1 s.
std::vector<Stretch> stretches_of(const Silences::Heard& heard, double speech_seconds) {
    std::vector<Stretch> out;
    double cursor = 0;
    for (const auto& [s, e] : heard.silences) {
        if (s > cursor) out.push_back({cursor, s, false});
        // Starting no earlier than the cursor keeps overlapping silences from being counted twice.
        const double c = std::max(s, cursor);
        if (e > c) out.push_back({c, e, true});
        cursor = std::max(e, c);
    }
    // Until the report is final, what follows the last silence counts as speech up to
    // speech_seconds.
    const double end = heard.final ? heard.seconds : std::max(cursor, speech_seconds);
    if (end > cursor) out.push_back({cursor, end, false});
    // The mouth opens a little before the speech after a pause.
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        if (!out[i].silent || out[i].end - out[i].start <= 0.2) continue;
        out[i].end -= 0.1;
        out[i + 1].start -= 0.1;
    }
    return out;
}

// Lengthens a rest that already ends the plan, so two rests never stand side by side.
void add_rest(FacialPlan& plan, double seconds) {
    if (!plan.steps.empty() && plan.steps.back().clip.empty())
        plan.steps.back().seconds += seconds;
    else
        plan.steps.push_back({std::string(), 1.0, seconds});
}

// equal_range compares clip with face and face with clip, so it needs both overloads.
struct ByFace {
    bool operator()(const FacialClip& a, std::string_view b) const { return a.face < b; }
    bool operator()(std::string_view a, const FacialClip& b) const { return a < b.face; }
};

struct Candidate {
    double score;
    const FacialClip* clip;
};

}  // namespace

std::size_t FacialPlan::rest_count() const {
    return static_cast<std::size_t>(
        std::count_if(steps.begin(), steps.end(), [](const PlanStep& s) { return s.clip.empty(); }));
}

double FacialPlan::total_seconds() const {
    double sum = 0;
    for (const PlanStep& s : steps) sum += s.seconds;
    return sum;
}

bool load_facial_clips(FacialClips& into, const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return false;
    FacialClips read;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        FacialClip clip;
        std::string length, pattern;
        if (!(fields >> clip.face >> clip.name >> length) || !read_length(length, clip.length) || clip.length <= 0)
            continue;
        // Without a pattern the mouth counts as open for the whole clip.
        clip.end = clip.length;
        fields >> pattern;
        if (!pattern.empty() && !apply_pattern(clip, pattern)) {
            read.shut.push_back(std::move(clip));
            continue;
        }
        // This also keeps end above 0, which the logarithm in pick_facial_clip needs.
        if (clip.end - clip.lead >= kShortestClip) read.clips.push_back(std::move(clip));
    }
    if (read.clips.empty()) return false;
    std::stable_sort(read.clips.begin(), read.clips.end(), clip_before);
    std::stable_sort(read.shut.begin(), read.shut.end(), clip_before);
    into = std::move(read);
    return true;
}

// The low bits of such a generator repeat after short periods, and callers take the result modulo
// small numbers, so the low 8 bits are dropped.
uint32_t lcg_next(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

std::string shut_clip_for(const FacialClips& clips, std::string_view face) {
    auto closest = [&](bool any_face) -> const FacialClip* {
        const FacialClip* best = nullptr;
        for (const FacialClip& c : clips.shut) {
            if (!any_face && !face.empty() && c.face != face) continue;
            if (best == nullptr || std::abs(c.length - 1.0) < std::abs(best->length - 1.0)) best = &c;
        }
        return best;
    };
    const FacialClip* found = closest(false);
    if (found == nullptr) found = closest(true);
    return found != nullptr ? found->name : std::string();
}

const FacialClip* pick_facial_clip(const FacialClips&, std::span<const FacialClip> range, double target,
                                   std::string_view last, uint32_t& state) {
    if (range.empty() || !(target > 0)) return nullptr;
    const std::size_t n = range.size();
    const std::size_t first = lcg_next(state) % n;
    auto by_score = [](const Candidate& a, const Candidate& b) { return a.score < b.score; };
    std::vector<Candidate> kept;
    kept.reserve(kCandidates);
    for (std::size_t i = 0; i < n; ++i) {
        const FacialClip& c = range[(first + i) % n];
        if (c.name == last) continue;
        // The logarithm makes half and double the target equally bad. For target 1.0, a clip with
        // end 1.2, closed 0.1 and lead 0.1 scores 0.18 + 0.1 + 0.2 = 0.48, just over the limit of
        // 0.47 below.
        const double score = std::abs(std::log(c.end / target)) + c.closed + 2 * c.lead;
        if (kept.size() < kCandidates) {
            kept.push_back({score, &c});
            // The list must be sorted once full, because the other branch takes back() for the
            // worst.
            if (kept.size() == kCandidates) std::stable_sort(kept.begin(), kept.end(), by_score);
        } else if (score < kept.back().score) {
            kept.back() = {score, &c};
            std::stable_sort(kept.begin(), kept.end(), by_score);
        }
    }
    if (kept.empty()) return nullptr;
    std::stable_sort(kept.begin(), kept.end(), by_score);
    // A score within this limit puts end / target between 0.625 and 1.6, so plan_facial_clips need
    // not clamp the clip's speed.
    const double close = std::log(1.6);
    std::size_t count = 0;
    while (count < kept.size() && kept[count].score <= close) ++count;
    // When no clip is close, the count becomes 1 and the best one is taken.
    return kept[lcg_next(state) % std::max<std::size_t>(count, 1)].clip;
}

void plan_facial_clips(const FacialClips& clips, std::span<const FacialClip> range, double length,
                       uint32_t& state, std::string& last, FacialPlan& plan) {
    if (!(length > kShortestClip)) return;
    for (int i = 0; i < kMaxClipsPerStretch; ++i) {
        // Long stretches are shared out in parts of at most 7 s: 10 s seeks 10 / 2 = 5 s, while 9
        // s is sought whole.
        const double target = length > 9.1 ? length / std::ceil(length / 7.0) : length;
        const FacialClip* clip = pick_facial_clip(clips, range, target, last, state);
        if (clip == nullptr) return;
        // A clip with end 2 s for a target of 5 s would need speed 0.4; held at 0.6 it fills 3.33
        // s, and the next round plans for what is left.
        const double speed = std::clamp(clip->end / target, 0.6, 1.6);
        const double seconds = std::min(clip->end / speed, length);
        plan.steps.push_back({clip->name, speed, seconds});
        length -= seconds;
        last = clip->name;
        if (!(length > kShortestClip)) return;
    }
}

FacialPlan plan_facial_line(const FacialClips& clips, std::string_view face, const Silences::Heard& heard,
                            double from, double speech_seconds, uint32_t seed) {
    FacialPlan plan;
    plan.from = std::max(from, 0.0);
    if (clips.clips.empty() || speech_seconds - plan.from < kShortestClip) return plan;
    plan.shut = shut_clip_for(clips, face);

    std::span<const FacialClip> range(clips.clips);
    const auto own = std::equal_range(clips.clips.begin(), clips.clips.end(), face, ByFace{});
    // A face with fewer clips of its own draws from those of all faces. Passing this test also
    // means own.first points at a clip.
    if (static_cast<std::size_t>(own.second - own.first) >= kOwnFaceClips)
        range = std::span<const FacialClip>(&*own.first, static_cast<std::size_t>(own.second - own.first));

    uint32_t state = 1u + seed * 2654435761u;
    std::string last;
    for (const Stretch& s : stretches_of(heard, speech_seconds)) {
        if (plan.from >= s.end) continue;
        const double start = std::max(s.start, plan.from);
        const double length = s.end - start;
        if (s.silent || length < 0.1) {
            add_rest(plan, length);
            continue;
        }
        const std::size_t before = plan.steps.size();
        // plan_facial_clips adds nothing at 0.3 s or below, so a shorter stretch is planned
        // slightly above that and the surplus is taken back from its last step: for 0.2 s, a step
        // of about 0.3 s is cut to 0.2 s.
        plan_facial_clips(clips, range, std::max(0.300001, length), state, last, plan);
        double added = 0;
        for (std::size_t i = before; i < plan.steps.size(); ++i) added += plan.steps[i].seconds;
        if (added > length) plan.steps.back().seconds -= added - length;
    }
    // A plan of rests alone loses its steps but keeps from and shut.
    if (plan.rest_count() == plan.steps.size()) plan.steps.clear();
    return plan;
}

}  // namespace ostrevane
