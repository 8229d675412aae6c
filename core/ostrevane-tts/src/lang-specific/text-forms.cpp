#include "core/ostrevane-tts/src/lang-specific/text-forms.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ostrevane_tts {

namespace {

// What utf8proc_map gives, with the canonical ordering of each run of marks
// done by a stable sort: utf8proc orders them by adjacent swaps, which takes
// time quadratic in the run's length.
std::optional<std::string> utf8proc_form(std::string_view text, utf8proc_option_t options) {
    std::vector<utf8proc_int32_t> points;
    points.reserve(text.size() + 1);
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t c = 0;
        const utf8proc_ssize_t used = utf8proc_iterate(p, left, &c);
        if (used < 0) return std::nullopt;
        p += used;
        left -= used;
        const size_t at = points.size();
        constexpr utf8proc_ssize_t kRoom = 4;
        points.resize(at + kRoom);
        int boundclass = 0;
        utf8proc_ssize_t n = utf8proc_decompose_char(c, points.data() + at, kRoom, options, &boundclass);
        if (n > kRoom) {
            points.resize(at + static_cast<size_t>(n));
            n = utf8proc_decompose_char(c, points.data() + at, n, options, &boundclass);
        }
        if (n < 0) return std::nullopt;
        points.resize(at + static_cast<size_t>(n));
    }
    auto combining_class = [](utf8proc_int32_t c) { return utf8proc_get_property(c)->combining_class; };
    for (size_t i = 0; i < points.size();) {
        if (combining_class(points[i]) == 0) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < points.size() && combining_class(points[j]) != 0) ++j;
        if (j - i > 1) {
            std::stable_sort(points.begin() + static_cast<std::ptrdiff_t>(i), points.begin() + static_cast<std::ptrdiff_t>(j),
                             [&](utf8proc_int32_t a, utf8proc_int32_t b) { return combining_class(a) < combining_class(b); });
        }
        i = j;
    }
    const auto count = static_cast<utf8proc_ssize_t>(points.size());
    points.push_back(0);  // the byte beyond the code points that the re-encoding asks for
    const utf8proc_ssize_t length = utf8proc_reencode(points.data(), count, options);
    if (length < 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(points.data()), static_cast<size_t>(length));
}

}  // namespace

std::optional<std::string> nfd_form(std::string_view text) {
    return utf8proc_form(text, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
}

std::optional<std::string> nfc_form(std::string_view text) {
    return utf8proc_form(text, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
}

std::optional<std::string> nfkc_form(std::string_view text) {
    return utf8proc_form(text, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT));
}

std::string join_with(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

}  // namespace ostrevane_tts
