#include "app/common/console.h"

#include <iostream>

namespace ostrevane {

void use_utf8_console() {}

bool read_typed_line(std::string& line) { return static_cast<bool>(std::getline(std::cin, line)); }

}  // namespace ostrevane
