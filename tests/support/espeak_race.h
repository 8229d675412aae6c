#pragma once

// A converter and espeak-ng timed on the same text in one benchmark loop,
// against two peers: espeak-ng's own text-to-phoneme call in this process
// (IPA, no audio; the ratio that counts), and one espeak-ng program run over
// the same lines written to a file (its time that of a whole process, start-
// up included). Then the converter's cost per unit on one text of 1, 10 and
// 100 times a base of about a hundredth of the lines, in one call each.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#if __has_include(<espeak-ng/speak_lib.h>)
#include <dlfcn.h>
#include <espeak-ng/speak_lib.h>
#define OSTREVANE_ESPEAK_IN_PROCESS 1
#endif

namespace ostrevane::testing {

// espeak-ng's phonemizer in this process, loaded at run time: initialised
// once without audio, the voice set only when it changes.
class EspeakPhonemizer {
public:
    // Null when the library cannot be loaded or refuses the voice.
    static EspeakPhonemizer* for_voice(const std::string& voice) {
        static EspeakPhonemizer peer;
        if (!peer.ready_) return nullptr;
        if (voice != peer.voice_) {
#ifdef OSTREVANE_ESPEAK_IN_PROCESS
            if (peer.set_voice_(voice.c_str()) != EE_OK) return nullptr;
#endif
            peer.voice_ = voice;
        }
        return &peer;
    }

    // The IPA of every clause of the text; the bytes it came to.
    size_t phonemize(const std::string& text) const {
        size_t bytes = 0;
#ifdef OSTREVANE_ESPEAK_IN_PROCESS
        const void* at = text.c_str();
        while (at != nullptr) {
            const char* ipa = to_phonemes_(&at, espeakCHARS_UTF8, espeakPHONEMES_IPA);
            if (ipa != nullptr) bytes += std::string_view(ipa).size();
        }
#else
        (void)text;
#endif
        return bytes;
    }

private:
    EspeakPhonemizer() {
#ifdef OSTREVANE_ESPEAK_IN_PROCESS
        void* library = dlopen("libespeak-ng.so.1", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return;
        auto initialize = reinterpret_cast<decltype(&espeak_Initialize)>(dlsym(library, "espeak_Initialize"));
        set_voice_ = reinterpret_cast<decltype(&espeak_SetVoiceByName)>(dlsym(library, "espeak_SetVoiceByName"));
        to_phonemes_ = reinterpret_cast<decltype(&espeak_TextToPhonemes)>(dlsym(library, "espeak_TextToPhonemes"));
        if (initialize == nullptr || set_voice_ == nullptr || to_phonemes_ == nullptr) return;
        ready_ = initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT) > 0;
#endif
    }

