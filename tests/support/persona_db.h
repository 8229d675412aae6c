#pragma once

// The one builder of persona databases (and the vectors file beside them)
// for tests: a real SQLite file with the tables the reader expects, filled
// with a few souls, quests and knowledge rows.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace ostrevane::testing {

// One soul: its npc row, its generated name and the rows that hang off it.
// Empty texts write no row of their own (NULL columns in npc).
struct SoulRow {
    std::string soul_name;
    std::string full_name;   // generated_name.full_name; no row when empty
    std::string given;       // generated_name.given
    std::string occupation;
    std::string social_class;
    std::string settlement;
    std::string region;
    std::string gender;
    std::optional<int64_t> voice_id;  // skald_character row when set or age_label is given
    std::string age_label;
    std::string trade;         // npc_trade
    std::string bio;           // npc_bio
    std::string card;          // npc_card
    std::string self_account;  // npc_person
    std::string issues;        // npc_person.issues (only with self_account)
    std::string greeting_stranger;
    std::string greeting_met;
    std::string premise, problem, desire;  // npc_hook
    std::string about;                      // npc_seed_answer 'about', variant 1
};

struct QuestRow {
    std::string quest_id;
    std::string kind = "find";
    std::string giver_soul, giver_name, target_soul, target_name;
    std::string item_class, item_name;
    int64_t reward_groschen = 0;
    std::string skill, difficulty;
    std::string name, offer, thanks;  // npc_quest_text; no row when all are empty
    // npc_slate; no row when chain_id is empty.
    std::string chain_id;
    int64_t chain_order = 0;
    std::string requires_quest_id;
    bool dispute = false;
    std::string reward_kind, reward_text, after_quest_id, after_how, story_id;
};

struct KnowledgeRowSpec {
    std::string owner;
    std::string item_id;
    std::string answer;
    std::string trust = "open";
    std::string kind = "fact";
    std::string label;
    std::string price_what, withheld;
    std::string scope = "local", topic = "t";
    std::string answer_sha;  // hexadecimal key of the answer's vector; empty for none
};

// Creates the file with the full schema. The connection stays open for
// writing until close() or the destructor.
class PersonaDbBuilder {
public:
    explicit PersonaDbBuilder(std::filesystem::path file);
    ~PersonaDbBuilder();
    PersonaDbBuilder(const PersonaDbBuilder&) = delete;
    PersonaDbBuilder& operator=(const PersonaDbBuilder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Runs SQL with text parameters bound to ?1, ?2, ...; throws on failure.
    void exec(const std::string& sql, std::initializer_list<std::string> params = {});

    PersonaDbBuilder& soul(const SoulRow& soul);
    PersonaDbBuilder& settlement(const std::string& place_id, const std::string& settlement);
    PersonaDbBuilder& member_of(const std::string& soul_name, const std::string& place_id);
    PersonaDbBuilder& relation(const std::string& soul_name, const std::string& other, const std::string& relationship);
    PersonaDbBuilder& quest(const QuestRow& quest);
    PersonaDbBuilder& line(const std::string& quest_id, const std::string& field, const std::string& text);
    PersonaDbBuilder& topic(const std::string& soul_name, const std::string& key, const std::string& label,
                            const std::string& text, const std::string& trust = "open");
    PersonaDbBuilder& remark(const std::string& soul_name, const std::string& key, const std::string& row,
                             const std::string& text, const std::string& place = "");
    PersonaDbBuilder& routine(const std::string& soul_name, double x, double y);
    PersonaDbBuilder& activity(const std::string& fragment, const std::string& clause, const std::string& word);

    // Knowledge: an owner for a soul, an item, a question of an item.
    PersonaDbBuilder& kb_owner(const std::string& soul_name, const std::string& owner);
    PersonaDbBuilder& kb_item(const KnowledgeRowSpec& item);
    PersonaDbBuilder& kb_question(const std::string& owner, const std::string& item_id, const std::string& text,
                                  const std::string& sha, int n);

    // The vectors file beside the database ("<stem>-vectors<ext>"), made on
    // first use. Float vectors are stored as little-endian floats; byte
    // vectors as signed bytes with a scale.
    PersonaDbBuilder& vector(const std::string& sha_hex, const std::vector<float>& values);
    PersonaDbBuilder& vector_i8(const std::string& sha_hex, const std::vector<int8_t>& values, double scale,
                                std::optional<int64_t> dim = std::nullopt);
    // A raw blob with a stated dimension, for malformed rows.
    PersonaDbBuilder& vector_blob(const std::string& sha_hex, int64_t dim, const std::vector<unsigned char>& blob,
                                  double scale = 1.0);
    // The older layout: npc_kb_vector inside the persona database, text keys.
    PersonaDbBuilder& main_vector(const std::string& sha, const std::vector<float>& values);

    void close();

private:
    sqlite3* vectors_db();

    std::filesystem::path path_;
    sqlite3* db_ = nullptr;
    sqlite3* vec_ = nullptr;
};

// Another program in the middle of a write: a second connection holding the
// file under an exclusive lock until release() or the destructor.
class PersonaDbLock {
public:
    explicit PersonaDbLock(const std::filesystem::path& file);
    ~PersonaDbLock();
    PersonaDbLock(const PersonaDbLock&) = delete;
    PersonaDbLock& operator=(const PersonaDbLock&) = delete;

    void release();

private:
    sqlite3* db_ = nullptr;
};

// Zeroes the last page of `table` (the right-most leaf under its root), so a
// scan of the table stops with SQLite's "database disk image is malformed"
// after the rows before it. The table must fill more than one page and no
// connection may hold the file.
void damage_table_end(const std::filesystem::path& file, const std::string& table);

// A float vector as the little-endian bytes the vectors file stores.
std::vector<unsigned char> float_bytes(const std::vector<float>& values);

}  // namespace ostrevane::testing
