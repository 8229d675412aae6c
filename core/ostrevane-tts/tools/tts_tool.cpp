// A test tool over the synthesis library, one subcommand a step:
//
//   tts_tool options [NAME=VALUE ...]
//   tts_tool split [--lang L] [--complete] [NAME=VALUE ...] TEXT
//   tts_tool normalize TEXT
//   tts_tool prepare TEXT
//   tts_tool plan --tokenizer FILE [--raw] TEXT
//   tts_tool gain [--normalize 0|1] [--volume V] -- SAMPLE ...
//   tts_tool say --lang L [COMMON ...] [--ipa] [--call NAME=VALUE ...] --text T [--out F.wav] [--raw F.f32]
//   tts_tool stream --lang L [COMMON ...] [--out F.wav] [--raw F.f32] OP ...
//       OPs in order: push:TEXT, flush, end, cancel, state (streaming=0|1),
//       next (one next_chunk), drain (next until a code other than 0); each
//       next_chunk prints "<code> index=<i> samples=<n> rate=<r> last=<0|1>
//       text=<text>" for a chunk preset to rate -1 and index 999; an error
//       prints "error: <text>" and the OPs go on. The files get the samples
//       of every code-0 chunk.
//   tts_tool slices --frames N --fps F [--f0 FILE --n FILE] [--policy FIRST,CUT,OVERLAP,GROWTH]
//                   [--spf P --rate R]
//       the cut cost curve of the two curves (whitespace-separated floats),
//       the cuts and the slices (600 samples a frame at 24000 Hz unless given)
//
//   tts_tool kokoro-norm --letter C --config FILE IPA
//       the IPA normalised for the Kokoro language letter C over the vocabulary
//       of that config.json
//   tts_tool kokoro-chunks IPA
//       the Kokoro chunks, one line "<code points>\t<chunk>" each
//   tts_tool deps --lang L [COMMON ...]
//       the asset keys a synthesizer of the language would read, one a line
//   tts_tool voices --lang L [COMMON ...]
//       its voices, one line "<id>\tfound" or "<id>\tmissing" each
//
// COMMON: NAME=VALUE (all pairs parsed together, in order), --engine NAME
// (vocoder_engine set directly), --file KEY=PATH, --memory KEY=FILE (FILE's
// bytes as a caller's buffer under KEY), --asset PATH (a keyless asset); the
// options besides the pairs are applied after them, in order.
//
// A library error is printed as "tts_tool: <text>" on standard error and the
// tool ends with 1; a usage error ends with 2.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#endif

#include "core/bin-tokenizer/bin-tokenizer.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-tts/chunk-sources.h"
#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-phonemes.h"
#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts.h"
#include "core/ostrevane-tts/src/ostrevane-tts/output-gain.h"
#include "core/ostrevane-tts/src/ostrevane-tts/tts-lists.h"
#include "core/ostrevane-tts/src/ostrevane-tts/utterance-splitter.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-prompt-planner.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-text-normalizer.h"
#include "core/ostrevane-utils/debug-utils.h"
#include "core/ostrevane-utils/path-text.h"
#include "core/ostrevane-utils/string-utils.h"

namespace {

using namespace ostrevane_tts;

// Runs one subcommand: main builds the argument list, run picks a run_ function by args[0], and
// that function parses the rest from index 1, calls the library and prints to standard output. The
// subcommands that need synthesizer options share CommonOptions, which first collects the
// arguments and later turns them into options; its buffers have to outlive whatever uses those
// options. Failures travel as exceptions up to main, where UsageError marks a wrong command line
// and gives a different exit code from other errors. The stream subcommand alone catches errors
// itself, one operation at a time.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Args = std::vector<std::string>;

// Cuts at the first "=", so a value may hold more of them but a name may not: "a=b=c" gives "a"
// and "b=c". An empty name or an empty value passes here; a text without "=" throws.
std::pair<std::string, std::string> split_pair(const std::string& text) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos) throw UsageError("expected NAME=VALUE, got " + text);
    return {text.substr(0, equals), text.substr(equals + 1)};
}

