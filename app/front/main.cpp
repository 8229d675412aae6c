// ostrevane_app: parses the command line, prepares the process and runs
// exactly one mode; the mode's result is the exit code.

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/console.h"
#include "app/common/console_lines.h"
#include "app/common/system_text.h"
#include "app/conversation/game_mode.h"
#include "app/conversation/serve.h"
#include "app/front/args.h"
#include "app/front/cpu_check.h"
#include "app/front/one_shot.h"
#include "app/front/power.h"
#include "app/front/setup.h"
#include "app/front/soul_report.h"
#include "app/front/terminal.h"
#include "app/front/where.h"
#include "app/models/llm.h"
#include "app/voice/speaker.h"

namespace ostrevane {
namespace {

// What game mode reads of the command line. The knowledge base is opened by
// the opener into `knowledge`, which must outlive the run.
GameSettings game_settings(const Args& args, Knowledge& knowledge) {
    GameSettings s;
    s.root = args.root;
    s.user = args.user;
    s.modid = args.modid;
    s.personas = args.personas;
    s.mic = args.mic;
    s.stt_model = args.stt_model;
    s.rewarm = args.rewarm;
    s.written_greetings = args.written_greetings;
    s.menu = args.menu;
    s.guessing = args.guessing;
    s.canned = args.canned;
    s.slow_prefill_seconds = args.slow_prefill_seconds;
    s.options = args.options;
    s.open_knowledge = [&args, &knowledge]() -> KnowledgeBase* {
        knowledge = open_knowledge(args);
        return knowledge.base.get();
    };
    return s;
}

int converse(const Args& args) {
    const std::string world = read_world_text(args);
    const Persona persona =
        terminal_persona(args, args.sheet.empty() ? std::string(builtin_sheet()) : read_text_file(args.sheet));

    // Before the model loads, so that a port that cannot be had is said at once.
    std::optional<ListenSocket> serve_socket;
    if (args.serve_port >= 1) serve_socket.emplace(args.serve_port);

    std::unique_ptr<Llm> llm = open_llm(args);
    if (!llm) return 1;
    std::cout << llm->describe();
    if (args.ollama) std::cout << ", model " << args.options.model;
    std::cout << "\n"
              << "world " << world.size() << " chars\n";

    if (serve_socket) {
        auto origins = serve_origins_from_env();
        origins.insert(origins.end(), args.serve_origins.begin(), args.serve_origins.end());
        return serve(*llm, args.options, world, std::move(*serve_socket), std::move(origins));
    }

    // Declared after the back end, so the speaker goes first.
    std::unique_ptr<Speaker> speaker = open_voice(args, false);
    if (speaker) {
        Speaker* voice = speaker.get();
        llm->set_stand_aside([voice] { return voice->busy(); });
    }

    if (args.game) {
        if (speaker) speaker->warm_up();
        Knowledge knowledge;
        const GameSettings settings = game_settings(args, knowledge);
        return run_with_game(settings, *llm, world, speaker.get());
    }
    run_terminal(args, *llm, world, persona, speaker.get());
    return 0;
}

int run(int argc, char** argv) {
    hold_standard_streams();  // before anything opens a file
    use_utf8_console();       // before the first byte, the usage text included
    keep_console_lines_whole();
    const std::vector<std::string> words = program_arguments(argc, argv);
    std::vector<const char*> word_ptrs;
    for (const std::string& w : words) word_ptrs.push_back(w.c_str());
    bool help = false;
    const Args args = parse_args(static_cast<int>(word_ptrs.size()), word_ptrs.data(), help);
    if (help) return 0;
    // Before the first kernel of a model, which would end in an illegal instruction.
    if (const std::string lacking = cpu_shortfall(host_cpu_features()); !lacking.empty()) {
        std::cerr << "ostrevane_app: " << lacking << "\n";
        return 1;
    }

    disable_power_throttling();

    if (!args.log.empty()) {
        std::FILE* file = open_file(args.log, "wb");
        if (file == nullptr) {
            std::cerr << "ostrevane_app: cannot write " << args.log.string() << "\n";
            return 1;
        }
        copy_console_lines_to(file);
        std::cerr << "log:        " << args.log.string() << "\n";
    }

    if (args.voices) return list_voices_mode(args);
    if (!args.speak.empty()) return speak_mode(args);
    if (args.hear_seconds > 0) return hear_mode(args);
    if (!args.render.empty()) return render_mode(args);
    if (!args.bake_phrases.empty()) return bake_phrases_mode(args);
    if (!args.soul.empty()) return soul_report(args);
    if (args.where) return report_where(args);
    return converse(args);
}

}  // namespace
}  // namespace ostrevane

int main(int argc, char** argv) {
    try {
        return ostrevane::run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "ostrevane_app: " << e.what() << "\n";
        return 1;
    }
}
