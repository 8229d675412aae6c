// The Windows program's own manifest, as the system reads it from the file.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace ostrevane {
namespace {

TEST(Program, ItsManifestMarksItLongPathAware) {
    const std::filesystem::path program = OSTREVANE_APP_FILE;
    HMODULE image = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr) << program << ": " << GetLastError();
    // The manifest of the program's own process: number 1 of type RT_MANIFEST.
    HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    std::string manifest;
    if (found != nullptr) {
        const void* bytes = LockResource(LoadResource(image, found));
        if (bytes != nullptr) manifest.assign(static_cast<const char*>(bytes), SizeofResource(image, found));
    }
    FreeLibrary(image);
    ASSERT_NE(found, nullptr) << program << " carries no manifest";
    EXPECT_NE(manifest.find("<application xmlns=\"urn:schemas-microsoft-com:asm.v3\">"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
                            "</longPathAware>"),
              std::string::npos)
        << manifest;
}

}  // namespace
}  // namespace ostrevane
