/*
 * Program entry: deals with a request for help or version first, then hands the arguments to
 * RunGlommert, which ends the process.
 */
#include "glommert/glommert.h"
#include "toolkit/frame.h"

namespace {

// The exit codes in this text are typed in by hand, apart from the constants in
// glommert/glommert.h, so a change to one must be made in both places.
constexpr const char* kUsage =
    "usage: glommert DATABASE\n"
    "       glommert --all\n"
    "       glommert --repair DATABASE\n"
    "\n"
    "Shows what a database of the current directory holds (its entry in ZARN.INI,\n"
    "its files, its index and its keyword pair) and checks every rule of the\n"
    "formats, naming each problem with its record number. --all checks every\n"
    "database of ZARN.INI and the merged pair of each class. --repair rebuilds a\n"
    "damaged keyword pair where that needs no guess, keeping the old pair as\n"
    "DATABASE.KDX.BAK and DATABASE.KDT.BAK.\n"
    "\n"
    "Exit codes: 0 sound (or repaired); 20 usage shown; 21 damaged; 22 a file is\n"
    "missing or cannot be read, or ZARN.INI is refused; 24 a repair would need a\n"
    "guess (nothing changed); 25 the repaired pair cannot be written (nothing\n"
    "changed); 26 a merged pair is stale; 46 the program file is altered; 75 in\n"
    "use by another program; 97 QUORBEL_CHARSET is wrong; 99 input ended while a\n"
    "key was wanted; N a DOS I/O error N (\"Runtime error N\"); 128+N ended by\n"
    "signal N.\n";

}  // namespace

int main(int argc, char** argv) {
  toolkit::AnswerHelpOrVersion(argc, argv, "glommert", kUsage);
  // RunGlommert is [[noreturn]], so no exit code is chosen here.
  glommert::RunGlommert(argc, argv);
}
