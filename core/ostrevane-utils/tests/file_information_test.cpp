/*
 * Checks how a FileInformation hands out bytes, either read from its path and kept in file_bytes
 * or borrowed from the caller, and how a FileInformationMap holds such entries by key. The helpers
 * loaded and load_error both call load, one returning the bytes as text and the other the
 * exception's message. The pointer data refers to the object's own file_bytes or to the caller's
 * buffer, and several tests compare addresses to tell which.
 */
#include "core/ostrevane-utils/file-information.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;

namespace {

std::string loaded(FileInformation& asset) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    asset.load(&data, &size);
    // Copies the bytes, so the result stays valid after the asset is released or read again.
    return std::string(reinterpret_cast<const char*>(data), size);
}

std::string load_error(FileInformation& asset) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    try {
        asset.load(&data, &size);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // Returned as ordinary text, so a load that wrongly succeeds shows up as a mismatch in the
    // caller's comparison.
    return "no error";
}

}  // namespace

TEST(FileInformation, ReadsAFileOnceUntilReleased) {
    TempDir dir;
    write_file(dir / "model.ort", "first");
    FileInformation asset(dir / "model.ort", nullptr, 0);
    EXPECT_EQ(loaded(asset), "first");
    write_file(dir / "model.ort", "second");
    EXPECT_EQ(loaded(asset), "first");  // cached
    asset.release();
    EXPECT_EQ(asset.data, nullptr);
    EXPECT_EQ(loaded(asset), "second");

    write_file(dir / "empty", "");
    FileInformation empty(dir / "empty", nullptr, 0);
    EXPECT_EQ(loaded(empty), "");
    write_file(dir / "empty", "now");
    EXPECT_EQ(loaded(empty), "now");  // an empty file is read again
}

TEST(FileInformation, CallerBuffersAreHandedOutAsTheyAre) {
    const uint8_t buffer[3] = {1, 2, 3};
    FileInformation asset("unused", buffer, sizeof buffer);
    const uint8_t* data = nullptr;
    size_t size = 0;
    asset.load(&data, &size);
    EXPECT_EQ(data, buffer);
    EXPECT_EQ(size, 3u);
    asset.release();
    // Release drops only bytes read from a file; a borrowed pointer stays, as there is no path to
    // get it back from.
    EXPECT_EQ(asset.data, buffer);

    FileInformation copy(asset);
    // The copy borrows the same buffer, which therefore has to outlive both objects.
    EXPECT_EQ(copy.data, buffer);

    // Size 0 makes the buffer count as absent, even though the pointer is not null.
    FileInformation zero_size("", buffer, 0);
    EXPECT_EQ(load_error(zero_size), "FileInformation::load: empty path and no memory buffer");
    EXPECT_THROW(asset.load(nullptr, &size), std::runtime_error);
}

TEST(FileInformation, CopiesOwnTheirBytesAndMovesKeepThem) {
    TempDir dir;
    write_file(dir / "a", "bytes");
    FileInformation asset(dir / "a", nullptr, 0);
    loaded(asset);
    FileInformation copy(asset);
    EXPECT_NE(copy.data, asset.data);
    // The copy has to point into its own vector. Copying the pointer as it is would leave it in
    // the source's bytes, dangling once the source is gone.
    EXPECT_EQ(copy.data, copy.file_bytes.data());
    FileInformation assigned;
    assigned = asset;
    EXPECT_EQ(assigned.data, assigned.file_bytes.data());
    // Assigning an object to itself must not clear the bytes before they are copied.
    assigned = assigned;
    EXPECT_EQ(loaded(assigned), "bytes");

    const uint8_t* before = asset.data;
    FileInformation moved(std::move(asset));
    // Moving a vector hands over its storage, so the address stays the same and pointers given out
    // earlier still hold.
    EXPECT_EQ(moved.data, before);
    EXPECT_EQ(loaded(moved), "bytes");
}

TEST(FileInformation, FailuresNameThePath) {
    TempDir dir;
    FileInformation missing(dir / "missing", nullptr, 0);
    EXPECT_EQ(load_error(missing), "FileInformation::load: cannot open " + (dir / "missing").string());
    FileInformation folder(dir.path(), nullptr, 0);
    // Only the prefix is checked, so it does not matter whether opening or reading the folder is
    // what fails.
    EXPECT_NE(load_error(folder).find("FileInformation::load: "), std::string::npos);
    EXPECT_TRUE(folder.file_bytes.empty());
}

TEST(FileInformationMap, EntriesByKey) {
    TempDir dir;
    write_file(dir / "one", "1");
    write_file(dir / "two", "2");
    FileInformationMap map;
    map.set_path("model.ort", dir / "one");
    const uint8_t* data = nullptr;
    size_t size = 0;
    map.load("model.ort", &data, &size);
    EXPECT_EQ(map.entries.at("model.ort").file_bytes.size(), 1u);  // cached in the entry
    // Setting a path again has to drop the cached bytes, or the next load would still give "1".
    map.set_path("model.ort", dir / "two");
    map.load("model.ort", &data, &size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "2");

    try {
        map.load("nope", &data, &size);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "FileInformationMap::load: missing key 'nope'");
    }

    // A buffer of size 0 with no path: the key is the path.
    const std::filesystem::path keyed = dir / "one";
    // data still points at the "2" cached for model.ort. With size 0 it is ignored, and the load
    // gives "1" from the file named by the key.
    map.add(keyed.string(), data, 0);
    map.load(keyed.string(), &data, &size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "1");
}

TEST(FileInformationMap, ParsesFileLists) {
    FileInformationMap map;
    const std::vector<std::pair<std::string, std::string>> keys = {{"enc", "encoder.ort"}, {"abs", "/etc/x.ort"}};
    map.parse_file_list(&keys, nullptr, nullptr, "/models");
    EXPECT_EQ(map.entries.at("enc").path, std::filesystem::path("/models/encoder.ort"));
    // An absolute file name is not placed under the root folder.
    EXPECT_EQ(map.entries.at("abs").path, std::filesystem::path("/etc/x.ort"));

    const uint8_t a = 1, b = 2;
    const std::vector<const uint8_t*> buffers = {&a, &b};
    const std::vector<size_t> sizes = {1, 1};
    // Buffers and sizes match the keys by position, so the second key, "abs", gets &b.
    map.parse_file_list(&keys, &buffers, &sizes, "");
    EXPECT_EQ(map.entries.at("abs").data, &b);
    map.parse_file_list(&keys, &buffers, nullptr, "");  // one list alone is ignored
    // The earlier call had set this to &b; parsing the key again replaces the entry.
    EXPECT_EQ(map.entries.at("abs").data, nullptr);

    // Two keys with one size: the lists must be equally long, or the second key would read past
    // the end.
    const std::vector<size_t> short_sizes = {1};
    EXPECT_THROW(map.parse_file_list(&keys, &buffers, &short_sizes, ""), std::runtime_error);
    try {
        map.parse_file_list(nullptr, nullptr, nullptr, "");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "FileInformationMap::parse_file_list: key_list is null");
    }
}
