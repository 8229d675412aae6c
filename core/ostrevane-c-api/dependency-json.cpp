/*
 * Builds JSON text by plain string concatenation, without a document tree or parser. One template,
 * join, places the brackets and commas of the lists, and the record writers nest by being passed
 * to it as callbacks: a manifest joins its groups, and each group joins its files. Text values and
 * map keys pass through json_escape, which adds its own quotation marks, so callers must not add a
 * second pair.
 */
#include "core/ostrevane-c-api/dependency-json.h"

#include <cstdio>

namespace ostrevane_api {

namespace {

// Items written by the writer, joined by "," between open and close.
template <typename Items, typename Write>
std::string join(const Items& items, char open, char close, Write write) {
    std::string out(1, open);
    bool first = true;
    for (const auto& item : items) {
        // The comma goes before every item but the first, so an empty list gives just the two
        // brackets, "[]" or "{}".
        if (!first) out += ',';
        first = false;
        out += write(item);
    }
    out += close;
    return out;
}

}  // namespace

std::string json_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the "< 0x20"
        // test below; as an unsigned byte it is 195 and is copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                if (byte < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string write_string_array(const std::vector<std::string>& strings) {
    return join(strings, '[', ']', [](const std::string& s) { return json_escape(s); });
}

std::string write_dependency_file(const DependencyFile& file) {
    // Any negative size, not just -1, is written as null, while 0 is written as a real size.
    return "{\"name\":" + json_escape(file.name) + ",\"url\":" + json_escape(file.url) +
           ",\"size\":" + (file.size < 0 ? std::string("null") : std::to_string(file.size)) +
           ",\"checksum\":" + json_escape(file.checksum) + ",\"checksum_type\":" + json_escape(file.checksum_type) +
           "}";
}

std::string write_dependency_manifest(const DependencyManifest& manifest) {
    return "{\"groups\":" + join(manifest, '[', ']', [](const DependencyGroup& group) {
               std::string out = "{\"base_url\":" + json_escape(group.base_url);
               if (!group.role.empty()) out += ",\"role\":" + json_escape(group.role);
               out += ",\"files\":" + join(group.files, '[', ']', write_dependency_file);
               return out + "}";
           }) +
           "}";
}

std::string write_dependency_states(const DependencyState& state) {
    return "{\"id\":" + json_escape(state.id) + ",\"state\":" + (state.found ? "\"found\"" : "\"missing\"") + "}";
}

std::string write_dependency_state_list(const std::vector<DependencyState>& states) {
    return join(states, '[', ']', write_dependency_states);
}

std::string write_dependency_state_map(
    const std::vector<std::pair<std::string, std::vector<DependencyState>>>& entries) {
    return join(entries, '{', '}', [](const auto& entry) {
        return json_escape(entry.first) + ":" + write_dependency_state_list(entry.second);
    });
}

}  // namespace ostrevane_api
