/*
 * Hands the command line to the help and version handling first and then to the merger's run,
 * which works through its inputs and ends the process with one of the exit codes in the usage
 * text.
 */
#include "merger/talmirko.h"
#include "toolkit/frame.h"

namespace {

// The codes are repeated here by hand, so a change to an exit in the merger's run needs the same
// change in this text.
constexpr const char* kUsage =
    "usage: talmirko M|S|I\n"
    "\n"
    "Merges the keyword files (.KDX and .KDT) of every database of one class\n"
    "listed in ZARN.INI into the merged pair of that class, in the current\n"
    "directory: M monsters (MONSTERS.KDX, .KDT), S spells (MERGED.KDX, .KDT),\n"
    "I magic items (MITEMS.KDX, .KDT). ZARN.INI is read from the program's own\n"
    "directory, or from the current directory when the program's holds none.\n"
    "The databases' own files are not changed.\n"
    "\n"
    "Exit codes: 0 done, or the class has no database; 10 usage shown, or a\n"
    "keyword file cannot be opened or created; 40 no ZARN.INI found; 41\n"
    "ZARN.INI cannot be used; 44 merged, without a database (third or later)\n"
    "whose keyword files could not be found; 46 the program file is altered;\n"
    "75 a database or the merged pair is in use by another program; 201 the\n"
    "merged pair would hold more than 255 keywords or 16,000 references.\n";

}  // namespace

int main(int argc, char** argv) {
  toolkit::AnswerHelpOrVersion(argc, argv, "talmirko", kUsage);
  // Nothing follows this call because the run leaves through an exit call on its normal paths;
  // returning here would report 0.
  merger::RunTalmirko(argc, argv);
}