// Moves i onto the value, so the caller's loop step then goes on behind it. The next argument is
// taken whatever it looks like: after --text, "--ipa" is the text and not an option. When nothing
// follows, it throws and i stays. The reference points into args and lives as long as args does.
const std::string& value_after(const Args& args, size_t& i) {
    if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
    return args[++i];
}

// Opened in binary mode, so models and buffers arrive byte for byte with no line-end translation.
// An empty file gives an empty vector; a file that cannot be opened throws an ordinary
// runtime_error, not a usage error.
std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Nine significant digits are enough to tell any two different floats apart, so rounding is
// visible in the output: 0.1f prints as 0.100000001.
void print_number(const char* name, double value) { std::printf("%s=%.9g\n", name, value); }
void print_integer(const char* name, long long value) { std::printf("%s=%lld\n", name, value); }
void print_flag(const char* name, bool value) { std::printf("%s=%d\n", name, value ? 1 : 0); }
void print_text(const char* name, const std::string& value) { std::printf("%s=%s\n", name, value.c_str()); }
// An unset option prints its name with nothing after the "=", which keeps it distinct from one set
// to zero, printed as "name=0".
void print_optional(const char* name, const std::optional<float>& value) {
    if (value) {
        print_number(name, *value);
    } else {
        std::printf("%s=\n", name);
    }
}

// Prints one "name[key]=place" line per entry. An entry held in a buffer shows as "<memory>"
// instead of a path.
void print_files(const char* name, const FileInformationMap& files) {
    for (const auto& [key, entry] : files.entries) {
        const std::string where = entry.in_memory() ? "<memory>" : ostrevane::path_to_utf8(entry.path);
        std::printf("%s[%s]=%s\n", name, key.c_str(), where.c_str());
    }
}

// Parses the pairs in a single call, in the order given, then prints the resulting fields, those
// left at their defaults included. No synthesizer is built, so this shows the parser's result
// alone.
int run_options(const Args& args) {
    OptionPairs pairs;
    for (size_t i = 1; i < args.size(); ++i) pairs.push_back(split_pair(args[i]));
    OstrevaneTTSOptions o;
    std::string lang;
    bool lang_set = false;
    // The language comes back beside the options and not inside them. The flag reports whether the
    // pairs held one, and the "lang" line at the end is printed only then.
    o.parse_options(pairs, &lang, &lang_set);
    for (size_t i = 0; i < o.asset_files.size(); ++i) std::printf("asset_files[%zu]=%s\n", i, o.asset_files[i].path.c_str());
    print_text("voice", o.voice);
    print_number("speed", o.speed);
    std::string providers;
    // The comma goes before each provider except the first, so two providers A and B give "A,B"
    // and an empty list gives an empty value.
    for (const std::string& provider : o.ort_providers) providers += (providers.empty() ? "" : ",") + provider;
    print_text("ort_providers", providers);
    print_text("coreml_cache_dir", o.coreml_cache_dir);
    print_text("g2p_root", ostrevane::path_to_utf8(o.g2p.g2p_root));
    print_files("files", o.files);
    print_text("vocoder_engine", o.vocoder_engine);
    print_flag("normalize_audio", o.normalize_audio);
    print_number("output_volume", o.output_volume);
    print_optional("piper_noise_scale", o.piper_noise_scale);
    print_optional("piper_noise_w", o.piper_noise_w);
    print_number("chunk_policy.first_chunk_s", o.chunk_policy.first_chunk_s);
    print_number("chunk_policy.cut_search_s", o.chunk_policy.cut_search_s);
    print_number("chunk_policy.overlap_s", o.chunk_policy.overlap_s);
    print_number("chunk_policy.growth", o.chunk_policy.growth);
    print_text("zipvoice_clone_transcript", o.zipvoice_clone_transcript);
    print_integer("zipvoice_clone_sample_rate", o.zipvoice_clone_sample_rate);
    print_flag("zipvoice_distill", o.zipvoice_distill);
    print_integer("zipvoice_num_step", o.zipvoice_num_step);
    print_number("zipvoice_guidance_scale", o.zipvoice_guidance_scale);
    print_number("zipvoice_t_shift", o.zipvoice_t_shift);
    print_number("quavel_temperature", o.quavel_temperature);
    print_optional("quavel_duration_delta", o.quavel_duration_delta);
    print_integer("quavel_seed", o.quavel_seed);
    print_flag("quavel_normalize_text", o.quavel_normalize_text);
    print_text("output", ostrevane::path_to_utf8(o.output));
    print_flag("log_profiling", o.log_profiling);
    if (lang_set) print_text("lang", lang);
    return 0;
}

