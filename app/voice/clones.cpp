/*
 * Sets up the Quavel engine and guards the making of whole lines: a line reaches the engine only
 * with an engine present, a valid voice name and QUAVEL_OFF unset, and every refusal or failure
 * comes back as an empty RenderedLine.
 */
#include "app/voice/clones.h"

#include <cstdlib>
#include <iostream>

namespace ostrevane {

bool is_valid_voice_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool quavel_off() { return std::getenv("QUAVEL_OFF") != nullptr; }

std::unique_ptr<Clones> make_clones(const std::filesystem::path& clones_folder) {
    const char* backend = std::getenv("OSTREVANE_TTS_BACKEND");
    // Unset, empty and "quavel" pass quietly; another value only adds this warning, and the same
    // engine is made.
    if (backend && *backend && std::string_view(backend) != "quavel")
        std::cerr << "voice: OSTREVANE_TTS_BACKEND=" << backend << " asks for an engine this build has not; using Quavel\n";
    std::cerr << "voice: spoken by Quavel on the CPU\n";
    return std::make_unique<ClonesOf<QuavelEngine>>(find_quavel_model_dir(), clones_folder);
}

RenderedLine render_line(Clones* clones, std::string_view voice, const std::string& text) {
    if (!clones || !is_valid_voice_name(voice) || quavel_off()) return {};
    RenderedLine line = clones->render(voice, text);
    if (!line.samples.empty()) return line;
    std::cerr << "voice: clone " << voice << " produced no audio, not spoken\n";
    return {};
}

}  // namespace ostrevane
