/*
 * Adds a one-word question to a chat, narrows the sampling options for the answer, and sorts the
 * reply into yes, no or unclear. The chat and options are worked on as copies, so the caller's own
 * conversation and settings stay unchanged.
 */
#include "app/souls/yes_no.h"

#include <string>

namespace ostrevane {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::vector<Message> ask_yes_no(std::vector<Message> chat, std::string_view question) {
    std::string text = "\n\n(Answer this one question with a single word, YES or NO, and nothing else: ";
    text += question;
    text += ')';
    if (!chat.empty() && chat.back().role == "user") {
        chat.back().content += text;
    } else {
        // A message of its own needs no gap before it, so substr(2) drops the two leading
        // newlines.
        chat.push_back(Message{"user", text.substr(2)});
    }
    return chat;
}

Options judge_options(const Options& options) {
    Options out = options;
    out.reply_tokens = 4;
    out.temperature = 0.0;
    out.top_k = 1;
    return out;
}

// Splits the reply into lower-case ASCII words; any other byte ends a word, so "Yes." gives "yes"
// and "don't" gives "don" and "t".
Verdict read_yes_no(std::string_view reply) {
    std::vector<std::string> words;
    std::string word;
    for (char c : reply) {
        if (is_letter(c)) {
            word += lower(c);
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            // A moved-from string has no guaranteed content, so it is cleared before the next
            // word.
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    if (words.empty()) return Verdict::unclear;

    const std::string& first = words.front();
    if (first == "yes" || first == "aye" || first == "yeah" || first == "ay") return Verdict::yes;
    if (first == "no" || first == "nay" || first == "nope") return Verdict::no;

    // "Well, yes" is a yes, but "Perhaps yes, perhaps no" sets both flags and stays unclear.
    // "yeah", "ay" and "nope" count only as the first word.
    bool yes = false;
    bool no = false;
    for (const std::string& w : words) {
        if (w == "yes" || w == "aye") yes = true;
        if (w == "no" || w == "nay") no = true;
    }
    if (yes && !no) return Verdict::yes;
    if (no && !yes) return Verdict::no;
    return Verdict::unclear;
}

std::string_view verdict_word(Verdict verdict) {
    switch (verdict) {
        case Verdict::yes: return "yes";
        case Verdict::no: return "no";
        default: return "unclear";
    }
}

}  // namespace ostrevane
