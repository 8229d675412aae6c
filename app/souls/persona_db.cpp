/*
 * Reads one person of a read-only SQLite file into a Soul, and also lists quests, routine spots
 * and activities. Opening installs three SQLite callbacks that share one budget: they time each
 * statement, wait for locks and stop a read that runs too long. A read takes a transaction, loads
 * the person's own row, then the optional tables, then the quests and the lines of each quest,
 * which are sorted into members by field name and by the person's role. Failures gather in the
 * budget, and a soul whose load met one is thrown away whole. Queries adapt to columns that a
 * given file may lack.
 */
#include "app/souls/persona_db.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include "app/common/spoken_text.h"
#include "app/common/text.h"
#include "app/game/text_util.h"
#include "app/souls/people.h"
#include "app/souls/sqlite_statement.h"
#include "app/souls/words.h"

namespace ostrevane {

// SQLite's callbacks hold a raw pointer to this, so it lives on the heap and must outlast the
// connection.
struct PersonaDb::ReadBudget {
    std::chrono::steady_clock::time_point deadline;
    // Set when a statement overruns its time. It stays set from one read to the next, and
    // on_progress then stops later statements too, until open_again clears it.
    std::string error;
    // With zero, on_busy gives up at its first call and the statement fails at once as locked.
    std::chrono::milliseconds lock_wait{0};
    std::chrono::steady_clock::time_point busy_since;  // when the present wait for a lock began
    std::string failed;  // SQLite's reason for the first statement that stopped before its end
};

namespace {

// Every text read from the persona database passes the dash clean-up. A
// statement that stops on an error before its last row leaves the reason in
// the budget, so a read that lost rows is not taken for a whole one.
class Query : public SqliteStatement {
public:
    Query(sqlite3* db, PersonaDb::ReadBudget& budget, const std::string& sql)
        : SqliteStatement(db, sql), db_(db), budget_(budget) {}
    // Returns Query rather than the base, so that a chained row() is the one below, which records
    // failures.
    Query& bind(int index, std::string_view text) {
        SqliteStatement::bind(index, text);
        return *this;
    }
    // False means the end of the rows or a failure; the loop that calls it cannot tell which, so
    // read() looks at the budget afterwards. A statement that did not prepare gives no rows and
    // leaves no reason, which lets a table or column that a file lacks read as empty.
    bool row() {
        if (!*this) return false;
        const int code = sqlite3_step(get());
        if (code == SQLITE_ROW) return true;
        // The first reason is kept, so a later failure does not hide it.
        if (code != SQLITE_DONE && budget_.failed.empty()) budget_.failed = sqlite3_errmsg(db_);
        return false;
    }
    std::string text(int column) const { return column_text(get(), column); }
    // An id (soul, quest, item) as stored: only texts are cleaned.
    std::string id(int column) const { return column_id(get(), column); }

private:
    sqlite3* db_;
    PersonaDb::ReadBudget& budget_;
};

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Leading decimal integer as strtol reads it; 0 for none.
long leading_long(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

using LineSlot = std::function<std::string&(Quest&)>;

// The quest lines the database keeps by field name, each landing in the
// member of the same name: the one list both the reader and its query use.
#define OSTREVANE_QUEST_LINES(X)                                                                                    \
    X(onward_soul) X(onward_name) X(greet_onward) X(keepsake_name) X(thanks_keepsake) X(thanks_exposed)              \
    X(fast_travel) X(fast_travel_reply) X(fast_travel_later) X(fast_travel_later_reply) X(apologise)                \
    X(apologise_yes) X(apologise_no) X(report) X(keep) X(kept_reply) X(pry) X(pry_yes) X(pry_no) X(greet_handed)    \
    X(told) X(told_reply) X(lie_soft) X(lie_soft_reply) X(lie_big) X(lie_big_reply) X(lie_caught) X(tell) X(lie)    \
    X(quiet) X(lie_reply) X(quiet_reply) X(news) X(fought) X(fought_reply) X(confess) X(dead_reply) X(spot_text)    \
    X(greet_owed) X(greet_settle_unasked) X(greet_offer) X(thanks_onward) X(offer_2) X(agreed) X(more)             \
    X(more_reply) X(opener) X(item_kind) X(give) X(lie_have) X(lie_have_reply) X(lie_have_caught) X(more_2)         \
    X(more_2_reply) X(helper_name) X(seen_with_name) X(item_of) X(greet_rebuffed) X(named_row) X(named_reply)       \
    X(give_up_reply)

// The outcomes a "told_" or "told_reply_" line may be written for.
constexpr std::array<std::string_view, 9> kToldOutcomes = {"truth",  "pinned", "covered", "fibbed",   "evaded",
                                                           "caught", "cursed", "mocked",  "denounced"};

// The lines that land in a member of the same name.
const std::map<std::string_view, LineSlot>& named_lines() {
    // Built once, on first use. The keys are views of string literals, which last as long as the
    // program.
    static const std::map<std::string_view, LineSlot> table = [] {
        std::map<std::string_view, LineSlot> t;
// The field name is made from the member name itself, so the two cannot drift apart. A name added
// to the list needs a std::string member of Quest spelled the same way.
#define OSTREVANE_LINE(member) t.emplace(#member, [](Quest& q) -> std::string& { return q.member; });
        OSTREVANE_QUEST_LINES(OSTREVANE_LINE)
#undef OSTREVANE_LINE
        t.emplace("greet_unwritten", [](Quest& q) -> std::string& { return q.letter.greet_unwritten; });
        // These two start with "dictate_" but carry no part number. dispatch_line looks in this
        // table first, so they do not reach its numbered branch, which would read 0 and drop them.
        t.emplace("dictate_begin", [](Quest& q) -> std::string& { return q.letter.dictate_begin; });
        t.emplace("dictate_done", [](Quest& q) -> std::string& { return q.letter.dictate_done; });
        t.emplace("dictate", [](Quest& q) -> std::string& { return q.letter.dictate; });
        return t;
    }();
    return table;
}

// The query of a giver's lines: every named line but those the LIKE
// patterns take (fast_travel..., dictate...), and the fields read apart.
const std::string& giver_lines_query() {
    // The statement has two placeholders, and both take the same quest id: the part after OR must
    // name the quest again, or it would match the lines of every quest.
    static const std::string sql = [] {
        std::vector<std::string> fields;
        for (const auto& [field, slot] : named_lines())
            if (!field.starts_with("fast_travel") && !field.starts_with("dictate")) fields.emplace_back(field);
        fields.emplace_back("count");
        fields.emplace_back("unyielding");
        for (std::string_view how : kToldOutcomes) {
            fields.push_back("told_" + std::string(how));
            fields.push_back("told_reply_" + std::string(how));
        }
        std::string out = "SELECT field, text FROM npc_quest_lines WHERE quest_id = ? AND field IN (";
        // The names go into the SQL as they stand, which works because those in the lists above
        // hold no quote mark.
        for (std::size_t i = 0; i < fields.size(); ++i) out += (i > 0 ? ", '" : "'") + fields[i] + "'";
        // In LIKE a bare underscore matches any one character, so it is escaped where the pattern
        // needs a real one.
        out += ") OR (quest_id = ? AND (field LIKE 'since%' OR field LIKE 'dictate%' OR field LIKE 'fast\\_travel%' "
               "ESCAPE '\\' OR field LIKE 'write\\_%' ESCAPE '\\' OR field LIKE 'reconsider\\_%' ESCAPE '\\' OR "
               "field LIKE 'soften\\_%' ESCAPE '\\' OR field LIKE 'embellish\\_%' ESCAPE '\\'))";
        return out;
    }();
    return sql;
}

// A "write_", "reconsider_", "soften_" or "embellish_" line of one letter part.
void letter_line(Quest& quest, std::string_view field, const std::string& text) {
    // "soften_2_reply" gives the prefix "soften" and the rest "2_reply"; the ending is cut off, 2
    // picks parts[1], and the text lands in soften.reply. Without the ending it would land in
    // soften.text. The field must hold an underscore, which the caller's prefix tests ensure.
    const size_t cut = field.find('_');
    const std::string_view prefix = field.substr(0, cut);
    std::string_view rest = field.substr(cut + 1);
    bool reply = false;
    if (rest.size() > 6 && rest.substr(rest.size() - 6) == "_reply") {
        rest.remove_suffix(6);
        reply = true;
    }
    // Nine digits fit a long of 32 bits, so the number cannot overflow. Anything else in this
    // place, such as "2b", drops the line.
    if (!all_digits(rest) || rest.size() > 9) return;
    const long n = leading_long(std::string(rest));
    // The parts are numbered from 1 in the field names and from 0 in the array.
    if (n < 1 || n > 3) return;
    LetterPart& part = quest.letter.parts[static_cast<size_t>(n - 1)];
    LetterDraft* draft = nullptr;
    if (prefix == "write") draft = &part.write;
    else if (prefix == "reconsider") draft = &part.reconsider;
    else if (prefix == "soften") draft = &part.soften;
    else if (prefix == "embellish") draft = &part.embellish;
    if (!draft) return;
    (reply ? draft->reply : draft->text) = text;
}

// Puts one row into the quest. Exact names are tried before prefixes, since "told_reply" and
// "dictate_done" would also match a prefix further down. A field that fits nothing is dropped. A
// repeated named field overwrites the earlier text, while repeated "since" lines are all kept.
void dispatch_line(Quest& quest, const std::string& field, const std::string& text) {
    const auto& named = named_lines();
    if (auto it = named.find(field); it != named.end()) {
        it->second(quest) = text;
        return;
    }
    if (field == "fast_travel_hours") {
        // "<from>-<until>", in hours.
        std::size_t used = 0;
        const std::optional<double> from = game_text::read_number_prefix(text, &used);
        // The dash must follow the first number directly: "8-20" stops at index 1, where the dash
        // stands, and the second number is read from index 2.
        if (!from || used >= text.size() || text[used] != '-') return;
        const std::optional<double> until = game_text::read_number_prefix(std::string_view(text).substr(used + 1));
        // The span must grow, so "22-6" is ignored and both members keep the values they had.
        if (until && *until > *from) {
            quest.fast_travel_from = *from;
            quest.fast_travel_until = *until;
        }
        return;
    }
    if (field == "count") {
        const long n = leading_long(text);
        // Text without a number, zero and negative values all become 1; a value too large for the
        // member is held at INT32_MAX before the cast.
        quest.count = n < 2 ? 1 : static_cast<int32_t>(std::min<long>(n, INT32_MAX));
        return;
    }
    if (field == "unyielding") {
        // Text that does not start with a number reads as 0 and so as false, "yes" included.
        quest.unyielding = leading_long(text) != 0;
        return;
    }
    if (field.starts_with("dictate_")) {
        // "dictate_3" gives 3 and fills parts[2]. A field without a number gives 0 and fails the
        // range test below.
        const long n = leading_long(field.substr(8));
        if (n >= 1 && n <= 3) quest.letter.parts[static_cast<size_t>(n - 1)].dictate = text;
        return;
    }
    if (field.starts_with("write_") || field.starts_with("reconsider_") || field.starts_with("soften_") ||
        field.starts_with("embellish_")) {
        letter_line(quest, field, text);
        return;
    }
    if (field.starts_with("since")) {
        const bool target_line = field.starts_with("since_target");
        // A giver takes the plain "since" lines and anyone else takes the "since_target" ones; the
        // equality is true exactly when the line belongs to the other side.
        if ((quest.role == kRoleGiver) == target_line) return;
        std::string key;
        if (target_line) {
            // "since_target_" is 13 characters long, so "since_target_caught" leaves the key
            // "caught". A field with nothing after its prefix keeps an empty key.
            if (field.size() >= 14) key = field.substr(13);
        } else if (field.size() >= 7) {
            // "since_" is 6 characters long, so "since_caught" leaves "caught", while a bare
            // "since" has an empty key.
            key = field.substr(6);
        }
        quest.since.emplace_back(std::move(key), text);
        return;
    }
    if (field.starts_with("told_")) {
        const bool reply = field.starts_with("told_reply_");
        // Both "told_caught" and "told_reply_caught" give the outcome "caught", after 5 and 11
        // characters.
        const std::string outcome = field.substr(reply ? 11 : 5);
        // The query sets no order, so either half of a pair may come first; whichever does creates
        // the variant, and the other finds it by outcome.
        auto it = std::find_if(quest.told_variants.begin(), quest.told_variants.end(),
                               [&](const ToldVariant& v) { return v.how == outcome; });
        if (it == quest.told_variants.end()) {
            quest.told_variants.push_back(ToldVariant{outcome, "", ""});
            it = quest.told_variants.end() - 1;
        }
        (reply ? it->told_reply : it->told) = text;
    }
}

// Must stand in a query where npc_slate has the alias s. For chain_order 3 it finds the quest at 2
// in the same chain. A first quest, or one outside a chain, gives NULL, so the users wrap it in
// COALESCE.
const char* const kPreviousQuest =
    "(SELECT p.quest_id FROM npc_slate p WHERE p.chain_id = s.chain_id  AND p.chain_order = s.chain_order - 1)";

}  // namespace

// Returns a copy, since SQLite's pointer lasts only until the statement moves on. NULL and missing
// text both become an empty string.
std::string column_id(sqlite3_stmt* statement, int column) {
    if (!statement || sqlite3_column_type(statement, column) == SQLITE_NULL) return {};
    // The text is asked for before its length: this call may convert the value to UTF-8, and the
    // byte count has to be that of the converted text.
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (!text) return {};
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

// Not for ids: a cleaned id could differ from the stored key and fail to match in a later query.
std::string column_text(sqlite3_stmt* statement, int column) {
    return clean_dashes(column_id(statement, column));
}

// Three words give "a, b and c", two give "a and b", one stands alone, and an empty list gives an
// empty string.
std::string join_words(const std::vector<std::string>& words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += (i + 1 == words.size()) ? " and " : ", ";
        out += words[i];
    }
    return out;
}

// The place in the list is the rank: "wife" is 0 and "neighbour" 11. The match is exact, capitals
// included, and an unlisted word gets 12, after all the others. That number must follow the size
// of the list.
int kin_rank(std::string_view relationship) {
    static constexpr std::array<std::string_view, 12> kKin{"wife", "husband", "mother", "father",
                                                           "son",  "daughter", "brother", "sister",
                                                           "master", "apprentice", "servant", "neighbour"};
    for (size_t i = 0; i < kKin.size(); ++i) {
        if (kKin[i] == relationship) return static_cast<int>(i);
    }
    return 12;
}

// Expects lower case, which trade_of provides. No value means that the occupation has no
// replacement here, and the caller keeps it as written.
std::optional<std::string_view> occupation_word(std::string_view lowered) {
    if (lowered == "varlet") return "hired hand";
    if (lowered == "wench") return "maidservant";
    if (lowered == "security") return "guard";
    if (lowered == "soldier crime authority") return "soldier";
    if (lowered == "blacksmith apprentice") return "apprentice";
    if (lowered == camp_people_occupation()) return "nomad of the camp";
    return std::nullopt;
}

namespace {

// A statement starts: its time begins.
int on_statement(unsigned, void* context, void*, void*) {
    // The limit is set anew for each statement, so a read made of many statements may take longer
    // in all than kPersonaReadSeconds.
    auto* budget = static_cast<PersonaDb::ReadBudget*>(context);
    budget->deadline = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(kPersonaReadSeconds));
    return 0;
}

// Another connection holds the lock a statement needs: wait for it a while.
int on_busy(void* context, int count) {
    // Returning 0 makes the waiting statement fail as busy; returning 1 makes SQLite try the lock
    // again.
    auto* budget = static_cast<PersonaDb::ReadBudget*>(context);
    const auto now = std::chrono::steady_clock::now();
    // SQLite counts the calls made for the same lock, so 0 marks a new wait, and the time spent on
    // an earlier one does not count against it.
    if (count == 0) budget->busy_since = now;
    const auto left = budget->busy_since + budget->lock_wait - now;
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    // The last sleep is cut to the time left: a wait of 25 ms is about 10, 10 and 5 before the
    // next call gives up.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(10)));
    // The wait is not the statement's own time, which starts once it has the lock.
    on_statement(0, context, nullptr, nullptr);
    return 1;
}

bool locked(int code) {
    // Extended codes carry the basic code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517
    // & 0xff is 5, which is SQLITE_BUSY.
    code &= 0xff;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// Called every few thousand steps of a statement; non-zero stops it.
int on_progress(void* context) {
    auto* budget = static_cast<PersonaDb::ReadBudget*>(context);
    // A connection that has overrun once is not given a fresh limit for its next statement.
    if (!budget->error.empty()) return 1;
    if (std::chrono::steady_clock::now() < budget->deadline) return 0;
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "%g", kPersonaReadSeconds);
    budget->error = std::string("a read took longer than ") + seconds +
                    " s and was stopped; the file may be damaged";
    return 1;
}

// The error of a statement that cannot be prepared or stepped, or empty; a
// lock held past the wait is kPersonaLocked.
std::string statement_error(sqlite3* db, const char* sql) {
    // Takes a single step, so it shows whether the table can be read at all, not whether every row
    // can.
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (code == SQLITE_OK) {
        code = sqlite3_step(statement);
        // No row is as good as one here: an empty table passes.
        if (code == SQLITE_ROW || code == SQLITE_DONE) code = SQLITE_OK;
    }
    std::string error;
    // The message is copied before the statement is finalized, because it belongs to the
    // connection and later calls may replace it.
    if (code != SQLITE_OK) error = locked(code) ? std::string(kPersonaLocked) : sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    return error;
}

// Used twice: open() tests with it that the table is there, and read() takes its lock with it.
constexpr const char* kPersonaCheck = "SELECT 1 FROM npc LIMIT 1";

}  // namespace

// Does not throw when the file cannot be opened: db_ stays null and error_ holds the reason. The
// budget must exist before open(), which hands its address to SQLite.
PersonaDb::PersonaDb(std::filesystem::path path, std::chrono::milliseconds lock_wait)
    : path_(std::move(path)), budget_(std::make_unique<ReadBudget>()) {
    budget_->lock_wait = lock_wait;
    open();
}

// Tries again only after a failure caused by a lock; any other failure is final for this object.
// Returns true only when this call opened the database.
bool PersonaDb::open_again() {
    if (db_ || error_ != kPersonaLocked) return false;
    error_.clear();
    budget_->error.clear();
    open();
    return db_ != nullptr;
}

void PersonaDb::open() {
    // SQLite takes file names in UTF-8 on every platform, while the path's own narrow form may use
    // another encoding.
    const std::u8string utf8 = path_.u8string();
    const std::string narrow(utf8.begin(), utf8.end());
    if (sqlite3_open_v2(narrow.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // A failed open usually still leaves a handle that carries the message, and that handle
        // has to be closed too.
        error_ = db_ ? sqlite3_errmsg(db_) : "cannot open";
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    // The callbacks go in before the first statement, so that the checks below are already timed
    // and already wait for locks.
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, on_statement, budget_.get());
    sqlite3_progress_handler(db_, 4000, on_progress, budget_.get());
    sqlite3_busy_handler(db_, on_busy, budget_.get());
    // Opening reads nothing yet: a file that is no database, or a damaged
    // one, shows only when the tables the reader needs are read.
    for (const char* check : {kPersonaCheck, "SELECT 1 FROM generated_name LIMIT 1"}) {
        error_ = statement_error(db_, check);
        // Catches a limit that was hit although the statement itself reported success.
        if (error_.empty() && !budget_->error.empty()) error_ = budget_->error;
        if (error_.empty()) continue;
        // A lock says nothing about what the file holds, so it does not mark the file as the wrong
        // kind.
        not_persona_db_ = error_ != kPersonaLocked;
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    // Comes after the checks because it needs a working connection, and before any read because
    // load_soul compares settlements with this set.
    load_settlements();
}

PersonaDb::~PersonaDb() {
    // The members are destroyed after this body, so the budget is still there while SQLite closes.
    if (db_) sqlite3_close(db_);
}

const std::string& PersonaDb::read_error() const { return budget_->error; }

void PersonaDb::load_settlements() {
    Query q(db_, *budget_, "SELECT DISTINCT settlement FROM social_place WHERE COALESCE(settlement, '') <> ''");
    while (q.row()) settlements_.insert(q.text(0));
}

// False without a connection, and also when the table itself is missing, so one call answers for
// both.
bool PersonaDb::has_column(const char* table, const char* column) const {
    return db_ && sqlite3_table_column_metadata(db_, "main", table, column, nullptr, nullptr, nullptr, nullptr,
                                                nullptr) == SQLITE_OK;
}

// A name that is not in the database gives neither a soul nor an error; an error means that the
// read itself failed.
SoulRead PersonaDb::read(std::string_view name) const {
    if (!db_) return {std::nullopt, error_};
    if (name.empty()) return {};
    // A deferred transaction takes its read lock with the first statement
    // and keeps it to the end.
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    SoulRead out;
    // Other methods, such as activity and routine_spots, record their failures in the same place,
    // and an old one would spoil this read.
    budget_->failed.clear();
    // The lock is taken here, so a busy database is reported as locked before any part of the soul
    // is loaded.
    out.error = statement_error(db_, kPersonaCheck);
    if (out.error.empty()) out.soul = load_soul(name);
    // The time limit comes before the reason of the step it stopped, which would say little more
    // than that the statement was interrupted.
    if (out.error.empty()) out.error = budget_->error;
    if (out.error.empty()) out.error = budget_->failed;
    // A soul with some rows missing would look complete to the caller.
    if (!out.error.empty()) out.soul.reset();
    // Runs after a failure as well; otherwise the transaction would stay open, keep its lock and
    // make the next BEGIN fail.
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    return out;
}

// The first query alone decides whether the person exists. The later ones add what they find and
// leave the defaults where a table or row is missing.
std::optional<Soul> PersonaDb::load_soul(std::string_view name) const {
    Soul soul;
    {
        // The outer join keeps a person without a generated name, who then has an empty full_name.
        Query q(db_, *budget_,
                "SELECT n.soul_name, g.full_name, n.occupation, n.social_class, n.settlement,        n.region, "
                "n.gender FROM npc n LEFT JOIN generated_name g USING (soul_id) WHERE n.soul_name = ?");
        if (!q) return std::nullopt;
        q.bind(1, name);
        if (!q.row()) return std::nullopt;
        soul.soul_name = q.id(0);
        soul.full_name = q.text(1);
        soul.occupation = q.text(2);
        soul.social_class = q.text(3);
        soul.settlement = q.text(4);
        soul.region = q.text(5);
        soul.gender = q.text(6);
    }
    {
        Query q(db_, *budget_,
                "SELECT s.voice_id, s.age_label FROM npc n LEFT JOIN skald_character s ON s.skald_character_name = "
                "n.skald_character_name WHERE n.soul_name = ? LIMIT 1");
        if (q.bind(1, name).row()) {
            // NULL would read as voice 0, so an absent voice leaves the member as it was.
            if (!q.is_null(0)) soul.voice_id = static_cast<int32_t>(q.integer(0));
            soul.age_label = q.text(1);
        }
    }
    soul.trade = trade_of(name, soul.occupation);
    // A settlement that no social place names is replaced by that of a place the person belongs
    // to, or left empty if there is none. One that was empty from the start is not looked up.
    if (!soul.settlement.empty() && !settlements_.count(soul.settlement)) {
        soul.settlement.clear();
        Query q(db_, *budget_,
                "SELECT p.settlement FROM social_membership m JOIN social_place p USING (place_id) WHERE "
                "m.soul_name = ? AND COALESCE(p.settlement, '') <> '' LIMIT 1");
        if (q.bind(1, name).row()) soul.settlement = q.text(0);
    }
    // The card passes the same test as the bio: a person refused here gets neither.
    if (bio_allowed(name)) {
        Query bio(db_, *budget_, "SELECT bio FROM npc_bio WHERE soul_name = ?");
        if (bio.bind(1, name).row()) soul.bio = bio.text(0);
        Query card(db_, *budget_, "SELECT card FROM npc_card WHERE soul_name = ?");
        if (card.bind(1, name).row()) soul.card = card.text(0);
    }
    {
        Query q(db_, *budget_, "SELECT met, words FROM npc_default_greeting WHERE soul_name = ?");
        q.bind(1, name);
        while (q.row()) (q.integer(0) != 0 ? soul.greeting_met : soul.greeting_stranger) = q.text(1);
    }
    {
        // Inner joins leave out relations whose other person has no row or no name.
        Query q(db_, *budget_,
                "SELECT r.relationship, g.full_name FROM npc_relationship r JOIN npc o ON o.soul_name = "
                "r.other_soul_name JOIN generated_name g ON g.soul_id = o.soul_id WHERE r.soul_name = ? AND "
                "g.full_name <> ''");
        q.bind(1, name);
        while (q.row()) soul.relations.push_back(Relation{q.text(0), q.text(1)});
    }
    {
        Query q(db_, *budget_, "SELECT premise, problem, desire FROM npc_hook WHERE soul_name = ? LIMIT 1");
        if (q.bind(1, name).row()) {
            const std::string premise = q.text(0);
            const std::string problem = q.text(1);
            // Premise "A" and problem "B" give "A B"; equal texts appear once, and if one is empty
            // the other stands alone.
            soul.hook = premise.empty() ? problem : premise;
            if (!premise.empty() && !problem.empty() && premise != problem) soul.hook = premise + " " + problem;
            soul.desire = q.text(2);
        }
    }
    soul.quests = load_quests(name);
    // Needs the role and quest id that load_quests has just set.
    for (Quest& quest : soul.quests) load_quest_lines(quest);
    // This is a copy, so it is taken after the lines are in; made earlier, it would lack them.
    if (!soul.quests.empty()) soul.quest = soul.quests.front();
    {
        Query q(db_, *budget_, "SELECT self_account FROM npc_person WHERE soul_name = ?");
        if (q.bind(1, name).row()) soul.self_account = q.text(0);
        Query about(db_, *budget_,
                    "SELECT text FROM npc_seed_answer WHERE soul_name = ? AND intent = 'about' AND variant = 1");
        if (about.bind(1, name).row()) soul.about = about.text(0);
    }
    {
        // From the fullest set of columns to the barest. Each gives seven columns in the same
        // order, with blanks for the missing ones, so a single loop can read them all.
        static const char* const kTopics[] = {
            "SELECT topic_key, label, trust, text, COALESCE(after_quest, ''), COALESCE(after_how, ''), "
            "COALESCE(clue_quest, '') FROM npc_knowledge WHERE soul_name = ? ORDER BY rowid",
            "SELECT topic_key, label, trust, text, COALESCE(after_quest, ''), COALESCE(after_how, ''), '' FROM "
            "npc_knowledge WHERE soul_name = ? ORDER BY rowid",
            "SELECT topic_key, label, trust, text, '', '', '' FROM npc_knowledge WHERE soul_name = ? ORDER BY rowid",
        };
        for (const char* sql : kTopics) {
            Query q(db_, *budget_, sql);
            // A column the file lacks makes the statement fail to prepare, and the next form is
            // tried.
            if (!q) continue;
            q.bind(1, name);
            while (q.row()) {
                soul.knowledge.push_back(
                    KnowledgeTopic{q.id(0), q.text(1), q.text(2), q.text(3), q.id(4), q.text(5), q.id(6)});
            }
            // The first form that prepares is the answer even if it gives no rows; going on would
            // add the same topics again.
            break;
        }
    }
    {
        Query q(db_, *budget_,
                "SELECT text, COALESCE(refers_to_quest_id, '') FROM npc_seed_answer WHERE soul_name = ? AND intent = "
                "'help' ORDER BY variant");
        q.bind(1, name);
        while (q.row()) soul.help.push_back(HelpAnswer{q.text(0), q.id(1)});
    }
    {
        Query full(db_, *budget_,
                   "SELECT remark_key, row, text, place FROM npc_remark WHERE soul_name = ? ORDER BY rowid");
        Query plain(db_, *budget_,
                    "SELECT remark_key, row, text, '' FROM npc_remark WHERE soul_name = ? ORDER BY rowid");
        // The full form fails to prepare when the table has no place column, and the plain one
        // then gives an empty place.
        Query& q = full ? full : plain;
        q.bind(1, name);
        while (q.row()) {
            Remark r{q.id(0), q.text(1), q.text(2), false, q.text(3)};
            // The word "here" is a marker and not a place, so it becomes a flag and the place is
            // left empty.
            if (r.place == "here") {
                r.here = true;
                r.place.clear();
            }
            soul.remarks.push_back(std::move(r));
        }
    }
    {
        // A NULL coordinate would read as 0 and add a false point, so such rows are left out.
        Query q(db_, *budget_,
                "SELECT DISTINCT pos_x, pos_y FROM npc_routine WHERE soul_name = ? AND pos_x IS NOT NULL AND pos_y "
                "IS NOT NULL");
        q.bind(1, name);
        while (q.row()) soul.routine_points.emplace_back(q.real(0), q.real(1));
    }
    {
        // j finds the circles this person is in and m everyone in them. DISTINCT is there because
        // two people may share more than one circle.
        Query q(db_, *budget_,
                "SELECT DISTINCT m.soul_name, COALESCE(g.given, '') FROM npc_circle_member m JOIN npc_circle_member "
                "j ON j.circle_id = m.circle_id JOIN npc n ON n.soul_name = m.soul_name LEFT JOIN generated_name g "
                "ON g.soul_id = n.soul_id WHERE j.soul_name = ? AND m.soul_name <> ? ORDER BY m.soul_name");
        q.bind(1, name).bind(2, name);
        while (q.row()) {
            std::string given = q.text(1);
            if (!given.empty()) soul.circle.push_back(NamedPerson{q.id(0), std::move(given)});
        }
    }
    {
        Query q(db_, *budget_,
                "SELECT DISTINCT a.name FROM npc_absentee a JOIN npc_circle_member j ON j.circle_id = a.circle_id "
                "WHERE j.soul_name = ? ORDER BY a.name");
        q.bind(1, name);
        while (q.row()) {
            const std::string absent = q.text(0);
            std::string given = given_name(absent);
            // The absentee query gives a name and no soul id, so a key made from the name takes
            // its place.
            if (!given.empty()) soul.circle.push_back(NamedPerson{name_key(absent), std::move(given)});
        }
    }
    return soul;
}

std::vector<Quest> PersonaDb::load_quests(std::string_view name) const {
    std::vector<Quest> quests;
    // Files differ in their columns, so the statement is put together from what is there. Every
    // form must give the same 22 columns in the same order, since the loop below reads them by
    // number.
    const bool chain = has_column("npc_slate", "chain_id");
    std::string sql =
        "SELECT q.quest_id, q.kind, q.giver_soul, q.giver_name, q.target_soul,        q.target_name, q.item_class, "
        "q.item_name, q.reward_groschen, q.skill,        q.difficulty, COALESCE(t.name, ''), COALESCE(t.offer, ''),  "
        "      COALESCE(t.thanks, ''), ";
    if (!chain) {
        sql += "'', 0, '', 0, '', '', '', '' FROM npc_quest q LEFT JOIN npc_quest_text t USING (quest_id) ";
    } else {
        const bool after = has_column("npc_slate", "after_quest_id");
        // The reward text is blanked when the kind is unset, "none" or "money", so it is filled
        // only for other kinds of reward.
        sql += "COALESCE(s.chain_id, ''), COALESCE(s.chain_order, 0), COALESCE(s.requires_quest_id, ''), "
               "COALESCE(s.dispute, 0), CASE WHEN COALESCE(s.reward_kind, '') IN ('', 'none', 'money') THEN ''      "
               "ELSE COALESCE(s.reward_text, '') END, ";
        // A predecessor written in the row wins. NULLIF turns an empty one into NULL, so that
        // COALESCE goes on to the quest before it in the chain.
        if (after) sql += std::string("COALESCE(NULLIF(s.after_quest_id, ''), ") + kPreviousQuest + ", ''), ";
        else sql += std::string("COALESCE(") + kPreviousQuest + ", ''), ";
        sql += "COALESCE((SELECT pq.item_name FROM npc_slate p JOIN npc_quest pq           USING (quest_id) WHERE "
               "p.chain_id = s.chain_id           AND p.chain_order = s.chain_order - 1), ''), ";
        sql += after ? "COALESCE(s.after_how, '') " : "'' ";
        sql += "FROM npc_quest q LEFT JOIN npc_quest_text t USING (quest_id) LEFT JOIN npc_slate s USING (quest_id) ";
    }
    // ?1 is one parameter however often it appears, so a single bind serves all the places.
    sql += "WHERE q.giver_soul = ?1 OR q.target_soul = ?1 ";
    if (has_column("npc_quest_lines", "field")) {
        // Brings in quests where this person is neither giver nor target but is named in an
        // "onward_soul" line.
        sql += "OR q.quest_id IN (SELECT l.quest_id FROM npc_quest_lines l                   WHERE l.field = "
               "'onward_soul' AND l.text = ?1) ";
    }
    // Keeps the quests of a chain together and in their order. This also settles which quest
    // load_soul takes as the main one, the first.
    sql += "ORDER BY ";
    if (!chain) sql += "q.rowid";
    else if (has_column("npc_slate", "story_id"))
        sql += "COALESCE(s.chain_id, s.story_id, q.quest_id), COALESCE(s.chain_order, 0), q.rowid";
    else sql += "COALESCE(s.chain_id, q.quest_id), COALESCE(s.chain_order, 0), q.rowid";

    Query q(db_, *budget_, sql);
    q.bind(1, name);
    while (q.row()) {
        Quest quest;
        quest.quest_id = q.id(0);
        quest.kind = q.text(1);
        quest.giver_soul = q.id(2);
        quest.giver_name = q.text(3);
        quest.target_soul = q.id(4);
        quest.target_name = q.text(5);
        quest.item_class = q.id(6);
        quest.item_name = q.text(7);
        quest.reward_groschen = static_cast<int32_t>(q.integer(8));
        quest.skill = q.text(9);
        quest.difficulty = q.text(10);
        quest.name = q.text(11);
        quest.offer = q.text(12);
        quest.thanks = q.text(13);
        quest.chain_id = q.id(14);
        quest.chain_order = static_cast<int32_t>(q.integer(15));
        quest.requires_quest_id = q.id(16);
        quest.dispute = q.integer(17) != 0;
        quest.reward_text = q.text(18);
        quest.after_quest_id = q.id(19);
        quest.prev_item_name = q.text(20);
        quest.after_how = q.text(21);
        // The giver's role wins if one person is both giver and target. Whoever is neither came in
        // through the "onward_soul" line.
        quest.role = quest.giver_soul == name ? kRoleGiver : quest.target_soul == name ? kRoleTarget : kRoleOnward;
        quests.push_back(std::move(quest));
    }
    return quests;
}

// Someone other than the giver gets just a few fields, so the giver's spoken lines do not reach
// that person's copy of the quest.
void PersonaDb::load_quest_lines(Quest& quest) const {
    const bool giver = quest.role == kRoleGiver;
    Query q(db_, *budget_,
            giver
                ? giver_lines_query()
                : "SELECT field, text FROM npc_quest_lines WHERE quest_id = ? AND (field IN ('onward_soul', "
                  "'onward_name', 'unyielding', 'seen_with_name', 'item_of') OR field LIKE 'since%')");
    if (!q) return;
    q.bind(1, quest.quest_id);
    // The giver's query has a second placeholder; left unbound it would be NULL, and the LIKE part
    // would match nothing.
    if (giver) q.bind(2, quest.quest_id);
    while (q.row()) dispatch_line(quest, q.text(0), q.text(1));
}

Activity PersonaDb::activity(std::string_view fragment) const {
    if (!db_ || fragment.empty() || fragment == "none") return {};
    // A fragment with anything noted under issues is treated as unknown.
    Query q(db_, *budget_, "SELECT clause, activity FROM anim_activity WHERE fragment = ? AND issues IS NULL");
    if (!q.bind(1, fragment).row()) return {};
    return Activity{q.text(0), q.text(1)};
}

// Counts generated names, so a person without one is not included. A failed query also gives 0.
int PersonaDb::soul_count() const {
    Query q(db_, *budget_, "SELECT COUNT(*) FROM generated_name");
    return q.row() ? static_cast<int>(q.integer(0)) : 0;
}

std::vector<RoutineSpot> PersonaDb::routine_spots(std::string_view name) const {
    std::vector<RoutineSpot> spots;
    if (!db_) return spots;
    const bool timed = has_column("npc_routine", "start_min") && has_column("npc_routine", "is_default");
    // Default rows are used when at least one has a position; otherwise all rows with a position
    // count. Spots whose start equals their end come last, so 0 to 0 follows 1320 to 1380. Without
    // the time columns both times are 0 and the order is that of the table.
    Query q(db_, *budget_, timed ? "SELECT DISTINCT COALESCE(start_min, 0), COALESCE(end_min, 0), pos_x, pos_y, "
                         "COALESCE(pos_z, 0) FROM npc_routine WHERE soul_name = ?1 AND pos_x IS NOT NULL AND pos_y "
                         "IS NOT NULL AND (is_default = 1 OR NOT EXISTS (SELECT 1 FROM npc_routine d WHERE "
                         "d.soul_name = ?1                                    AND d.is_default = 1 AND d.pos_x IS "
                         "NOT NULL)) ORDER BY CASE WHEN COALESCE(start_min, 0) = COALESCE(end_min, 0) THEN 1 ELSE 0 "
                         "END, start_min"
                       : "SELECT DISTINCT 0, 0, pos_x, pos_y, COALESCE(pos_z, 0) FROM npc_routine WHERE soul_name = "
                         "?1 AND pos_x IS NOT NULL AND pos_y IS NOT NULL ORDER BY rowid");
    q.bind(1, name);
    while (q.row()) {
        spots.push_back(RoutineSpot{static_cast<int32_t>(q.integer(0)), static_cast<int32_t>(q.integer(1)),
                                    q.real(2), q.real(3), q.real(4)});
    }
    return spots;
}

// A trade stored for the person comes first, then the replacement word, then the occupation
// unchanged: "Varlet" with no stored trade becomes "hired hand". An empty stored trade counts as
// none.
std::string PersonaDb::trade_of(std::string_view name, std::string_view occupation) const {
    const std::string lowered = lowercase(occupation);
    Query q(db_, *budget_, "SELECT trade FROM npc_trade WHERE soul_name = ?");
    if (q.bind(1, name).row()) {
        std::string trade = q.text(0);
        if (!trade.empty()) return trade;
    }
    if (auto word = occupation_word(lowered)) return std::string(*word);
    return std::string(occupation);
}

// A row in npc_person decides alone, and npc_bio is asked only when there is none.
bool PersonaDb::bio_allowed(std::string_view name) const {
    {
        Query q(db_, *budget_, "SELECT COALESCE(issues, '') FROM npc_person WHERE soul_name = ?");
        if (q.bind(1, name).row()) {
            const std::string issues = q.text(0);
            size_t start = 0;
            // With <= an empty list still makes one pass, over an empty piece, and is allowed.
            // After the last piece start is size + 1, which ends the loop.
            while (start <= issues.size()) {
                size_t end = issues.find(';', start);
                if (end == std::string::npos) end = issues.size();
                const std::string piece(trim(std::string_view(issues).substr(start, end - start)));
                // One issue without the "(soft)" ending is enough to refuse: "long (soft); odd"
                // fails at its second piece.
                if (!piece.empty() && (piece.size() < 6 || piece.substr(piece.size() - 6) != "(soft)")) return false;
                start = end + 1;
            }
            return true;
        }
    }
    Query q(db_, *budget_, "SELECT COALESCE(issues, '') FROM npc_bio WHERE soul_name = ?");
    // Without a bio row there is nothing to allow. Here any issue refuses, even one marked
    // "(soft)".
    if (!q.bind(1, name).row()) return false;
    return q.text(0).empty();
}

std::string PersonaDb::quest_set_hash() const {
    if (!db_) return {};
    // Sorted, so that the hash depends on which quests there are and not on the order of the rows.
    Query q(db_, *budget_, "SELECT quest_id FROM npc_quest ORDER BY quest_id");
    if (!q) return {};
    std::string joined;
    bool first = true;
    while (q.row()) {
        // The separator keeps the ids "ab", "c" apart from "a", "bc", which would otherwise join
        // to the same text.
        if (!first) joined += '\n';
        joined += q.id(0);
        first = false;
    }
    // The 64-bit FNV-1a hash: each byte is mixed in before the multiplication, and overflow wraps
    // as unsigned arithmetic does.
    uint64_t hash = 0xcbf29ce484222325ull;
    // Read as unsigned char, because a negative char would set the high bits of the hash and give
    // another result for text outside ASCII.
    for (unsigned char c : joined) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    // Sixteen hex digits, padded with zeros, and the closing zero byte.
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
    return out;
}

std::vector<QuestListEntry> PersonaDb::quest_list() const {
    std::vector<QuestListEntry> entries;
    if (!db_) return entries;
    const bool chain = has_column("npc_slate", "chain_id");
    std::string sql =
        "SELECT q.quest_id, q.kind, COALESCE(t.name, ''), q.giver_soul, q.giver_name,        COALESCE(n.occupation, "
        "''), COALESCE(n.settlement, ''), q.target_soul, q.target_name,        COALESCE(m.occupation, ''), "
        "q.item_name, ";
    // Both forms end with the predecessor as the twelfth column, read below as number 11.
    if (!chain) {
        sql += "'' FROM npc_quest q LEFT JOIN npc_quest_text t USING (quest_id) ";
    } else {
        if (has_column("npc_slate", "after_quest_id"))
            sql += std::string("COALESCE(NULLIF(s.after_quest_id, ''), ") + kPreviousQuest + ", '') ";
        else sql += std::string("COALESCE(") + kPreviousQuest + ", '') ";
        sql += "FROM npc_quest q LEFT JOIN npc_quest_text t USING (quest_id) LEFT JOIN npc_slate s USING (quest_id) ";
    }
    // Outer joins keep a quest in the list even when its giver or target has no row in npc.
    sql += "LEFT JOIN npc n ON n.soul_name = q.giver_soul LEFT JOIN npc m ON m.soul_name = q.target_soul ORDER BY "
           "q.rowid";
    Query q(db_, *budget_, sql);
    while (q.row()) {
        QuestListEntry e;
        e.quest_id = q.id(0);
        e.kind = q.text(1);
        e.name = q.text(2);
        e.giver_soul = q.id(3);
        e.giver_name = q.text(4);
        e.giver_trade = trade_of(e.giver_soul, q.text(5));
        const std::string settlement = q.text(6);
        // An unknown settlement is left empty here; unlike load_soul, the list does not look for
        // another through the person's places.
        if (settlements_.count(settlement)) e.giver_settlement = settlement;
        e.target_soul = q.id(7);
        e.target_name = q.text(8);
        e.target_trade = trade_of(e.target_soul, q.text(9));
        e.item_name = q.text(10);
        e.after_quest_id = q.id(11);
        entries.push_back(std::move(e));
    }
    order_quest_list(entries);
    return entries;
}

}  // namespace ostrevane
