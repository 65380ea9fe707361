#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/screen.h"

// The terminal backend: shows the virtual screen on the controlling
// terminal through curses and decodes its keys. Used by the console layer
// only.
namespace platform::terminal {

// Opens /dev/tty for the backend; false when the process has none.
bool Available();
// Takes the terminal over (curses program mode, alternate screen).
void TakeOver();
bool Active();
// Gives the terminal back as the user had it. Idempotent.
void GiveBack();
// Puts the terminal settings found at start back (after a child that left
// them changed).
void RestoreSavedModes();
// Draws the screen's changed cells and the cursor.
void Present(Screen& screen, bool force_all);
// Waits up to timeout_ms for a key from the terminal; nothing on timeout.
// A resize redraws the screen and keeps waiting.
std::optional<BiosKey> ReadKey(Screen& screen, int timeout_ms);
// Writes text on the terminal outside program mode (after GiveBack).
void WriteRaw(const std::string& text);
// Emergency reset from a signal handler: async-signal-safe.
void EmergencyReset();

}  // namespace platform::terminal
