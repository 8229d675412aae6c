#include "app/game/game_paths.h"

#include <windows.h>

#include <system_error>

namespace fs = std::filesystem;

namespace ostrevane {

namespace {

// An environment variable as a path, read as UTF-16 so that a folder name
// outside the system's code page survives; empty when unset.
fs::path env_path(const wchar_t* name) {
    std::wstring value(256, L'\0');
    for (;;) {
        const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) return {};
        if (n < value.size()) {
            value.resize(n);
            return fs::path(value);
        }
        value.resize(n);  // n counts the terminator when the buffer was too small
    }
}

}  // namespace

std::vector<fs::path> steam_roots() {
    std::vector<fs::path> roots;
    for (const wchar_t* name : {L"ProgramFiles(x86)", L"ProgramFiles"}) {
        const fs::path value = env_path(name);
        if (!value.empty()) roots.push_back(value / L"Steam");
    }
    for (const wchar_t* drive : {L"C:", L"D:", L"E:"}) {
        roots.push_back(fs::path(std::wstring(drive) + L"\\SteamLibrary"));
        roots.push_back(fs::path(std::wstring(drive) + L"\\Steam"));
    }
    return roots;
}

fs::path find_user_folder(const fs::path&) {
    const fs::path profile = env_path(L"USERPROFILE");
    if (profile.empty()) return {};
    const fs::path user = profile / L"Saved Games" / L"kingdomcome2";
    // Given even before the game has made it; only something else standing
    // at that path rules it out.
    std::error_code ec;
    const fs::file_status status = fs::status(user, ec);
    if (ec || !fs::exists(status) || fs::is_directory(status)) return user;
    return {};
}

}  // namespace ostrevane
