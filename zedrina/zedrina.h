#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// ZEDRINA: ZARN.INI of the current folder edited in the user's own editor,
// on a copy that is checked before it replaces the file; --check checks the
// file in place. Never returns.
namespace zedrina {

inline constexpr uint8_t kDone = 0;  // replaced (or, with --check, no problem)
inline constexpr uint8_t kUsage = 30;
inline constexpr uint8_t kProblems = 31;      // --check: problems listed
inline constexpr uint8_t kNoFile = 32;        // ZARN.INI missing or unreadable (no template taken)
inline constexpr uint8_t kNoTerminal = 33;    // no terminal to edit on
inline constexpr uint8_t kEditorFailed = 34;  // the editor failed or was killed; nothing changed
inline constexpr uint8_t kKept = 35;          // the user kept the old ZARN.INI
inline constexpr uint8_t kWriteFailed = 36;   // the copy or the new file could not be written

// The editor command: $VISUAL, else $EDITOR (each only when not empty), else
// `editor` when it is on PATH, else `vi`.
std::string EditorCommand();

// The shell text that runs the editor command on the file given as the
// shell's first argument: the file name is never part of the text.
std::string EditorShellText(std::string_view editor);

[[noreturn]] void RunZedrina(int argc, char** argv);

}  // namespace zedrina
