#pragma once

namespace lumivale {

// One notice sound: the system's asterisk sound on Windows, else (or when that fails) the plain beep.
void play_notice_sound();

} // namespace lumivale
