#pragma once

// What the phrase cache's tests on every system and those on Linux alone
// share: the spoken line at each rate (made by the build, so that a test run
// under Wine reads the same samples), and a cache holding one stored line.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/voice/phrase_cache.h"
#include "app/voice/tests/sox_audio.h"
#include "tests/support/temp_dir.h"
#include "tests/support/voice_files.h"

namespace ostrevane::testing {

constexpr int kPhraseRates[] = {8000, 12000, 16000, 24000, 48000};
constexpr const char* kPhraseLine = "Good day to you, traveller. The road to the mill is long.";

// kPhraseLine spoken at one of kPhraseRates.
inline const std::vector<int16_t>& speech_at(int rate) {
    static std::map<int, std::vector<int16_t>> made;
    auto it = made.find(rate);
    if (it == made.end())
        it = made.emplace(rate, read_wav(voice_fixture("phrase_" + std::to_string(rate) + ".wav")).samples).first;
    return it->second;
}

// A cache in a fresh folder holding one stored line.
class StoredLineTest : public ::testing::Test {
protected:
    StoredLineTest()
        : cache_(dir_.path()),
          line_(speech_at(16000)),
          kept_(cache_.store("tarvo", "Hello there.", line_.data(), line_.size(), 16000)),
          kept_bytes_(read_file(kept_.path)),
          half_(line_.begin(), line_.begin() + static_cast<std::ptrdiff_t>(line_.size() / 2)) {}

    TempDir dir_;
    PhraseCache cache_;
    const std::vector<int16_t>& line_;
    const StoredPhrase kept_;
    const std::string kept_bytes_;
    const std::vector<int16_t> half_;
};

}  // namespace ostrevane::testing
