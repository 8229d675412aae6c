#include "app/front/power.h"

#include <windows.h>

namespace ostrevane {

void disable_power_throttling() {
    // Version 1, execution speed under control, throttling off. Systems
    // before Windows 10 refuse the class; nothing depends on the answer.
    PROCESS_POWER_THROTTLING_STATE state{};
    state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    state.ControlMask = PROCESS_POWER_THROTTLING_EXECUTION_SPEED;
    state.StateMask = 0;
    SetProcessInformation(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state);
}

}  // namespace ostrevane
