#pragma once

// A test that needs a fixture a hand-configured build may lack (the fetched
// models and voices, the system's word lists, manual pages and recordings)
// skips without it, except where every fixture must be there: with CI=true
// or OSTREVANE_REQUIRE_FIXTURES set (not empty, not "0"), as .ci/run runs the
// suite, a missing fixture fails the test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace ostrevane::testing {

inline bool fixtures_required() {
    const char* required = std::getenv("OSTREVANE_REQUIRE_FIXTURES");
    if (required != nullptr && *required != '\0' && std::strcmp(required, "0") != 0) return true;
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace ostrevane::testing

// Ends the test when `missing` holds: a skip saying `what`, or a failure
// where fixtures are required. Returns from the calling function.
#define SKIP_IF_MISSING(missing, what)                                          \
    do {                                                                        \
        if (missing) {                                                          \
            if (::ostrevane::testing::fixtures_required())                      \
                FAIL() << "missing fixture: " << what;                          \
            else                                                                \
                GTEST_SKIP() << what;                                           \
        }                                                                       \
    } while (0)
