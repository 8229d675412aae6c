/*
 * Turns execution-speed throttling off for this process on Windows, and does nothing elsewhere.
 */
#include "app/front/power.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace ostrevane {

void disable_power_throttling() {
#ifdef _WIN32
    PROCESS_POWER_THROTTLING_STATE state{};
    state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    // A bit set here but clear in StateMask means off; clear in both would leave the choice to
    // Windows.
    state.ControlMask = PROCESS_POWER_THROTTLING_EXECUTION_SPEED;
    state.StateMask = 0;
    SetProcessInformation(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state);
#endif
}

}  // namespace ostrevane
