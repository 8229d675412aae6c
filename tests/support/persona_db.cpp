/*
 * Builds small SQLite databases for tests: the constructor starts a new file with a fixed set of
 * tables, and chained calls insert rows that are committed as they run. Knowledge vectors go to a
 * second database beside the first, opened when one is first added. Two further tools work on a
 * finished file: a lock that keeps other connections out, and a function that wipes a table's last
 * page. SQLite errors passed to check become exceptions carrying the SQL or the step that failed.
 */
#include "tests/support/persona_db.h"

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace ostrevane::testing {

namespace {

// The inserts below name no columns and bind by position, so a column added, removed or moved here
// needs the same change in its INSERT. Apart from the primary key of npc there are no constraints:
// rows may refer to souls, places or quests that do not exist, and may be added in any order.
const char* const kSchema = R"sql(
CREATE TABLE npc (soul_name TEXT PRIMARY KEY, soul_id INTEGER, occupation TEXT, social_class TEXT,
                  settlement TEXT, region TEXT, gender TEXT, skald_character_name TEXT);
CREATE TABLE generated_name (soul_id INTEGER, full_name TEXT, given TEXT);
CREATE TABLE skald_character (skald_character_name TEXT, voice_id INTEGER, age_label TEXT);
CREATE TABLE social_membership (soul_name TEXT, place_id TEXT);
CREATE TABLE social_place (place_id TEXT, settlement TEXT);
CREATE TABLE npc_bio (soul_name TEXT, bio TEXT, issues TEXT);
CREATE TABLE npc_card (soul_name TEXT, card TEXT);
CREATE TABLE npc_person (soul_name TEXT, self_account TEXT, issues TEXT);
CREATE TABLE npc_trade (soul_name TEXT, trade TEXT);
CREATE TABLE npc_default_greeting (soul_name TEXT, met INTEGER, words TEXT);
CREATE TABLE npc_relationship (soul_name TEXT, other_soul_name TEXT, relationship TEXT);
CREATE TABLE npc_hook (soul_name TEXT, premise TEXT, problem TEXT, desire TEXT);
CREATE TABLE npc_quest (quest_id TEXT, kind TEXT, giver_soul TEXT, giver_name TEXT, target_soul TEXT,
                        target_name TEXT, item_class TEXT, item_name TEXT, reward_groschen INTEGER,
                        skill TEXT, difficulty TEXT);
CREATE TABLE npc_quest_text (quest_id TEXT, name TEXT, offer TEXT, thanks TEXT);
CREATE TABLE npc_slate (quest_id TEXT, chain_id TEXT, chain_order INTEGER, requires_quest_id TEXT,
                        dispute INTEGER, reward_kind TEXT, reward_text TEXT, after_quest_id TEXT,
                        after_how TEXT, story_id TEXT);
CREATE TABLE npc_quest_lines (quest_id TEXT, field TEXT, text TEXT);
CREATE TABLE npc_seed_answer (soul_name TEXT, intent TEXT, variant INTEGER, text TEXT, refers_to_quest_id TEXT);
CREATE TABLE npc_knowledge (soul_name TEXT, topic_key TEXT, label TEXT, trust TEXT, text TEXT,
                            after_quest TEXT, after_how TEXT, clue_quest TEXT);
CREATE TABLE npc_remark (soul_name TEXT, remark_key TEXT, row TEXT, text TEXT, place TEXT);
CREATE TABLE npc_routine (soul_name TEXT, start_min INTEGER, end_min INTEGER, pos_x REAL, pos_y REAL,
                          pos_z REAL, is_default INTEGER);
CREATE TABLE npc_circle_member (circle_id TEXT, soul_name TEXT);
CREATE TABLE npc_absentee (circle_id TEXT, name TEXT);
CREATE TABLE anim_activity (fragment TEXT, clause TEXT, activity TEXT, issues TEXT);
CREATE TABLE npc_kb_owner (soul_name TEXT, owner TEXT);
CREATE TABLE npc_kb_item (owner TEXT, item_id TEXT, scope TEXT, topic TEXT, kind TEXT, label TEXT, trust TEXT,
                          price_what TEXT, withheld TEXT, answer TEXT, flag TEXT, answer_sha TEXT);
CREATE TABLE npc_kb_question (owner TEXT, item_id TEXT, text TEXT, sha TEXT, n INTEGER);
)sql";

// Takes the result of a step as well as of a prepare or exec, hence DONE and ROW count as success.
// The connection can be null when opening it failed for lack of memory, and then there is no
// message to ask for.
void check(int rc, sqlite3* db, const std::string& what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "no connection"));
    }
}

