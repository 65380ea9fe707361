/*
 * Checks the key codes, the cursor bits and the program path. Keys are queued on a headless
 * console before GetKey reads them, and each start name is set before TakeProgramPath turns it
 * into a full path.
 */
#include "toolkit/frame.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/process.h"

namespace toolkit {
namespace {

TEST(GetKey, MapsExtendedKeysAbove128AndKeepsCharacters) {
  platform::InitHeadlessConsole();
  platform::PushKey({0, 68});  // F10
  platform::PushKey({0, 71});  // Home
  platform::PushKeys("a");
  platform::PushKey({0, 200});  // a scan code of 128 or more stays as it is
  EXPECT_EQ(GetKey(), key::kF10);
  EXPECT_EQ(GetKey(), key::kHome);
  EXPECT_EQ(GetKey(), 'a');
  EXPECT_EQ(GetKey(), 200);
}

TEST(CursorShape, HideSetsBit5AndShowClearsBits5And7) {
  platform::InitHeadlessConsole();
  platform::Screen& s = platform::TheScreen();
  // Bit 7 is set and bit 5 clear: hiding gives 0xA6, and showing drops both bits, leaving 0x06.
  s.cursor_start = 0x86;
  HideCursor();
  EXPECT_EQ(s.cursor_start, 0xA6);
  EXPECT_FALSE(s.CursorVisible());
  ShowCursor();
  EXPECT_EQ(s.cursor_start, 0x06);
  EXPECT_EQ(s.cursor_end, 7);
}

TEST(ProgramPathTest, RelativeAndBareStartNamesBecomeFullPaths) {
  const std::string cwd = std::filesystem::current_path().string();
  platform::SetStartName("./bin/quomba");
  TakeProgramPath();
  EXPECT_EQ(ProgramPath(), cwd + "/bin/quomba");
  platform::SetStartName("/opt/suite/quomba");
  TakeProgramPath();
  EXPECT_EQ(ProgramPath(), "/opt/suite/quomba");
  // The directory depends on the machine, so only the leading slash and the file name are checked.
  platform::SetStartName("sh");  // found through PATH, as the shell found it
  TakeProgramPath();
  EXPECT_EQ(ProgramPath().front(), '/');
  EXPECT_EQ(std::filesystem::path(ProgramPath()).filename(), "sh");
}

}  // namespace
}  // namespace toolkit
