/*
 * Passes the command line first to the toolkit's help and version answer, then to RunZedrina,
 * which checks ZARN.INI in place or runs the editing session.
 */
#include "toolkit/frame.h"
#include "zedrina/zedrina.h"

namespace {

// The exit codes are written out by hand, so a code changed in the program must be changed here
// too.
constexpr const char* kUsage =
    "usage: zedrina\n"
    "       zedrina --check\n"
    "\n"
    "Edits ZARN.INI of the current directory in your editor ($VISUAL, else\n"
    "$EDITOR, else editor, else vi), on a copy beside it. When the editor ends,\n"
    "the copy is checked as the programs and the menu read ZARN.INI; without a\n"
    "problem it replaces ZARN.INI, the previous one kept as ZARN.BAK. With\n"
    "problems you choose to edit again, keep the old ZARN.INI or save anyway.\n"
    "--check checks ZARN.INI in place, without editing.\n"
    "\n"
    "Exit codes: 0 replaced (--check: no problem); 30 usage shown; 31 --check\n"
    "found problems; 32 ZARN.INI missing or unreadable; 33 no terminal to edit\n"
    "on; 34 the editor failed or was killed (nothing changed); 35 the old\n"
    "ZARN.INI kept; 36 a file could not be written (nothing changed); 46 the\n"
    "program file is altered; 97 QUORBEL_CHARSET is wrong; 99 input ended while\n"
    "a key was wanted; N a DOS I/O error N (\"Runtime error N\"); 128+N ended by\n"
    "signal N.\n";

}  // namespace

int main(int argc, char** argv) {
  // Must come first: RunZedrina answers any arguments but a lone --check with its syntax lines and
  // exits.
  toolkit::AnswerHelpOrVersion(argc, argv, "zedrina", kUsage);
  // Every path through it ends the process with an exit code, so code added after this call would
  // not run.
  zedrina::RunZedrina(argc, argv);
}
