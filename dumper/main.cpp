/*
 * Gives the shared help and version handling the first look at the arguments, then hands them to
 * the dumper.
 */
#include "dumper/keyword_dumper.h"
#include "toolkit/frame.h"

namespace {

constexpr const char* kUsage =
    "usage: vespador [/P] DATABASE\n"
    "\n"
    "Lists the keywords of a database, one line each, from DATABASE.KDX in the\n"
    "current directory, on standard output. With /P it stops after each\n"
    "screenful and waits for a key. Changes no file.\n"
    "\n"
    "Exit codes: 0 the whole file listed; 10 usage shown, or DATABASE.KDX cannot\n"
    "be opened; 46 the program file is altered; 75 the database is being\n"
    "written by another program.\n";

}  // namespace

int main(int argc, char** argv) {
  toolkit::AnswerHelpOrVersion(argc, argv, "vespador", kUsage);
  // This call never returns, so the exit code is set in there and not by main.
  dumper::RunKeywordDumper(argc, argv);
}
