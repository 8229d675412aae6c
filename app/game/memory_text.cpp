/*
 * Turns stored notes and times in seconds into the plain sentences a character is given about
 * earlier meetings. Notes are first cut into meetings, at gap notes and around summaries; each
 * meeting then gets an opening phrase from its age and time of day, followed by its lines.
 * meetings_text joins these into the whole recollection and limits how much conversation is
 * quoted. A negative time stands for unknown throughout, and the phrase that depends on it is left
 * out or replaced by a general one.
 */
#include "app/game/memory_text.h"

#include <cmath>
#include <limits>

#include "app/common/text.h"
#include "app/game/memory_fold.h"
#include "app/game/text_util.h"

namespace ostrevane {

namespace {


uint32_t rounded(double value) {
    const double r = std::round(value);
    // Written as a negation so that NaN, which fails every comparison, gives 0 as well. The upper
    // bound matters because converting a double outside the range of uint32_t is undefined.
    if (!(r >= 0.0)) return 0;
    if (r >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(r);
}

}  // namespace

std::string since_text(double s) {
    // Also catches NaN; an unknown or negative span gives no phrase.
    if (!(s >= 0.0)) return {};
    if (s < 3600) return "less than an hour ago";
    if (s < 21600) return "a few hours ago";
    if (s < 72000) return "earlier today";
    // The limits are 20 and 36 hours, so 30 hours (108000 s) is "yesterday" and three days (259200
    // s) is "three days ago".
    if (s < 129600) return "yesterday";
    return span_text(s) + " ago";
}

std::string later_text(double s) {
    if (!(s >= 0.0)) return {};
    if (s < 72000) return "later that day";
    if (s < 129600) return "the next day";
    return span_text(s) + " later";
}

// The limits are placed so that a counted week, month or year rounds to at least 2, the single
// ones having fixed phrases. 12 days is 1.71 weeks, giving "two weeks"; 45 days is 1.5 months,
// giving "two months".
std::string span_text(double s) {
    const double d = s / 86400.0;
    if (d < 6.5) return count_text(rounded(d), "day", "days");
    if (d < 11) return "a week";
    if (d < 25) return count_text(rounded(d / 7), "week", "weeks");
    if (d < 45) return "a month";
    if (d < 330) return count_text(rounded(d / 30), "month", "months");
    if (d < 550) return "a year";
    return count_text(rounded(d / 365), "year", "years");
}

// One becomes "a", so the singular must be a word that takes it. 0 gives "no days", 12 "twelve
// days" and 13 "13 days".
std::string count_text(uint32_t n, std::string_view singular, std::string_view plural) {
    if (n == 1) return "a " + std::string(singular);
    const std::string_view word = number_word(n);
    return (word.empty() ? std::to_string(n) : std::string(word)) + " " + std::string(plural);
}

std::string_view number_word(uint32_t n) {
    static constexpr std::string_view words[] = {"no",    "one",   "two",  "three", "four",
                                                 "five",  "six",   "seven", "eight", "nine",
                                                 "ten",   "eleven", "twelve"};
    return n <= 12 ? words[n] : std::string_view{};
}

std::string capitalise(std::string text) {
    // In ASCII: under a Turkish locale the C library leaves 'i' as it is.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

std::string one_line(std::string_view text) { return squash(text); }

std::size_t last_gap_index(const std::vector<MemoryNote>& notes) {
    // Testing before the decrement lets the unsigned index reach 0 and stop without wrapping. With
    // no gap the size is returned, which callers must tell apart from a real index.
    for (std::size_t i = notes.size(); i-- > 0;)
        if (notes[i].kind == "gap") return i;
    return notes.size();
}

std::vector<Meeting> split_meetings(const std::vector<MemoryNote>& notes, std::size_t end) {
    std::vector<Meeting> meetings;
    for (std::size_t i = 0; i < end && i < notes.size(); ++i) {
        const MemoryNote& note = notes[i];
        if (note.kind == "sum") {
            Meeting m;
            m.summary = true;
            m.time = note.time;
            m.text = note.text;
            m.words = count_words(note.text);
            meetings.push_back(std::move(m));
            continue;
        }
        const bool gap = note.kind == "gap";
        // A conversation usually opens at a gap, but also at the very first note or right after a
        // summary, so that lines are never added to a summary. The kinds sum, gap, p, n, gap, p
        // make three meetings: the summary, one of two lines and one of one line.
        if (gap || meetings.empty() || meetings.back().summary) {
            Meeting m;
            if (gap) {
                m.time = note.time;
                m.gap_text = note.text;
            }
            meetings.push_back(std::move(m));
        }
        // Only these two kinds become lines and count as words; other notes add no text to the
        // meeting.
        if (note.kind == "p" || note.kind == "n") {
            meetings.back().lines.push_back(std::cref(note));
            meetings.back().words += count_words(note.text);
        }
    }
    return meetings;
}

std::string daypart_phrase(std::string_view daypart) {
    if (daypart.empty()) return {};
    if (daypart == "night") return "at night";
    return "in the " + std::string(daypart);
}

double gap_hour(std::string_view gap_text) {
    const SplitPairs split = split_pairs(gap_text, {});
    for (const auto& [key, value] : split.pairs)
        if (key == "hour") return read_double(value);
    // Returned when the gap text has no "hour" pair; otherwise the first such pair decides.
    return -1.0;
}

std::string meeting_lines(const Meeting& meeting, std::string_view player) {
    std::string out;
    for (const MemoryNote& note : meeting.lines) {
        out += '\n';
        out += note.kind == "p" ? std::string(player) : std::string("You");
        out += ": ";
        out += one_line(note.text);
    }
    return out;
}

std::string meeting_text(const Meeting& meeting, std::string_view player, std::string_view when) {
    std::string head(when);
    const std::string phrase = daypart_phrase(game_text::daypart_of(gap_hour(meeting.gap_text)));
    // "Yesterday" with "at night" becomes "Yesterday, at night"; with no age known the phrase
    // opens the sentence itself, as "At night".
    if (!phrase.empty()) head = head.empty() ? capitalise(phrase) : head + ", " + phrase;
    if (head.empty()) head = "Another time";
    return head + ", " + std::string(player) + " came to you:" + meeting_lines(meeting, player);
}

std::string meetings_text(const SoulRecord& record, std::string_view player) {
    const std::vector<MemoryNote>& notes = record.notes;
    const std::size_t g = last_gap_index(notes);
    // The last gap marks the start of the current meeting, so its time serves as the present.
    // Without a gap every note counts as past and ages stay unknown.
    const double now = g < notes.size() ? notes[g].time : -1.0;
    const std::vector<Meeting> meetings = split_meetings(notes, g);
    if (meetings.empty()) return {};

    // The newest conversations, up to 600 words; the newest always.
    std::size_t window = 0;
    int32_t sum = 0;
    bool taken = false;
    for (std::size_t i = meetings.size(); i-- > 0;) {
        if (meetings[i].summary) continue;
        // Walks from newest to oldest and stops before the meeting that would pass 600. With 250,
        // 300 and 100 words, oldest first, the sum reaches 400, 250 more would make 650, and
        // window becomes 1. The newest is taken even if it alone is longer.
        if (taken && sum + meetings[i].words > 600) {
            window = i + 1;
            break;
        }
        sum += meetings[i].words;
        taken = true;
    }

    std::string older;
    for (std::size_t i = 0; i < window; ++i) {
        // Conversations before the window are left out, but summaries there are kept, as they are
        // the only trace of what they replaced.
        if (!meetings[i].summary) continue;
        if (!older.empty()) older += "\n\n";
        older += meetings[i].text;
    }

    std::string out = "You have spoken with " + std::string(player);
    // The count includes the current meeting, so met = 3 gives "twice before". The wider signed
    // type makes met = 0 come out as -1, not as a huge number, and that falls to the plain "
    // before."
    const int64_t n = int64_t{record.met} - 1;
    if (n == 1) out += " once before.";
    else if (n == 2) out += " twice before.";
    else if (n <= 0) out += " before.";
    else out += " " + count_text(static_cast<uint32_t>(n), "time", "times") + " before.";
    if (!older.empty()) out += "\n\n" + older;

    for (std::size_t i = window; i < meetings.size(); ++i) {
        const Meeting& m = meetings[i];
        out += "\n\n";
        if (m.summary) {
            out += m.text;
            continue;
        }
        const std::string when =
            now >= 0.0 && m.time >= 0.0 ? capitalise(since_text(now - m.time)) : std::string();
        out += meeting_text(m, player, when);
    }

    // With a summary as the newest entry, no quoted meeting tells how long ago the last talk was,
    // so the time is taken from the nearest earlier gap.
    if (meetings.back().summary && now >= 0.0 && g > 0) {
        for (std::size_t i = g - 1;; --i) {
            if (notes[i].kind == "gap") {
                if (notes[i].time >= 0.0)
                    out += "\n\nYou last spoke " + since_text(now - notes[i].time) + ".";
                break;
            }
            // i is unsigned, so the loop must end here before the decrement would wrap around.
            if (i == 0) break;
        }
    }
    return out;
}

std::string memory_line(std::string_view soul, uint32_t revision, uint32_t replaced,
                        std::string_view paragraph) {
    const std::string p = one_line(paragraph);
    // The length is that of the text after one_line, in bytes, so it matches exactly what follows
    // the colon.
    return "@memory " + std::string(soul) + " compact " + std::to_string(revision) + " " +
           std::to_string(replaced) + " " + std::to_string(p.size()) + ":" + p;
}

std::string said_line(std::string_view text) {
    const std::string t = one_line(text);
    // Built the same way: "Good day" gives "@said 8:Good day".
    return "@said " + std::to_string(t.size()) + ":" + t;
}

}  // namespace ostrevane
