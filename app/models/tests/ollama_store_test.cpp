/*
 * Builds small model stores in temporary folders and checks which blob path the lookup gives for a
 * model name. The tests write blobs and manifests first, then ask for the path, either under a
 * given root or through the folders found from the environment. A lookup that fails is expected to
 * give an empty path. Where only the name or the manifest should cause that, the blob itself is
 * put in place, so a missing file cannot make the test pass by accident.
 */
#include "app/models/ollama_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;

// Both strings have 64 hex digits, the length of a SHA-256 digest, and they differ so that a test
// can tell which layer was picked.
const std::string kDigits = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kOtherDigits = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

// The template layer comes first, so a lookup that took the first digest would end at
// kOtherDigits. The digest is given with its algorithm prefix, which lets a case pass a malformed
// one.
std::string manifest_naming(const std::string& digest) {
    return R"({"schemaVersion":2,"layers":[)"
           R"({"mediaType":"application/vnd.ollama.image.template","digest":"sha256:)" + kOtherDigits + R"("},)"
           R"({"mediaType":"application/vnd.ollama.image.model","digest":")" + digest + R"(","size":5}]})";
}

// A store laid out as Ollama lays it out, in a temporary folder.
class Store {
public:
    fs::path root() const { return dir_.path(); }

    // The text is written as it stands, so it may be broken JSON. The tag becomes the file name
    // inside the model's folder.
    void manifest(const std::string& name, const std::string& tag, const std::string& text) const {
        const fs::path folder = root() / "manifests" / "registry.ollama.ai" / "library" / name;
        fs::create_directories(folder);
        testing::write_file(folder / tag, text);
    }
    // The file name has a dash where the manifest has a colon: "sha256:0123..." is stored as
    // "sha256-0123...". The four bytes written here differ from the size of 5 in manifest_naming,
    // and the lookup is still expected to succeed.
    fs::path blob(const std::string& digits) const {
        fs::create_directories(root() / "blobs");
        const fs::path path = root() / "blobs" / ("sha256-" + digits);
        testing::write_file(path, "GGUF");
        return path;
    }

private:
    testing::TempDir dir_{"ostrevane-store"};
};

TEST(OllamaStore, FindsTheWeightsLayerOfANameAndTag) {
    Store store;
    const fs::path blob = store.blob(kDigits);
    // With this blob present, choosing the template layer would give a real but wrong path.
    store.blob(kOtherDigits);
    store.manifest("gemma4", "12b", manifest_naming("sha256:" + kDigits));
    store.manifest("gemma4", "latest", manifest_naming("sha256:" + kDigits));

    EXPECT_EQ(ollama_blob_path_in(store.root(), "gemma4:12b"), blob);
    EXPECT_EQ(ollama_blob_path_in(store.root(), "gemma4"), blob);  // tag "latest"
    // The model's folder exists but this tag does not, and the lookup must not fall back to
    // "latest".
    EXPECT_EQ(ollama_blob_path_in(store.root(), "gemma4:4b"), fs::path());
}

TEST(OllamaStore, GivesNothingForABrokenManifestOrAMissingBlob) {
    Store store;
    store.blob(kDigits);
    store.blob(kOtherDigits);
    // "no-model-layer" points at a blob that exists, so only its media type rules it out.
    // "blob-missing" is the reverse: a well-formed digest with no file behind it.
    const std::pair<std::string, std::string> cases[] = {
        {"no-model-layer",
         R"({"layers":[{"mediaType":"application/vnd.ollama.image.template","digest":"sha256:)" + kDigits + R"("}]})"},
        {"no-digest", R"({"layers":[{"mediaType":"application/vnd.ollama.image.model"}]})"},
        {"unclosed", R"({"mediaType":"application/vnd.ollama.image.model","digest":"sha256:)" + kDigits},
        {"short", "image.model"},
        {"blob-missing", manifest_naming("sha256:" + std::string(64, 'a'))},
        {"digest-short", manifest_naming("sha256:abc")},
        {"digest-not-hex", manifest_naming("sha256:" + std::string(64, 'z'))},
        {"digest-escapes", manifest_naming("sha256:../../../../etc/passwd")},
        {"digest-other-algorithm", manifest_naming("sha512:" + kDigits)},
    };
    for (const auto& [name, text] : cases) {
        store.manifest(name, "latest", text);
        EXPECT_EQ(ollama_blob_path_in(store.root(), name), fs::path()) << name;
    }
}

