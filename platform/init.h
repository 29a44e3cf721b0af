#pragma once
// Process-wide set-up of the platform layer.
//
// Call init_platform() first thing in main, before the user interface opens
// its own connection to the display: on X11 the library's thread support must
// be switched on before any other call into it, because the grabber, the key
// injector and the hotkey thread talk to the display from threads of their
// own. Every open_* function of the layer calls it too, so tests need not.

namespace platform {

// Idempotent and thread-safe. Never fails; on X11 it also installs the error
// handler that turns protocol errors into error results instead of ending
// the process.
void init_platform();

}  // namespace platform
