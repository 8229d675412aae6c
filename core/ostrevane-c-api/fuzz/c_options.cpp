// The option arrays of the C interface, as each family's exported functions
// read them: the array checked first, then the family's parser. The first
// byte picks the family, the rest is the options: one per line, name and
// value split at the first '='; a line without one has a null value, and a
// line that is "\x01" alone a null name.
//   0  a transcriber's             4  the recognition asset list's
//   1  a G2P converter's           5  the utterance splitter's
//   2  the G2P asset list's        6  a speech clip's
//   3  a synthesizer's             7  the embedding asset list's

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-c-api/api-options.h"
#include "core/ostrevane-c-api/ostrevane.h"
#include "core/ostrevane-c-api/speech-clip.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts-options.h"
#include "core/ostrevane-tts/src/ostrevane-tts/utterance-splitter.h"
#include "core/transcriber/transcriber-options.h"

namespace {

struct Options {
    std::vector<std::string> texts;  // name, value, name, value ...
    std::vector<bool> null_name;
    std::vector<bool> null_value;
    std::vector<ApiOption> array;

    explicit Options(std::string_view rest) {
        while (!rest.empty()) {
            const size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            const size_t equals = line.find('=');
            texts.emplace_back(line.substr(0, equals));
            texts.emplace_back(equals == std::string_view::npos ? std::string_view() : line.substr(equals + 1));
            null_name.push_back(line == "\x01");
            null_value.push_back(equals == std::string_view::npos);
        }
        for (size_t i = 0; i < null_name.size(); ++i)
            array.push_back({null_name[i] ? nullptr : texts[2 * i].c_str(),
                             null_value[i] ? nullptr : texts[2 * i + 1].c_str()});
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ostrevane_api;
    if (size == 0) return 0;
    const Options given(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    const ApiOption* array = given.array.empty() ? nullptr : given.array.data();
    const size_t count = given.array.size();
    if (missing_options(array, count)) return 0;  // -3 without a line
    try {
        switch (data[0] % 8) {
            case 0: {
                TranscriberOptions options;
                parse_transcriber_options(take_log_api_calls(options_to_pairs(array, count)), options);
                break;
            }
            case 1: {
                ostrevane_tts::OstrevaneG2POptions g2p;
                std::string language;
                bool language_set = false;
                check_option_texts(array, count);
                parse_g2p_options(array, count, g2p, language, language_set);
                break;
            }
            case 2: {
                ostrevane_tts::OstrevaneG2POptions g2p;
                check_option_texts(array, count);
                parse_g2p_dependency_options(array, count, g2p);
                std::vector<std::string> ids;
                g2p_dependency_override_ids(array, count, ids);
                break;
            }
            case 3: {
                OptionPairs pairs = take_log_api_calls(options_to_pairs(array, count));
                check_synthesis_numbers(pairs);
                const CloneClipRequest clip = take_clone_clip_request(pairs);
                if (!std::isfinite(clip.clip_seconds) || !std::isfinite(clip.budget_seconds)) __builtin_trap();
                ostrevane_tts::OstrevaneTTSOptions options;
                std::string language;
                bool language_set = false;
                options.parse_options(pairs, &language, &language_set);
                break;
            }
            case 4:
                check_option_texts(array, count);
                (void)parse_stt_dependency_options(array, count);
                break;
            case 5:
                check_option_texts(array, count);
                (void)parse_split_request(array, count, "en");
                break;
            case 6: {
                const ClipParameters clip = parse_clip_options(take_log_api_calls(options_to_pairs(array, count)));
                // What the clip search divides by and counts with.
                if (!std::isfinite(clip.clip_duration) || !(clip.clip_duration > 0) ||
                    !std::isfinite(clip.minimum_speech) || !std::isfinite(clip.vad_threshold) ||
                    !std::isfinite(clip.tail_pad))
                    __builtin_trap();
                break;
            }
            default:
                check_option_texts(array, count);
                (void)parse_embedding_dependency_options(array, count);
                break;
        }
    } catch (const std::exception&) {
        // a refusal is an answer
    }
    return 0;
}
