/*
 * Turns the command line into the parts a conversation runs on: the language model, the knowledge
 * base, the voice with its phrase cache, and the text files. The openers print their own
 * explanation and hand back null or an empty Knowledge when a part cannot be had, so the caller
 * decides whether to go on without it. The text readers throw instead. open_voice calls
 * open_phrase_cache, which asks phrase_cache_dir for the folder; baking asks the same function for
 * the place to write.
 */
#include "app/front/setup.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "app/common/system_text.h"
#include "app/models/llama_embedder.h"
#include "app/models/llama_llm.h"
#include "app/models/ollama_llm.h"
#include "app/models/ollama_store.h"
#include "app/voice/audio_out.h"
#include "app/voice/discovery.h"
#include "app/voice/quavel_engine.h"

namespace ostrevane {

namespace fs = std::filesystem;

// Null means failure, with the reason already printed. The choices are tried in order: canned
// replies, which need no weights, then an Ollama server, then weights loaded into this process.
std::unique_ptr<Llm> open_llm(const Args& args) {
    if (args.canned) return std::make_unique<CannedLlm>();
    try {
        if (args.ollama) {
            auto llm = std::make_unique<OllamaLlm>(args.host);
            if (!llm->reachable()) {
                std::cerr << "ostrevane_app: nothing answering at " << args.host << "\n";
                return nullptr;
            }
            return llm;
        }
        // A file given with --gguf wins; the model name is looked up in Ollama's store only
        // without one.
        const fs::path weights = !args.gguf.empty() ? utf8_path(args.gguf) : ollama_blob_path(args.options.model);
        if (weights.empty()) {
            std::cerr << "ostrevane_app: no weights found for " << args.options.model << ".\n"
                      << "  Either --gguf PATH, or `ollama pull " << args.options.model
                      << "` and this will read the blob it stores.\n";
            return nullptr;
        }
        std::cout << "loading " << weights.filename().string() << " ..." << std::flush;
        auto llm = std::make_unique<LlamaLlm>(weights, args.options);
        std::cout << " done\n";
        return llm;
    } catch (const std::exception& e) {
        // Ends the "loading ..." line, which is still open if the weights failed to load.
        std::cout << "\n" << std::flush;
        std::cerr << "ostrevane_app: " << e.what() << "\n";
        return nullptr;
    }
}

// Gives back either all three parts or none. Failures are status lines, not errors, because the
// talk can go on from the sheet alone.
Knowledge open_knowledge(const Args& args) {
    Knowledge k;
    if (!args.knowledge) {
        std::cout << "knowledge:  off (--no-knowledge), so the model answers from the sheet alone\n";
        return k;
    }
    try {
        auto db = std::make_unique<KnowledgeDb>(utf8_path(args.personas));
        if (!db->connected()) {
            std::cout << "knowledge:  cannot read " << args.personas << " (" << db->error() << ")\n";
            return k;
        }
        if (!db->has_tables()) {
            // An empty error means the file was read but holds no such tables; otherwise the
            // database's own message is shown.
            std::cout << "knowledge:  " << args.personas << " "
                      << (db->error().empty() ? "has no knowledge tables (run build_kcd2_knowledge.py)" : db->error())
                      << ", so every soul answers from the sheet alone\n";
            return k;
        }
        const fs::path model = !args.embed_gguf.empty() ? utf8_path(args.embed_gguf) : find_embedding_model();
        if (model.empty()) {
            std::cout << "knowledge:  no embedding model found; pass --embed-gguf PATH or convert EmbeddingGemma "
                         "into models/ (knowledge-design plan section 7.2)\n";
            return k;
        }
        auto embedder = std::make_unique<LlamaEmbedder>(model);
        // Built on the two objects themselves. Moving the unique_ptrs below changes their owner,
        // not their address, so references to them stay valid.
        auto base = std::make_unique<KnowledgeBase>(*embedder, *db);
        std::cout << "knowledge:  " << db->soul_count() << " souls with items, found by " << embedder->describe()
                  << (db->vector_schema() == "main" ? " (vectors in the one file, the layout before npcs-vectors.sqlite)"
                                                     : "")
                  << "\n";
        // Filled only after the last step that is likely to throw, so an exception above leaves
        // `k` empty rather than half built.
        k.db = std::move(db);
        k.embedder = std::move(embedder);
        k.base = std::move(base);
    } catch (const std::exception& e) {
        std::cout << "knowledge:  " << e.what() << "\n";
    }
    return k;
}

// An empty path means no cache. A folder named with --phrase-cache is returned without looking
// whether it exists; the default one must exist, but only for reading.
fs::path phrase_cache_dir(const Args& args, bool for_writing) {
    if (args.no_phrase_cache && !for_writing) return {};
    if (!args.phrase_cache.empty()) return args.phrase_cache;
    const fs::path folder = args.voices_dir / "phrases";
    if (for_writing) return folder;
    std::error_code ec;
    return fs::is_directory(folder, ec) ? folder : fs::path();
}

void open_phrase_cache(Speaker& speaker, const Args& args) {
    // Tested here as well as in phrase_cache_dir, whose empty path would otherwise bring up the
    // "no phrase cache" line for a cache that was switched off on purpose.
    if (args.no_phrase_cache) return;
    const fs::path folder = phrase_cache_dir(args, false);
    // Only the default folder can end up here, since a named one is never empty; that is why the
    // message spells out the default path.
    if (folder.empty()) {
        std::cout << "voice: no phrase cache in " << (args.voices_dir / "phrases").string()
                  << "; known lines will be spoken live\n"
                  << std::flush;
        return;
    }
    speaker.use_phrase_cache(folder);
    std::cout << "voice: " << speaker.cached_line_count() << " cached lines in " << folder.string() << "\n"
              << std::flush;
}

// `required` is true for modes that are pointless without a voice: they skip the early ways out
// below and try to load. Null can still come back, so callers must check it.
std::unique_ptr<Speaker> open_voice(const Args& args, bool required) {
    if (args.no_voice) return nullptr;
    if (!can_speak()) {
        if (required || args.voice_given || !args.tts_root.empty()) std::cerr << "voice: this build has no voice\n";
        return nullptr;
    }
    // Without a voice model every reply would end in a note that it went
    // unspoken: unless a voice was asked for, say so once and talk without one.
    const bool voice_asked = args.voice_given || !args.actor.empty() || !args.tts_root.empty() ||
                             !args.phrase_cache.empty();
    const fs::path model = quavel_model_dir();
    const bool model_found = !model.empty() && has_quavel_model_files(model);
    if (!required && !voice_asked && !model_found) {
        if (model.empty())
            std::cout << "voice: no Quavel voice model found (models/quavel, or QUAVEL_MODEL_DIR): the talk runs "
                         "without a voice\n";
        else
            std::cout << "voice: the folder named by QUAVEL_MODEL_DIR, " << model.string()
                      << ", holds no Quavel model (backbone.ort, model.json, tokenizer.bin): the talk runs without a "
                         "voice\n";
        std::cout << std::flush;
        return nullptr;
    }
    // Nor would a line be heard through a sound output that will not open.
    if (!required) {
        // Skipped for a required voice, since baking and --speak with --out make files and need no
        // sound device.
        if (const std::string why = audio_out_refusal(kQuavelRate); !why.empty()) {
            std::cout << "voice: the audio output \"" << audio_out_device() << "\" will not open (" << why
                      << "): the talk runs without a voice. OSTREVANE_AUDIO_OUT names the device (null: heard by "
                         "nobody), and --speak TEXT --out FILE writes a line to a WAV file\n"
                      << std::flush;
            return nullptr;
        }
    }
    try {
        const fs::path root = find_tts_root(args.tts_root);
        const std::string voice = args.voice.empty() ? "bm_p286" : args.voice;
        auto speaker = std::make_unique<Speaker>(voice, args.voices_dir, root);
        std::cout << "voice: " << speaker->voice() << " (cloned voices; Kokoro is not in this build)\n" << std::flush;
        // Still inside the try: an exception while opening the cache also ends in a null speaker.
        open_phrase_cache(*speaker, args);
        return speaker;
    } catch (const std::exception& e) {
        std::cerr << "voice: " << e.what() << "\n";
        return nullptr;
    }
}

std::string read_text_file(const std::string& path) {
    std::error_code ec;
    const fs::path file = utf8_path(path);
    std::ifstream in(file, std::ios::binary);
    // The folder test is needed because some systems open a folder like a file and then read
    // nothing. An empty file is no error and gives an empty string.
    if (!in || fs::is_directory(file, ec)) throw std::runtime_error("cannot read " + path);
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration. Line ends at the very end are then stripped, so "a\r\n\n" becomes "a" while
    // inner ones stay.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Swaps the plain "cannot read" for a message that also says what the file is for and which option
// names it.
std::string read_world_text(const Args& args) {
    try {
        return read_text_file(args.world);
    } catch (const std::runtime_error&) {
        throw std::runtime_error("cannot read " + args.world +
                                 ", the world text every soul shares; name the file that holds it with --world FILE");
    }
}

}  // namespace ostrevane
