/*
 * Answers a help or version request first, then hands the arguments to RunDecompressor, which
 * never returns; main therefore has no return statement, and the exit code is set inside the
 * decompressor.
 */
#include "indexpack/decompressor.h"
#include "toolkit/frame.h"

namespace {

constexpr const char* kUsage =
    "usage: dequomba DATABASE\n"
    "\n"
    "Turns the compressed index file DATABASE.IDX in the current directory back\n"
    "into a plain index file. The compressed file is kept as DATABASE.BAK while\n"
    "the plain one is written, deleted when it is whole, and put back when the\n"
    "write fails.\n"
    "\n"
    "Exit codes: 0 done, also when DATABASE.IDX cannot be opened (after its\n"
    "message); 10 usage shown, format not recognised, not enough memory, file\n"
    "cannot be loaded, backup or write error.\n";

}  // namespace

int main(int argc, char** argv) {
  toolkit::AnswerHelpOrVersion(argc, argv, "dequomba", kUsage);
  indexpack::RunDecompressor(argc, argv);
}
