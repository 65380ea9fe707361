/*
 * Passes the command line to RunCompressor and does nothing else itself.
 */
#include "indexpack/compressor.h"

int main(int argc, char** argv) { indexpack::RunCompressor(argc, argv); }
