#pragma once

// Opening the parts a conversation or a report needs, as the command line
// asks. Each opener reports on the console what it opened or why it could
// not, and hands back an empty handle rather than ending the program.

#include <filesystem>
#include <memory>
#include <string>

#include "app/front/args.h"
#include "app/models/llm.h"
#include "app/souls/knowledge.h"
#include "app/souls/knowledge_db.h"
#include "app/voice/speaker.h"

namespace ostrevane {

// The canned, the Ollama or the in-process back end; empty on failure.
std::unique_ptr<Llm> open_llm(const Args& args);

// The knowledge a soul draws on beyond its sheet. All three are empty when
// knowledge is off or could not be opened; users test `base`. Members are
// destroyed base first, since it refers to the other two.
struct Knowledge {
    std::unique_ptr<KnowledgeDb> db;
    std::unique_ptr<Embedder> embedder;
    std::unique_ptr<KnowledgeBase> base;
};

Knowledge open_knowledge(const Args& args);

// The speaker, or empty when there is no voice. required: the mode cannot
// work without one, so the lack of it is always reported.
std::unique_ptr<Speaker> open_voice(const Args& args, bool required);

// Gives the speaker its phrase cache, or says why there is none.
void open_phrase_cache(Speaker& speaker, const Args& args);

// The phrase-cache folder, empty for none. for_writing: the default folder
// is taken even when it does not exist yet.
std::filesystem::path phrase_cache_dir(const Args& args, bool for_writing);

// The whole file with its trailing line ends removed. Throws
// std::runtime_error "cannot read <path>".
std::string read_text_file(const std::string& path);

// The world text of --world, read as read_text_file reads it. Throws
// std::runtime_error naming the file as the world text and --world.
std::string read_world_text(const Args& args);

}  // namespace ostrevane
