/*
 * Lets a request for help or version have the first look at the arguments, then hands the command
 * line to RunKaldrix. That call never returns, so main ends without a return statement.
 */
#include "kaldrix/kaldrix.h"
#include "toolkit/frame.h"

namespace {

// Exit codes 10 to 13 are typed out here and also defined as constants in kaldrix.h, so a change
// in one place must be made in the other. The adjacent literals join into one string, and each
// line therefore carries its own line break.
constexpr const char* kUsage =
    "usage: kaldrix [--source-ratings | --pair-ratings] [DATABASE ...]\n"
    "       kaldrix --export DATABASE\n"
    "\n"
    "Builds databases from their text sources, DATABASE.toml in the current\n"
    "directory: the index (.IDX, compressed again when it was), the keyword pair\n"
    "(.KDX, .KDT) and, for a database of the suite's own, the data file (.PAK).\n"
    "Without names it builds every database of ZARN.INI whose source changed\n"
    "since its files were last built or exported (as recorded in DATABASE.BLT).\n"
    "A keyword without a rating in the source keeps the rating the old keyword\n"
    "pair gives it. With --export it writes DATABASE.toml from the database's\n"
    "files. When the pair was rated since the last build and the source rates\n"
    "some of the same references otherwise, the build is refused (13) until\n"
    "--source-ratings (the source's win) or --pair-ratings (the pair's win, and\n"
    "the source is exported after the build) says which side wins.\n"
    "\n"
    "Exit codes: 0 done; 10 usage shown, a name that is no database of ZARN.INI,\n"
    "or no ZARN.INI; 11 a source refused (the error names its line) or a\n"
    "database that cannot be exported, nothing of it written; 12 a file cannot\n"
    "be read or written, the database's files left as they were; 13 ratings in\n"
    "the source and the pair disagree, nothing written; 46 the program\n"
    "file is altered; 75 a database in use by another program; 97 a bad\n"
    "QUORBEL_CHARSET; 99 end of input while a key was wanted; 128+N ended by\n"
    "signal N. With several databases, the highest code.\n";

}  // namespace

int main(int argc, char** argv) {
  // Has to come before RunKaldrix, since nothing placed after that call would be reached.
  toolkit::AnswerHelpOrVersion(argc, argv, "kaldrix", kUsage);
  kaldrix::RunKaldrix(argc, argv);
}
