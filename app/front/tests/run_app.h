#pragma once

// Runs the real ostrevane_app with the given arguments and standard input,
// collecting both output streams and the exit code.

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace ostrevane::testing {

struct AppRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

inline std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

// Runs in `cwd` (a fresh temporary folder when empty is not wanted, pass one).
inline AppRun run_app(const std::vector<std::string>& args, const std::string& input = "",
                      const std::filesystem::path& cwd = {}) {
    TempDir io("ostrevane-app-run");
    write_file(io / "stdin", input);
    std::string command;
    if (!cwd.empty()) command += "cd " + shell_quote(cwd.string()) + " && ";
    command += shell_quote(OSTREVANE_APP_PATH);
    for (const auto& a : args) command += " " + shell_quote(a);
    command += " < " + shell_quote((io / "stdin").string()) + " > " + shell_quote((io / "stdout").string()) +
               " 2> " + shell_quote((io / "stderr").string());
    const int status = std::system(command.c_str());
    AppRun run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_file(io / "stdout");
    run.err = read_file(io / "stderr");
    return run;
}

}  // namespace ostrevane::testing
