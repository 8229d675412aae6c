// Ends as the word it is given says, for the Windows build's check that a
// run under Wine passes only when the program says it passed
// (wine_run_test.cmake).

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const char* how = argc > 1 ? argv[1] : "";
    // A listing of tests that crashes as it ends when the file named after
    // it is not there yet, and makes that file.
    if (std::strcmp(how, "--gtest_list_tests") == 0) {
        std::puts("Probe.\n  Lists");
        std::fflush(stdout);
        if (argc > 2 && std::fopen(argv[2], "r") == nullptr) {
            if (std::FILE* made = std::fopen(argv[2], "w")) std::fclose(made);
            volatile int* nowhere = nullptr;
            return *nowhere;
        }
        return 0;
    }
    if (std::strcmp(how, "crash") == 0) {
        std::puts("[==========] Running 1 test from 1 test suite.");
        std::fflush(stdout);
        volatile int* nowhere = nullptr;
        return *nowhere;
    }
    if (std::strcmp(how, "unclosed") == 0) {
        std::puts("[==========] Running 1 test from 1 test suite.");
        return 0;
    }
    if (std::strcmp(how, "passed") == 0) {
        std::puts("[==========] Running 1 test from 1 test suite.");
        std::puts("[  PASSED  ] 1 test.");
        return 0;
    }
    if (std::strcmp(how, "closing") == 0) {
        std::puts("all checks passed");
        return 0;
    }
    if (std::strcmp(how, "failed") == 0) return 3;
    return 0;
}
