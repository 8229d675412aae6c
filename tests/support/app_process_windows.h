#pragma once

// The Windows side of AppProcess (app_process.h): the same child process,
// started with CreateProcessW, its standard input a pipe and both output
// streams files.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace ostrevane::testing {

namespace app_process_detail {

inline std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// One argument quoted the way the C runtime's parser reads it back.
inline std::wstring quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(2 * slashes, L'\\');
    out += L'"';
    return out;
}

inline HANDLE open_output(const std::filesystem::path& path) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace app_process_detail

class AppProcess : public AppOutputFiles {
public:
    // Runs in `dir`, with HOME and USERPROFILE inside it, so no game of this
    // machine is found.
    AppProcess(const std::vector<std::string>& args, const std::filesystem::path& dir)
        : AppProcess(args, dir, dir, dir / "home") {}
    // The output files go into `io`. cwd: where it runs, empty for here;
    // home: its HOME and USERPROFILE, empty to leave them; one_file: standard
    // error goes into standard output's file, as both show on one console.
    AppProcess(const std::vector<std::string>& args, const std::filesystem::path& io, const std::filesystem::path& cwd,
               const std::filesystem::path& home, bool one_file = false)
        : AppOutputFiles(io) {
        using namespace app_process_detail;
        std::wstring command = quote(std::filesystem::path(OSTREVANE_APP_PATH).wstring());
        for (const std::string& a : args) command += L" " + quote(widen(a));

        // The environment block: this one's, less the home variables the
        // child gets its own of.
        std::wstring env;
        if (LPWCH block = GetEnvironmentStringsW()) {
            for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
                const std::wstring_view entry(e);
                const bool replaced = !home.empty() && (entry.rfind(L"HOME=", 0) == 0 ||
                                                        _wcsnicmp(e, L"USERPROFILE=", 12) == 0);
                if (!replaced) env.append(entry).push_back(L'\0');
            }
            FreeEnvironmentStringsW(block);
        }
        if (!home.empty()) {
            std::filesystem::create_directories(home);
            env.append(L"HOME=" + home.wstring()).push_back(L'\0');
            env.append(L"USERPROFILE=" + home.wstring()).push_back(L'\0');
        }
        env.push_back(L'\0');

        HANDLE out = open_output(out_);
        HANDLE err = open_output(err_);
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        const bool piped = CreatePipe(&read_end, &write_end, &inherit, 0) != 0;
        if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE || !piped) {
            for (HANDLE h : {out, err, read_end, write_end})
                if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
            throw std::runtime_error("cannot make the program's input and output files");
        }
        SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);

        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = read_end;
        startup.hStdOutput = out;
        startup.hStdError = one_file ? out : err;
        PROCESS_INFORMATION info{};
        const std::wstring cwd_text = cwd.wstring();
        const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                            env.data(), cwd_text.empty() ? nullptr : cwd_text.c_str(), &startup, &info);
        CloseHandle(out);
        CloseHandle(err);
        CloseHandle(read_end);
        if (!started) {
            CloseHandle(write_end);
            throw std::runtime_error("cannot start the program");
        }
        CloseHandle(info.hThread);
        process_ = info.hProcess;
        input_ = write_end;
    }
    ~AppProcess() {
        close_input();
        if (process_ && exit_code_ == -2) {
            TerminateProcess(process_, 1);
            WaitForSingleObject(process_, INFINITE);
        }
        if (process_) CloseHandle(process_);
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
        while (input_ && !bytes.empty()) {
            DWORD n = 0;
            if (!WriteFile(input_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) || n == 0) {
                close_input();
                break;
            }
            bytes.remove_prefix(n);
        }
    }
    void close_input() {
        if (input_) CloseHandle(input_);
        input_ = nullptr;
    }

    long process_id() const { return static_cast<long>(GetProcessId(process_)); }

    // The exit code, or -1 when it did not end in time (it is killed then).
    int wait(double seconds = 30.0) {
        if (exit_code_ != -2) return exit_code_;
        const DWORD ms = static_cast<DWORD>(seconds * 1000);
        if (WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) {
            TerminateProcess(process_, 1);
            WaitForSingleObject(process_, INFINITE);
            exit_code_ = -1;
            return exit_code_;
        }
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        exit_code_ = static_cast<int>(code);
        return exit_code_;
    }

private:
    HANDLE process_ = nullptr;
    HANDLE input_ = nullptr;
    int exit_code_ = -2;
};

}  // namespace ostrevane::testing
