#pragma once

// The asset steps every language factory shares: where a key's file is, the
// lexicon as text or path, the model bundles and the French word lists.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/rule-based-g2p.h"

namespace ostrevane_tts {

// A lexicon as a converter's constructors take it: its text or its file.
using LexiconSource = std::variant<std::string, std::filesystem::path>;

// The key's stored path (or the key as a path), under g2p_root when relative.
std::filesystem::path resolve_asset_path(const OstrevaneG2POptions& options, std::string_view key);

// The lexicon under `asset_key`: its text when the options can supply it,
// else its resolved path when that is a regular file; otherwise throws
// std::runtime_error "<language> G2P: lexicon not found at <path> (set
// OstrevaneG2POptions::files / <option_key>)". A failing status query throws
// the file-system error for "status".
LexiconSource find_lexicon(const OstrevaneG2POptions& options, std::string_view asset_key, std::string_view language,
                           std::string_view option_key);

// The message of a missing lexicon, the path in generic form.
std::string lexicon_not_found_message(std::string_view language, const std::filesystem::path& path,
                                      std::string_view option_key);

// The Portuguese lexicon: the "portuguese_dict_path" entry when there is one
// (its buffer or file), else "pt_pt/dict.tsv" or "pt_br/dict.tsv".
LexiconSource find_portuguese_lexicon(const OstrevaneG2POptions& options, bool european);

// The model folder of the Chinese, Japanese or Arabic bundle (the bundle
// key's path under the root), after checking that the bundle is complete;
// otherwise throws the language's bundle message. Asked before the lexicon.
std::filesystem::path require_model_bundle(const OstrevaneG2POptions& options, RuleG2pBackend language);

// The French part-of-speech word lists available as "fr/<name>.csv" assets,
// by upper-case list name ("NOUN"...), with their texts.
std::map<std::string, std::string> load_french_pos_lists(const OstrevaneG2POptions& options);
// The folder of the French word lists and the French lexicon path, resolved.
std::filesystem::path french_csv_dir(const OstrevaneG2POptions& options);
std::filesystem::path french_lexicon_path(const OstrevaneG2POptions& options);

// Builds G2p from the lexicon's text or path followed by the other arguments.
template <class G2p, class... Args>
std::unique_ptr<RuleBasedG2p> make_from_lexicon(LexiconSource lexicon, const Args&... args) {
    if (auto* text = std::get_if<std::string>(&lexicon)) return std::make_unique<G2p>(std::move(*text), args...);
    return std::make_unique<G2p>(std::get<std::filesystem::path>(std::move(lexicon)), args...);
}

}  // namespace ostrevane_tts
