#pragma once

namespace ostrevane {

// Asks the operating system not to slow the process down while it runs in
// the background. Does nothing where there is no such request; the result is
// never needed.
void disable_power_throttling();

}  // namespace ostrevane