// Splits TEXT in one of two ways: as a whole, or with --complete into finished utterances plus the
// remainder that is still open. TEXT has to be the last argument, because position is what tells
// it from a pair.
int run_split(const Args& args) {
    std::string language;
    bool complete = false;
    OptionPairs pairs;
    std::string text;
    bool have_text = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--lang") {
            language = value_after(args, i);
        } else if (args[i] == "--complete") {
            complete = true;
        } else if (i + 1 < args.size()) {
            // Any argument that is not the last must be a pair, while the last is the text even if
            // it contains "=". With "split a=1 b=2", a=1 is an option and "b=2" is the text to
            // split.
            pairs.push_back(split_pair(args[i]));
        } else {
            text = args[i];
            have_text = true;
        }
    }
    if (!have_text) throw UsageError("split needs a TEXT");
    const UtteranceSplitOptions options = parse_split_options(pairs, language);
    if (!complete) {
        for (const std::string& u : split_utterances(text, options)) std::printf("utterance: %s\n", u.c_str());
        return 0;
    }
    const UtteranceSplit split = split_complete_utterances(text, options);
    for (const std::string& u : split.utterances) std::printf("utterance: %s\n", u.c_str());
    // Printed even when nothing is left over, so the output with --complete always ends with a
    // "rest: " line.
    std::printf("rest: %s\n", split.rest.c_str());
    return 0;
}

// Prints the prompts a text is divided into, each with a token count. The count is taken from the
// prompt after prepare_prompt, while the text shown is the prompt before it, so the two need not
// agree. If several texts are given, the last one is used.
int run_plan(const Args& args) {
    std::string tokenizer_path;
    bool raw = false;
    std::string text;
    bool have_text = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--tokenizer") {
            tokenizer_path = value_after(args, i);
        } else if (args[i] == "--raw") {
            raw = true;
        } else {
            text = args[i];
            have_text = true;
        }
    }
    if (tokenizer_path.empty() || !have_text) throw UsageError("plan needs --tokenizer FILE and a TEXT");
    const std::vector<uint8_t> bytes = read_bytes(tokenizer_path);
    // The file's bytes are declared before the tokenizer and so are destroyed after it; keep that
    // order, since the tokenizer is built from a pointer into them.
    const BinTokenizer tokenizer(bytes.data(), bytes.size(), "\xE2\x96\x81", 0);
    // One counter serves both the splitter and the printed numbers, so the budgets and the output
    // are in the same unit, tokens of this tokenizer. It holds the tokenizer by reference and must
    // not outlive it.
    const TokenCounter count = [&](std::string_view piece) {
        return static_cast<int>(tokenizer.text_to_tokens(std::string(piece)).size());
    };
    // With --raw the text goes to the splitter as typed, which allows splitting to be tested apart
    // from normalization.
    const std::string working = raw ? text : normalize_for_quavel(text);
    for (const std::string& prompt : split_into_prompts(working, count, kQuavelMergeBudget, kQuavelPromptLimit))
        std::printf("%d\t%s\n", count(prepare_prompt(prompt).text), prompt.c_str());
    return 0;
}