    bool ready_ = false;
    std::string voice_;
#ifdef OSTREVANE_ESPEAK_IN_PROCESS
    decltype(&espeak_SetVoiceByName) set_voice_ = nullptr;
    decltype(&espeak_TextToPhonemes) to_phonemes_ = nullptr;
#endif
};

// `words` words drawn with a fixed seed from a word list (one word a line, or
// a hunspell dictionary: the text before "/" of each line after the first),
// each passed through `normalize` when given, cut into lines of `per_line`
// words. Empty when the list is missing or empty.
inline std::vector<std::string> sample_word_lines(const std::filesystem::path& list, bool hunspell, int words,
                                                  int per_line, std::string (*normalize)(std::string_view) = nullptr) {
    std::ifstream in(list);
    std::vector<std::string> pool;
    bool first = true;
    for (std::string word; std::getline(in, word);) {
        if (hunspell) {
            if (first) {
                first = false;
                continue;
            }
            word = word.substr(0, word.find('/'));
        }
        if (normalize != nullptr) word = normalize(word);
        if (!word.empty()) pool.push_back(std::move(word));
    }
    std::vector<std::string> lines;
    if (pool.empty()) return lines;
    std::mt19937 random(20261226);
    std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
    std::string line;
    for (int i = 1; i <= words; ++i) {
        line += (line.empty() ? "" : " ") + pool[pick(random)];
        if (i % per_line == 0) {
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Writes the lines to `words_file`, then times, in each iteration, `convert`
// over every line and espeak-ng's in-process phonemizer over the same lines
// (taking turns at going first), and `espeak-ng -q --ipa -v <voice> -f
// <words_file>`; the fastest pass of each counts. Reports g2p_<unit>_per_s,
// espeak_<unit>_per_s (in process) and ratio (ours over it),
// espeak_program_<unit>_per_s and ratio_program, for `words` units (words
// unless named); then <unit>_ns_1x, _10x and _100x, ours on the base text
// repeated that many times in one call, and scaling_100x, the last over the
// first (characters: code points other than line feeds).
template <class Convert>
void race_espeak_ng(benchmark::State& state, const std::vector<std::string>& lines, int words, const std::string& voice,
                    const std::filesystem::path& words_file, Convert&& convert,
                    const std::string& unit = "words") {
    {
        std::ofstream out(words_file);
        for (const std::string& line : lines) out << line << "\n";
    }
    using Clock = std::chrono::steady_clock;
    const auto seconds_since = [](Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    const std::string command = "espeak-ng -q --ipa -v " + voice + " -f '" + words_file.string() + "' > /dev/null";
    const EspeakPhonemizer* peer = EspeakPhonemizer::for_voice(voice);
    double g2p_best = 1e30;
    double peer_best = 1e30;
    double program_best = 1e30;
    bool ours_first = true;
    for (auto _ : state) {
        const auto ours = [&] {
            const auto start = Clock::now();
            for (const std::string& line : lines) benchmark::DoNotOptimize(convert(line));
            g2p_best = std::min(g2p_best, seconds_since(start));
        };
        const auto theirs = [&] {
            if (peer == nullptr) return;
            const auto start = Clock::now();
            for (const std::string& line : lines) benchmark::DoNotOptimize(peer->phonemize(line));
            peer_best = std::min(peer_best, seconds_since(start));
        };
        if (ours_first) {
            ours();
            theirs();
        } else {
            theirs();
            ours();
        }
        ours_first = !ours_first;

        const auto program_start = Clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("espeak-ng failed");
            return;
        }
        program_best = std::min(program_best, seconds_since(program_start));
    }
    const double g2p_rate = words / g2p_best;
    state.counters["g2p_" + unit + "_per_s"] = g2p_rate;
    if (peer != nullptr) {
        state.counters["espeak_" + unit + "_per_s"] = words / peer_best;
        state.counters["ratio"] = g2p_rate / (words / peer_best);
    }
    state.counters["espeak_program_" + unit + "_per_s"] = words / program_best;
    state.counters["ratio_program"] = g2p_rate / (words / program_best);

    // The base: about a hundredth of the lines, at least one.
    const size_t base_lines = std::max<size_t>(1, lines.size() / 100);
    std::string base;
    for (size_t i = 0; i < base_lines && i < lines.size(); ++i) base += lines[i] + "\n";
    size_t base_units = 0;
    if (unit == "words") {
        bool in_word = false;
        for (const char c : base) {
            const bool blank = c == ' ' || c == '\n';
            if (!blank && !in_word) ++base_units;
            in_word = !blank;
        }
    } else {
        for (const char c : base)
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && c != '\n') ++base_units;
    }
    if (base_units == 0) return;
    double first_ns = 0.0;
    for (const int times : {1, 10, 100}) {
        std::string text;
        text.reserve(base.size() * times);
        for (int k = 0; k < times; ++k) text += base;
        double best = 1e30;
        for (int pass = 0; pass < (times == 100 ? 2 : 5); ++pass) {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(convert(text));
            best = std::min(best, seconds_since(start));
        }
        const double ns = 1e9 * best / static_cast<double>(base_units * times);
        if (times == 1) first_ns = ns;
        state.counters[unit.substr(0, unit.size() - 1) + "_ns_" + std::to_string(times) + "x"] = ns;
        if (times == 100) state.counters["scaling_100x"] = ns / first_ns;
    }
}

}  // namespace ostrevane::testing
