/*
 * Runs the voice jobs that need no conversation: listing voices, speaking or writing one line,
 * listening for a set time, and turning a batch file into WAV files or cached phrases. The modes
 * return 0 or 1 and print a message for the failures they handle; other exceptions travel on to
 * main. Both batch modes take rows from next_batch_line and count failures, so one bad row does
 * not stop those after it. When audio goes to standard output, a StatusOnStandardError has to
 * exist before a voice is opened, because opening one prints status lines.
 */
#include "app/front/one_shot.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/common/clock.h"
#include "app/common/console.h"
#include "app/common/utf8.h"
#include "app/front/batch_lines.h"
#include "app/front/setup.h"
#include "app/voice/discovery.h"
#include "app/voice/listener.h"
#include "app/voice/phrase_cache.h"
#include "app/voice/speaker.h"

namespace ostrevane {

namespace fs = std::filesystem;

namespace {

// A folder opens like a file here and then reads as empty; it is no batch.
bool open_batch_file(const fs::path& path, std::ifstream& in) {
    // The error_code form does not throw: for a missing path is_directory gives false, and the
    // open below then fails and reports it.
    std::error_code error;
    if (fs::is_directory(path, error)) return false;
    // Binary mode leaves carriage returns in place on every platform; next_batch_line is what
    // drops them.
    in.open(path, std::ios::binary);
    return static_cast<bool>(in);
}

// While it lives, what the program prints to standard output goes to
// standard error instead, so that audio written to standard output stands
// there alone.
class StatusOnStandardError {
public:
    // rdbuf with an argument installs the new buffer and returns the old one, so one call both
    // redirects and saves what the destructor puts back.
    StatusOnStandardError() : out_(std::cout.rdbuf(std::cerr.rdbuf())) {}
    ~StatusOnStandardError() { std::cout.rdbuf(out_); }
    // A copy's destructor would put the old buffer back while the first object still lives, ending
    // the redirection early.
    StatusOnStandardError(const StatusOnStandardError&) = delete;
    StatusOnStandardError& operator=(const StatusOnStandardError&) = delete;

private:
    std::streambuf* out_;
};

// A row of a batch file that is no job, named by its line number; `undone`
// is "rendered" or "baked".
void report_bad_row(const fs::path& file, std::size_t number, const char* undone, const std::exception& e) {
    // Status lines already printed go out first, so the complaint appears after them when both
    // streams share a console.
    std::cout.flush();
    std::cerr << "ostrevane_app: line " << number << " of " << quoted_path(file) << " not " << undone << ": "
              << e.what() << "\n";
}

// `rows` is jobs done plus jobs failed, without blank or "#" lines: three done and two failed give
// "2 of 5 lines".
void report_failed_rows(const fs::path& file, int failed, int rows, const char* undone) {
    std::cerr << "ostrevane_app: " << failed << " of " << rows << " lines in " << quoted_path(file) << " not "
              << undone << "\n";
}

// The first 72 bytes of a row's text and "..." when there is more, the cut
// kept off the middle of a character so the console gets whole UTF-8.
std::string shown_start(const std::string& text) {
    if (text.size() <= 72) return text;
    const std::string_view start = std::string_view(text).substr(0, 72);
    // If byte 72 is the first byte of a two-byte character, the tail is one byte long and 71 bytes
    // are shown before the dots.
    return std::string(start.substr(0, start.size() - cut_utf8_tail(start))) + "...";
}

std::string fixed1(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

std::string quoted_path(const fs::path& path) {
    std::string out = "\"";
    for (char c : path.string()) {
        // A Windows path such as C:\a therefore shows its separator doubled, as "C:\\a".
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Prints one voice a line, with a tab and the note only where there is a note. An empty list
// counts as a failure and leaves standard output empty.
int list_voices_mode(const Args& args) {
    const std::vector<VoiceEntry> voices = list_voices(args.voices_dir);
    if (voices.empty()) {
        std::cerr << "ostrevane_app: no imported voices in " << quoted_path(args.voices_dir) << "\n";
        return 1;
    }
    for (const auto& v : voices) {
        std::cout << v.name;
        if (!v.note.empty()) std::cout << "\t" << v.note;
        std::cout << "\n";
    }
    return 0;
}

int speak_mode(const Args& args) {
    if (args.no_voice) {
        std::cerr << "ostrevane_app: --speak needs the voice; leave off --no-voice\n";
        return 1;
    }
    const bool to_standard_output = !args.out.empty() && names_standard_output(args.out);
    // Asked before the voice is opened, so that a closed output is reported without waiting for a
    // model to load.
    if (to_standard_output && standard_output_closed()) {
        std::cerr << "ostrevane_app: cannot write: standard output is closed\n";
        return 1;
    }
    // Declared before the speaker and so destroyed after it: whatever the speaker prints while
    // loading or closing also stays out of the audio.
    std::optional<StatusOnStandardError> status;
    if (to_standard_output) status.emplace();
    std::unique_ptr<Speaker> speaker = open_voice(args, true);
    if (!speaker) return 1;
    if (!args.out.empty()) {
        speaker->render_to_wav(args.speak, args.out, args.actor);
        std::cout << args.out.string() << "\n";
    } else {
        speaker->say(args.speak, args.actor, LipTarget{});
        // The count below is read only once the speaker is idle; before that, the line's outcome
        // would not be settled.
        speaker->wait_idle();
        if (speaker->unspoken_line_count() > 0) {
            std::cerr << "ostrevane_app: the line was neither played nor written\n";
            return 1;
        }
    }
    return 0;
}

int hear_mode(const Args& args) {
    const fs::path model = find_stt_model(args.stt_model);
    if (model.empty()) {
        std::cerr << "ear: no Ostrevane speech model found; pass --stt-model\n";
        return 1;
    }
    const auto loading = steady_now();
    std::unique_ptr<Listener> listener;
    // Only the loading of the model is caught here, so that its failure carries the "ear:" prefix.
    try {
        listener = std::make_unique<Listener>(model);
    } catch (const std::exception& e) {
        std::cerr << "ear: " << e.what() << "\n";
        return 1;
    }
    std::cout << "ear: " << model.string() << " loaded in " << seconds_since(loading) << "s; listening for "
              << args.hear_seconds << "s\n"
              << std::flush;
    // A microphone that will not open ends the mode through main's catch.
    listener->start();
    const auto listening = steady_now();
    HeardText last;
    // Polls ten times a second and prints only when the text or its completion changed, so silence
    // adds no lines. The time is tested before each sleep, so the loop can run about 100 ms over.
    while (seconds_since(listening) < args.hear_seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const HeardText heard = listener->heard();
        if (heard.text != last.text || heard.complete != last.complete) {
            say("[%.1fs]%s %s\n", seconds_since(listening), heard.complete ? " (done)" : "", heard.text.c_str());
            std::cout.flush();
            last = heard;
        }
    }
    listener->stop();
    std::cout << "heard: " << last.text << "\n";
    return 0;
}

// Reads the whole batch, then renders it row by row. The result is 0 only if at least one row was
// rendered and none failed; a file without jobs gives 1.
int render_mode(const Args& args) {
    std::ifstream in;
    if (!open_batch_file(args.render, in)) {
        std::cerr << "ostrevane_app: cannot read " << quoted_path(args.render) << "\n";
        return 1;
    }
    const fs::path root = find_tts_root(args.tts_root);
    if (root.empty()) {
        std::cerr << "voice: no Ostrevane Voice assets found. Pass --tts-root, or set\n"
                  << "  OSTREVANE_TTS_ROOT to the directory that holds kokoro/ and en_gb/.\n";
        return 1;
    }
    // Every row is read first, so that a batch writing to standard output
    // moves the status lines off it before the first one.
    struct Row {
        // Kept with the line because the input has been read to its end by the time a bad row is
        // reported.
        std::size_t number;
        std::string line;
    };
    std::vector<Row> rows;
    bool to_standard_output = false;
    std::string line;
    // Starting at 0 is what lets next_batch_line look for the byte order mark; the call itself
    // advances the number.
    for (std::size_t number = 0; next_batch_line(in, line, number);) {
        try {
            // Once one row names standard output, the `||` skips parsing for the rest of this
            // pass. Bad rows are still stored below, and the second pass parses every row again
            // and counts them.
            to_standard_output = to_standard_output || names_standard_output(parse_render_line(line).wav);
        } catch (const std::exception&) {
            // named when its turn comes
        }
        rows.push_back({number, line});
    }
    std::optional<StatusOnStandardError> status;
    if (to_standard_output) status.emplace();
    std::unique_ptr<Speaker> speaker;
    std::string voice_id;
    int rendered = 0, failed = 0;
    for (const Row& row : rows) {
        RenderJob job;
        try {
            job = parse_render_line(row.line);
        } catch (const std::exception& e) {
            report_bad_row(args.render, row.number, "rendered", e);
            ++failed;
            continue;
        }
        const auto& [voice, wav, text] = job;
        // A row that cannot be made or written (a full disk, a folder that
        // will not take it) is named, and the rows after it still get theirs.
        try {
            // The speaker is kept while neighbouring rows share a voice: rows for voices A, A, B,
            // A load three times, so a batch sorted by voice runs faster.
            if (!speaker || voice != voice_id) {
                // The old speaker goes before the new one is built, so two are never held at once.
                // It also keeps the state right after a failure: if B fails to load after A,
                // voice_id still says A, but the null speaker makes a following A row load again.
                speaker.reset();
                speaker = std::make_unique<Speaker>(voice, args.voices_dir, root);
                voice_id = voice;
                std::cout << "voice: " << speaker->voice() << "\n";
            }
            speaker->render_to_wav(text, wav, "");
            std::cout << wav.string() << "\n";
            ++rendered;
        } catch (const std::exception& e) {
            std::cout.flush();
            std::cerr << "ostrevane_app: " << quoted_path(wav) << " not rendered: " << e.what() << "\n";
            ++failed;
        }
    }
    if (failed > 0) {
        report_failed_rows(args.render, failed, rendered + failed, "rendered");
        return 1;
    }
    if (rendered == 0) {
        std::cerr << "ostrevane_app: no lines in " << quoted_path(args.render) << "\n";
        return 1;
    }
    return 0;
}

// Stores each row's audio in the phrase cache. Rows already stored stay there when others fail,
// though the exit code is then 1.
int bake_phrases_mode(const Args& args) {
    if (args.no_voice) {
        std::cerr << "ostrevane_app: --bake-phrases needs the voice; leave off --no-voice\n";
        return 1;
    }
    std::unique_ptr<Speaker> speaker = open_voice(args, true);
    if (!speaker) return 1;
    // Asking for writing yields a folder even under --no-phrase-cache, and the default one even if
    // it does not exist yet.
    const fs::path folder = phrase_cache_dir(args, true);
    PhraseCache cache(folder);
    std::ifstream in;
    if (!open_batch_file(args.bake_phrases, in)) {
        std::cerr << "ostrevane_app: cannot read " << quoted_path(args.bake_phrases) << "\n";
        return 1;
    }
    int baked = 0, failed = 0;
    double ratio_sum = 0.0;
    std::string line;
    for (std::size_t number = 0; next_batch_line(in, line, number);) {
        BakeJob job;
        try {
            job = parse_bake_line(line);
        } catch (const std::exception& e) {
            report_bad_row(args.bake_phrases, number, "baked", e);
            ++failed;
            continue;
        }
        const auto& [actor, text] = job;
        // Flushed before the slow render, so the console shows which line is being worked on.
        std::cout << "baking: " << actor << "  " << shown_start(text) << "\n" << std::flush;
        try {
            const RenderedAudio audio = speaker->render(text, actor);
            const StoredPhrase stored =
                cache.store(actor, text, audio.samples.data(), audio.samples.size(), audio.sample_rate);
            const double ratio = compression_ratio(stored.bytes, audio.samples.size(), audio.sample_rate);
            // The cast keeps the fraction: 36000 samples at 24000 a second are 1.5 s.
            const double seconds = static_cast<double>(audio.samples.size()) / audio.sample_rate;
            std::cout << "  " << fixed1(seconds) << "s, " << stored.bytes << " bytes, " << fixed1(ratio)
                      << "x versus 16 kHz PCM\n"
                      << std::flush;
            // Reached only after the phrase is stored, so the sum and the count cover the same
            // rows and the mean leaves failed ones out.
            ratio_sum += ratio;
            ++baked;
        } catch (const std::exception& e) {
            std::cerr << "voice: " << e.what() << "\n";
            ++failed;
        }
    }
    if (failed > 0) report_failed_rows(args.bake_phrases, failed, baked + failed, "baked");
    // Also guards the division below: past this point `baked` is at least 1.
    if (baked == 0) {
        std::cerr << "ostrevane_app: no lines baked from " << quoted_path(args.bake_phrases) << "\n";
        return 1;
    }
    std::cout << "cached " << baked << " lines in " << folder.string() << ", mean " << fixed1(ratio_sum / baked)
              << "x versus 16 kHz PCM\n";
    return failed > 0 ? 1 : 0;
}

}  // namespace ostrevane
