#pragma once

// The one runner of the real ostrevane_app in the tests: a child process
// whose standard input the test writes line by line, with both output
// streams going to files, so a test can drive it through the game's log
// while it runs; and run_app, which runs it to its end on a given input.
// OSTREVANE_APP_PATH names the program.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace ostrevane::testing {

// What both platforms' runners share: the two output files and the waits on
// what the program has written to them.
class AppOutputFiles {
public:
    std::string out() const { return read_or_empty(out_); }
    std::string err() const { return read_or_empty(err_); }

    // True once the standard output holds the text.
    bool wait_for(std::string_view text, double seconds = 30.0) const {
        return wait_until([&] { return out().find(text) != std::string::npos; }, seconds);
    }
    static bool wait_until(const std::function<bool()>& test, double seconds = 30.0) {
        return ostrevane::testing::wait_until(test, seconds);
    }

protected:
    explicit AppOutputFiles(const std::filesystem::path& io) : out_(io / "stdout.txt"), err_(io / "stderr.txt") {}

    std::filesystem::path out_;
    std::filesystem::path err_;

private:
    static std::string read_or_empty(const std::filesystem::path& path) {
        std::error_code ec;
        return std::filesystem::exists(path, ec) ? read_file(path) : std::string();
    }
};

}  // namespace ostrevane::testing

#ifdef _WIN32
#include "tests/support/app_process_windows.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace ostrevane::testing {

class AppProcess : public AppOutputFiles {
public:
    // Runs in `dir`, with HOME inside it, so no game of this machine is found.
    AppProcess(const std::vector<std::string>& args, const std::filesystem::path& dir)
        : AppProcess(args, dir, dir, dir / "home") {}
    // The output files go into `io`. cwd: where it runs, empty for here;
    // home: its HOME, empty to leave it; one_file: standard error goes into
    // standard output's file, as both show on one terminal.
    AppProcess(const std::vector<std::string>& args, const std::filesystem::path& io, const std::filesystem::path& cwd,
               const std::filesystem::path& home, bool one_file = false)
        : AppOutputFiles(io) {
        // A program that ends before it reads all its input must not end the
        // test with it.
        signal(SIGPIPE, SIG_IGN);
        // Everything the child needs is made here: between fork and exec it
        // may only make calls that take no lock, since another thread of the
        // test (a loopback server, say) may have held the allocator's when
        // it forked.
        std::vector<std::string> argv_text = {OSTREVANE_APP_PATH};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e)
            if (home.empty() || std::string_view(*e).rfind("HOME=", 0) != 0) env_text.emplace_back(*e);
        if (!home.empty()) env_text.push_back("HOME=" + home.string());
        std::vector<char*> envp;
        for (std::string& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string cwd_text = cwd.string();
        if (!home.empty()) std::filesystem::create_directories(home);
        const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int in[2];
        if (out < 0 || err < 0 || pipe2(in, O_CLOEXEC) != 0) {
            if (out >= 0) close(out);
            if (err >= 0) close(err);
            throw std::runtime_error("cannot make the program's input and output files");
        }
        pid_ = fork();
        if (pid_ == 0) {
            // dup2 clears close-on-exec on the copies.
            dup2(in[0], 0);
            dup2(out, 1);
            dup2(one_file ? out : err, 2);
            if (!cwd_text.empty() && chdir(cwd_text.c_str()) != 0) _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out);
        close(err);
        if (pid_ < 0) {
            close(in[0]);
            close(in[1]);
            throw std::runtime_error("fork failed");
        }
        close(in[0]);
        input_ = in[1];
    }
    ~AppProcess() {
        close_input();
        if (pid_ > 0 && exit_code_ == -2) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    void type(std::string_view line) {
        std::string text(line);
        text += '\n';
        send(text);
    }
    // Writes the bytes to its standard input as they are.
    void send(std::string_view bytes) {
        while (input_ >= 0 && !bytes.empty()) {
            const ssize_t n = write(input_, bytes.data(), bytes.size());
            if (n <= 0) {
                close_input();
                break;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void close_input() {
        if (input_ >= 0) close(input_);
        input_ = -1;
    }

    long process_id() const { return static_cast<long>(pid_); }

    // The exit code, or -1 when it did not end in time (it is killed then).
    int wait(double seconds = 30.0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (exit_code_ == -2) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() >= end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                exit_code_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return exit_code_;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int exit_code_ = -2;
};

}  // namespace ostrevane::testing
#endif

namespace ostrevane::testing {

struct AppRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs the program to its end with `input` on its standard input, in `cwd`
// (empty: here), and collects both output streams and the exit code.
inline AppRun run_app(const std::vector<std::string>& args, const std::string& input = "",
                      const std::filesystem::path& cwd = {}) {
    TempDir io("ostrevane-app-run");
    AppProcess app(args, io.path(), cwd, {});
    app.send(input);
    app.close_input();
    AppRun run;
    run.exit_code = app.wait(600.0);
    run.out = app.out();
    run.err = app.err();
    return run;
}

}  // namespace ostrevane::testing
