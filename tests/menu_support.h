#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Helpers of the menu's tests: the stand-in child program and what it logs.
namespace menu_testing {

// The stand-in child (tests/menu_test_child.cpp) of this build.
std::string TestChildPath();

// Installs the stand-in child under name in dir (a symbolic link).
void InstallChild(const std::filesystem::path& dir, std::string_view name);

// A copy of the built menu program (toolmenu or toolmenu-plain) in a folder
// of its own, made once per test process: beside it there is no tool, as
// there is beside the build's programs.
std::string MenuAlone(std::string_view build);

// One start of the stand-in child, as it logged it.
struct ChildRun {
  std::string name;               // the file it was started as
  std::vector<std::string> args;  // its arguments
  std::string swap;               // size of SWAP.$$$ while it ran, "-" for none
  std::string fds;                // descriptors above 2, "-" for none
  std::string sigign;             // ignored signals (hex mask)
  std::string pid;                // its process id
};

// The runs logged in the file, in order (none when it does not exist).
std::vector<ChildRun> ReadChildLog(const std::filesystem::path& log);

// "name arg arg | name arg" for failure messages and comparisons.
std::string Summary(const std::vector<ChildRun>& runs);

}  // namespace menu_testing
