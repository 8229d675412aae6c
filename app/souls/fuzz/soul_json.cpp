// The soul report's JSON writer fed a soul whose texts come from the input;
// whatever the texts hold, the report must parse. Texts are separated by the
// byte 0x1E; the first byte of the input sets a few flags.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/souls/soul_json.h"

namespace {

// Hands out the input's texts one after another. It holds only a view, so the input bytes must
// outlive it; once they are used up, every further call gives an empty string.
class Fields {
public:
    explicit Fields(std::string_view text) : rest_(text) {}
    std::string next() {
        // With no separator left, `end` is npos and substr takes all that remains: "a", 0x1E, "b"
        // gives "a", then "b", then empty strings.
        const size_t end = rest_.find('\x1e');
        std::string field(rest_.substr(0, end));
        rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
        return field;
    }

private:
    std::string_view rest_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ostrevane;
    // The flag byte must exist before it is read, and `size - 1` below would wrap round on an
    // empty input.
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    Fields in(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

    Soul soul;
    // The order of this list is the layout of the input; a member put in the middle shifts every
    // later text.
    for (std::string* text : {&soul.soul_name, &soul.full_name, &soul.occupation, &soul.trade, &soul.social_class,
                              &soul.settlement, &soul.region, &soul.gender, &soul.age_label, &soul.bio, &soul.card,
                              &soul.greeting_stranger, &soul.greeting_met, &soul.hook, &soul.desire,
                              &soul.self_account, &soul.about}) {
        *text = in.next();
    }
    // Braced lists are evaluated left to right, which keeps the order of these calls fixed; plain
    // function arguments would not promise that.
    soul.relations.push_back({in.next(), in.next()});
    soul.remarks.push_back(Remark{in.next(), in.next(), in.next(), (flags & 1) != 0, in.next()});
    soul.circle.push_back({in.next(), in.next()});
    soul.knowledge.push_back(KnowledgeTopic{in.next(), in.next(), in.next(), in.next(), "", "", ""});
    soul.help.push_back({in.next(), ""});
    Quest quest;
    for (std::string* text : {&quest.quest_id, &quest.kind, &quest.giver_soul, &quest.giver_name,
                              &quest.target_soul, &quest.target_name, &quest.item_name, &quest.name, &quest.offer,
                              &quest.thanks, &quest.agreed, &quest.opener, &quest.report, &quest.told}) {
        *text = in.next();
    }
    quest.role = (flags & 2) != 0 ? kRoleGiver : kRoleNone;
    // An empty id leaves the soul without a quest, so the writer meets both shapes.
    if (!quest.quest_id.empty()) {
        soul.quests.push_back(quest);
        soul.quest = quest;
    }
    soul.routine_points = {{0.0, 0.0}};

    const std::string world = in.next();
    const std::string memory = in.next();
    const Activity activity{in.next(), in.next()};
    Approach approach;
    approach.met = (flags & 4) != 0;
    // The shift gives 0 to 31 and the remainder 0 to 24, so hour 24 is tried too. The bits overlap
    // the two high flags: 0xC0 gives hour 24 with both of them set.
    approach.hour = (flags >> 3) % 25;
    approach.activity = activity.activity;
    QuestFacts facts;
    facts.accepted = (flags & 0x80) != 0;
    facts.how = in.next();
    QuestStates states;
    Options options;

    const std::string report =
        write_soul_json(soul, world, approach, activity, options, 45, (flags & 0x40) != 0, facts, memory, states);
    // `accept` returns false where `parse` would throw, and it also refuses malformed UTF-8, which
    // the input may well hold. The abort is what makes the fuzzer keep the input.
    if (!nlohmann::json::accept(report)) {
        std::fprintf(stderr, "the report does not parse:\n%s\n", report.c_str());
        std::abort();
    }
    return 0;
}
