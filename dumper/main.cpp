#include "dumper/keyword_dumper.h"

int main(int argc, char** argv) { dumper::RunKeywordDumper(argc, argv); }
