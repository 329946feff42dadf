#pragma once

namespace lumivale {

// Gives the process its own identity on the Windows taskbar (APP_USER_MODEL_ID), so the window
// groups and shows our icon there. Does nothing elsewhere; a failure is ignored.
void set_taskbar_identity();

} // namespace lumivale
