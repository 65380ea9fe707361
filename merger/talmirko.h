#pragma once

// The keyword merger: merges the keyword pairs of all databases of one class
// into the class's merged pair.
namespace merger {

// The program. Never returns.
[[noreturn]] void RunTalmirko(int argc, char** argv);

}  // namespace merger
