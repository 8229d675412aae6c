#pragma once

// The C library's locale of a host that has called setlocale(LC_ALL, "") in
// Germany, whose decimal point is a comma, until the end of the scope; the
// "C" locale comes back after it. On Linux it is the locale the build
// compiles into fixtures/locale (LOCPATH points there meanwhile); Windows has
// its own. A test that needs it skips or fails without it:
//     CommaLocale comma;
//     SKIP_IF_MISSING(!comma.active(), comma.missing());

#include <clocale>
#include <cstring>
#include <optional>
#include <string>

#include "tests/support/fixture_skip.h"
#ifndef _WIN32
#include "tests/support/scoped_env.h"
#endif

namespace ostrevane::testing {

class CommaLocale {
public:
    CommaLocale() {
#ifdef _WIN32
        for (const char* name : {"de-DE", "German_Germany.1252", "German"})
            if (std::setlocale(LC_ALL, name) != nullptr) break;
#else
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) std::setlocale(LC_ALL, "C");
#endif
        active_ = std::strcmp(std::localeconv()->decimal_point, ",") == 0;
    }
    ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool active() const { return active_; }
    std::string missing() const { return "a locale with a decimal comma (de_DE.UTF-8 in fixtures/locale)"; }

private:
#ifndef _WIN32
    ScopedEnv path_{"LOCPATH", std::string(OSTREVANE_FIXTURE_DIR) + "/locale"};
#endif
    bool active_ = false;
};

}  // namespace ostrevane::testing
