// Game mode's set-up, console loop and shut-down.

#include "app/conversation/game_mode.h"

#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "app/common/console.h"
#include "app/conversation/game_run.h"
#include "app/conversation/prefiller.h"
#include "app/conversation/quest_console.h"
#include "app/conversation/session.h"
#include "app/game/game_files.h"
#include "app/game/game_paths.h"
#include "app/game/log_follower.h"
#include "app/souls/persona_db.h"
#include "app/voice/discovery.h"
#include "app/voice/listener.h"

namespace ostrevane {

namespace fs = std::filesystem;

namespace {

// Hands the voice back to the front end as it found it: quiet and idle,
// with no lip sinks into this run's files.
class VoiceRelease {
public:
    // A null speaker is allowed and turns the whole guard into a no-op, so game mode can make one
    // whether or not there is a voice.
    explicit VoiceRelease(Speaker* speaker) : speaker_(speaker) {}
    ~VoiceRelease() { now(); }
    // Runs once: run_with_game calls it at the end of an ordinary run, and the destructor covers
    // early returns and exceptions. The flag is set before the work, so a hand-back that failed is
    // not tried again. Everything is caught because an exception leaving a destructor would end
    // the program.
    void now() {
        if (!speaker_ || done_) return;
        done_ = true;
        try {
            // The sinks go last, after the wait, so they are not taken away from a line that is
            // still being spoken.
            speaker_->hush();
            speaker_->wait_idle();
            speaker_->set_lip_sinks({});
        } catch (const std::exception& e) {
            std::cerr << "voice: not handed back quiet: " << e.what() << "\n";
        } catch (...) {
            std::cerr << "voice: not handed back quiet\n";
        }
    }
    VoiceRelease(const VoiceRelease&) = delete;
    VoiceRelease& operator=(const VoiceRelease&) = delete;

private:
    Speaker* speaker_;
    bool done_ = false;
};

// Gives the back end back the front end's predicate (whether the voice is
// busy) in place of game mode's, which reads this run's log.
class StandAsideRelease {
public:
    StandAsideRelease(Speaker* speaker, Llm& llm) : speaker_(speaker), llm_(llm) {}
    ~StandAsideRelease() { now(); }
    void now() {
        if (!speaker_ || done_) return;
        done_ = true;
        // Copied to a local so that the lambda holds the speaker's pointer and not this guard,
        // which is gone by the time the front end uses the predicate again.
        Speaker* voice = speaker_;
        llm_.set_stand_aside([voice] { return voice->busy(); });
    }
    StandAsideRelease(const StandAsideRelease&) = delete;
    StandAsideRelease& operator=(const StandAsideRelease&) = delete;

private:
    Speaker* speaker_;
    Llm& llm_;
    bool done_ = false;
};

// Stops and joins the game loop however the console loop ends.
class LoopJoin {
public:
    LoopJoin(GameRun& run, std::thread& thread) : run_(run), thread_(thread) {}
    ~LoopJoin() {
        // After run_with_game has joined the loop itself the thread is no longer joinable, and
        // there is nothing left to do.
        if (!thread_.joinable()) return;
        {
            // The inner scope drops the mutex before the join. The loop works under the same
            // mutex, so joining with it held could wait forever.
            std::lock_guard<std::mutex> lock(run_.loop_mutex);
            run_.stop_requested = true;
        }
        thread_.join();
    }
    LoopJoin(const LoopJoin&) = delete;
    LoopJoin& operator=(const LoopJoin&) = delete;

private:
    GameRun& run_;
    std::thread& thread_;
};

// Called with loop_mutex held, since it uses the session and the run's shared state. Exceptions
// are left to the console loop, which reports them and reads on.
void console_line(GameRun& run, const std::string& line) {
    Session& session = *run.session;
    if (!is_console_command(line)) {
        if (!session.in_conversation()) {
            std::cout << "-- nobody is listening; walk up to someone and talk to them\n" << std::flush;
            return;
        }
        // The hushed lines never finish, so the pairing of finished lines
        // with said ones starts afresh, as at every other hush.
        hush_voice(run);
        session.typed(line, false);
        return;
    }
    const ConsoleAnswer answer = quest_command(*run.console, line);
    std::cout << answer.text << "\n" << std::flush;
    // Only some commands have something for the game to run; the others end with the printed
    // answer.
    if (answer.lua) session.send_hook(*answer.lua, answer.why);
}

// The old memory files, which the save keeps now.
void remove_old_memory_files(const fs::path& user) {
    for (const char* name : {"ostrevane_met.txt", "ostrevane_quests.txt"}) {
        const fs::path path = user / name;
        // With an error code, remove does not throw, and it returns false for a file that was not
        // there, so a line is printed only for a real deletion.
        std::error_code error;
        if (fs::remove(path, error)) std::cout << "removed:    " << path << " -- the save keeps this now\n";
    }
}

}  // namespace

int run_with_game(const GameSettings& settings, Llm& llm, const std::string& world, Speaker* speaker) {
    GamePaths paths = locate_game();
    // Applied before the test for an empty root, so that --root can make up for a game that was
    // not located.
    apply_overrides(paths, settings.root, settings.user, settings.modid);
    if (paths.root.empty()) {
        std::cerr << "ostrevane_app: cannot find the game. Pass --root.\n";
        return 1;
    }
    std::cout << "game at " << paths.root << "\n"
              << "writing turns under " << paths.user << "\n";
    const bool user_usable = user_folder_usable(paths.user);
    if (!user_usable) {
        std::cout << "user:       " << (paths.user.empty() ? std::string("none given") : "not a full path")
                  << ", so nothing is written to or deleted from the working folder\n";
        // Cleared before GameFiles is built from these paths. An empty folder joined with a file
        // name gives a relative path, which would land in the working folder; user_usable keeps
        // the later clean-up away from it for the same reason.
        paths.user.clear();
    }

    GameRun run;
    run.settings = &settings;
    run.llm = &llm;
    run.world = &world;
    run.speaker = speaker;

    GameFiles files(paths);
    run.files = &files;
    files.clear_stale(4096);
    // Declared after files, so it is destroyed first: the lip sinks made from files are dropped
    // while files still exists.
    VoiceRelease release(speaker);

    if (speaker) {
        const std::size_t clips = speaker->facial_clip_count();
        if (clips == 0) {
            std::cout << "mouth: no facials.txt beside the voices, so the mod's own jaw beats\n";
        } else {
            speaker->set_lip_sinks(make_lip_sinks(files));
            std::cout << "mouth: " << clips << " of the game's facial clips to borrow while a line is spoken\n";
        }
    }

    // Hearing is optional. With the microphone off, no model found or a constructor that throws,
    // this stays null and the run goes on with typed lines.
    std::unique_ptr<Listener> listener;
    if (settings.mic) {
        const fs::path folder = find_stt_model(settings.stt_model);
        if (folder.empty()) {
            const std::string asked = settings.stt_model.empty() ? "medium-streaming-en" : settings.stt_model.string();
            std::cerr << "ear: no Ostrevane speech model found (" << asked
                      << " in the ostrevane_voice cache); pass --stt-model, or --no-mic\n";
        } else {
            try {
                listener = std::make_unique<Listener>(folder);
                std::cout << "ear: " << stt_model_name(folder) << " listens while the talk button is held\n";
            } catch (const std::exception& e) {
                std::cerr << "ear: " << e.what() << "\n";
            }
        }
    }
    run.listener = listener.get();

    files.beat(now_seconds());

    const fs::path log = log_path(paths.root);
    LogFollower follower(log);
    run.follower = &follower;
    if (!follower.is_open()) std::cout << "waiting for " << log << " to appear\n";

    PersonaDb db(settings.personas);
    run.db = &db;
    if (db.is_open()) {
        std::cout << "personas: " << db.soul_count() << " named souls in " << fs::path(settings.personas) << "\n";
    } else if (db.not_persona_db()) {
        std::cout << "personas: " << fs::path(settings.personas) << " is not a persona database: " << db.error()
                  << "\n          everyone will be talked to as a stranger\n";
    } else {
        std::cout << "personas: cannot read " << fs::path(settings.personas) << " (" << db.error()
                  << ")\n          everyone will be talked to as a stranger\n";
    }

    Prefiller prefiller(llm, settings.options);
    run.prefiller = &prefiller;
    std::cout << "prefilling the world\n" << std::flush;
    // Done before any conversation, both to have the world's text cached and to measure the
    // prefill speed that later reports compare against.
    const WorldWarmup warmup = prefiller.warm_world(world);
    run.world_speed = warmup.tokens_per_second();
    const Timing& t = warmup.world;
    // The speed is 0 when no timings came back, so this test also guards the division below. For
    // example, 3000 tokens at 1500 tokens per second are reported as 2.0s saved.
    if (run.world_speed > 0.0) {
        say("world:      %d tok cached in %.2fs; this machine prefills fresh text at %.0f tok/s, so that is %.1fs off "
            "every conversation\n",
            t.prompt_tokens, t.prompt_seconds, run.world_speed, t.prompt_tokens / run.world_speed);
    } else {
        say("world:      %d tok, and the backend reported no timings, so nothing below will say what was reused\n",
            t.prompt_tokens);
    }
    if (settings.rewarm > 0) {
        say("cache:      the backend's, so it is asked for again every %llds in case it was dropped\n",
            static_cast<long long>(settings.rewarm));
    } else {
        say("cache:      ours, in this process, so nothing can drop it between conversations\n");
    }
    std::cout << std::flush;

    if (user_usable) remove_old_memory_files(paths.user);
    std::cout << "memory:     in the saved game, dumped by the mod before each conversation\n"
              << "greetings:  "
              << (settings.written_greetings
                      ? "written where there are any, so the opening line is instant"
                      : "GENERATED, even where a line was written -- expect a long first pause "
                        "(--generated-greetings was given; leave it off to say the written line)")
              << "\n";

    // Tested first because calling an empty std::function throws. The result is not owned here and
    // may be null, in which case the session is given no knowledge.
    KnowledgeBase* knowledge = settings.open_knowledge ? settings.open_knowledge() : nullptr;

    Options options = settings.options;
    Session session(llm, &files, &prefiller, std::move(options));
    run.session = &session;
    session.set_world(world);
    session.set_menu(settings.menu);
    session.set_guessing(settings.guessing);
    if (knowledge) session.set_knowledge(knowledge);
    session.set_persona_loader(make_persona_loader(run));

    SessionHooks hooks = make_session_hooks(run);
    // Made before the predicate below is installed, so that any later exit takes it out again.
    // That predicate refers to run, a local of this function, and must not outlive it.
    StandAsideRelease stand_aside(speaker, llm);
    if (speaker) {
        run.last_skip_check = run.clock();
        llm.set_stand_aside([&run] { return stand_aside_poll(run); });
    }
    session.set_hooks(std::move(hooks));
    session.set_voiced(speaker != nullptr);

    // What the log already holds is handed to the session before the loop thread starts, while no
    // lock is needed yet.
    const auto [played, ran] = scan_log(log, 67108864);
    session.join_turns(played);
    session.join_hooks(ran);

    QuestConsole console(db);
    run.console = &console;
    run.quest_set_hash = db.quest_set_hash();

    // Started only once every pointer in run has been set. From here on the shared state is
    // touched under loop_mutex.
    std::thread loop([&run] { follow_log(run); });
    // The last guard declared and so the first destroyed: the thread has ended before the session,
    // the files or anything else it uses goes away.
    LoopJoin join(run, loop);

    std::cout << "following the log. Type what the player says here, or in the game once their line is up; /help "
                 "for the commands.\n"
              << std::flush;

    std::string line;
    bool quit = false;
    // The blocking read happens without the mutex, so the game loop keeps running while nobody
    // types.
    while (read_typed_line(line)) {
        if (line == "/quit") {
            quit = true;
            break;
        }
        if (line.empty()) continue;
        // True only while this thread is waiting for the mutex. It is atomic because it is raised
        // before the lock is held.
        run.console_waiting.store(true);
        std::lock_guard<std::mutex> lock(run.loop_mutex);
        run.console_waiting.store(false);
        try {
            console_line(run, line);
        } catch (const std::exception& e) {
            std::cout << "-- the typed line failed: " << e.what() << "\n" << std::flush;
        }
    }
    if (quit) {
        {
            std::lock_guard<std::mutex> lock(run.loop_mutex);
            // Set under the lock, together with the removal of the numbered files, so neither
            // happens in the middle of a locked step of the loop.
            run.stop_requested = true;
            files.remove_numbered(now_seconds());
        }
        loop.join();
    } else {
        // The end of typed input is not a request to quit: stop_requested stays false, and the
        // join lasts until the loop ends by itself.
        std::cout << "no more typed input; still following the log. Stop me to quit.\n" << std::flush;
        loop.join();
    }
    // Both come after the join, when the loop can no longer use the voice or the predicate. The
    // destructors then find the work done.
    stand_aside.now();
    release.now();
    return 0;
}

}  // namespace ostrevane
