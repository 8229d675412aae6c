// The user's batch and list files. The first byte picks the reader:
//   0  a --render batch file
//   1  a --bake-phrases batch file
//   2  voices.txt in a voices folder

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "app/front/batch_lines.h"
#include "app/voice/discovery.h"
#include "app/voice/speaker.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMark = "\xEF\xBB\xBF";  // a UTF-8 byte order mark

// A field a taken row may hold: no NUL, and a text no longer than a line
// made whole may be.
bool taken(const std::string& field) {
    return field.find('\0') == std::string::npos && field.size() <= ostrevane::kMaxWholeLineBytes;
}

template <typename Parse>
void batch(std::string_view text, Parse parse) {
    std::istringstream in{std::string(text)};
    std::string line;
    std::size_t number = 0, before = 0;
    while (ostrevane::next_batch_line(in, line, number)) {
        if (number <= before) __builtin_trap();
        before = number;
        // Only one carriage return at the end is dropped: "a\r\r" stays "a\r".
        if (line.empty() || line[0] == '#' || line.find('\n') != std::string::npos) __builtin_trap();
        // One byte order mark at the file's start is dropped; a second one is
        // the first line's own text.
        if (number == 1 && line.starts_with(kMark) && !text.starts_with(std::string(kMark) + std::string(kMark)))
            __builtin_trap();
        try {
            parse(line);
        } catch (const std::exception&) {
            // the mode reports a bad line with this message
        }
    }
}

void voices(std::string_view text) {
    static const ostrevane::testing::TempDir scratch("ostrevane-fuzz-voices");
    static const fs::path folder = [] {
        const fs::path& path = scratch.path();
        std::ofstream(path / "tarvo.kokorovoice") << "x";
        return path;
    }();
    {
        std::ofstream out(folder / "voices.txt", std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    for (const ostrevane::VoiceEntry& voice : ostrevane::list_voices(folder))
        if (voice.name.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0:
            batch(rest, [](const std::string& line) {
                const ostrevane::RenderJob job = ostrevane::parse_render_line(line);
                if (job.text.empty() || job.voice.find('\t') != std::string::npos || !taken(job.text) ||
                    !taken(job.voice) || !taken(job.wav.string()))
                    __builtin_trap();
            });
            break;
        case 1:
            batch(rest, [](const std::string& line) {
                const ostrevane::BakeJob job = ostrevane::parse_bake_line(line);
                if (job.text.empty() || job.actor.find('\t') != std::string::npos || !taken(job.text) ||
                    !taken(job.actor))
                    __builtin_trap();
            });
            break;
        default: voices(rest); break;
    }
    return 0;
}
