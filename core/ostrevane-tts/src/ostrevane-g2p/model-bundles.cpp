/*
 * Tells whether a token-classification bundle has its parts, and supplies the byte-level file
 * helpers that this needs. The completeness check reads meta.json, takes the model's name from it
 * and looks for that model's split pair, then for the single file. Each lookup asks the options'
 * assets before the folder, and the two may be mixed: meta.json can be an asset while the model
 * lies in the folder. No result is kept here between calls.
 */
#include "core/ostrevane-tts/src/ostrevane-g2p/model-bundles.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-utils/open-file.h"
#include "core/ostrevane-utils/path-text.h"

namespace ostrevane_tts {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGitLfsVersionLine = "version https://git-lfs.github.com/spec/v1";
static_assert(kGitLfsVersionLine.size() == 42);

// Cuts at the last dot alone: "tagger.int8.onnx" gives "tagger.int8", so its split pair is
// "tagger.int8.model.ort" and "tagger.int8.weights.ort".
std::string model_stem(std::string_view name) {
    const size_t dot = name.rfind('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// Joined as text because the path operator "/" would drop `dir` altogether for a name that begins
// with "/".
fs::path in_folder(const fs::path& dir, std::string_view name) {
    return ostrevane::path_from_utf8(ostrevane::path_to_utf8(dir) + "/" + std::string(name));
}

}  // namespace

std::string join_with_slash(std::string_view a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + 1 + b.size());
    out.append(a);
    out.push_back('/');
    out.append(b);
    return out;
}

std::string split_model_ort_name(std::string_view model_file) { return model_stem(model_file) + ".model.ort"; }

std::string split_weights_ort_name(std::string_view model_file) { return model_stem(model_file) + ".weights.ort"; }

bool classifier_bundle_complete(const OstrevaneG2POptions& options, std::string_view bundle_key,
                                const fs::path& model_dir) {
    const std::string meta_key = join_with_slash(bundle_key, "meta.json");
    const fs::path meta_file = in_folder(model_dir, "meta.json");
    std::string meta_text;
    // An asset meta.json wins outright: if it is malformed the answer is false, even with a good
    // one in the folder.
    if (options.has_file(meta_key)) {
        meta_text = options.read_file_text(meta_key);
    } else {
        if (!regular_file_exists(meta_file)) return false;
        meta_text = read_file_contents(meta_file);
    }

    // With exceptions turned off, bad JSON comes back as a discarded value. The read above stays
    // outside the try block, so its errors reach the caller.
    const nlohmann::json meta = nlohmann::json::parse(meta_text, nullptr, false);
    if (meta.is_discarded()) return false;
    try {
        if (!meta.is_object()) return false;
        const auto member = meta.find("onnx_model_file");
        // A name that is not a string throws the JSON type error here, which the handler below
        // turns into false.
        const std::string name = member == meta.end() ? std::string("model.ort") : member->get<std::string>();
        const std::string graph = split_model_ort_name(name);
        const std::string weights = split_weights_ort_name(name);
        // Both halves must come from the same source; a graph among the assets with its weights in
        // the folder does not count as a pair.
        if (options.has_file(join_with_slash(bundle_key, graph)) &&
            options.has_file(join_with_slash(bundle_key, weights)))
            return true;
        if (regular_file_exists(in_folder(model_dir, graph)) && regular_file_exists(in_folder(model_dir, weights)))
            return true;
        if (options.has_file(join_with_slash(bundle_key, name))) return true;
        return regular_file_exists(ort_model_path(model_dir, name));
    } catch (const std::exception&) {
        return false;
    }
}

bool bundle_has_meta_json(const OstrevaneG2POptions& options, std::string_view bundle_key, const fs::path& model_dir) {
    if (options.has_file(join_with_slash(bundle_key, "meta.json"))) return true;
    return regular_file_exists(in_folder(model_dir, "meta.json"));
}

bool is_git_lfs_pointer_text(std::string_view text) {
    const std::string_view line = text.substr(0, text.find('\n'));
    return line.size() >= kGitLfsVersionLine.size() && line.substr(0, kGitLfsVersionLine.size()) == kGitLfsVersionLine;
}

bool is_git_lfs_pointer_file(const fs::path& path) {
    std::ifstream in(path);
    if (!in) return false;
    // Only the first line is looked at, so a large file is never read whole.
    std::string line(kGitLfsVersionLine.size(), '\0');
    in.read(line.data(), static_cast<std::streamsize>(line.size()));
    // A file shorter than the version line must lose the NUL padding, or an empty file would not
    // be seen as empty.
    line.resize(static_cast<size_t>(in.gcount()));
    if (line.empty()) return false;
    return is_git_lfs_pointer_text(line);
}

std::string read_file_contents(const fs::path& path) {
    const std::string message = "Failed to read file: " + generic_path_text(path);
    std::error_code error;
    // Some platforms open a directory for reading without complaint, so it is refused first. A
    // failed query does not throw here; opening the file then decides.
    if (fs::is_directory(path, error)) throw std::runtime_error(message);
    // stdio tells a read error from the end of the file, which a stream does not.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(ostrevane::open_file(path, "rb"), &std::fclose);
    if (!file) throw std::runtime_error(message);
    std::string bytes;
    char chunk[1 << 16];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) bytes.append(chunk, got);
    // fread gives 0 both at the end and on an error; without this test a partly read file would
    // pass for a whole one.
    if (std::ferror(file.get())) throw std::runtime_error(message);
    return bytes;
}

}  // namespace ostrevane_tts
