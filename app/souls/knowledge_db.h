#pragma once

// What the souls know beyond their sheets: the knowledge tables of the persona
// database and the sentence vectors of the file beside it, read one soul at a
// time into memory.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace ostrevane {

struct KnowledgeItem {
    std::string owner;
    std::string item_id;     // "hub:", "tale:", "life:", "view:" prefixes carry meaning
    std::string scope;
    std::string topic;
    std::string kind;        // "taboo" marks talk the soul shuts down
    std::string label;
    std::string trust;       // "open", "friendly" or "confided"
    std::string price_what;
    std::string withheld;
    std::string answer;
    std::string flag;
};

// One vector of a soul: an item's answer or one of its questions.
struct KnowledgeRow {
    size_t item = 0;   // index into SoulKnowledge::items
    std::string text;
};

// One scored item. `item` points into the SoulKnowledge it was scored from.
struct KnowledgeHit {
    const KnowledgeItem* item = nullptr;
    float score = 0.0f;
    std::string text;
};

// One soul's knowledge. Every row's vector lies in one flat array, `dim`
// values per row, so scoring a line is a run of dot products.
class SoulKnowledge {
public:
    std::vector<std::unique_ptr<KnowledgeItem>> items;
    std::vector<KnowledgeRow> rows;
    std::vector<float> vectors;
    int32_t dim = 0;  // fixed by the first vector added

    // Texts and vectors run side by side; a missing vector gives no row, and
    // a vector whose length is not `dim` is dropped.
    void add(KnowledgeItem item, const std::vector<std::string>& texts,
             const std::vector<std::optional<std::vector<float>>>& vectors);

    const KnowledgeItem* find(std::string_view item_id) const;

    // Best first, at most `limit`. With prefixes, only items whose id begins
    // with one of them are scored. Empty when the query is shorter than `dim`.
    std::vector<KnowledgeHit> score(std::span<const float> query,
                                    std::span<const std::string_view> prefixes,
                                    size_t limit) const;
};

// A stored vector: `dim` signed bytes times `scale` (made unit length), or at
// least `dim` little-endian floats taken as they are.
std::optional<std::vector<float>> decode_vector(int64_t dim, double scale,
                                                const unsigned char* blob, size_t bytes);

// "<stem>-vectors<extension>" beside the persona database.
std::filesystem::path vectors_path_for(const std::filesystem::path& personas);

// Opened read-only on the persona database; never throws for a database
// problem, which it keeps in error().
class KnowledgeDb {
public:
    explicit KnowledgeDb(std::filesystem::path path);
    ~KnowledgeDb();
    KnowledgeDb(const KnowledgeDb&) = delete;
    KnowledgeDb& operator=(const KnowledgeDb&) = delete;

    const std::filesystem::path& path() const { return path_; }
    bool connected() const { return db_ != nullptr; }
    // Why the knowledge cannot be used; empty when nothing went wrong.
    const std::string& error() const { return error_; }
    // "vec" for the attached vectors file, "main" for the one-file layout,
    // empty without vectors.
    const std::string& vector_schema() const { return vector_schema_; }

    bool has_tables() const;
    int soul_count() const;
    // An empty record when the soul has no knowledge or anything fails.
    SoulKnowledge load(std::string_view soul_name) const;

private:
    std::filesystem::path path_;
    sqlite3* db_ = nullptr;
    std::string error_;
    std::string vector_schema_;
};

}  // namespace ostrevane
