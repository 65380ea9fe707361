#pragma once

// The keyword merger: merges the keyword pairs of all databases of one class
// into the class's merged pair.
namespace merger {

// The exit code of a run that wrote the merged pair without one or more of
// the class's databases (third or later) whose keyword files were not found.
inline constexpr unsigned char kMergedWithoutDatabaseExitCode = 44;

// The program. Never returns.
[[noreturn]] void RunTalmirko(int argc, char** argv);

}  // namespace merger