// Applies the output gain to samples given on the command line and prints the results one a line.
// Without options, normalization is off and the volume is 1.
int run_gain(const Args& args) {
    bool normalize = false;
    float volume = 1.0f;
    size_t i = 1;
    for (; i < args.size() && args[i] != "--"; ++i) {
        if (args[i] == "--normalize") {
            normalize = parse_bool(value_after(args, i));
        } else if (args[i] == "--volume") {
            volume = parse_float(value_after(args, i));
        } else {
            throw UsageError("unknown gain option " + args[i]);
        }
    }
    std::vector<float> samples;
    // The option loop stopped on "--", so the first step skips it. Everything behind it is read as
    // a number, which lets a negative sample such as -0.5 through without being taken for an
    // option. If "--" is absent, i is already past the end, no sample is read and nothing is
    // printed.
    for (++i; i < args.size(); ++i) samples.push_back(parse_float(args[i]));
    apply_output_gain(samples, normalize, volume);
    for (float sample : samples) std::printf("%.9g\n", sample);
    return 0;
}

// The options that say and stream share: the language, NAME=VALUE pairs, the
// direct options and the output files.
struct CommonOptions {
    std::string language;
    // Set only by --lang. A language given as a pair does not set it, so the subcommands that
    // check this flag still ask for --lang.
    bool have_language = false;
    OptionPairs pairs;
    // The options other than pairs, applied after parse_options in order.
    std::vector<std::pair<std::string, std::string>> direct;
    // An empty path means that this output is not wanted; the WAV file and the raw file are
    // independent, and both may be written in one run.
    std::string wav_path;
    std::string raw_path;
    // Kept alive for the whole run: the synthesizer reads them in place.
    std::list<std::vector<uint8_t>> buffers;

    // Takes args[i] (and its value) when it is one of these options.
    bool take(const Args& args, size_t& i) {
        // Bound before value_after moves i, so arg still names the option when it is stored
        // together with its value below.
        const std::string& arg = args[i];
        if (arg == "--lang") {
            language = value_after(args, i);
            have_language = true;
        } else if (arg == "--out") {
            wav_path = value_after(args, i);
        } else if (arg == "--raw") {
            raw_path = value_after(args, i);
        } else if (arg == "--engine" || arg == "--file" || arg == "--memory" || arg == "--asset") {
            direct.emplace_back(arg, value_after(args, i));
        } else {
            // i has not moved here, so the caller can test the same argument against its own
            // options.
            return false;
        }
        return true;
    }

    // Builds the options in two passes: all pairs first, then the direct options, so --engine
    // replaces a vocoder_engine set by a pair and the last --engine wins. With --memory, the
    // options hold pointers into this object's buffers, so it has to outlive them and any
    // synthesizer made from them; the callers ensure that by declaring it first.
    OstrevaneTTSOptions make_options() {
        OstrevaneTTSOptions options;
        std::string parsed_language;
        bool language_set = false;
        options.parse_options(pairs, &parsed_language, &language_set);
        // A language among the pairs replaces the one from --lang. Callers therefore have to read
        // the language after this call, not before it.
        if (language_set) language = parsed_language;
        for (const auto& [option, value] : direct) {
            if (option == "--engine") {
                options.vocoder_engine = value;
            } else if (option == "--asset") {
                options.asset_files.emplace_back(value, nullptr, 0);
            } else {
                // Both --file and --memory reach this branch with KEY=PATH as their value. The cut
                // is at the first "=", so the path may contain one and the key may not.
                const auto [key, path] = split_pair(value);
                if (option == "--file") {
                    options.files.set_path(key, ostrevane::path_from_utf8(path));
                } else {
                    // Adding to a std::list does not move the elements already in it, so pointers
                    // handed over for earlier --memory options stay valid as more files are read.
                    buffers.push_back(read_bytes(path));
                    options.files.add(key, buffers.back().data(), buffers.back().size());
                }
            }
        }
        return options;
    }