// Two digits make a byte, so "0aff" gives 0x0A, 0xFF; a last digit without a partner is dropped.
std::vector<unsigned char> hex_to_bytes(const std::string& hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// One statement with text, integer, real and blob parameters.
struct Insert {
    // Used mostly as a temporary: the statement is prepared here, bound and run in one expression,
    // and finalized at its end, even when run throws. Parameter numbers start at 1, and one left
    // unbound is stored as NULL.
    Insert(sqlite3* db, const char* sql) : db(db) { check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), db, sql); }
    ~Insert() { sqlite3_finalize(stmt); }
    Insert& text(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may be a temporary. An empty
        // string is stored as '', not as NULL.
        sqlite3_bind_text(stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // For columns where an absent value must read as NULL; text keeps the empty string instead.
    Insert& text_or_null(int i, const std::string& v) {
        if (v.empty()) sqlite3_bind_null(stmt, i);
        else text(i, v);
        return *this;
    }
    Insert& integer(int i, int64_t v) {
        sqlite3_bind_int64(stmt, i, v);
        return *this;
    }
    Insert& real(int i, double v) {
        sqlite3_bind_double(stmt, i, v);
        return *this;
    }
    Insert& blob(int i, const std::vector<unsigned char>& v) {
        // An empty vector may have a null data pointer, which SQLite binds as NULL and not as a
        // blob of length zero.
        sqlite3_bind_blob(stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // One step completes an INSERT. The statement is not reset, so an Insert serves for one row.
    void run() { check(sqlite3_step(stmt), db, sqlite3_sql(stmt)); }

    sqlite3* db;
    sqlite3_stmt* stmt = nullptr;
};

}  // namespace

// Four bytes a value, lowest byte first whatever the host's byte order: 1.0f has the bits
// 0x3F800000 and gives 00 00 80 3F.
std::vector<unsigned char> float_bytes(const std::vector<float>& values) {
    std::vector<unsigned char> out;
    for (float f : values) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<unsigned char>(bits >> (8 * b)));
    }
    return out;
}

PersonaDbBuilder::PersonaDbBuilder(std::filesystem::path file) : path_(std::move(file)) {
    // The schema's CREATE TABLE statements fail on tables that exist, so a file from an earlier
    // run has to go first. Removing a file that is not there is no error.
    std::filesystem::remove(path_);
    check(sqlite3_open(path_.string().c_str(), &db_), db_, "open " + path_.string());
    // A test file need not survive a power cut; this keeps every insert cheap.
    check(sqlite3_exec(db_, "PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY;", nullptr, nullptr, nullptr),
          db_, "pragmas");
    check(sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr), db_, "schema");
}

PersonaDbBuilder::~PersonaDbBuilder() { close(); }

// Clearing both pointers lets the destructor run after an explicit close without closing twice.
// Afterwards the calls that write to the main database have no connection, while vectors_db would
// open its file again.
void PersonaDbBuilder::close() {
    if (db_) sqlite3_close(db_);
    if (vec_) sqlite3_close(vec_);
    db_ = nullptr;
    vec_ = nullptr;
}

PersonaDbLock::PersonaDbLock(const std::filesystem::path& file) {
    check(sqlite3_open(file.string().c_str(), &db_), db_, "open " + file.string());
    // EXCLUSIVE takes the lock at once, where a plain BEGIN would wait for the first read or
    // write. With a rollback journal, other connections can then neither read nor write the file
    // until release. It throws if another connection already holds a conflicting lock.
    check(sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), db_, "BEGIN EXCLUSIVE");
}

PersonaDbLock::~PersonaDbLock() { release(); }

