/*
 * Runs the console layer through its public calls and checks what reaches a pipe standing for the
 * terminal, a recording display or the virtual screen. Most cases first install a console,
 * scripted by a PresenterSetup or headless; the character set table needs none. The console is
 * shared by the whole process, so the fixture zeroes the failure count before a case and installs
 * a headless console after it.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/presenter_test_support.h"

namespace platform {
namespace {

using testing_display::Pipe;
using testing_display::RecordingDisplay;

// At namespace scope because write_failed is a plain function pointer and can carry no fixture
// object.
int failures = 0;
void CountFailure() { ++failures; }

class ConsoleTest : public testing::Test {
 protected:
  void SetUp() override { failures = 0; }
  // Runs before terminal and display are destroyed, so the console is off them by then.
  void TearDown() override { InitHeadlessConsole(); }

  // A full-screen program on the terminal (a pipe) with the display above.
  void StartFullScreen() {
    PresenterSetup s;
    s.full_screen = true;
    s.terminal_fd = terminal.fd();
    s.addressable = true;
    // Both outputs share the terminal's descriptor, so one Take sees whatever was written to
    // either.
    s.stdout_fd = s.stderr_fd = terminal.fd();
    s.stdout_kind = s.stderr_kind = OutputKind::kTheTerminal;
    s.display = &display;
    InitConsoleForTest(
        s, ConsoleOptions{.kind = ProgramKind::kFullScreen, .write_failed = CountFailure});
  }

  Pipe terminal;
  RecordingDisplay display;
};

TEST_F(ConsoleTest, AFailedWriteIsReportedToTheCallerOnce) {
  // /dev/full opens normally but fails each write with ENOSPC.
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  PresenterSetup s;
  s.stdout_fd = full;
  s.stderr_fd = terminal.fd();
  InitConsoleForTest(s, ConsoleOptions{.write_failed = CountFailure});
  ConsoleWriteLn("held back until the flush");
  // The line is still buffered here, so no write has been tried yet.
  EXPECT_EQ(failures, 0);
  FlushConsole();
  EXPECT_EQ(failures, 1);
  // The report line of the failure goes where it can still be read.
  WriteReportLine("Runtime error 101");
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(terminal.Take(), "Runtime error 101\n");
  EXPECT_EQ(ScreenText()[0], "held back until the flush");
  close(full);
}

TEST_F(ConsoleTest, ALentConsoleIsTakenBackAndRedrawnWhenItEnds) {
  StartFullScreen();
  SetVideoMode(kColourText);
  ConsoleWrite("MENU");
  EXPECT_TRUE(display.in_cells);
  {
    // The inner block makes the destructor run before the checks that follow it.
    const LentConsole lent;
    EXPECT_TRUE(display.handed_over);
    EXPECT_FALSE(display.in_cells);
    WriteReportLine("between children");
    // The terminal gets CR LF, whereas standard error in the test above got LF alone.
    EXPECT_EQ(terminal.Take(), "between children\r\n");
    display.frames = 0;
  }
  EXPECT_FALSE(display.handed_over);
  EXPECT_TRUE(display.in_cells);
  EXPECT_TRUE(display.last_repaint_all);
  EXPECT_EQ(display.At(1, 1).ch, 'M');
  EXPECT_EQ(failures, 0);
}

TEST_F(ConsoleTest, ShuttingDownTwiceWritesTheLastScreenOnce) {
  StartFullScreen();
  SetVideoMode(kColourText);
  ConsoleWrite("last words");
  ShutdownConsole(true);
  ShutdownConsole(true);
  EXPECT_FALSE(display.in_cells);
  // Taken after both calls, so a second print would show up as repeated text.
  EXPECT_EQ(terminal.Take(), "last words\r\n");
}

TEST(FileCharsetNamed, KnowsCp437AndTheLocaleInEitherCase) {
  struct Case {
    const char* value;
    std::optional<Charset> expected;
  };
  const Case kCases[] = {
      {nullptr, Charset::kLocaleWhenNeeded},
      {"", Charset::kLocaleWhenNeeded},
      {"locale", Charset::kLocaleWhenNeeded},
      {"LOCALE", Charset::kLocaleWhenNeeded},
      {"cp437", Charset::kCp437},
      {"Cp437", Charset::kCp437},
      {"utf8", std::nullopt},
      {"cp437 ", std::nullopt},
      {"437", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    EXPECT_EQ(FileCharsetNamed(c.value), c.expected);
  }
}

TEST_F(ConsoleTest, HeadlessEverythingLandsOnTheScreen) {
  InitHeadlessConsole();
  EXPECT_EQ(Keys(), KeySource::kQueue);
  EXPECT_TRUE(StdOutIsScreen());
  ConsoleWriteLn("console");
  StdOutWriteLn("standard output");
  PromptWrite("prompt");
  // Coordinates count from 1: column 1, row 2 is the "standard output" line, ScreenText()[1],
  // which the erasure then empties.
  PromptGotoXY(1, 2);
  PromptClrEol();
  MirrorLine("not shown");
  EXPECT_EQ(ScreenText()[0], "console");
  EXPECT_EQ(ScreenText()[1], "") << "the prompt's erasure reached the screen";
  EXPECT_EQ(ScreenText()[2], "prompt");
}

}  // namespace
}  // namespace platform