    // Writes the samples to each output that has a path. The WAV header carries a fixed rate of
    // 24000; the raw file is bare 32-bit floats with no header. Failure of either one throws.
    void write_outputs(const std::vector<float>& samples) const {
        if (!wav_path.empty() && !save_wav_data(wav_path.c_str(), samples.data(), samples.size(), 24000))
            throw std::runtime_error("cannot write " + wav_path);
        if (raw_path.empty()) return;
        std::ofstream out(raw_path, std::ios::binary);
        for (float sample : samples) {
            uint32_t bits;
            // Copies the float's bit pattern into an integer so that shifts can pick out its
            // bytes, lowest first, whatever the byte order of the machine. For 1.0f the bits are
            // 0x3F800000 and the file gets 00 00 80 3F.
            std::memcpy(&bits, &sample, 4);
            const unsigned char le[4] = {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
                                         static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
            out.write(reinterpret_cast<const char*>(le), 4);
        }
        // One check after the loop is enough: a stream keeps its failed state, so a file that did
        // not open or an earlier failed write still shows here.
        if (!out) throw std::runtime_error("cannot write " + raw_path);
    }
};

// Synthesizes one text or phoneme string in a single call. Each argument is tried as a shared
// option, then as one of this subcommand's own, and what remains must be a pair; both required
// arguments are checked before any model work begins.
int run_say(const Args& args) {
    CommonOptions common;
    bool ipa = false;
    OptionPairs call;
    std::string text;
    bool have_text = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (common.take(args, i)) continue;
        if (arg == "--ipa") {
            ipa = true;
        } else if (arg == "--call") {
            // Kept apart from the shared pairs: these go to the synthesis call itself, as its
            // overrides, and do not touch the options the synthesizer is built from.
            call.push_back(split_pair(value_after(args, i)));
        } else if (arg == "--text") {
            text = value_after(args, i);
            have_text = true;
        } else if (arg.rfind("--", 0) == 0) {
            // Tested before the pair branch, so a mistyped "--sped=2" is reported as an unknown
            // option and not accepted as a pair named "--sped".
            throw UsageError("unknown say option " + arg);
        } else {
            common.pairs.push_back(split_pair(arg));
        }
    }
    if (!common.have_language || !have_text) throw UsageError("say needs --lang L and --text T");

    const OstrevaneTTSOptions options = common.make_options();
    OstrevaneTTS tts(common.language, options);
    const std::vector<float> samples = ipa ? tts.synthesize_from_ipa(text, call) : tts.synthesize(text, call);
    // Printed before the files are written, so the sample count appears even when an output path
    // turns out to be unwritable.
    std::printf("samples=%zu rate=24000\n", samples.size());
    common.write_outputs(samples);
    return 0;
}

// Only push is matched by its prefix, since its text follows in the same argument; the others must
// match exactly. run_stream asks this before it tries pairs, so "push:a=b" is text to speak and
// not an option.
bool is_stream_op(const std::string& arg) {
    return arg.rfind("push:", 0) == 0 || arg == "flush" || arg == "end" || arg == "cancel" || arg == "state" ||
           arg == "next" || arg == "drain";
}

// One next_chunk on a chunk marked so that an untouched one shows, printed
// as one line; the samples of a chunk are kept.
int32_t stream_next(OstrevaneTTS& tts, std::vector<float>& all) {
    SpeechChunk chunk;
    chunk.sample_rate = -1;
    chunk.utterance_index = 999;
    const int32_t code = tts.next_chunk(chunk);
    std::printf("%d index=%llu samples=%zu rate=%d last=%d text=%s\n", code,
                static_cast<unsigned long long>(chunk.utterance_index), chunk.samples.size(), chunk.sample_rate,
                chunk.last_chunk ? 1 : 0, chunk.text.c_str());
    // Audio is kept only for a ready chunk. For any other code the line is still printed, and the
    // returned code tells the drain loop to stop.
    if (code == kChunkReady) all.insert(all.end(), chunk.samples.begin(), chunk.samples.end());
    return code;
}

