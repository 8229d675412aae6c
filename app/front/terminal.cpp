/*
 * Runs the typed conversation and prints the cost of every reply. The world and then the persona
 * are prefilled before the first prompt, so the opening line need not pay for them. Each typed
 * line is joined with world, persona and history into messages; the model's pieces pass through a
 * SentenceBuffer, and finished sentences go to the screen and the speaker. The exchange enters the
 * history only after the reply is complete, so a call that throws leaves no half exchange behind.
 */
#include "app/front/terminal.h"

#include <chrono>
#include <cstdio>
#include <iostream>

#include "app/common/clock.h"
#include "app/common/console.h"
#include "app/common/spoken_text.h"
#include "app/conversation/prefiller.h"
#include "app/souls/prompt.h"

namespace ostrevane {

namespace {

constexpr std::string_view kBuiltinSheet =
    "You are Cross-eyed Adam, a beggar in Kuttenberg.\n\n"
    "You sit on Havirska street, near the Italian Court. Your father, Vaclav, was a miner until his lungs "
    "gave out. You resent your brother Jost, who took the family's room above the cooper's. Your sister "
    "Marta brings you bread when her husband is not looking. You fear the circator, who has moved you on "
    "twice.\n\n"
    "Speak in sentences of 30 words or less. Never break character. Output only what Adam says, never "
    "his inner thoughts or unspoken descriptions.";

// Pins the length in bytes, without the closing zero: a change of wording stops the build until
// the number is changed too.
static_assert(kBuiltinSheet.size() == 499);

// Flushed by hand because no line end follows the prompt.
void prompt() { std::cout << "you> " << std::flush; }

}  // namespace

std::string_view builtin_sheet() { return kBuiltinSheet; }

Persona terminal_persona(const Args& args, std::string sheet) {
    Persona persona;
    persona.name = "Cross-eyed Adam";
    persona.sheet = std::move(sheet);
    persona.voice = args.actor;
    return persona;
}

std::string timing_line(double first_audio, double whole_reply, const Timing& t) {
    std::string cached;
    // A negative count leaves the cached part out; zero is still printed.
    if (t.cached_tokens >= 0) cached = ", " + std::to_string(t.cached_tokens) + " of them cached";
    std::string stood;
    if (t.stood_aside_seconds > 0.05) {
        char number[64];
        std::snprintf(number, sizeof number, "%f", t.stood_aside_seconds);
        // Cuts the number to four characters without rounding: 1.234567 becomes 1.23 and 12.345678
        // becomes 12.3.
        stood = ", stood aside " + std::string(number).substr(0, 4) + "s while the voice spoke";
    }
    // Avoids a division by zero when no output time was measured; 60 tokens in 2 seconds give 30.
    const double rate = t.output_seconds > 0.0 ? t.output_tokens / t.output_seconds : 0.0;
    char line[2048];
    std::snprintf(line, sizeof line,
                  "    [first audio %.2fs, whole reply %.2fs, prefill %d tok in %.2fs%s, %d tok out at %.0f tok/s%s]\n",
                  first_audio, whole_reply, t.prompt_tokens, t.prompt_seconds, cached.c_str(), t.output_tokens, rate,
                  stood.c_str());
    return line;
}

void run_terminal(const Args& args, Llm& llm, const std::string& world, const Persona& persona,
                  Speaker* speaker) {
    std::cout << "sheet " << persona.sheet.size() << " chars\n";
    Prefiller prefiller(llm, args.options);
    auto began = steady_now();
    const Timing world_timing = prefiller.prefill_world(world);
    std::cout << "prefilled the world in " << seconds_since(began) << "s (" << world_timing.prompt_tokens
              << " tokens)\n";
    began = steady_now();
    const Timing persona_timing = prefiller.prefill_persona(world, persona);
    std::cout << "prefilled " << persona.name << " in " << seconds_since(began) << "s ("
              << persona_timing.prompt_tokens << " tokens)\n\n";
    prompt();

    std::vector<Message> history;
    std::string line;
    while (read_typed_line(line)) {
        // Must come before the tests below, so that a lone carriage return counts as an empty line
        // and "/quit" still matches.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            prompt();
            continue;
        }
        if (line == "/quit") break;
        // Silences what is left of the previous reply before the new one starts.
        if (speaker != nullptr) speaker->hush();

        const std::vector<Message> messages = make_messages(world, persona, history, line);
        SentenceBuffer sentences(args.buffer);
        const auto start = steady_now();
        // Negative means no sentence yet. The time is taken when the first sentence is ready, with
        // or without a speaker, and a reply without any sentence is reported as -1.00s.
        double first_audio = -1.0;
        auto emit = [&](const std::string& sentence) {
            if (first_audio < 0.0) first_audio = seconds_since(start);
            std::cout << persona.name << "> " << sentence << "\n";
            if (speaker != nullptr) speaker->say(sentence, persona.voice, LipTarget{});
        };
        const Timing timing = llm.chat(messages, args.options, [&](std::string_view piece) {
            for (const std::string& sentence : sentences.push(piece)) emit(sentence);
        });
        // Brings out the tail that the buffer was still holding when the model stopped.
        if (auto rest = sentences.flush()) emit(*rest);

        say(timing_line(first_audio, seconds_since(start), timing).c_str());
        if (timing.prompt_seconds > args.slow_prefill_seconds) {
            // An empty history marks the opening line, where a slow prefill means the pre-warm was
            // missed; later it means that reuse has stopped. The history must therefore grow only
            // after this test.
            if (history.empty()) {
                std::cout << "    [the pre-warm was not reused, so this model pays for the character sheet on the "
                             "opening line]\n";
            } else {
                std::cout << "    [warning: prefix reuse has stopped; every line is now paying for the whole prompt]\n";
            }
        }
        history.push_back({"user", line});
        history.push_back({"assistant", sentences.all});
        prompt();
    }
}

}  // namespace ostrevane
