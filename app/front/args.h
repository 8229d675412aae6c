#pragma once

// The command line: every option of ostrevane_app, parsed into one record.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/game/approach.h"
#include "app/game/save_records.h"
#include "app/models/llm.h"

namespace ostrevane {

struct Args {
    std::string world = "setting.txt";
    std::string personas = "data/kcd2/npcs.sqlite";
    std::string sheet;                       // empty: the built-in sheet
    std::string host = "http://127.0.0.1:11434";
    Options options;
    bool ollama = false;
    std::string gguf;
    std::string embed_gguf;
    bool knowledge = true;
    bool no_voice = false;
    bool voice_given = false;
    std::string voice = "bm_p286";
    std::filesystem::path voices_dir = "data/kcd2/voices";
    std::filesystem::path tts_root;
    bool mic = true;
    std::filesystem::path stt_model;
    int32_t hear_seconds = 0;
    std::string speak;
    std::filesystem::path out;
    std::string actor;
    std::filesystem::path phrase_cache;
    bool no_phrase_cache = false;
    std::filesystem::path bake_phrases;
    std::filesystem::path render;
    bool voices = false;
    std::string ask;
    std::string standing = "stranger";
    std::size_t buffer = 45;                 // bytes held before a sentence is spoken
    double slow_prefill_seconds = 2.0;       // seconds; above it prefix reuse has stopped
    int64_t rewarm = -1;                     // seconds; -1 until parse_args settles it
    bool game = false;
    int32_t serve_port = 0;                  // 0: not asked; else 1 to 65535
    std::vector<std::string> serve_origins;  // pages besides the loopback that serve mode answers
    bool where = false;
    bool canned = false;
    bool menu = true;
    bool guessing = true;
    std::string soul;
    Approach approach;
    std::string doing;                       // kept beside the approach, not inside it
    QuestFacts quest_facts;
    std::string quest;
    std::string before;
    std::string memory;
    bool written_greetings = true;
    bool json = false;
    std::string root;                        // empty: found by the game link
    std::string user;
    std::string modid;
    std::filesystem::path log;
};

// Parses the arguments after the program's name. "-h" or "--help" prints the
// usage text, sets help and returns at once. Throws std::runtime_error whose
// text is the message for the user; prints nothing else.
Args parse_args(int argc, const char* const* argv, bool& help);

// Writes the usage text to standard output.
void print_usage();

// Sets the facts of one --quest-state value, from its defaults. Throws
// std::runtime_error for an unknown or empty word.
QuestFacts parse_quest_state(const std::string& value);

}  // namespace ostrevane