// Gathers the operations first and runs them once the whole command line has been read, so an
// option placed between two operations applies from the start. Errors while building the
// synthesizer leave through main, but those inside an operation are printed and do not change the
// exit code of 0.
int run_stream(const Args& args) {
    CommonOptions common;
    std::vector<std::string> ops;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (common.take(args, i)) continue;
        if (is_stream_op(arg)) {
            ops.push_back(arg);
        } else if (arg.rfind("--", 0) == 0) {
            throw UsageError("unknown stream option " + arg);
        } else {
            common.pairs.push_back(split_pair(arg));
        }
    }
    if (!common.have_language) throw UsageError("stream needs --lang L");

    const OstrevaneTTSOptions options = common.make_options();
    OstrevaneTTS tts(common.language, options);
    // Collects over the whole run; a cancel stops the stream but does not remove samples already
    // gathered here.
    std::vector<float> samples;
    for (const std::string& op : ops) {
        try {
            if (op.rfind("push:", 0) == 0) {
                // Drops the five characters of "push:", so "push:Hi" pushes "Hi" and a bare
                // "push:" pushes an empty text.
                tts.push_text(op.substr(5));
            } else if (op == "flush") {
                tts.flush();
            } else if (op == "end") {
                tts.end_input();
            } else if (op == "cancel") {
                tts.cancel_stream();
            } else if (op == "state") {
                std::printf("streaming=%d\n", tts.is_streaming() ? 1 : 0);
            } else if (op == "next") {
                stream_next(tts, samples);
            } else {
                // Each pass prints its chunk inside stream_next, the final one with the stopping
                // code included. An exception ends the drain, and the next operation follows.
                while (stream_next(tts, samples) == kChunkReady) {
                }
            }
        } catch (const std::exception& e) {
            std::printf("error: %s\n", e.what());
        }
    }
    // Puts the operation lines out before the files are written, so they come ahead of the message
    // if writing fails.
    std::fflush(stdout);
    common.write_outputs(samples);
    return 0;
}

// Reads numbers separated by any mix of spaces and line breaks until the file ends. An empty file
// gives an empty curve.
std::vector<float> read_curve(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<float> values;
    std::string word;
    while (in >> word) values.push_back(parse_float(word));
    return values;
}

