/*
 * Maps dialect keys to the asset files their converters need. build_table writes the mapping out
 * by hand, g2p_dependency_table keeps the one copy for the life of the program, and the lookups
 * read it and hand out copies. A lookup first rewrites the id into the table's key form, so
 * callers may pass tags such as "pt-BR". The tag list is written separately from the table and has
 * to be kept in step with it.
 */
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-manifest.h"

#include <set>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

namespace {

std::map<std::string, std::vector<std::string>> build_table() {
    std::map<std::string, std::vector<std::string>> table;
    // Gives each alias its own copy of the list. A key repeated in a later call would replace the
    // earlier list, so an alias belongs to one call.
    const auto add = [&](std::initializer_list<const char*> keys, const std::vector<std::string>& paths) {
        for (const char* key : keys) table[key] = paths;
    };
    // Puts the bundle key in front of each file name: "vocab.txt" under "ja/x" becomes
    // "ja/x/vocab.txt", a path relative to the asset root like the lexicon paths.
    const auto bundle = [](std::string_view key, std::initializer_list<const char*> names) {
        std::vector<std::string> paths;
        for (const char* name : names) paths.push_back(std::string(key) + "/" + name);
        return paths;
    };
    const auto concat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    add({"en_us", "en", "english", "en_gb"},
        {"en_us/dict_filtered_heteronyms.tsv", "en_us/g2p-config.json", "en_us/oov/model.ort",
         "en_us/oov/onnx-config.json"});
    add({"de", "de_de", "german"}, {"de/dict.tsv"});
    add({"fr", "fr_fr", "french"},
        {"fr/dict.tsv", "fr/adj.csv", "fr/adv.csv", "fr/conj.csv", "fr/det.csv", "fr/noun.csv", "fr/prep.csv",
         "fr/pron.csv", "fr/verb.csv"});
    add({"nl", "nl_nl", "dutch"}, {"nl/dict.tsv"});
    add({"it", "it_it", "italian"}, {"it/dict.tsv"});
    add({"ru", "ru_ru", "russian"}, {"ru/dict.tsv"});
    add({"zh", "zh_hans", "zh_cn", "zt", "chinese"},
        concat({"zh_hans/dict.tsv"}, bundle(kChineseBundleKey, {"meta.json", "vocab.txt", "tokenizer_config.json",
                                                                "model.model.ort", "model.weights.ort"})));
    add({"ja", "ja_jp", "jp", "japanese"},
        concat({"ja/dict.tsv"},
               bundle(kJapaneseBundleKey, {"meta.json", "vocab.txt", "tokenizer_config.json", "model.ort"})));
    add({"ko", "ko_kr", "korean"}, {"ko/dict.tsv"});
    add({"vi", "vi_vn", "vietnamese"}, {"vi/dict.tsv"});
    add({"ar_msa", "ar", "arabic"},
        concat({"ar_msa/dict.tsv"}, bundle(kArabicBundleKey, {"meta.json", "vocab.txt", "tokenizer_config.json",
                                                              "model.model.ort", "model.weights.ort"})));
    add({"hi", "hi_in", "hindi"}, {"hi/dict.tsv"});
    add({"pt_br", "pt", "brazil", "brazilianportuguese"}, {"pt_br/dict.tsv"});
    add({"pt_pt", "portugal", "europeanportuguese"}, {"pt_pt/dict.tsv"});
    // An empty list still creates the key, which is how a lookup tells a language without files
    // from an unknown id.
    add({"tr", "tr_tr", "turkish"}, {});
    add({"uk", "uk_ua", "ukrainian"}, {});
    add({"es", "es_mx", "es_es", "es_ar", "spanish"}, {});
    return table;
}

}  // namespace

const std::map<std::string, std::vector<std::string>>& g2p_dependency_table() {
    static const std::map<std::string, std::vector<std::string>> table = build_table();
    return table;
}

std::optional<std::vector<std::string>> find_g2p_dependency_files(std::string_view dialect) {
    std::string key = trim_blanks(dialect);
    // Lower-cases and unifies the separators in one pass: " ZH-Hans " is trimmed, then becomes
    // "zh_hans", which is a key.
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == ' ' || c == '-') c = '_';
    }
    const auto& table = g2p_dependency_table();
    auto found = table.find(key);
    if (found == table.end()) {
        std::string normal = normalize_dialect_id(dialect);
        for (char& c : normal)
            if (c == '-') c = '_';
        found = table.find(normal);
    }
    if (found == table.end()) return std::nullopt;
    return found->second;
}

std::vector<std::string> g2p_dependency_files(std::string_view dialect) {
    return find_g2p_dependency_files(dialect).value_or(std::vector<std::string>{});
}

std::vector<std::string> g2p_dependency_files_for(std::string dialect) { return g2p_dependency_files(dialect); }

std::vector<std::string> all_g2p_dependency_files() {
    std::set<std::string> paths;
    // Aliases repeat their lists, and the set drops the repeats: the four English keys add four
    // paths, not sixteen. It also supplies the sorted order.
    for (const auto& [key, list] : g2p_dependency_table()) paths.insert(list.begin(), list.end());
    return {paths.begin(), paths.end()};
}

std::vector<std::string> g2p_dialect_tags() {
    // Each tag becomes a table key once "-" is turned into "_". A new tag needs such a key too, or
    // its lookup finds nothing.
    return {"ar-msa", "de-de", "en-gb", "en-us", "es-ar", "es-es", "es-mx", "fr-fr", "hi-in", "it-it",
            "ja-jp",  "ko-kr", "nl-nl", "pt-br", "pt-pt", "ru-ru", "tr-tr", "uk-ua", "vi-vn", "zh-hans"};
}

}  // namespace ostrevane_tts
