// The lip files beside the voices. The first byte picks the reader:
//   even  lexicon.tsv, then the mouth's shapes of a few words looked up in it
//   odd   facials.txt, then the plan of a line laid over its clips

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/voice/facial_clips.h"
#include "app/voice/mouth_shapes.h"
#include "app/voice/silences.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// One folder serves the whole process, and truncating drops the bytes an earlier run left under
// the same name. The stream closes on return, before a reader opens the path.
fs::path written(std::string_view name, std::string_view bytes) {
    static const ostrevane::testing::TempDir scratch("ostrevane-fuzz-lip");
    const fs::path& folder = scratch.path();
    const fs::path path = folder / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

void lexicon(std::string_view text) {
    ostrevane::Lexicon lexicon;
    if (!lexicon.load(written("lexicon.tsv", text))) return;
    // The first two words touch, while 0.9 to 1.2 s leaves a pause before the third.
    const std::vector<ostrevane::WordSpan> words = {{"Good", 0.0, 0.3}, {"smith's", 0.3, 0.9}, {"day", 1.2, 1.5}};
    const std::vector<std::string> phonemes = ostrevane::word_phonemes(lexicon, words);
    if (phonemes.size() != words.size()) __builtin_trap();
    // Neighbouring shapes may share a time, but time must not run backwards.
    const std::vector<ostrevane::MouthShape> shapes = ostrevane::mouth_timeline(words, phonemes, 0.04, 0.25);
    for (size_t i = 1; i < shapes.size(); ++i)
        if (shapes[i].time < shapes[i - 1].time) __builtin_trap();
}

void facials(std::string_view text) {
    ostrevane::FacialClips clips;
    if (!ostrevane::load_facial_clips(clips, written("facials.txt", text))) return;
    // The negated comparison traps on NaN as well as on 0 and below.
    for (const ostrevane::FacialClip& clip : clips.clips)
        if (!(clip.length > 0)) __builtin_trap();
    // One pause is longer than 0.2 s and one shorter, so the planner's trimming of pauses is taken
    // both ways. Being final, the report itself sets the line's end at 4.0 s.
    ostrevane::Silences::Heard heard;
    heard.silences = {{1.0, 1.3}, {2.5, 2.6}};
    heard.seconds = 4.0;
    heard.final = true;
    // Either face gets a range of its own only when the input lists at least 50 speaking clips for
    // it; otherwise both draw from all clips.
    for (const char* face : {"smith", "nobody"}) {
        const ostrevane::FacialPlan plan = ostrevane::plan_facial_line(clips, face, heard, 0.0, 4.0, 7);
        for (const ostrevane::PlanStep& step : plan.steps)
            if (!(step.seconds >= 0) || !(step.speed > 0)) __builtin_trap();
    }
}

}  // namespace

// An empty input has no first byte to pick a reader by.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        lexicon(rest);
    } else {
        facials(rest);
    }
    return 0;
}