// Runs the slice planning without a synthesizer: an optional cost curve leads to cuts, and the
// cuts lead to frame and sample ranges. The same frame count and policy go to both planning steps,
// so the ranges belong to the printed cuts.
int run_slices(const Args& args) {
    // -1 stands for "not given" here and in fps, so negative values are refused as missing while
    // zero is passed on.
    int32_t frames = -1;
    int32_t fps = -1;
    std::string f0_path;
    std::string n_path;
    ChunkPolicyOptions policy;
    // These two go only to build_slice_ranges, and --fps only to plan_chunk_slices; none is
    // derived from another. The defaults mean 24000 / 600 = 40 frames a second, so a run with a
    // different --fps needs a matching --spf or --rate to describe the same audio.
    int32_t samples_per_frame = 600;
    int32_t rate = 24000;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--frames") {
            frames = std::stoi(value_after(args, i));
        } else if (arg == "--fps") {
            fps = std::stoi(value_after(args, i));
        } else if (arg == "--f0") {
            f0_path = value_after(args, i);
        } else if (arg == "--n") {
            n_path = value_after(args, i);
        } else if (arg == "--spf") {
            samples_per_frame = std::stoi(value_after(args, i));
        } else if (arg == "--rate") {
            rate = std::stoi(value_after(args, i));
        } else if (arg == "--policy") {
            std::vector<float> values;
            // The added comma closes the last value like the others. "1,0.5,0.1,2" becomes
            // "1,0.5,0.1,2,", and each pass reads up to the first comma and erases through it,
            // giving four values and an empty rest. Without it the loop would end after three.
            std::string rest = value_after(args, i) + ",";
            for (size_t at = rest.find(','); at != std::string::npos; at = rest.find(',')) {
                values.push_back(parse_float(rest.substr(0, at)));
                rest.erase(0, at + 1);
            }
            if (values.size() != 4) throw UsageError("--policy needs FIRST,CUT,OVERLAP,GROWTH");
            policy.first_chunk_s = values[0];
            policy.cut_search_s = values[1];
            policy.overlap_s = values[2];
            policy.growth = values[3];
        } else {
            throw UsageError("unknown slices option " + arg);
        }
    }
    if (frames < 0 || fps < 0) throw UsageError("slices needs --frames N and --fps F");
    // The two tests differ exactly when one file is given without the other.
    if (f0_path.empty() != n_path.empty()) throw UsageError("slices needs both --f0 and --n, or neither");
    // With no curve files the planner gets an empty curve, and the cuts then depend on the frame
    // count, the rate and the policy alone.
    const std::vector<float> curve =
        f0_path.empty() ? std::vector<float>{} : cut_cost_curve(read_curve(f0_path), read_curve(n_path), frames);
    const std::vector<int32_t> cuts = plan_chunk_slices(curve, frames, fps, policy);
    std::printf("cuts:");
    for (int32_t cut : cuts) std::printf(" %d", cut);
    std::printf("\n");
    for (const SliceRange& s : build_slice_ranges(cuts, frames, samples_per_frame, rate, policy))
        std::printf("frames [%d, %d) samples [%llu, %llu)\n", s.start_frame, s.end_frame,
                    static_cast<unsigned long long>(s.start_sample), static_cast<unsigned long long>(s.end_sample));
    return 0;
}

int run_kokoro_norm(const Args& args) {
    char letter = 0;
    std::string config_path;
    std::string ipa;
    bool have_ipa = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--letter") {
            const std::string& value = value_after(args, i);
            // The size is in bytes, so a letter outside ASCII, two or more bytes in UTF-8, is
            // refused as well. That leaves letter at 0 only when the option was not given, which
            // the check after the loop relies on.
            if (value.size() != 1) throw UsageError("--letter needs one character");
            letter = value[0];
        } else if (args[i] == "--config") {
            config_path = value_after(args, i);
        } else if (!have_ipa) {
            ipa = args[i];
            have_ipa = true;
        } else {
            throw UsageError("kokoro-norm takes one IPA");
        }
    }
    if (letter == 0 || config_path.empty() || !have_ipa) throw UsageError("kokoro-norm needs --letter C, --config FILE and an IPA");
    const std::vector<uint8_t> bytes = read_bytes(config_path);
    const nlohmann::json config = nlohmann::json::parse(bytes.begin(), bytes.end());
    // The order matters: indexing a constant JSON object with a key it lacks is undefined, so
    // contains has to succeed before the "vocab" lookup.
    if (!config.is_object() || !config.contains("vocab") || !config["vocab"].is_object())
        throw std::runtime_error("config.json missing vocab object");
    KokoroSymbols symbols;
    // Only the keys are taken, as the set of symbols the model knows; the values stored with them
    // play no part in the normalization.
    for (const auto& item : config["vocab"].items()) symbols.insert(item.key());
    std::printf("%s\n", normalize_kokoro_phonemes(ipa, letter, symbols).c_str());
    return 0;
}

int run_kokoro_chunks(const Args& args) {
    if (args.size() != 2) throw UsageError("kokoro-chunks needs one IPA");
    // The count is taken after conversion to UTF-32, so it is in code points and not bytes: "ə"
    // takes two bytes in UTF-8 and counts as 1.
    for (const std::string& chunk : split_phoneme_chunks(args[1]))
        std::printf("%zu\t%s\n", utf8_to_utf32(chunk).size(), chunk.c_str());
    return 0;
}

