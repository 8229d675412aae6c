#include "app/voice/speaker.h"

#include <fstream>
#include <stdexcept>

namespace ostrevane {

bool can_speak() { return false; }

// Never made in this build; the members below are unreachable.
struct Speaker::Impl {
    std::string voice;
};

Speaker::Speaker(std::string, const std::filesystem::path&, const std::filesystem::path&) {
    throw std::runtime_error("this build has no voice");
}

Speaker::~Speaker() = default;

void Speaker::say(std::string_view, const std::string&, LipTarget) {}
void Speaker::make_ahead(std::string_view, std::string_view) {}
void Speaker::drop_made_ahead() {}
void Speaker::hush() {}
void Speaker::warm_up() {}
bool Speaker::busy() const { return false; }
void Speaker::wait_idle() {}
std::vector<std::string> Speaker::take_finished_lines() { return {}; }
void Speaker::set_lip_sinks(LipSinks) {}
void Speaker::use_phrase_cache(const std::filesystem::path&) {}
std::size_t Speaker::cached_line_count() const { return 0; }
std::size_t Speaker::facial_clip_count() const { return 0; }
const std::string& Speaker::voice() const { return impl_->voice; }

RenderedAudio Speaker::render(std::string_view, std::string_view) {
    throw std::runtime_error("this build has no voice");
}

void Speaker::render_to_wav(std::string_view text, const std::filesystem::path& path, std::string_view voice) {
    const RenderedAudio audio = render(text, voice);
    write_wav_file(path, audio.samples, audio.sample_rate);
}

std::string voice_for_speaker(std::string_view who, std::string_view fallback) {
    if (who == "zezaz") return "halvick";
    if (who == "female") return "mirel";
    if (who == "male") return "tarvo";
    return fallback.empty() ? "tarvo" : std::string(fallback);
}

namespace {

void put_u32(std::ofstream& out, uint32_t v) {
    const char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
    out.write(b, 4);
}
void put_u16(std::ofstream& out, uint16_t v) {
    const char b[2] = {char(v & 0xFF), char((v >> 8) & 0xFF)};
    out.write(b, 2);
}

}  // namespace

void write_wav_file(const std::filesystem::path& path, const std::vector<int16_t>& samples, int sample_rate) {
    if (sample_rate < 1 || samples.empty()) throw std::runtime_error("voice: nothing to write");
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    put_u32(out, data_bytes + 36);
    out.write("WAVEfmt ", 8);
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, 1);
    put_u32(out, static_cast<uint32_t>(sample_rate));
    put_u32(out, static_cast<uint32_t>(sample_rate) * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    out.write("data", 4);
    put_u32(out, data_bytes);
    for (int16_t s : samples) put_u16(out, static_cast<uint16_t>(s));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace ostrevane