// Ends the empty transaction and closes the connection; a second call finds a null pointer and
// returns. The results are not checked, as this also runs from the destructor, where an exception
// would end the process.
void PersonaDbLock::release() {
    if (!db_) return;
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
}

// Finds the page through SQLite, then overwrites it in the file's raw bytes. The root's right-most
// child holds the highest rowids, so in a table of two levels a scan can read the earlier rows
// before it meets the damage. The table must have outgrown a single page, or this throws.
void damage_table_end(const std::filesystem::path& file, const std::string& table) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open " + file.string());
    sqlite3_stmt* stmt = nullptr;
    // One row gives both the root page and the page size; no row means that the table does not
    // exist.
    check(sqlite3_prepare_v2(db, "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_schema WHERE "
                                 "type = 'table' AND name = ?1",
                             -1, &stmt, nullptr),
          db, "the table's root page");
    sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(stmt) == SQLITE_ROW;
    const int64_t root = found ? sqlite3_column_int64(stmt, 0) : 0;
    const int64_t page_size = found ? sqlite3_column_int64(stmt, 1) : 0;
    // The column values are copied out before this, since finalizing ends access to them. The
    // connection is closed before the file is rewritten, so that it holds no lock or cached page
    // of the old content.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (!found) throw std::runtime_error("no table " + table + " in " + file.string());

    std::string bytes = read_file(file);
    // SQLite numbers pages from 1: with pages of 4096 bytes, page 3 starts at offset 8192.
    const auto page = [&](int64_t number) { return static_cast<std::size_t>((number - 1) * page_size); };
    // An interior table page: type 5, its right-most child after the header's first eight bytes.
    if (bytes.size() < page(root) + 12 || bytes[page(root)] != 5)
        throw std::runtime_error(table + " fits one page; it has no last page to damage");
    // The child's number is four bytes, highest first: 00 00 01 02 is page 258. The first byte is
    // widened before its shift so that a value of 0x80 or more cannot reach the sign bit of an
    // int.
    const auto* right = reinterpret_cast<const unsigned char*>(bytes.data() + page(root) + 8);
    const int64_t last = (int64_t{right[0]} << 24) | (right[1] << 16) | (right[2] << 8) | right[3];
    // Page 1 holds the file header and the schema, so no child can be below 2. The whole page must
    // lie inside the file, or the memset would run past the buffer.
    if (last < 2 || bytes.size() < page(last) + static_cast<std::size_t>(page_size))
        throw std::runtime_error("the last page of " + table + " is outside " + file.string());
    // A page type of 0 is not valid in a b-tree, so SQLite reports corruption when it reads this
    // page. The file keeps its length.
    std::memset(bytes.data() + page(last), 0, static_cast<std::size_t>(page_size));
    write_file(file, bytes);
}

