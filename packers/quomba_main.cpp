/*
 * Entry point that answers a help or version request, then hands the command line to the
 * compressor with the same set recovery that DEQUOMBA uses.
 */
#include "indexpack/compressor.h"
#include "packers/set_recovery.h"
#include "toolkit/frame.h"

namespace {

constexpr const char* kUsage =
    "usage: quomba [DATABASE]\n"
    "\n"
    "Cleans and compresses the plain index file DATABASE.IDX in the current\n"
    "directory, or with no argument every .IDX file there. The file is\n"
    "rewritten in place through DATABASE.BAK, which is deleted at the end. A\n"
    "file that looks compressed already is skipped, or with DATABASE given, asks\n"
    "first.\n"
    "\n"
    "Exit codes: 0 done (files skipped with a message included); 6 a file cannot\n"
    "be given its backup name; 8 a file cannot be opened, created or read, or\n"
    "changed while it was read; 46 the program file is altered; 75 the database\n"
    "is in use by another program.\n";

}  // namespace

int main(int argc, char** argv) {
  // Comes before RunCompressor because a run without arguments is a real one: it takes every .IDX
  // file in the current directory.
  toolkit::AnswerHelpOrVersion(argc, argv, "quomba", kUsage);
  indexpack::RunCompressor(argc, argv, packers::RecoverDatabaseSet);
}
