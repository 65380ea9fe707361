/*
 * Checks how the process ends, how exit procedures chain and how the start path is found. The
 * endings run as death tests, so each happens in a child process and its steps are read back from
 * standard error. The other tests call the functions in the test process and first set the shared
 * state they rely on.
 */
#include "platform/process.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/line_output.h"

namespace platform {
namespace {

void Say(std::string_view text) { WriteAll(2, text.data(), text.size()); }

// Each way out, in a child: what runs in which order, and the exit code.
TEST(TheWaysOut, RunTheirStepsInOrder) {
  struct Case {
    const char* name;
    void (*end)();
    int code;
    const char* expected;  // a regular expression over standard error
  };
  // The digit after "close" is keep_screen. "older" is registered first, so seeing "newer" before
  // it shows the reverse order.
  const Case kCases[] = {
      {"Halt", [] { Halt(3); }, 3, "^exit procedure\nnewer\nolder\nclose 0\n$"},
      {"ExitWithCode", [] { ExitWithCode(4); }, 4, "^close 1\n$"},
      {"RuntimeError", [] { RuntimeError(101); }, 101,
       "^exit procedure\nnewer\nolder\nreport Runtime error 101\nclose 1\n$"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          SetSessionEnd(
              SessionEnd{[](std::string_view line) { Say("report " + std::string(line) + "\n"); },
                         [](bool keep) { Say(keep ? "close 1\n" : "close 0\n"); }});
          AddExitHandler([] { Say("older\n"); });
          AddExitHandler([] { Say("newer\n"); });
          ExitProc() = [] { Say("exit procedure\n"); };
          c.end();
        },
        testing::ExitedWithCode(c.code), c.expected);
  }
}

TEST(TheWaysOut, ARuntimeErrorBeforeTheConsoleStartsIsOnStandardError) {
  EXPECT_EXIT(
      {
        SetSessionEnd(SessionEnd{});
        CheckIo(5);
      },
      testing::ExitedWithCode(5), "^Runtime error 5\n$");
}

TEST(ExitProcedures, ChainToTheOneTheyReplacedAndRunOnce) {
  static std::string order;
  order.clear();
  static ExitProcedure previous = nullptr;
  ExitProc() = [] { order += "first "; };
  // The lambda below captures nothing, so it can reach the saved procedure only because previous
  // is static. The second run finds no procedure left and adds nothing to order.
  previous = ExitProc();
  ExitProc() = [] {
    order += "second ";
    ExitProc() = previous;
  };
  RunExitHandlers();
  RunExitHandlers();
  EXPECT_EQ(order, "second first ");
}

TEST(StartPath, IsAbsoluteAndFoundInPathForABareName) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  SetStartName("./bin/tool");
  EXPECT_EQ(StartPath(), std::string(cwd) + "/bin/tool");
  SetStartName("/opt/x/tool");
  EXPECT_EQ(StartPath(), "/opt/x/tool");
  SetStartName("sh");
  const std::string found = StartPath();
  EXPECT_TRUE(found.starts_with("/")) << found;
  EXPECT_TRUE(found.ends_with("/sh")) << found;
}

}  // namespace
}  // namespace platform
