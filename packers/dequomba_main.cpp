/*
 * Entry point that answers a help or version request, then hands the command line to the
 * decompressor together with the recovery of a database's file set.
 */
#include "indexpack/decompressor.h"
#include "packers/set_recovery.h"
#include "toolkit/frame.h"

namespace {

// Exit codes here must follow what RunDecompressor does, since main returns no value of its own.
constexpr const char* kUsage =
    "usage: dequomba DATABASE\n"
    "\n"
    "Turns the compressed index file DATABASE.IDX in the current directory back\n"
    "into a plain index file. The compressed file is kept as DATABASE.BAK while\n"
    "the plain one is written, deleted when it is whole, and put back when the\n"
    "write fails.\n"
    "\n"
    "Exit codes: 0 done; 10 usage shown, format not recognised, not enough\n"
    "memory, file cannot be loaded, backup or write error; 45 DATABASE.IDX\n"
    "cannot be opened (after its message); 46 the program file is altered; 75\n"
    "the database is in use by another program.\n";

}  // namespace

int main(int argc, char** argv) {
  toolkit::AnswerHelpOrVersion(argc, argv, "dequomba", kUsage);
  indexpack::RunDecompressor(argc, argv, packers::RecoverDatabaseSet);
}