// Runs the first statement in the text, with the parameters bound as text in order from 1; a
// column of INTEGER type still turns '5' into a number. A single step is made, so rows of a SELECT
// are not returned.
void PersonaDbBuilder::exec(const std::string& sql, std::initializer_list<std::string> params) {
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), db_, sql);
    int i = 1;
    for (const std::string& p : params) sqlite3_bind_text(stmt, i++, p.data(), static_cast<int>(p.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(stmt);
    // Finalized before the result is checked, so that a throw does not leave the statement open.
    sqlite3_finalize(stmt);
    check(rc, db_, sql);
}

// Spreads one soul over the tables. The npc row comes first, so a repeated soul_name breaks the
// primary key and throws before any other table is touched. Optional parts that are empty get no
// row at all, which differs for a reader from a row with empty text.
PersonaDbBuilder& PersonaDbBuilder::soul(const SoulRow& s) {
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM npc", -1, &count, nullptr);
    sqlite3_step(count);
    // Ids follow the order of the calls: the first soul gets 1, the next 2. They stay unique as
    // long as no npc row is deleted.
    const int64_t soul_id = sqlite3_column_int64(count, 0) + 1;
    sqlite3_finalize(count);

    // Either a voice or an age label calls for a skald_character row. The made-up name joins the
    // two tables: soul "anna" gets "skald_anna" in both, and a soul with neither has NULL in npc.
    const bool skald = s.voice_id.has_value() || !s.age_label.empty();
    const std::string skald_name = skald ? "skald_" + s.soul_name : "";
    Insert(db_, "INSERT INTO npc VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
        .text(1, s.soul_name).integer(2, soul_id).text_or_null(3, s.occupation).text_or_null(4, s.social_class)
        .text_or_null(5, s.settlement).text_or_null(6, s.region).text_or_null(7, s.gender)
        .text_or_null(8, skald_name).run();
    // Joined to npc by soul_id, not by name. If one of the two names is given, the other is stored
    // as ''.
    if (!s.full_name.empty() || !s.given.empty()) {
        Insert(db_, "INSERT INTO generated_name VALUES (?, ?, ?)")
            .integer(1, soul_id).text(2, s.full_name).text(3, s.given).run();
    }
    if (skald) {
        // Held in a variable because the voice is bound conditionally; without one, voice_id stays
        // NULL. The test is on the optional, so a voice of 0 is stored.
        Insert ins(db_, "INSERT INTO skald_character VALUES (?, ?, ?)");
        ins.text(1, skald_name).text_or_null(3, s.age_label);
        if (s.voice_id) ins.integer(2, *s.voice_id);
        ins.run();
    }
    if (!s.trade.empty()) Insert(db_, "INSERT INTO npc_trade VALUES (?, ?)").text(1, s.soul_name).text(2, s.trade).run();
    if (!s.bio.empty()) Insert(db_, "INSERT INTO npc_bio VALUES (?, ?, NULL)").text(1, s.soul_name).text(2, s.bio).run();
    if (!s.card.empty()) Insert(db_, "INSERT INTO npc_card VALUES (?, ?)").text(1, s.soul_name).text(2, s.card).run();
    // Issues alone are enough for a row, with an empty self_account. They go to npc_person; the
    // issues column of npc_bio is left NULL above.
    if (!s.self_account.empty() || !s.issues.empty()) {
        Insert(db_, "INSERT INTO npc_person VALUES (?, ?, ?)")
            .text(1, s.soul_name).text(2, s.self_account).text_or_null(3, s.issues).run();
    }
    // The second column tells the greetings apart: 0 for a stranger, 1 for someone already met. A
    // soul may have either, both or neither.
    if (!s.greeting_stranger.empty()) {
        Insert(db_, "INSERT INTO npc_default_greeting VALUES (?, 0, ?)").text(1, s.soul_name).text(2, s.greeting_stranger).run();
    }
    if (!s.greeting_met.empty()) {
        Insert(db_, "INSERT INTO npc_default_greeting VALUES (?, 1, ?)").text(1, s.soul_name).text(2, s.greeting_met).run();
    }
    // Any one of the three makes the row, and the others are stored as ''.
    if (!s.premise.empty() || !s.problem.empty() || !s.desire.empty()) {
        Insert(db_, "INSERT INTO npc_hook VALUES (?, ?, ?, ?)")
            .text(1, s.soul_name).text(2, s.premise).text(3, s.problem).text(4, s.desire).run();
    }
    if (!s.about.empty()) {
        Insert(db_, "INSERT INTO npc_seed_answer VALUES (?, 'about', 1, ?, NULL)").text(1, s.soul_name).text(2, s.about).run();
    }
    return *this;
}

// Gives a place its settlement name; member_of ties souls to it through the same place_id.
PersonaDbBuilder& PersonaDbBuilder::settlement(const std::string& place_id, const std::string& name) {
    Insert(db_, "INSERT INTO social_place VALUES (?, ?)").text(1, place_id).text(2, name).run();
    return *this;
}

PersonaDbBuilder& PersonaDbBuilder::member_of(const std::string& soul_name, const std::string& place_id) {
    Insert(db_, "INSERT INTO social_membership VALUES (?, ?)").text(1, soul_name).text(2, place_id).run();
    return *this;
}

// Writes one direction, from soul_name to other. A relation that should read both ways needs a
// second call with the names swapped.
PersonaDbBuilder& PersonaDbBuilder::relation(const std::string& soul_name, const std::string& other,
                                             const std::string& relationship) {
    Insert(db_, "INSERT INTO npc_relationship VALUES (?, ?, ?)").text(1, soul_name).text(2, other).text(3, relationship).run();
    return *this;
}

PersonaDbBuilder& PersonaDbBuilder::quest(const QuestRow& q) {
    Insert(db_, "INSERT INTO npc_quest VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .text(1, q.quest_id).text(2, q.kind).text(3, q.giver_soul).text(4, q.giver_name).text(5, q.target_soul)
        .text(6, q.target_name).text(7, q.item_class).text(8, q.item_name).integer(9, q.reward_groschen)
        .text(10, q.skill).text(11, q.difficulty).run();
    // A quest without any of these texts has no npc_quest_text row.
    if (!q.name.empty() || !q.offer.empty() || !q.thanks.empty()) {
        Insert(db_, "INSERT INTO npc_quest_text VALUES (?, ?, ?, ?)")
            .text(1, q.quest_id).text(2, q.name).text(3, q.offer).text(4, q.thanks).run();
    }
    // The slate row depends on a chain, an earlier quest or a story. With those three ids empty,
    // the dispute flag, reward fields and requires_quest_id are not written.
    if (!q.chain_id.empty() || !q.after_quest_id.empty() || !q.story_id.empty()) {
        Insert(db_, "INSERT INTO npc_slate VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .text(1, q.quest_id).text_or_null(2, q.chain_id).integer(3, q.chain_order)
            .text_or_null(4, q.requires_quest_id).integer(5, q.dispute ? 1 : 0).text_or_null(6, q.reward_kind)
            .text_or_null(7, q.reward_text).text_or_null(8, q.after_quest_id).text_or_null(9, q.after_how)
            .text_or_null(10, q.story_id).run();
    }
    return *this;
}

PersonaDbBuilder& PersonaDbBuilder::line(const std::string& quest_id, const std::string& field, const std::string& text) {
    Insert(db_, "INSERT INTO npc_quest_lines VALUES (?, ?, ?)").text(1, quest_id).text(2, field).text(3, text).run();
    return *this;
}

PersonaDbBuilder& PersonaDbBuilder::topic(const std::string& soul_name, const std::string& key,
                                          const std::string& label, const std::string& text, const std::string& trust) {
    // The table has trust before text while the parameters have text before trust, so the bindings
    // cross over here.
    Insert(db_, "INSERT INTO npc_knowledge VALUES (?, ?, ?, ?, ?, NULL, NULL, NULL)")
        .text(1, soul_name).text(2, key).text(3, label).text(4, trust).text(5, text).run();
    return *this;
}

PersonaDbBuilder& PersonaDbBuilder::remark(const std::string& soul_name, const std::string& key, const std::string& row,
                                           const std::string& text, const std::string& place) {
    Insert(db_, "INSERT INTO npc_remark VALUES (?, ?, ?, ?, ?)")
        .text(1, soul_name).text(2, key).text(3, row).text(4, text).text_or_null(5, place).run();
    return *this;
}

PersonaDbBuilder& PersonaDbBuilder::routine(const std::string& soul_name, double x, double y) {
    // The times, the height and is_default are fixed at 0; a test that needs others can insert the
    // row through exec.
    Insert(db_, "INSERT INTO npc_routine VALUES (?, 0, 0, ?, ?, 0, 0)").text(1, soul_name).real(2, x).real(3, y).run();
    return *this;
}

PersonaDbBuilder& PersonaDbBuilder::activity(const std::string& fragment, const std::string& clause,
                                             const std::string& word) {
    Insert(db_, "INSERT INTO anim_activity VALUES (?, ?, ?, NULL)").text(1, fragment).text(2, clause).text(3, word).run();
    return *this;
}

PersonaDbBuilder& PersonaDbBuilder::kb_owner(const std::string& soul_name, const std::string& owner) {
    Insert(db_, "INSERT INTO npc_kb_owner VALUES (?, ?)").text(1, soul_name).text(2, owner).run();
    return *this;
}

PersonaDbBuilder& PersonaDbBuilder::kb_item(const KnowledgeRowSpec& k) {
    // An empty label falls back to the item's id, and the flag column is always ''.
    Insert(db_, "INSERT INTO npc_kb_item VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '', ?)")
        .text(1, k.owner).text(2, k.item_id).text(3, k.scope).text(4, k.topic).text(5, k.kind)
        .text(6, k.label.empty() ? k.item_id : k.label).text(7, k.trust).text(8, k.price_what)
        .text(9, k.withheld).text(10, k.answer).text(11, k.answer_sha).run();
    return *this;
}

PersonaDbBuilder& PersonaDbBuilder::kb_question(const std::string& owner, const std::string& item_id,
                                                const std::string& text, const std::string& sha, int n) {
    // The sha is kept here as the text given, while vector_blob stores its decoded bytes, so
    // matching the two takes a conversion.
    Insert(db_, "INSERT INTO npc_kb_question VALUES (?, ?, ?, ?, ?)")
        .text(1, owner).text(2, item_id).text(3, text).text(4, sha).integer(5, n).run();
    return *this;
}

// Opened on first use, so a test that adds no vectors gets no second file from this builder.
sqlite3* PersonaDbBuilder::vectors_db() {
    if (vec_) return vec_;
    std::filesystem::path name = path_.stem();
    // "personas.db" becomes "personas-vectors.db" in the same folder.
    name += "-vectors";
    name += path_.extension();
    const std::filesystem::path file = path_.parent_path() / name;
    check(sqlite3_open(file.string().c_str(), &vec_), vec_, "open " + file.string());
    check(sqlite3_exec(vec_, "PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY;", nullptr, nullptr, nullptr),
          vec_, "pragmas");
    // The table may exist already, for instance when a vector is added after close and the file is
    // opened again.
    check(sqlite3_exec(vec_, "CREATE TABLE IF NOT EXISTS npc_kb_vector (sha BLOB, dim INTEGER, vec BLOB, scale REAL)",
                       nullptr, nullptr, nullptr),
          vec_, "vectors schema");
    return vec_;
}

// The dimension counts values, not bytes: two floats give a dim of 2 and a blob of 8 bytes.
PersonaDbBuilder& PersonaDbBuilder::vector(const std::string& sha_hex, const std::vector<float>& values) {
    return vector_blob(sha_hex, static_cast<int64_t>(values.size()), float_bytes(values));
}

PersonaDbBuilder& PersonaDbBuilder::vector_i8(const std::string& sha_hex, const std::vector<int8_t>& values,
                                              double scale, std::optional<int64_t> dim) {
    // Converting to unsigned keeps the two's complement bit pattern: -1 becomes 0xFF. A given dim
    // replaces the count, so a test can store three values under a dim of 4.
    std::vector<unsigned char> bytes(values.begin(), values.end());
    return vector_blob(sha_hex, dim.value_or(static_cast<int64_t>(values.size())), bytes, scale);
}

// Both vector forms end here. The dim and the blob are stored as given and not compared, which
// allows rows whose length does not fit their dimension.
PersonaDbBuilder& PersonaDbBuilder::vector_blob(const std::string& sha_hex, int64_t dim,
                                                const std::vector<unsigned char>& blob, double scale) {
    Insert(vectors_db(), "INSERT INTO npc_kb_vector VALUES (?, ?, ?, ?)")
        .blob(1, hex_to_bytes(sha_hex)).integer(2, dim).blob(3, blob).real(4, scale).run();
    return *this;
}

// Puts a vector in the main database, in a table of the same name but with the sha as text and no
// scale. The table is made on first use rather than in the schema, so a database without such
// vectors lacks it entirely.
PersonaDbBuilder& PersonaDbBuilder::main_vector(const std::string& sha, const std::vector<float>& values) {
    check(sqlite3_exec(db_, "CREATE TABLE IF NOT EXISTS npc_kb_vector (sha TEXT, dim INTEGER, vec BLOB)", nullptr,
                       nullptr, nullptr),
          db_, "main vectors");
    Insert(db_, "INSERT INTO npc_kb_vector VALUES (?, ?, ?)")
        .text(1, sha).integer(2, static_cast<int64_t>(values.size())).blob(3, float_bytes(values)).run();
    return *this;
}

}  // namespace ostrevane::testing
