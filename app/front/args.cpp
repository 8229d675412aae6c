/*
 * Turns the command line into one Args record and holds the usage text. parse_args walks the
 * arguments once, looking each up in a table of plain switches and then in a table of options that
 * take the next argument as their value. The table entries write straight into the record, passing
 * numbers, ports and quest states through the small readers above, which throw a
 * std::runtime_error with the message for the user. Settings that depend on other options are
 * settled after the walk, when the order of the arguments no longer matters.
 */
#include "app/front/args.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "app/common/system_text.h"
#include "app/game/text_util.h"

namespace ostrevane {

namespace {

// Printed as it stands by print_usage. The text is written by hand and is not built from the
// tables in parse_args, so adding, renaming or removing an option means changing both places.
// Defaults quoted here, such as 45 for --buffer, are likewise separate from the initialisers in
// Args.
constexpr const char* kUsage =
    "ostrevane_app -- hold a conversation with one NPC\n"
    "\n"
    "  --game          follow kcd.log and answer the mod, instead of the terminal\n"
    "  --where         say where the game was found and whether every file the\n"
    "                  app is about to open is there, and stop; exit 1 if not\n"
    "  --canned        answer with placeholder turns, for testing without a model\n"
    "  --no-menu       do not offer replies to pick from after each line; the player\n"
    "                  types instead (the menu needs a mod built with it)\n"
    "  --no-guessing   do not work out the replies to the rows on offer while the\n"
    "                  player reads them, nor the opening line of a soul they are\n"
    "                  looking at; every pick and every unwritten greeting waits\n"
    "                  on the model\n"
    "  --root DIR      game directory holding kcd.log (default: found)\n"
    "  --user DIR      what the engine calls %USER%, holding profiles and saves\n"
    "  --modid ID      mod id, must match the generator's (default ostrevane_names)\n"
    "  --world FILE    the world setting shared by every NPC (default setting.txt)\n"
    "  --personas DB   npcs.sqlite, who each soul is (default data/kcd2/npcs.sqlite);\n"
    "                  the knowledge vectors are read from npcs-vectors.sqlite beside it\n"
    "  --soul ID       print one soul's character sheet and stop\n"
    "  --charisma N    how well dressed the player is, 0..1 (rch)\n"
    "  --blood N       blood on the player, 0..1 (bld)\n"
    "  --dirt N        dirt on the player, 0..1 (drt)\n"
    "  --drink N       how drunk the player is, 0..1 (dru)\n"
    "  --health N      player health, on the game's own scale where 30 is hurt\n"
    "  --armed         the player has a weapon drawn\n"
    "  --met           they have spoken to this soul before\n"
    "  --generated-greetings  generate the opening line even where one was written,\n"
    "                  to hear what a model says in its place (and wait for it);\n"
    "                  written lines are said by default (--written-greetings)\n"
    "  --asleep        the soul is asleep\n"
    "  --chatting      the soul is already talking to somebody else\n"
    "  --hour N        world hour, 0..24 decimal, so 18.5 is half six in the evening\n"
    "  --rain N        rain intensity, 0 dry to 1 heavy; the game calls 0.6 heavy rain\n"
    "  --doing ANIM    the animation they were caught playing, as the engine spells\n"
    "                  it: LumberJackSawVAR, SittingIdle, Bartender_TakeAndTapStein\n"
    "  --quest-state S where this soul's quest stands: none, accepted, handed or done,\n"
    "                  several joined by commas (accepted,handed); unlearned for a pray\n"
    "                  the player has not the perk to do; how:<how> for the way it went\n"
    "  --have N        how many of the quest's item the player is carrying\n"
    "  --quest ID      which of the soul's favours --quest-state, --have, --before and\n"
    "                  --memory speak of, when they are party to several (default:\n"
    "                  the one the sheet talks about)\n"
    "  --before HOW    for a scene of a story, how the scene before it ended (truth,\n"
    "                  lied, quiet ...); it is then done, and this one open or void\n"
    "  --memory FILE   the mod's BRIDGE state/memory lines for this soul, as a save\n"
    "                  would dump them, so the sheet shows what they remember\n"
    "  --json          with --soul, emit the prompt and greeting as JSON\n"
    "  --ask TEXT      with --soul, score the player's line against what the soul\n"
    "                  knows and print the ranking and the direction (needs the\n"
    "                  embedding model)\n"
    "  --standing S    with --ask, the player's standing: stranger, vouched or known\n"
    "  --sheet FILE    the character sheet for the terminal, without --game\n"
    "  --serve PORT    serve the model to the Character Troupehall instead of following\n"
    "                  the game, so the troupehall uses the shipping cache\n"
    "  --serve-origin URL  with --serve, also answer pages from this origin\n"
    "                  (scheme, host and port) besides this machine's own; may be\n"
    "                  given more than once; OSTREVANE_SERVE_ORIGINS in the\n"
    "                  environment names more, separated by commas\n"
    "  --model NAME    model to ask (default gemma4:12b)\n"
    "  --gguf PATH     weights for the in-process llama.cpp backend; default is\n"
    "                  whichever blob Ollama already holds for --model\n"
    "  --gpu           run the model on the GPU, for an experiment. Without it the app\n"
    "                  opens no GPU device at all: the model, the embedder and the\n"
    "                  voice are on the CPU, and the game has the GPU to itself. The\n"
    "                  voice has its own switch, OSTREVANE_TTS_BACKEND=gpu\n"
    "  --repack        let llama.cpp rearrange the weights for this CPU's kernels as it\n"
    "                  loads them, for measuring. It holds the model twice then, the\n"
    "                  file's mapping and the rearranged copy, which is 2 GB more\n"
    "  --embed-gguf PATH  the EmbeddingGemma weights for the knowledge base; default\n"
    "                  models/embeddinggemma-300m-q8_0.gguf (then -q4_k_s, -f16),\n"
    "                  looked for from here\n"
    "  --no-knowledge  do not score typed lines against what the soul knows; the\n"
    "                  model answers from the sheet alone\n"
    "  --ollama        ask a running Ollama server instead of loading the model here\n"
    "  --host URL      where Ollama is (default http://127.0.0.1:11434)\n"
    "  --buffer N      characters to hold before speaking (default 45)\n"
    "  --voice ID      Kokoro voice to speak replies in (default bm_p286, the\n"
    "                  imported Newcastle man). Imported ids are in\n"
    "                  data/kcd2/voices (--voices); stock ids such as bm_george\n"
    "                  and bf_emma work too\n"
    "  --voices        list the imported Kokoro voices and stop\n"
    "  --no-voice      do not speak; replies stay on the screen\n"
    "  --tts-root DIR  Ostrevane Voice assets, the directory that holds kokoro/\n"
    "                  and en_gb/ (default: the ostrevane_voice cache, then a\n"
    "                  sibling ostrevane checkout)\n"
    "  --no-mic        do not listen; the talk button does nothing and the menu's\n"
    "                  \"Say something else\" row is typed into only\n"
    "  --stt-model M   the Ostrevane speech model to listen with: a model name in\n"
    "                  the ostrevane_voice cache (default medium-streaming-en) or a\n"
    "                  directory holding one\n"
    "  --hear N        listen on the microphone for N seconds, printing the words\n"
    "                  as they are heard, and exit; the ear's --speak\n"
    "  --speak TEXT    say this and exit. The voice named by --actor when it is set,\n"
    "                  otherwise the Kokoro voice from --voice\n"
    "  --actor NAME    with --speak or the terminal, which voice: one of the Quavel\n"
    "                  catalogue's (tarvo, mirel, ...; models/quavel/voices)\n"
    "  --out FILE      with --speak, write a wav instead of playing it\n"
    "  --render FILE   write a batch of wavs and exit. Each line is a voice id,\n"
    "                  a tab, a wav path, a tab, and the words\n"
    "  --phrase-cache DIR  lines already spoken, played instead of made (default:\n"
    "                  voices/phrases, when that directory is there)\n"
    "  --no-phrase-cache  make every line live, even one that was kept\n"
    "  --bake-phrases FILE  make the lines in FILE and keep them in the phrase\n"
    "                  cache, then exit. Each line is an actor, a tab, and the words\n"
    "  --rewarm N      seconds between asking for the world prefix again while idle,\n"
    "                  0 to never (default 120)\n"
    "  --log FILE      keep a copy of everything printed here in FILE, each line\n"
    "                  stamped with the time of day\n"
    "  --keep-thinking do not send think=false, for a model that has no switch\n"
    ;

// The one message for a word that apply_quest_word cannot find, whether it is misspelt or empty.
// It is kept apart from the word table, so a change to one does not carry over to the other.
const char* const kQuestStateMessage =
    "--quest-state takes none, accepted, handed, done, broker, apologised, refused, seen, beaten, "
    "prayed, left, heard, looted, cursed, directed, ambushed, dead, checked, onward, keepsake, "
    "rebuffed, named, letin, keyed, denounced, abandoned, unlearned, how:<how> or wrote:<digits>, "
    "joined by commas";

// The overflow flag is tested before the missing number, so a value too large to hold gets the
// range message whether or not a number came back with it. The result is returned as read, without
// clamping.
double read_double(const std::string& value) {
    bool out_of_range = false;
    const std::optional<double> number = game_text::read_number_prefix(value, nullptr, &out_of_range);
    if (out_of_range) throw std::runtime_error("stod argument out of range");
    if (!number) throw std::runtime_error("invalid stod argument");
    return *number;
}

// Reads a leading whole number in base 10, after optional white space and a sign. Reading stops at
// the first character that is not a digit, so "12abc" gives 12. The wide type lets the 32-bit
// limits be checked afterwards on every platform.
int32_t read_int32(const std::string& value) {
    const char* begin = value.c_str();
    char* end = nullptr;
    // strtoll sets errno on failure but does not clear it on success. Without this reset, an
    // ERANGE left by an earlier call would make a good number look out of range.
    errno = 0;
    const long long number = std::strtoll(begin, &end, 10);
    // No digits were consumed. This covers an empty value as well as plain words.
    if (end == begin) throw std::runtime_error("invalid stoi argument");
    // ERANGE catches numbers beyond 64 bits. The comparisons catch those that fit there but not in
    // 32 bits: 3000000000 reads without error, yet is above 2147483647.
    if (errno == ERANGE || number < INT32_MIN || number > INT32_MAX)
        throw std::runtime_error("stoi argument out of range");
    return static_cast<int32_t>(number);
}

// A port to listen on; the value is read as any other whole number, and 0
// (which would pick a port no client knows) is refused with the rest.
int32_t read_port(const char* option, const std::string& value) {
    // Built before reading, so text that is no number and a number outside the range end in the
    // same message. For 70000 it reads "--serve takes a port from 1 to 65535, not 70000".
    const std::string refusal = std::string(option) + " takes a port from 1 to 65535, not " + value;
    int32_t port = 0;
    try {
        port = read_int32(value);
    } catch (const std::runtime_error&) {
        // Replaces the reader's general message with one that names the option and the accepted
        // range.
        throw std::runtime_error(refusal);
    }
    if (port < 1 || port > 65535) throw std::runtime_error(refusal);
    return port;
}

// strtoul would take "-1" as the largest value; a count must not be negative,
// and it keeps the 32-bit range whatever the platform's long is.
uint32_t read_uint32(const std::string& value) {
    // Skips the white space strtoull would skip itself: the space, and tab to carriage return. The
    // minus test below then looks at the character where the number begins, so "  -1" is refused
    // just like "-1".
    std::size_t at = 0;
    while (at < value.size() && (value[at] == ' ' || (value[at] >= '\t' && value[at] <= '\r'))) ++at;
    if (at < value.size() && value[at] == '-') {
        // Chooses the message only, since both cases are refused. "-5" is a number outside the
        // range, while "-x" is no number at all. "-0" counts as the first kind.
        const bool digit = at + 1 < value.size() && value[at + 1] >= '0' && value[at + 1] <= '9';
        throw std::runtime_error(digit ? "stoul argument out of range" : "invalid stoul argument");
    }
    const char* begin = value.c_str() + at;
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(begin, &end, 10);
    if (end == begin) throw std::runtime_error("invalid stoul argument");
    // The second test is needed because 4294967296 fits in 64 bits without an error but is one
    // more than a uint32_t can hold.
    if (errno == ERANGE || number > UINT32_MAX) throw std::runtime_error("stoul argument out of range");
    return static_cast<uint32_t>(number);
}

// Adds one word's facts to those already gathered. Flags are set and not cleared, so their order
// does not matter and "accepted,none" stays accepted. The text of how is overwritten instead, so
// the later word wins: "denounced,how:lied" ends with "lied".
void apply_quest_word(const std::string& word, QuestFacts& f) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. "how:lied" leaves "lied" after the four characters are cut. Unlike wrote:, this word
    // does not mark the quest accepted.
    if (word.rfind("how:", 0) == 0) {
        f.how = word.substr(4);
        return;
    }
    if (word.rfind("wrote:", 0) == 0) {
        f.wrote = word.substr(6);
        f.accepted = true;
        return;
    }
    // Built on the first call and shared afterwards, which works because the entries capture
    // nothing and receive the facts as an argument. Many words also set the facts they rest on, so
    // one is enough: "letin" sets rebuffed, named, letin and accepted. "checked" counts rather
    // than sets, so "checked,checked" adds 2.
    static const std::map<std::string_view, std::function<void(QuestFacts&)>> words = {
        {"none", [](QuestFacts&) {}},
        {"accepted", [](QuestFacts& q) { q.accepted = true; }},
        {"handed", [](QuestFacts& q) { q.handed = true; }},
        {"done", [](QuestFacts& q) { q.done = q.accepted = true; }},
        {"broker", [](QuestFacts& q) { q.broker = true; }},
        {"apologised", [](QuestFacts& q) { q.broker = q.apologised = true; }},
        {"refused", [](QuestFacts& q) { q.broker = q.refused = true; }},
        {"seen", [](QuestFacts& q) { q.seen = q.accepted = true; }},
        {"gone", [](QuestFacts& q) { q.done = q.seen = q.gone = q.accepted = true; }},
        {"beaten", [](QuestFacts& q) { q.beaten = q.accepted = true; }},
        {"prayed", [](QuestFacts& q) { q.prayed = q.accepted = true; }},
        {"left", [](QuestFacts& q) { q.left = q.accepted = true; }},
        {"heard", [](QuestFacts& q) { q.left = q.heard = q.accepted = true; }},
        {"looted", [](QuestFacts& q) { q.looted = q.accepted = true; }},
        {"cursed", [](QuestFacts& q) { q.cursed = q.accepted = true; }},
        {"directed", [](QuestFacts& q) { q.directed = q.accepted = true; }},
        {"ambushed", [](QuestFacts& q) { q.directed = q.ambushed = q.accepted = true; }},
        {"dead", [](QuestFacts& q) { q.dead = q.accepted = true; }},
        {"checked", [](QuestFacts& q) { ++q.checked; q.accepted = true; }},
        {"onward", [](QuestFacts& q) { q.accepted = q.handed = q.onward = true; }},
        {"keepsake", [](QuestFacts& q) { q.keepsake = q.accepted = true; }},
        {"rebuffed", [](QuestFacts& q) { q.rebuffed = q.accepted = true; }},
        {"named", [](QuestFacts& q) { q.rebuffed = q.named = q.accepted = true; }},
        {"letin", [](QuestFacts& q) { q.rebuffed = q.named = q.letin = q.accepted = true; }},
        {"keyed", [](QuestFacts& q) { q.rebuffed = q.named = q.keyed = q.accepted = true; }},
        {"denounced", [](QuestFacts& q) { q.seen = q.denounced = q.accepted = true; q.how = "denounced"; }},
        {"abandoned", [](QuestFacts& q) { q.done = q.accepted = true; q.how = "abandoned"; }},
        {"unlearned", [](QuestFacts& q) { q.unlearned = true; }},
    };
    const auto found = words.find(word);
    // An empty word ends here too, so "accepted,,handed" is refused.
    if (found == words.end()) throw std::runtime_error(kQuestStateMessage);
    found->second(f);
}

}  // namespace

