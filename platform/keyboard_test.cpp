/*
 * Checks the key queue on a headless console: keys come back in the order pushed, an extended key
 * takes two reads, and a read with nothing queued ends the process.
 */
#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include "platform/console.h"

namespace platform {
namespace {

TEST(HeadlessKeys, ComeAsTheBiosDeliversThem) {
  InitHeadlessConsole();
  PushKeys("a");
  PushKey(BiosKey{0, scan::kF10});
  PushKeys("\r");
  // F10 counts twice, as a 0 and its scan code.
  EXPECT_EQ(PendingKeys(), 4);
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), 'a');
  EXPECT_EQ(ReadKey(), 0);
  EXPECT_TRUE(KeyPressed()) << "the scan code is still waiting";
  EXPECT_EQ(ReadKey(), scan::kF10);
  EXPECT_EQ(ReadKey(), '\r');
  EXPECT_FALSE(KeyPressed());
}

TEST(HeadlessKeys, WhenNoneIsLeftTheProgramEndsWithItsOwnCode) {
  EXPECT_EXIT(
      {
        InitHeadlessConsole();
        ReadKey();
      },
      testing::ExitedWithCode(kEndOfInputExitCode), "End of input while waiting for a key.");
}

}  // namespace
}  // namespace platform