// deps and voices: what a synthesizer of the language would read and offer,
// without loading a model.
int run_lists(const Args& args) {
    CommonOptions common;
    for (size_t i = 1; i < args.size(); ++i) {
        if (common.take(args, i)) continue;
        // args[0] holds the subcommand's name, so the messages fit whichever of the two was
        // called.
        if (args[i].rfind("--", 0) == 0) throw UsageError("unknown " + args[0] + " option " + args[i]);
        common.pairs.push_back(split_pair(args[i]));
    }
    if (!common.have_language) throw UsageError(args[0] + " needs --lang L");
    // Files named with --memory are read at this point, so one that cannot be opened ends the run
    // before anything is listed.
    const OstrevaneTTSOptions options = common.make_options();
    if (args[0] == "deps") {
        for (const std::string& key : tts_dependency_files(common.language, options)) std::printf("%s\n", key.c_str());
        return 0;
    }
    for (const TtsVoice& voice : list_tts_voices(common.language, options))
        std::printf("%s\t%s\n", voice.id.c_str(), voice.found ? "found" : "missing");
    return 0;
}

// Passes the whole list on, subcommand name included, which is why the parsers start at index 1
// and a single-argument subcommand expects a size of 2. A name that matches nothing falls through
// to the usage error at the end.
int run(const Args& args) {
    if (args.empty()) throw UsageError("a subcommand is needed");
    const std::string& command = args[0];
    if (command == "options") return run_options(args);
    if (command == "split") return run_split(args);
    if (command == "plan") return run_plan(args);
    if (command == "gain") return run_gain(args);
    if (command == "say") return run_say(args);
    if (command == "stream") return run_stream(args);
    if (command == "slices") return run_slices(args);
    if (command == "kokoro-norm") return run_kokoro_norm(args);
    if (command == "kokoro-chunks") return run_kokoro_chunks(args);
    if (command == "deps" || command == "voices") return run_lists(args);
    if (command == "normalize" || command == "prepare") {
        if (args.size() != 2) throw UsageError(command + " needs one TEXT");
        if (command == "normalize") {
            std::printf("%s\n", normalize_for_quavel(args[1]).c_str());
        } else {
            const PreparedPrompt prepared = prepare_prompt(args[1]);
            std::printf("%llu\t%s\n", static_cast<unsigned long long>(prepared.word_count), prepared.text.c_str());
        }
        return 0;
    }
    throw UsageError("unknown subcommand " + command);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // What the tests match is the bytes written, "\n" line ends and all: no
    // text mode on the way out.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The arguments as UTF-8, from the UTF-16 command line: the code page's
    // would turn every letter outside it into "?".
    Args args;
    int count = 0;
    // If the split of the command line fails, args stays empty and run reports that a subcommand
    // is needed. Word 0 is the program name and is skipped, as on the other platforms.
    if (LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) {
            // The length -1 makes the call count the closing zero too, so the text itself has n -
            // 1 bytes: "é" gives n = 3 and a string of 2. An empty word (n = 1) or a failed
            // conversion (n = 0) still adds an empty argument, so the positions of the others do
            // not shift.
            const int n = WideCharToMultiByte(CP_UTF8, 0, words[i], -1, nullptr, 0, nullptr, nullptr);
            std::string word(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
            if (n > 1) WideCharToMultiByte(CP_UTF8, 0, words[i], -1, word.data(), n, nullptr, nullptr);
            args.push_back(std::move(word));
        }
        // The word array is one block that the caller must free, and by now every word has been
        // copied into args.
        LocalFree(words);
    }
#else
    const Args args(argv + 1, argv + argc);
#endif
    try {
        return run(args);
    } catch (const UsageError& e) {
        // This handler has to stand before the one for std::exception: UsageError derives from it
        // through runtime_error and would otherwise end with 1 and no usage line.
        std::fprintf(stderr, "tts_tool: %s\nusage: tts_tool options|split|normalize|prepare|plan|gain|say|stream|slices|kokoro-norm|kokoro-chunks|deps|voices ...\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tts_tool: %s\n", e.what());
        return 1;
    }
}
