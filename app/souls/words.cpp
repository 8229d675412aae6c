#include "app/souls/words.h"

#include <array>

namespace ostrevane {

namespace {

constexpr std::array<std::string_view, 5> kJewForms{"jew", "jews", "jewish", "jewess", "jewry"};
constexpr std::array<std::string_view, 2> kGypsForms{"gypsy", "gypsies"};
constexpr std::array<std::string_view, 2> kGipsForms{"gipsy", "gipsies"};
constexpr std::array<std::string_view, 1> kRomaniForms{"romani"};

constexpr std::array<DeflectStem, 4> kStems{{
    {"jew", kJewForms},
    {"gyps", kGypsForms},
    {"gips", kGipsForms},
    {"romani", kRomaniForms},
}};

// A quarter and a street of the town; the player names them to find his way.
constexpr std::array<std::string_view, 2> kExempt{"jewish quarter", "jews' street"};

}  // namespace

std::span<const DeflectStem> deflect_stems() { return kStems; }

std::span<const std::string_view> deflect_exempt_places() { return kExempt; }

std::string_view camp_people_occupation() { return "gypsy"; }

}  // namespace ostrevane
