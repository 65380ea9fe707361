/*
 * Links the test child into folders under tool names and reads back what it logged. The child
 * appends one tab-separated line per start, ReadChildLog turns each into a ChildRun, and Summary
 * flattens the runs into one string to compare. MenuAlone separately supplies a copy of a built
 * menu program.
 */
#include "tests/menu_support.h"

#include <fstream>
#include <map>
#include <sstream>

#include "tests/support.h"

#ifndef QB_MENU_TEST_CHILD
#error "QB_MENU_TEST_CHILD must name the stand-in child program"
#endif

namespace menu_testing {
namespace {

std::string Unescaped(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      // Consumes the escaped character too, so a doubled backslash followed by t gives a backslash
      // and a t, not a tab.
      const char c = s[++i];
      out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string TestChildPath() { return QB_MENU_TEST_CHILD; }

void InstallChild(const std::filesystem::path& dir, std::string_view name) {
  std::filesystem::create_symlink(TestChildPath(), dir / name);
}

std::string MenuAlone(std::string_view build) {
  static testing_support::ScratchDir folder;
  static std::map<std::string, std::string, std::less<>> copies;
  // A repeated build must be answered from the map, since copy_file throws when its target exists.
  if (auto it = copies.find(build); it != copies.end()) return it->second;
  const std::filesystem::path copy = folder / std::string(build);
  std::filesystem::copy_file(testing_support::BuiltProgram(build), copy);
  return copies.emplace(std::string(build), copy.string()).first->second;
}

std::vector<ChildRun> ReadChildLog(const std::filesystem::path& log) {
  std::vector<ChildRun> runs;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream ss(line);
    // Split before unescaping: tabs inside arguments are logged as \t, so a raw tab is a
    // separator.
    std::string field;
    while (std::getline(ss, field, '\t')) fields.push_back(field);
    ChildRun run;
    if (fields.empty()) continue;
    run.name = Unescaped(fields[0]);
    for (size_t i = 1; i < fields.size(); ++i) {
      const std::string& f = fields[i];
      // The prefix counts only at its fixed place from the end. With six fields swap= must be at
      // index 2, so an argument "swap=1" at index 1 stays an argument.
      if (f.rfind("swap=", 0) == 0 && i + 4 == fields.size()) {
        run.swap = f.substr(5);
      } else if (f.rfind("fds=", 0) == 0 && i + 3 == fields.size()) {
        run.fds = f.substr(4);
      } else if (f.rfind("sigign=", 0) == 0 && i + 2 == fields.size()) {
        run.sigign = f.substr(7);
      } else if (f.rfind("pid=", 0) == 0 && i + 1 == fields.size()) {
        run.pid = f.substr(4);
      } else {
        run.args.push_back(Unescaped(f));
      }
    }
    runs.push_back(run);
  }
  return runs;
}

std::string Summary(const std::vector<ChildRun>& runs) {
  std::string out;
  for (const ChildRun& r : runs) {
    if (!out.empty()) out += " | ";
    out += r.name;
    for (const std::string& a : r.args) out += " " + a;
  }
  return out;
}

}  // namespace menu_testing
