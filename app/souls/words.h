#pragma once

// The few word lists that name peoples of the setting. They are kept together
// so that they are easy to review and change.

#include <span>
#include <string_view>

namespace ostrevane {

// One stem of the deflection filter with the whole words it accepts.
struct DeflectStem {
    std::string_view stem;
    std::span<const std::string_view> forms;
};

// Lower-case stems whose mention the conversation turns aside.
std::span<const DeflectStem> deflect_stems();

// Lower-case place names of the town that contain a stem and must not trip it.
std::span<const std::string_view> deflect_exempt_places();

// The lower-cased occupation label that names the people of the camp.
std::string_view camp_people_occupation();

}  // namespace ostrevane
