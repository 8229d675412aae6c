/*
 * Reads a soul's knowledge and its vectors from SQLite, read-only. The constructor settles where
 * the vectors live, in a file beside the main one or in the main file, and `vector_schema_`
 * carries that choice to every later query. Loading goes from the soul to its owners, to their
 * items and questions, then to the vectors by key, and hands each item to SoulKnowledge::add,
 * which lays the vectors out flat. A missing table, owner or vector gives a smaller or empty
 * result.
 */
#include "app/souls/knowledge_db.h"

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <system_error>
#include <unordered_map>

#include "app/souls/sqlite_statement.h"

namespace ostrevane {

namespace {

using Statement = SqliteStatement;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns a key of at most 64 hex digits into bytes, "0aFF" into 10 and 255. An empty, odd or
// overlong key, or a wrong digit, gives nothing.
std::optional<std::vector<unsigned char>> hex_bytes(std::string_view key) {
    if (key.empty() || key.size() > 64 || key.size() % 2 != 0) return std::nullopt;
    std::vector<unsigned char> out;
    for (size_t i = 0; i < key.size(); i += 2) {
        const int hi = hex_value(key[i]);
        const int lo = hex_value(key[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return out;
}

void normalise(std::vector<float>& v) {
    float sum = 0.0f;
    for (float x : v) sum += x * x;
    // An all-zero vector is left alone; dividing by its length would fill it with NaN.
    if (sum == 0.0f) return;
    const float norm = std::sqrt(sum);
    for (float& x : v) x /= norm;
}

}  // namespace

// Reads either stored form, told apart by size alone: one signed byte for each component, or four
// bytes of float. With dim 256, a blob of 256 bytes is the first and one of 1024 the second.
std::optional<std::vector<float>> decode_vector(int64_t dim, double scale,
                                                const unsigned char* blob, size_t bytes) {
    if (!blob || dim < 1) return std::nullopt;
    const size_t n = static_cast<size_t>(dim);
    // Sizes are checked before anything is allocated, so that a corrupt dim
    // cannot ask for more memory than the blob could fill.
    if (bytes != n && bytes / 4 < n) return std::nullopt;
    std::vector<float> v(n);
    if (bytes == n) {
        for (size_t i = 0; i < n; ++i) {
            v[i] = static_cast<float>(static_cast<double>(static_cast<signed char>(blob[i])) * scale);
        }
        // Because of this the size of a positive scale hardly matters: only the direction is kept.
        normalise(v);
        return v;
    }
    if (bytes / 4 >= n) {
        // The bits are put together from single bytes, lowest first, so neither the blob's
        // alignment nor the machine's byte order matters. Bytes beyond dim are ignored, and the
        // values are kept as stored, without normalising.
        for (size_t i = 0; i < n; ++i) {
            const unsigned char* p = blob + 4 * i;
            const uint32_t bits = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                                  (uint32_t(p[3]) << 24);
            std::memcpy(&v[i], &bits, sizeof(float));
        }
        return v;
    }
    return std::nullopt;
}

// "personas.db" gives "personas-vectors.db" in the same directory.
std::filesystem::path vectors_path_for(const std::filesystem::path& personas) {
    std::filesystem::path name = personas.stem();
    name += "-vectors";
    name += personas.extension();
    return personas.parent_path() / name;
}

// `texts` and `vecs` run in parallel. The first vector stored fixes the dimension; one of another
// length is skipped whole, which keeps rows and vectors in step for score. An item without any
// vector is still kept and can be found by id.
void SoulKnowledge::add(KnowledgeItem item, const std::vector<std::string>& texts,
                        const std::vector<std::optional<std::vector<float>>>& vecs) {
    const size_t index = items.size();
    // Held by pointer, so an item's address stays the same while the list grows; hits keep that
    // address.
    items.push_back(std::make_unique<KnowledgeItem>(std::move(item)));
    for (size_t i = 0; i < vecs.size(); ++i) {
        if (!vecs[i]) continue;
        const std::vector<float>& v = *vecs[i];
        if (dim == 0) dim = static_cast<int32_t>(v.size());
        if (v.size() != static_cast<size_t>(dim)) continue;
        rows.push_back(KnowledgeRow{index, i < texts.size() ? texts[i] : std::string()});
        vectors.insert(vectors.end(), v.begin(), v.end());
    }
}

const KnowledgeItem* SoulKnowledge::find(std::string_view item_id) const {
    for (const auto& item : items) {
        if (item->item_id == item_id) return item.get();
    }
    return nullptr;
}

KnowledgeDb::KnowledgeDb(std::filesystem::path path) : path_(std::move(path)) {
    // SQLite takes UTF-8 file names.
    const std::u8string utf8 = path_.u8string();
    const std::string narrow(utf8.begin(), utf8.end());
    const int rc = sqlite3_open_v2(narrow.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        // The message belongs to the handle, so it is copied before the close.
        error_ = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }

    const std::filesystem::path vectors = vectors_path_for(path_);
    std::error_code ec;
    // A file beside the main one takes precedence. If it cannot be attached, the main file is not
    // tried for vectors, and the schema stays empty.
    if (std::filesystem::exists(vectors, ec) && !ec) {
        Statement attach(db_, "ATTACH DATABASE ?1 AS vec");
        if (!attach) return;
        const std::u8string v8 = vectors.u8string();
        attach.bind(1, std::string_view(reinterpret_cast<const char*>(v8.data()), v8.size()));
        if (sqlite3_step(attach.get()) == SQLITE_DONE) {
            vector_schema_ = "vec";
        } else {
            error_ = "cannot attach " + std::string(v8.begin(), v8.end()) + ": " + sqlite3_errmsg(db_);
        }
        return;
    }

    Statement probe(db_, "SELECT count(*) FROM main.sqlite_master WHERE type = 'table' AND name = 'npc_kb_vector'");
    if (probe && probe.row() && sqlite3_column_int64(probe.get(), 0) == 1) vector_schema_ = "main";
    if (vector_schema_.empty()) {
        const std::u8string file = vectors.filename().u8string();
        error_ = "no " + std::string(file.begin(), file.end()) + " beside it";
    }
}

KnowledgeDb::~KnowledgeDb() {
    if (db_) sqlite3_close(db_);
}

// Three tables are counted in the main file and one in the schema chosen for the vectors, hence
// the 4.
bool KnowledgeDb::has_tables() const {
    if (!db_ || vector_schema_.empty()) return false;
    Statement count(db_,
                    "SELECT (SELECT count(*) FROM main.sqlite_master WHERE type = 'table' AND name IN "
                    "('npc_kb_owner', 'npc_kb_item', 'npc_kb_question')) + (SELECT count(*) FROM " +
                        vector_schema_ + ".sqlite_master WHERE type = 'table' AND name = 'npc_kb_vector')");
    return count && count.row() && sqlite3_column_int64(count.get(), 0) == 4;
}

// Counts souls, not owner rows: a soul with several owners counts once, and one whose owners have
// no items does not count.
int KnowledgeDb::soul_count() const {
    if (!has_tables()) return 0;
    Statement count(db_,
                    "SELECT count(DISTINCT soul_name) FROM npc_kb_owner o WHERE EXISTS "
                    "(SELECT 1 FROM npc_kb_item i WHERE i.owner = o.owner)");
    if (!count || !count.row()) return 0;
    return sqlite3_column_int(count.get(), 0);
}

SoulKnowledge KnowledgeDb::load(std::string_view soul_name) const {
    SoulKnowledge out;
    if (!db_) return out;

    std::vector<std::string> owners;
    {
        // The comparison is 0 for the owner named like the soul and 1 for the others, so the
        // soul's own items come first. SoulKnowledge::find returns the first match, so they also
        // win when an id occurs twice.
        Statement q(db_, "SELECT owner FROM npc_kb_owner WHERE soul_name = ?1 ORDER BY owner != ?1, owner");
        if (!q) return out;
        q.bind(1, soul_name);
        while (q.row()) owners.push_back(q.text(0));
    }
    if (owners.empty()) return out;

    Statement items(db_,
                    "SELECT item_id, scope, topic, kind, label, trust, price_what, withheld, answer, flag, "
                    "answer_sha FROM npc_kb_item WHERE owner = ? AND answer != '' ORDER BY scope, topic, item_id");
    Statement questions(db_, "SELECT text, sha FROM npc_kb_question WHERE owner = ? AND item_id = ? ORDER BY n");
    if (!items || !questions) return out;

    struct Loaded {
        KnowledgeItem item;
        std::vector<std::string> keys;
        std::vector<std::string> texts;
    };
    std::vector<Loaded> loaded;
    for (const std::string& owner : owners) {
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        items.reset();
        items.bind(1, owner);
        const size_t first = loaded.size();
        while (items.row()) {
            Loaded l;
            l.item.owner = owner;
            l.item.item_id = items.text(0);
            l.item.scope = items.text(1);
            l.item.topic = items.text(2);
            l.item.kind = items.text(3);
            l.item.label = items.text(4);
            l.item.trust = items.text(5);
            l.item.price_what = items.text(6);
            l.item.withheld = items.text(7);
            l.item.answer = items.text(8);
            l.item.flag = items.text(9);
            // Index 0 is the answer itself and the questions follow, so a line can match either.
            // Keys and texts must grow together, as add pairs them by index.
            l.keys.push_back(items.text(10));
            l.texts.push_back(l.item.answer);
            loaded.push_back(std::move(l));
        }
        for (size_t i = first; i < loaded.size(); ++i) {
            Loaded& l = loaded[i];
            if (l.keys.size() != 1) continue;
            questions.reset();
            questions.bind(1, owner);
            questions.bind(2, l.item.item_id);
            while (questions.row()) {
                l.texts.push_back(questions.text(0));
                l.keys.push_back(questions.text(1));
            }
        }
    }

    // Keyed by hash, so a text shared by several items is fetched and decoded once.
    std::unordered_map<std::string, std::vector<float>> found;
    if (!vector_schema_.empty()) {
        const bool attached = vector_schema_ == "vec";
        // The attached file has blob keys and a scale, the main file text keys and none; the
        // constant 1.0 keeps the column numbers the same for both.
        Statement vec(db_, attached ? "SELECT dim, vec, scale FROM vec.npc_kb_vector WHERE sha = ?"
                                    : "SELECT dim, vec, 1.0 FROM main.npc_kb_vector WHERE sha = ?");
        if (vec) {
            for (const Loaded& l : loaded) {
                for (const std::string& key : l.keys) {
                    if (key.empty() || found.count(key)) continue;
                    vec.reset();
                    if (attached) {
                        auto bytes = hex_bytes(key);
                        if (!bytes) continue;
                        vec.bind_blob(1, *bytes);
                    } else {
                        vec.bind(1, key);
                    }
                    if (!vec.row()) continue;
                    const int64_t dim = sqlite3_column_int64(vec.get(), 0);
                    // SQLite owns these bytes only until the statement is stepped or reset, so
                    // they are decoded into a vector of our own before the next key.
                    const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(vec.get(), 1));
                    const size_t bytes = static_cast<size_t>(sqlite3_column_bytes(vec.get(), 1));
                    const double scale = sqlite3_column_double(vec.get(), 2);
                    auto v = decode_vector(dim, scale, blob, bytes);
                    if (v && !v->empty()) found.emplace(key, std::move(*v));
                }
            }
        }
    }

    for (Loaded& l : loaded) {
        std::vector<std::optional<std::vector<float>>> vecs;
        // A key without a vector still takes its place as an empty entry, or the later texts would
        // be paired with the wrong vectors.
        for (const std::string& key : l.keys) {
            auto it = key.empty() ? found.end() : found.find(key);
            if (it == found.end()) vecs.emplace_back(std::nullopt);
            else vecs.emplace_back(it->second);
        }
        out.add(std::move(l.item), l.texts, vecs);
    }
    return out;
}

}  // namespace ostrevane
