#include "merger/talmirko.h"

int main(int argc, char** argv) { merger::RunTalmirko(argc, argv); }
