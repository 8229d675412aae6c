#pragma once

// The read-only persona database: who every soul is, its quests with their
// scripted lines, its knowledge topics, remarks, circle and routine. The
// reader never raises: what it cannot read stays empty, and `read` tells a
// soul that is not there from one that could not be read.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/souls/persona.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ostrevane {

struct Relation {
    std::string relationship;  // "wife", "acquaintance", ...
    std::string full_name;     // the other soul's full name
};

struct KnowledgeTopic {
    std::string topic_key;
    std::string label;
    std::string trust;
    std::string text;
    std::string after_quest;
    std::string after_how;
    std::string clue_quest;
};

struct HelpAnswer {
    std::string text;
    std::string refers_to_quest_id;
};

// What the database holds of one soul. Every text has passed clean_dashes;
// ids (soul, quest, item, chain and topic keys) are as stored.
struct Soul {
    std::string soul_name;  // the key the game uses
    std::string full_name;
    std::string occupation;
    std::string trade;
    std::string social_class;
    std::string settlement;  // empty unless it is a known settlement
    std::string region;
    std::string gender;
    int32_t voice_id = 0;
    std::string age_label;
    std::string bio;
    std::string card;
    std::string greeting_stranger;
    std::string greeting_met;
    std::vector<Relation> relations;
    std::string hook;
    std::string desire;
    Quest quest;                // the first of `quests`, when there is one
    std::vector<Quest> quests;  // chain (or story) order
    std::string self_account;
    std::string about;
    std::vector<KnowledgeTopic> knowledge;
    std::vector<HelpAnswer> help;
    std::vector<Remark> remarks;
    std::vector<NamedPerson> circle;  // fellow members, then absentees
    std::vector<std::pair<double, double>> routine_points;
};

// How the soul's current animation is worded.
struct Activity {
    std::string clause;    // follows "You are busy " in the scene
    std::string activity;  // a short word such as "sleeping"
};

struct RoutineSpot {
    int32_t start_min = 0;  // minute of the day
    int32_t end_min = 0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// One dealt quest as the quest console lists it.
struct QuestListEntry {
    std::string quest_id;
    std::string kind;
    std::string name;
    std::string giver_soul;
    std::string giver_name;
    std::string giver_trade;
    std::string giver_settlement;
    std::string target_soul;
    std::string target_name;
    std::string target_trade;
    std::string item_name;
    std::string after_quest_id;
    int32_t depth = 0;  // steps after the first quest of its chain, at most 16
};

inline constexpr double kPersonaReadSeconds = 3.0;
// How long a read waits for another program's write to end.
inline constexpr std::chrono::milliseconds kPersonaLockWait{3000};
// The reason given for a database another program holds locked past that.
inline constexpr std::string_view kPersonaLocked = "the database is locked by another program";

// One soul's read: the soul; none with an empty error when it is not in the
// database; none with the reason when the database could not be read.
struct SoulRead {
    std::optional<Soul> soul;
    std::string error;
};

// Opened read-only once per run (again only after a lock, see open_again),
// used from one thread at a time.
class PersonaDb {
public:
    // Never throws for a missing or unreadable file: error() then says why.
    // A file that opens but is no persona database (not SQLite, damaged, or
    // without a readable npc and generated_name table) is not kept open
    // either: not_persona_db() is true and error() holds SQLite's reason.
    // A file another program holds locked is waited for up to `lock_wait`
    // (at opening and at every read); past that error() is kPersonaLocked
    // and not_persona_db() false.
    explicit PersonaDb(std::filesystem::path path, std::chrono::milliseconds lock_wait = kPersonaLockWait);
    ~PersonaDb();
    PersonaDb(const PersonaDb&) = delete;
    PersonaDb& operator=(const PersonaDb&) = delete;

    // A database that was locked past the wait when it was opened is opened
    // again, with the same wait; true when it is open now and was not before.
    // Any other failure stays as it was.
    bool open_again();

    const std::filesystem::path& path() const { return path_; }
    bool is_open() const { return db_ != nullptr; }
    const std::string& error() const { return error_; }
    bool not_persona_db() const { return not_persona_db_; }
    // Every statement has kPersonaReadSeconds to run; one that takes longer
    // (a damaged or hostile file) fails, and so does every later one, and
    // this says so. Empty while reads are in time.
    const std::string& read_error() const;
    struct ReadBudget;  // the reads' time and failures, kept by SQLite's callbacks and the statements
    const std::set<std::string>& settlements() const { return settlements_; }

    // Reads all of a soul under one read lock, so no write lands between
    // its parts. A statement that stops on an error part-way (a damaged
    // page, say) fails the whole read: its reason, and no soul.
    SoulRead read(std::string_view soul_name) const;
    // The soul of `read`: none when it is not there or could not be read.
    std::optional<Soul> load(std::string_view soul_name) const { return read(soul_name).soul; }
    Activity activity(std::string_view fragment) const;
    int soul_count() const;
    std::vector<RoutineSpot> routine_spots(std::string_view soul_name) const;
    std::string trade_of(std::string_view soul_name, std::string_view occupation) const;
    bool bio_allowed(std::string_view soul_name) const;

    std::vector<QuestListEntry> quest_list() const;
    // 16 lower-case hexadecimal digits; empty without a database.
    std::string quest_set_hash() const;

private:
    void open();
    void load_settlements();
    std::optional<Soul> load_soul(std::string_view soul_name) const;
    bool has_column(const char* table, const char* column) const;
    std::vector<Quest> load_quests(std::string_view soul_name) const;
    void load_quest_lines(Quest& quest) const;

    std::filesystem::path path_;
    sqlite3* db_ = nullptr;
    std::string error_;
    bool not_persona_db_ = false;
    std::unique_ptr<ReadBudget> budget_;
    std::set<std::string> settlements_;
};

// NULL gives the empty string; any other value its text through clean_dashes.
std::string column_text(sqlite3_stmt* statement, int column);
// The same for an id (of a soul, quest or item), which is copied as it stands.
std::string column_id(sqlite3_stmt* statement, int column);
// "a", "a and b", "a, b and c".
std::string join_words(const std::vector<std::string>& words);
// Place in the kin list, 12 for any other word.
int kin_rank(std::string_view relationship);
// The sheet's word for a lower-cased occupation label, if it has one.
std::optional<std::string_view> occupation_word(std::string_view lowered);

}  // namespace ostrevane
