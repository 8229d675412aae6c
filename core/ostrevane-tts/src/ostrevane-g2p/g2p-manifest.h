#pragma once

// The asset manifest: which data files the converters of each dialect read,
// as paths relative to the G2P asset root. These paths are also the asset
// keys of OstrevaneG2POptions::files. The table is built once, on the first
// call from any thread, and never changes.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevane_tts {

// The folder of the Arabic diacritizer bundle, under "ar_msa/".
inline constexpr std::string_view kArabicDiacritizerFolder = "arabertv02_tashkeel_brenik_onnx";
// Bundle keys of the token-classification models.
inline constexpr std::string_view kChineseBundleKey = "zh_hans/roberta_chinese_base_upos_onnx";
inline constexpr std::string_view kJapaneseBundleKey = "ja/roberta_japanese_char_luw_upos_onnx";
inline constexpr std::string_view kArabicBundleKey = "ar_msa/arabertv02_tashkeel_brenik_onnx";

// Dialect key (lower case, "_" separated) to its asset paths in order.
const std::map<std::string, std::vector<std::string>>& g2p_dependency_table();

// The list of an id: trimmed of blanks, ASCII lower-cased, spaces and "-"
// turned into "_"; failing that, its normal dialect form with "-" turned into
// "_". None for an id the table lacks; empty for the languages that read no
// files.
std::optional<std::vector<std::string>> find_g2p_dependency_files(std::string_view dialect);
// The same with an id the table lacks as an empty list.
std::vector<std::string> g2p_dependency_files(std::string_view dialect);
std::vector<std::string> g2p_dependency_files_for(std::string dialect);

// Every distinct path of the table, in ascending byte order (39 paths).
std::vector<std::string> all_g2p_dependency_files();

// The 20 dialect tags the manifests offer, from "ar-msa" to "zh-hans".
std::vector<std::string> g2p_dialect_tags();

}  // namespace ostrevane_tts
