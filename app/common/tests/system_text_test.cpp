/*
 * Checks that environment values and file names pass through the operating system unchanged as
 * UTF-8, including characters outside ASCII. One test sets a process-wide variable with the
 * platform's own call and reads it back through the helper; the other creates a file from a UTF-8
 * name and lists the folder to see which name was stored.
 */
#include "app/common/system_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;

// Sets the variable the way another program would hand it over: as UTF-16 on
// Windows, so that nothing passes through the system's code page.
void put_env(const char* name, const char* utf8_value) {
#ifdef _WIN32
    // Named so that the wide string is still alive when its pointer is used in the next call.
    const fs::path wide_value = utf8_value ? utf8_path(utf8_value) : fs::path();
    // A null value pointer deletes the variable, which is how the unset case is made; an empty
    // string would set it.
    SetEnvironmentVariableW(utf8_path(name).c_str(), utf8_value ? wide_value.c_str() : nullptr);
#else
    if (utf8_value) setenv(name, utf8_value, 1);
    else unsetenv(name);
#endif
}

TEST(SystemText, EnvironmentValuesComeBackAsUtf8) {
    struct Case {
        const char* value;
        std::optional<std::string> read;
    } cases[] = {
        {nullptr, std::nullopt},
        {"", std::string()},
        {"plain", std::string("plain")},
        {"C:\\Hra \xc3\xa9 \xd0\x96", std::string("C:\\Hra \xc3\xa9 \xd0\x96")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        put_env("OSTREVANE_SYSTEM_TEXT_TEST", c.value);
        EXPECT_EQ(environment_value("OSTREVANE_SYSTEM_TEXT_TEST"), c.read);
    }
    // The last case leaves the variable set, and the environment is shared by the whole process.
    put_env("OSTREVANE_SYSTEM_TEXT_TEST", nullptr);
}

TEST(SystemText, Utf8PathsNameTheFilesTheySpell) {
    testing::TempDir temp("ostrevane-system-text");
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows it.
    const std::string name = "\xc5\x99" "e\xc4\x8d \xc3\xa9 \xd0\x96.txt";  // "řeč é Ж.txt"
    const fs::path path = temp.path() / utf8_path(name);
    const std::u8string back = path.filename().u8string();
    EXPECT_EQ(std::string(back.begin(), back.end()), name);

    std::FILE* file = open_file(path, "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("x", file);
    std::fclose(file);
    // The folder holds one entry, under the very name given.
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(temp.path())) {
        const std::u8string n = entry.path().filename().u8string();
        names.emplace_back(n.begin(), n.end());
    }
    EXPECT_EQ(names, std::vector<std::string>{name});
    EXPECT_EQ(testing::read_file(path), "x");
    // The parent folder does not exist, so the open must report failure with a null pointer.
    EXPECT_EQ(open_file(temp.path() / utf8_path("no such folder") / "x", "rb"), nullptr);
}

}  // namespace
}  // namespace ostrevane
