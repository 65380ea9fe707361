#pragma once

namespace dumper {

// The keyword dumper: lists the keywords of a database's .KDX on standard
// output, optionally a screenful at a time. Never returns.
[[noreturn]] void RunKeywordDumper(int argc, char** argv);

}  // namespace dumper