TEST(OllamaStore, RefusesNamesThatAreNotPlainStoreNames) {
    Store store;
    store.blob(kDigits);
    store.manifest("gemma4", "12b", manifest_naming("sha256:" + kDigits));
    // Something the lookup must never reach through a crafted name.
    testing::write_file(store.root() / "manifests" / "registry.ollama.ai" / "outside",
                        manifest_naming("sha256:" + kDigits));

    // The accepted case: dots, dashes, underscores and capitals are allowed, so the refusals below
    // are not just a lookup that refuses everything.
    store.manifest("qwen2.5-coder_v1", "7b-q4_K_M", manifest_naming("sha256:" + kDigits));
    EXPECT_FALSE(ollama_blob_path_in(store.root(), "qwen2.5-coder_v1:7b-q4_K_M").empty());
    // "gemma4:12b/../12b" reduces to a manifest that exists when the path is normalised as text,
    // yet it must still be refused.
    for (const char* name : {"", ":12b", "gemma4:", "..:12b", "../outside", "library/gemma4:12b",
                             "gemma4:../12b", "gemma4:12b/../12b", "gem ma4:12b", "gemma4:12b:x",
                             "gemma4\\..\\x", "gemma4:..", "/etc/passwd"}) {
        EXPECT_EQ(ollama_blob_path_in(store.root(), name), fs::path()) << name;
    }
}

TEST(OllamaStore, RefusesABlobThatLeadsOutOfTheStore) {
    Store store;
    testing::TempDir elsewhere;
    testing::write_file(elsewhere / "weights.gguf", "GGUF");
    // The folder is made by hand because blob() would put a regular file where the link has to go.
    fs::create_directories(store.root() / "blobs");
    std::error_code no_link;
    // The link has the right blob name and its target exists, so only the place it leads to can
    // cause the refusal. The error code overload does not throw when linking fails, which lets the
    // test skip.
    fs::create_symlink(elsewhere / "weights.gguf", store.root() / "blobs" / ("sha256-" + kDigits), no_link);
    if (no_link) GTEST_SKIP() << "this file system makes no symbolic links (" << no_link.message() << ")";
    store.manifest("gemma4", "12b", manifest_naming("sha256:" + kDigits));
    EXPECT_EQ(ollama_blob_path_in(store.root(), "gemma4:12b"), fs::path());
}

using EnvironmentVariable = testing::ScopedEnv;

TEST(OllamaStore, LooksUnderTheUserProfileThenTheHomeFolder) {
    testing::TempDir profile;
    testing::TempDir home;
    // Two separate folders make the order of the stores visible. The variables are declared after
    // the folders and so are destroyed before them.
    EnvironmentVariable user_profile("USERPROFILE", profile.path().string());
    EnvironmentVariable home_folder("HOME", home.path().string());

    const auto stores = ollama_store_dirs();
#ifdef _WIN32
    // Windows has only the user profile's store.
    ASSERT_EQ(stores, std::vector<fs::path>{profile.path() / ".ollama" / "models"});
    const fs::path models = stores[0];
#else
    // An assertion rather than an expectation, because the lines below index the first three
    // entries. More may follow them.
    ASSERT_GE(stores.size(), 3u);
    EXPECT_EQ(stores[0], profile.path() / ".ollama" / "models");
    EXPECT_EQ(stores[1], home.path() / ".ollama" / "models");
    EXPECT_EQ(stores[2], fs::path("/usr/share/ollama/.ollama/models"));

    // The files go into the second store, so the lookup has to pass over the profile's store,
    // which was given none.
    const fs::path models = home.path() / ".ollama" / "models";
#endif
    fs::create_directories(models / "blobs");
    testing::write_file(models / "blobs" / ("sha256-" + kDigits), "GGUF");
    fs::create_directories(models / "manifests" / "registry.ollama.ai" / "library" / "gemma4");
    testing::write_file(models / "manifests" / "registry.ollama.ai" / "library" / "gemma4" / "12b",
                        manifest_naming("sha256:" + kDigits));
    EXPECT_EQ(ollama_blob_path("gemma4:12b"), models / "blobs" / ("sha256-" + kDigits));
    EXPECT_EQ(ollama_blob_path("gemma4:27b"), fs::path());
}

}  // namespace
}  // namespace ostrevane
