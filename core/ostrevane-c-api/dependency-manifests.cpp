/*
 * Turns a request for a model into a manifest of files to download. Each request first resolves a
 * row of the model catalogue, takes the file names for the chosen architecture or variant, and
 * passes them with the folder URL to make_dependency_group, which looks up every resulting URL in
 * a compiled-in table for its size and checksum. Requests the catalogue cannot meet end in
 * nullopt, whereas a file absent from the table is still listed, with size -1 and empty checksum
 * texts.
 */
#include "core/ostrevane-c-api/dependency-manifests.h"

#include "core/ostrevane-c-api/model-catalog.h"

#include <algorithm>
#include <iterator>

namespace ostrevane_api {

namespace {

constexpr KnownFileRow kKnownFiles[] = {
#include "core/ostrevane-c-api/known-files.inc"
};

}  // namespace

std::span<const KnownFileRow> known_files() { return kKnownFiles; }

KnownFileInfo lookup_known_file(std::string_view url) {
    // Every key shares the model base URL, so the rows sort by their paths.
    const std::string& base = model_base_url();
    // substr cuts at the end of a shorter url, so one shorter than the base simply fails the
    // comparison. Past this test the url has at least base.size() characters, which keeps the next
    // substr from throwing.
    if (url.substr(0, base.size()) != base) return {};
    const std::string_view path = url.substr(base.size());
    // The binary search relies on the table being sorted by path in byte order; a row added out of
    // place could make itself or other rows impossible to find.
    const auto it = std::lower_bound(std::begin(kKnownFiles), std::end(kKnownFiles), path,
                                     [](const KnownFileRow& row, std::string_view key) { return row.path < key; });
    // lower_bound stops at the first path not less than the key, which may be a different, later
    // path, so equality has to be checked as well.
    if (it == std::end(kKnownFiles) || it->path != path) return {};
    return {it->size, it->checksum, it->checksum_type};
}

DependencyFile known_dependency_file(std::string name, std::string url) {
    // The lookup must come before the next line, which moves url away.
    KnownFileInfo known = lookup_known_file(url);
    return {std::move(name), std::move(url), known.size, std::move(known.checksum), std::move(known.checksum_type)};
}

DependencyGroup make_dependency_group(const std::string& base_url, const std::vector<std::string>& names) {
    DependencyGroup group{base_url, {}, {}};
    for (const std::string& name : names) group.files.push_back(known_dependency_file(name, base_url + "/" + name));
    return group;
}

std::optional<DependencyManifest> stt_dependency_groups(std::string_view language,
                                                        std::optional<int32_t> model_arch, bool include_spelling,
                                                        bool word_timestamps) {
    const std::optional<SttLanguage> row = find_stt_language(language);
    if (!row || row->models.empty()) return std::nullopt;
    // Points into row, the local copy of the catalogue entry, so it is valid only while row lives.
    // The front model is the default used when no architecture is given.
    const SttModel* model = &row->models.front();
    if (model_arch) {
        const auto it = std::find_if(row->models.begin(), row->models.end(),
                                     [&](const SttModel& m) { return m.model_arch == *model_arch; });
        if (it == row->models.end()) return std::nullopt;
        model = &*it;
    }
    DependencyManifest manifest;
    manifest.push_back(
        make_dependency_group(model->download_url, stt_model_files(*row, model->model_arch, word_timestamps)));
    // The spelling lookup takes row->code because it matches codes exactly: a caller may have
    // passed "English", which only find_stt_language maps to "en". A language without a spelling
    // model still gets its recognition group.
    if (include_spelling)
        if (const std::optional<SpellingModelInfo> spelling = find_spelling_model(row->code))
            manifest.push_back(make_dependency_group(spelling->download_url, spelling->files));
    return manifest;
}

DependencyManifest diarization_dependency_groups() {
    return {make_dependency_group(diarization_model_url(), diarization_model_files())};
}

std::optional<DependencyManifest> embedding_dependency_groups(std::string_view model_name,
                                                              std::string_view variant) {
    const std::optional<EmbeddingModelInfo> row = find_embedding_catalog_row(model_name);
    if (!row) return std::nullopt;
    const std::string chosen = variant.empty() ? row->default_variant : std::string(variant);
    if (std::find(row->variants.begin(), row->variants.end(), chosen) == row->variants.end()) return std::nullopt;
    // A variant needs both a place in the row's list and a file list here; lacking either gives
    // nullopt rather than a group with no files.
    const std::vector<std::string> files = embedding_variant_files(chosen);
    if (files.empty()) return std::nullopt;
    return DependencyManifest{make_dependency_group(row->download_url, files)};
}

}  // namespace ostrevane_api
