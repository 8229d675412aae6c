#pragma once

// The C library's locale of a host that has called setlocale(LC_ALL, "") in
// a country whose conventions trip code that leans on the "C" locale, until
// the end of the scope; the "C" locale comes back after it. On Linux it is a
// locale the build compiles into fixtures/locale (LOCPATH points there
// meanwhile); Windows has its own. A test that needs one skips or fails
// without it:
//     CommaLocale comma;
//     SKIP_IF_MISSING(!comma.active(), comma.missing());

#include <cctype>
#include <clocale>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>

#include "tests/support/fixture_skip.h"
#ifndef _WIN32
#include "tests/support/scoped_env.h"
#endif

namespace ostrevane::testing {

class HostLocale {
public:
    // The Linux locale's name, and the names Windows may know it by, tried in
    // order.
    HostLocale(const char* linux_name, std::initializer_list<const char*> windows_names) {
#ifdef _WIN32
        (void)linux_name;
        for (const char* name : windows_names)
            if ((set_ = std::setlocale(LC_ALL, name) != nullptr)) break;
#else
        (void)windows_names;
        set_ = std::setlocale(LC_ALL, linux_name) != nullptr;
#endif
        if (!set_) std::setlocale(LC_ALL, "C");
    }
    ~HostLocale() { std::setlocale(LC_ALL, "C"); }
    HostLocale(const HostLocale&) = delete;
    HostLocale& operator=(const HostLocale&) = delete;

protected:
    bool set_ = false;

private:
#ifndef _WIN32
    ScopedEnv path_{"LOCPATH", std::string(OSTREVANE_FIXTURE_DIR) + "/locale"};
#endif
};

// Germany's, whose decimal point is a comma.
class CommaLocale : public HostLocale {
public:
    CommaLocale() : HostLocale("de_DE.UTF-8", {"de-DE", "German_Germany.1252", "German"}) {}

    bool active() const { return std::strcmp(std::localeconv()->decimal_point, ",") == 0; }
    std::string missing() const { return "a locale with a decimal comma (de_DE.UTF-8 in fixtures/locale)"; }
};

// Turkey's, in which the C library's tolower leaves 'I' as it is on Linux
// (its lower case is the dotless i, which no single byte of UTF-8 holds) and
// toupper leaves 'i'.
class TurkishLocale : public HostLocale {
public:
    TurkishLocale() : HostLocale("tr_TR.UTF-8", {"tr-TR", "Turkish_Turkey.1254", "Turkish"}) {}

    bool active() const { return set_; }
    std::string missing() const { return "a Turkish locale (tr_TR.UTF-8 in fixtures/locale)"; }
};

}  // namespace ostrevane::testing
