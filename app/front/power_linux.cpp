#include "app/front/power.h"

namespace ostrevane {

// Linux does not slow a background process down by itself.
void disable_power_throttling() {}

}  // namespace ostrevane
