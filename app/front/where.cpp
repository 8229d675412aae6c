/*
 * Builds the readiness report behind --where. It locates the game, lets the command line override
 * what was found, lists where turn files would go and then writes rows for the world, personas,
 * model, embedder, voice and ear. The rows go through one Report object, which remembers whether
 * something required was missing or unusable, and the last line and the exit code come from that
 * memory. As a rule, a part the user named must exist, while a part the program looked for by
 * itself may be absent if it can do without it.
 */
#include "app/front/where.h"

#include <iostream>
#include <system_error>
#include <utility>

#include "app/common/system_text.h"
#include "app/game/game_files.h"
#include "app/game/game_paths.h"
#include "app/models/llama_embedder.h"
#include "app/models/ollama_store.h"
#include "app/souls/persona_db.h"
#include "app/voice/discovery.h"
#include "core/ostrevane-utils/folder-listing.h"

namespace fs = std::filesystem;

namespace ostrevane {

namespace {

// The error_code overload makes a path that cannot be examined count as no file instead of
// throwing. An empty path, which means that nothing was found or given, is no file either.
bool is_file(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

// Puts a backslash before each quote or backslash, so a\b becomes "a\\b" and the closing quote
// cannot be mistaken for part of the path.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Writes rows and keeps the verdict. ready_ starts true and nothing sets it back once a row has
// cleared it, so ready() is final only after the last row. The stream is held by reference and
// must outlive the object.
class Report {
public:
    explicit Report(std::ostream& out) : out_(out) {}

    void report_row(std::string_view label, std::string_view text) {
        std::string head = std::string(label) + ":";
        // Pads the label and its colon to 11 characters so that the texts line up: "cwd:" gets 7
        // spaces and "game root:" gets 1. A longer label would be printed whole with no space
        // after it.
        if (head.size() < 11) head.append(11 - head.size(), ' ');
        out_ << head << text << '\n';
    }

    void report_missing(std::string_view label, std::string_view text) {
        report_row(label, std::string(text) + " -- MISSING");
        ready_ = false;
    }

    // A row for something that is there but cannot be used.
    void report_not_ready(std::string_view label, std::string_view text) {
        report_row(label, std::string(text) + " -- NOT READY");
        ready_ = false;
    }

    // A file that must be there.
    void required_file(std::string_view label, const fs::path& path) {
        if (is_file(path)) report_row(label, path.string() + size_note(path));
        else report_missing(label, path.string());
    }

    // Absence leaves the verdict alone. The row gives the consequence instead, so the reader
    // learns what the program does without the file.
    void report_optional_file(std::string_view label, const fs::path& voices_dir, std::string_view name,
                              std::string_view consequence) {
        const fs::path path = voices_dir / name;
        if (is_file(path)) report_row(label, path.string() + size_note(path));
        else report_row(label, "no " + std::string(name) + " beside the voices; " + std::string(consequence));
    }

    void line(std::string_view text) { out_ << text << '\n'; }
    bool ready() const { return ready_; }

private:
    std::ostream& out_;
    bool ready_ = true;
};

void report_personas(Report& r, const fs::path& path) {
    // An absent file is reported as MISSING before any attempt to open it, so the two NOT READY
    // rows below are about files that do exist.
    if (!is_file(path)) return r.required_file("personas", path);
    const PersonaDb db(path);
    if (db.not_persona_db()) {
        r.report_not_ready("personas", path.string() + " is not a persona database: " + db.error());
    } else if (!db.is_open()) {
        r.report_not_ready("personas", path.string() + " cannot be read: " + db.error());
    } else {
        r.required_file("personas", path);
    }
}

// The first setting that applies wins: canned replies, then Ollama, then a named weights file.
// With none of them, the model's name is looked up among the blobs Ollama keeps on this disk.
void report_model(Report& r, const Args& args) {
    const std::string& model = args.options.model;
    if (args.canned) {
        r.report_row("model", "canned placeholder turns; no weights needed");
    } else if (args.ollama) {
        r.report_row("model", "Ollama at " + args.host + ", model " + model + " (not probed)");
    } else if (!args.gguf.empty()) {
        r.required_file("model", utf8_path(args.gguf));
    } else {
        const fs::path blob = ollama_blob_path(model);
        if (is_file(blob)) r.report_row("model", blob.string() + size_note(blob) + ", Ollama's blob for " + model);
        else r.report_missing("model", "no --gguf, and Ollama holds no blob for " + model);
    }
}

void report_embedder(Report& r, const Args& args) {
    const fs::path path = args.embed_gguf.empty() ? find_embedding_model() : utf8_path(args.embed_gguf);
    if (is_file(path)) r.report_row("embedder", path.string() + size_note(path));
    else if (!args.embed_gguf.empty()) r.report_missing("embedder", args.embed_gguf);
    else r.report_row("embedder", "none found (models/embeddinggemma-*.gguf); souls answer from the sheet alone");
}

void report_voice(Report& r, const Args& args) {
    // Returning here also leaves out the voices, facials, lexicon and phrases rows, which matter
    // only when something is spoken.
    if (args.no_voice) {
        r.report_row("voice", "off (--no-voice)");
        return;
    }
    const fs::path quavel = quavel_model_dir();
    if (quavel.empty())
        r.report_missing("voice", "no Quavel model (models/quavel, or QUAVEL_MODEL_DIR; scripts/fetch_models.sh --only quavel)");
    else if (!has_quavel_model_files(quavel))
        r.report_missing("voice", "the folder named by QUAVEL_MODEL_DIR, " + quavel.string() +
                                      ", holds no Quavel model (backbone.ort, model.json, tokenizer.bin)");
    else
        r.report_row("voice", quavel.string() + ", Quavel through Ostrevane Voice on the CPU");

    if (!is_folder(args.voices_dir)) {
        r.report_missing("voices", args.voices_dir.string());
    } else {
        // Without a model folder the count is skipped, since an empty path joined with "voices"
        // would look in the working folder.
        const std::size_t clones = quavel.empty() ? 0 : count_with_extension(quavel / "voices", ".safetensors");
        // A missing model was already reported in the voice row, so only a folder that exists but
        // holds no voices is reported here.
        if (!quavel.empty() && clones == 0)
            r.report_missing("voices", quavel.string() + " holds no voices/*.safetensors");
        else
            r.report_row("voices", quavel.string() + ": " + std::to_string(clones) + " voice(s), " +
                                std::to_string(list_voices(args.voices_dir).size()) + " imported");
    }

    r.report_optional_file("facials", args.voices_dir, "facials.txt", "the mod's own jaw beats stand in for the mouth");
    r.report_optional_file("lexicon", args.voices_dir, "lexicon.tsv", "the mouth's shapes are read from the words' letters");

    if (args.no_phrase_cache) {
        r.report_row("phrases", "off (--no-phrase-cache); every line is spoken live");
    } else {
        const fs::path folder = args.phrase_cache.empty() ? args.voices_dir / "phrases" : args.phrase_cache;
        // An absent folder and one without .opus files both give 0, and both get the note that
        // every line is spoken live.
        const std::size_t n = count_with_extension(folder, ".opus");
        r.report_row("phrases", folder.string() + ": " + std::to_string(n) + " line(s) spoken ahead" +
                             (n == 0 ? "; every line is spoken live" : ""));
    }
}

void report_ear(Report& r, const Args& args) {
    if (!args.mic) {
        r.report_row("ear", "off (--no-mic); the say row is typed into");
        return;
    }
    const fs::path model = find_stt_model(args.stt_model);
    if (!model.empty()) r.report_row("ear", model.string());
    else if (!args.stt_model.empty()) r.report_missing("ear", args.stt_model.string());
    else r.report_row("ear", "no medium-streaming-en in the ostrevane_voice cache; the say row is typed into");
}

}  // namespace

std::string size_note(const fs::path& path) {
    std::error_code ec;
    // The error_code overload keeps a missing file from throwing. The division below cuts off the
    // remainder, so 1999999 bytes show as 1 MB.
    const auto size = fs::file_size(path, ec);
    if (ec) return {};
    return " (" + std::to_string(size / 1000000) + " MB)";
}

std::size_t count_with_extension(const fs::path& folder, std::string_view extension) {
    // Listing is tried only on a real folder, so an absent one counts as 0.
    if (!is_folder(folder)) return 0;
    std::size_t n = 0;
    for (const FolderEntry& entry : list_folder(folder))
        if (entry.path.extension() == extension) ++n;
    return n;
}

int report_where(const Args& args) { return report_where(args, std::cout); }

int report_where(const Args& args, std::ostream& out) {
    GamePaths paths = locate_game();
    // Runs after the search so that what was given on the command line takes the place of what was
    // found.
    apply_overrides(paths, args.root, args.user, args.modid);

    Report r(out);
    std::error_code ec;
    // A failure to read the working folder leaves an empty path in the row and does not stop the
    // report.
    r.report_row("cwd", fs::current_path(ec).string());
    if (paths.root.empty()) r.report_missing("game root", "not found under Steam's library folders; pass --root");
    else r.report_row("game root", paths.root.string());

    const fs::path log = log_path(paths.root);
    // Neither an absent log nor an absent user folder counts against readiness, so both use plain
    // rows.
    r.report_row("log", log.string() + " (" + (fs::exists(log, ec) ? "present" : "not there yet") + ")");
    r.report_row("%USER%", (paths.user.empty() ? std::string("NOT FOUND") : paths.user.string()) + " (" +
                        (is_folder(paths.user) ? "present" : "not there yet") + ")");

    r.line("turns will be written to:");
    // A copy is narrowed down while paths keeps the folders as given, because the explanations
    // below still have to name a folder that was dropped.
    GamePaths written = paths;
    if (!user_folder_usable(written.user)) written.user.clear();
    const GamePaths present = existing_roots(written);
    // Turn number 1 serves as the example, so the rows show the paths of the first turn.
    const std::vector<fs::path> turns = turn_paths(present, 1);
    for (const fs::path& p : turns) r.line("  " + quoted(p.string()));
    // True only when the user folder was given but cleared just above as unusable.
    if (!paths.user.empty() && written.user.empty()) {
        r.line("  (not under " + quoted(paths.user.string()) +
               ": the user folder is not a full path, and game mode writes nothing to the working folder)");
    }
    bool missing_root = false;
    // Goes through written and not present, so that a folder which does not exist can still be
    // named. Empty entries are skipped because they were never found or were explained above.
    for (const auto& [root, what] : {std::pair{written.user, "user folder"}, std::pair{written.root, "game folder"}}) {
        if (root.empty() || is_folder(root)) continue;
        r.line("  (none under " + quoted(root.string()) + ": the " + what +
               " does not exist, and game mode makes no folder inside it until it does)");
        missing_root = true;
    }
    // The general line is for the case where no folder is known at all. If one was named but does
    // not exist, the loop has already given the reason.
    if (turns.empty() && !missing_root)
        r.line("  none yet: no game folder was found and no user folder given; pass --root");

    r.required_file("world", utf8_path(args.world));
    report_personas(r, utf8_path(args.personas));
    report_model(r, args);
    report_embedder(r, args);
    report_voice(r, args);
    report_ear(r, args);

    // Must come after all the other rows, because any of them may still clear the verdict.
    r.line(r.ready() ? "ready" : "NOT READY: something required is missing, see above");
    return r.ready() ? 0 : 1;
}

}  // namespace ostrevane
