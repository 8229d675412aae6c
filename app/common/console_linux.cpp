#include "app/common/console.h"

namespace ostrevane {

void use_utf8_console() {}

}  // namespace ostrevane
