/*
 * Keeps spoken lines on disk, found by a hash of actor and squashed words, so that texts differing
 * only in blanks share one file. Lookup goes straight from hash to file name and never reads the
 * index, which store rewrites whole as a readable listing. A store encodes first, then replaces
 * the audio, then the index, and undoes the audio if the index fails. The count is taken when a
 * folder is opened and afterwards follows this object's own stores only.
 */
#include "app/voice/phrase_cache.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "app/common/atomic_file.h"
#include "app/common/text.h"
#include "app/voice/sha256.h"
#include "core/ostrevane-utils/folder-listing.h"

namespace fs = std::filesystem;

namespace ostrevane {

namespace {

constexpr const char* kIndexName = "index.tsv";
constexpr const char* kIndexHeader = "# hash, actor, words. Opus at 16 kbit/s beside this file, one line each.";

[[noreturn]] void cannot_write(const fs::path& path, const std::string& why) {
    throw std::runtime_error("phrase cache: cannot write " + path.string() + ": " + why);
}

// The index without the header, comments, empty lines and the line of key;
// then the new line.
std::string index_with(const fs::path& index, const std::string& key, const std::string& line) {
    // A fresh header is written each time and old comment lines are dropped below, so headers do
    // not pile up. A missing index gives just the header and the new line.
    std::string out = std::string(kIndexHeader) + "\n";
    std::ifstream in(index, std::ios::binary);
    std::string row;
    while (in && std::getline(in, row)) {
        if (!row.empty() && row.back() == '\r') row.pop_back();
        if (row.empty() || row[0] == '#') continue;
        // The tab after the key makes this a match on the whole first field, not on a mere prefix.
        if (row.size() > key.size() && row.compare(0, key.size(), key) == 0 && row[key.size()] == '\t') continue;
        out += row;
        out += '\n';
    }
    out += line;
    out += '\n';
    return out;
}

}  // namespace

PhraseCache::PhraseCache(const fs::path& folder) { open(folder); }

bool PhraseCache::open(const fs::path& folder) {
    // The folder is kept even when the checks below fail, so store can still create it later.
    folder_ = folder;
    count_ = 0;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    const std::vector<FolderEntry> entries = list_folder(folder, ec);
    if (ec) return false;
    count_ = static_cast<uint64_t>(std::count_if(entries.begin(), entries.end(), [](const FolderEntry& entry) {
        return entry.path.extension() == ".opus";
    }));
    return true;
}

std::optional<PhraseAudio> PhraseCache::lookup(std::string_view actor, std::string_view text) const {
    // Blank text misses before any hashing, in step with store, which refuses it.
    if (folder_.empty() || normalize_words(text).empty()) return std::nullopt;
    const fs::path path = folder_ / (phrase_key(actor, text) + ".opus");
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    const std::string bytes = read_file_bytes(path);
    if (bytes.empty()) return std::nullopt;
    try {
        return decode_phrase(bytes);
    } catch (const std::exception& e) {
        std::cerr << "voice: " << e.what() << " (" << path.string() << ")\n";
        return std::nullopt;
    }
}

StoredPhrase PhraseCache::store(std::string_view actor, std::string_view text, const int16_t* samples,
                                std::size_t count, int sample_rate) {
    const std::string words = normalize_words(text);
    if (words.empty()) throw std::runtime_error("phrase cache: nothing to store");
    // Encoding comes before any folder is made, so unusable samples throw without touching the
    // disk.
    const std::string bytes = encode_phrase(samples, count, sample_rate);
    if (folder_.empty()) throw std::runtime_error("phrase cache: no directory");
    fs::create_directories(folder_);

    const std::string key = phrase_key(actor, text);
    const fs::path path = folder_ / (key + ".opus");
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // Absence is the normal case for a new line. Other errors stop here, because a wrong guess
    // about an existing file would spoil both the undo and the count.
    if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("status", path, ec);
    const bool existed = fs::is_regular_file(status);
    // Kept to put back should the index fail after the file was replaced.
    const std::string old_bytes = existed ? read_file_bytes(path) : std::string();

    const fs::path index = folder_ / kIndexName;
    const std::string index_text = index_with(index, key, key + "\t" + std::string(actor) + "\t" + words);
    if (const WriteResult written = write_atomically(path, bytes); !written) cannot_write(path, written.why);
    if (const WriteResult written = write_atomically(index, index_text); !written) {
        // Undoes the audio write, putting kept bytes back or else removing the new file, before
        // the index failure is thrown.
        if (existed && !old_bytes.empty())
            write_atomically(path, old_bytes);
        else
            fs::remove(path, ec);
        cannot_write(index, written.why);
    }
    // Replacing a file leaves the number of files unchanged.
    if (!existed) ++count_;
    return {path, bytes.size()};
}

std::string normalize_words(std::string_view text) { return squash(text); }

std::string phrase_key(std::string_view actor, std::string_view text) {
    std::string keyed(actor);
    // The separator keeps actor "ab" with words "c" apart from actor "a" with "bc". A change to
    // this recipe makes files already stored unreachable.
    keyed += '\n';
    keyed += normalize_words(text);
    return sha256_hex(keyed);
}

double compression_ratio(uint64_t file_bytes, std::size_t samples, int sample_rate) {
    if (file_bytes == 0 || samples == 0 || sample_rate < 1) return 0.0;
    // For example, 48000 samples at 24000 Hz last 2 s, which is 64000 bytes of such PCM; a
    // 4000-byte file then gives 16.
    const double pcm_bytes = static_cast<double>(samples) / sample_rate * 16000.0 * 2.0;
    return pcm_bytes / static_cast<double>(file_bytes);
}

std::string read_file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return {};
    return std::move(out).str();
}

}  // namespace ostrevane
