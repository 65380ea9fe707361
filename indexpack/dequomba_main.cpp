#include "indexpack/decompressor.h"

int main(int argc, char** argv) { indexpack::RunDecompressor(argc, argv); }