QuestFacts parse_quest_state(const std::string& value) {
    QuestFacts facts;
    // An empty value means no facts. Without this return the loop would look up an empty word and
    // throw.
    if (value.empty()) return facts;
    std::size_t at = 0;
    // Takes one word per pass. For "left,checked" the comma is at 4, so the first word is
    // characters 0 to 3 and the next search starts at 5. No comma is found there, so the rest is
    // the last word.
    for (;;) {
        const std::size_t comma = value.find(',', at);
        apply_quest_word(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at), facts);
        if (comma == std::string::npos) break;
        at = comma + 1;
        // In "accepted," the comma is at 8 and the next start is 9, which is the length, so the
        // loop stops before it reads an empty word. A lone "," is still refused, because its first
        // word is empty.
        if (at == value.size()) break;  // a trailing comma is harmless
    }
    return facts;
}

void print_usage() { std::cout << kUsage; }

Args parse_args(int argc, const char* const* argv, bool& help) {
    Args a;
    help = false;

    // The entries capture the local record by reference, so this table must be built anew on each
    // call and cannot be static like the quest words. Switches may be repeated, and where two
    // write the same field, as the two greeting switches do, the later one wins.
    const std::map<std::string_view, std::function<void()>> switches = {
        {"--game", [&] { a.game = true; }},
        {"--where", [&] { a.where = true; }},
        {"--canned", [&] { a.canned = true; }},
        {"--no-menu", [&] { a.menu = false; }},
        {"--no-guessing", [&] { a.guessing = false; }},
        {"--armed", [&] { a.approach.armed = true; }},
        {"--met", [&] { a.approach.met = true; }},
        {"--generated-greetings", [&] { a.written_greetings = false; }},
        {"--written-greetings", [&] { a.written_greetings = true; }},
        {"--asleep", [&] { a.approach.asleep = true; }},
        {"--chatting", [&] { a.approach.chatting = true; }},
        {"--json", [&] { a.json = true; }},
        {"--gpu", [&] { a.options.cpu_only = false; }},
        {"--repack", [&] { a.options.repack = true; }},
        {"--no-knowledge", [&] { a.knowledge = false; }},
        {"--ollama", [&] { a.ollama = true; }},
        {"--voices", [&] { a.voices = true; }},
        {"--no-voice", [&] { a.no_voice = true; }},
        {"--no-mic", [&] { a.mic = false; }},
        {"--no-phrase-cache", [&] { a.no_phrase_cache = true; }},
        {"--keep-thinking", [&] { a.options.disable_thinking = false; }},
    };
    using Setter = std::function<void(const std::string&)>;
    // Repeating an option normally replaces its earlier value. --serve-origin differs by adding to
    // a list. --quest-state replaces the whole set of facts, so several words must be joined by
    // commas in one value instead of being spread over several options.
    const std::map<std::string_view, Setter> valued = {
        {"--root", [&](const std::string& v) { a.root = v; }},
        {"--user", [&](const std::string& v) { a.user = v; }},
        {"--modid", [&](const std::string& v) { a.modid = v; }},
        {"--world", [&](const std::string& v) { a.world = v; }},
        {"--personas", [&](const std::string& v) { a.personas = v; }},
        {"--soul", [&](const std::string& v) { a.soul = v; }},
        {"--charisma", [&](const std::string& v) { a.approach.charisma = read_double(v); }},
        {"--blood", [&](const std::string& v) { a.approach.blood = read_double(v); }},
        {"--dirt", [&](const std::string& v) { a.approach.dirt = read_double(v); }},
        {"--drink", [&](const std::string& v) { a.approach.drink = read_double(v); }},
        {"--health", [&](const std::string& v) { a.approach.health = read_double(v); }},
        {"--hour", [&](const std::string& v) { a.approach.hour = read_double(v); }},
        {"--rain", [&](const std::string& v) { a.approach.rain = read_double(v); }},
        {"--doing", [&](const std::string& v) { a.doing = v; }},
        {"--quest-state", [&](const std::string& v) { a.quest_facts = parse_quest_state(v); }},
        {"--have", [&](const std::string& v) { a.approach.have = read_int32(v); }},
        {"--quest", [&](const std::string& v) { a.quest = v; }},
        {"--before", [&](const std::string& v) { a.before = v; }},
        {"--memory", [&](const std::string& v) { a.memory = v; }},
        {"--ask", [&](const std::string& v) { a.ask = v; }},
        {"--standing", [&](const std::string& v) {
             // Storing before checking does no harm: a bad value throws, and the half-filled
             // record is never returned to the caller.
             a.standing = v;
             if (v != "stranger" && v != "vouched" && v != "known")
                 throw std::runtime_error("--standing takes stranger, vouched or known");
         }},
        {"--sheet", [&](const std::string& v) { a.sheet = v; }},
        {"--serve", [&](const std::string& v) { a.serve_port = read_port("--serve", v); }},
        {"--serve-origin", [&](const std::string& v) { a.serve_origins.push_back(v); }},
        {"--model", [&](const std::string& v) { a.options.model = v; }},
        {"--gguf", [&](const std::string& v) { a.gguf = v; }},
        {"--embed-gguf", [&](const std::string& v) { a.embed_gguf = v; }},
        {"--host", [&](const std::string& v) { a.host = v; }},
        {"--buffer", [&](const std::string& v) { a.buffer = read_uint32(v); }},
        {"--voice", [&](const std::string& v) { a.voice = v; a.voice_given = true; }},
        {"--tts-root", [&](const std::string& v) { a.tts_root = utf8_path(v); }},
        {"--stt-model", [&](const std::string& v) { a.stt_model = utf8_path(v); }},
        {"--hear", [&](const std::string& v) { a.hear_seconds = read_int32(v); }},
        {"--speak", [&](const std::string& v) {
             // An empty line would read as no --speak at all and start a conversation.
             if (v.find_first_not_of(" \t\r\n") == std::string::npos)
                 throw std::runtime_error("--speak needs a line to say");
             a.speak = v;
         }},
        {"--actor", [&](const std::string& v) { a.actor = v; }},
        {"--out", [&](const std::string& v) { a.out = utf8_path(v); }},
        {"--render", [&](const std::string& v) { a.render = utf8_path(v); }},
        {"--phrase-cache", [&](const std::string& v) { a.phrase_cache = utf8_path(v); }},
        {"--bake-phrases", [&](const std::string& v) { a.bake_phrases = utf8_path(v); }},
        {"--rewarm", [&](const std::string& v) { a.rewarm = read_int32(v); }},
        {"--log", [&](const std::string& v) { a.log = utf8_path(v); }},
    };

    // Starts at 1 because argv[0] is the program's name. The index also moves inside the loop when
    // an option takes a value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Help is noticed only when the walk reaches it. "--gpu --help --bogus" prints the usage
        // and never looks at the last word, while "--bogus --help" throws first.
        if (arg == "-h" || arg == "--help") {
            print_usage();
            help = true;
            // Leaves before the rewarm default is settled, so a record returned with help set can
            // still hold -1 there.
            return a;
        }
        // Switches are looked up first and take no value, so the word after one is read as an
        // option of its own.
        if (const auto s = switches.find(arg); s != switches.end()) {
            s->second();
            continue;
        }
        const auto v = valued.find(arg);
        if (v == valued.end()) throw std::runtime_error("unknown argument " + arg);
        // Checked before the index moves, so an option at the end of the line gives a message
        // instead of handing its setter the null that ends argv.
        if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
        // Takes the next argument whatever it looks like, so "--have -1" works. By the same rule,
        // "--model --gpu" asks for a model called "--gpu" and does not turn the switch on. The
        // increment keeps the value from being read as an option on the next pass.
        v->second(argv[++i]);
    }
    // Done after the loop because --ollama may come after --rewarm. A negative number, whether the
    // initial -1 or one given by the user, becomes 120 seconds with Ollama and 0 without it. An
    // explicit 0 or more is kept.
    if (a.rewarm < 0) a.rewarm = a.ollama ? 120 : 0;
    return a;
}

}  // namespace ostrevane
