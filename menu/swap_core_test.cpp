/*
 * Checks the swap core and its file name parser against an emulated PC whose free XMS, EMS and
 * disk space, and one injected fault, are set per case. A swap test goes in a fixed order: install
 * a machine, build the program image, prepare a medium, run a child, release the medium. A hook
 * stands in for the child, so its body sees memory just as it is while the saved region is out.
 * Snapshots of the image taken before and after a run are then compared, leaving out
 * SwapResidentData, which the core writes to during the run.
 */
#include "menu/swap_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "menu/menu_test_support.h"
#include "menu/swap_image.h"
#include "platform/child_process.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/swap_media.h"

namespace menu {
namespace {

using platform::FarPtr;
namespace img = swap_image;

constexpr uint32_t kSwap = img::kSwapSize;
// The division drops the remainder, so the extra KB covers a part-filled last one. An exact
// multiple of 1024 also pays for it: 2048 bytes need 3 KB.
constexpr uint32_t kNeedKb = kSwap / 1024 + 1;
// Rounds up to whole 16 KB pages: 16384 bytes give 32767 / 16384 = 1, and 16385 bytes give 32768 /
// 16384 = 2.
constexpr uint16_t kPages = static_cast<uint16_t>((kSwap + 16383) / 16384);
// A segment counts paragraphs of 16 bytes, so this is the linear address of the PSP. The image
// offsets used below are added to it.
constexpr uint32_t kBase = img::kPspSegment * 16u;

// The order must match the names array in the operator below, which uses the value as an index.
enum class Medium { kNone, kXms, kEms, kDisk };

std::ostream& operator<<(std::ostream& out, Medium m) {
  const char* names[] = {"none", "XMS", "EMS", "disk"};
  return out << names[static_cast<int>(m)];
}

// The cases fill this by position, so {0, 256, 0xE000, 0} reads as no XMS, 256 EMS pages, a frame
// at E000 and no disk space. Reordering the fields would silently change what the tables mean.
struct MachineSetup {
  uint32_t xms_kb = 0;     // 0: no driver
  uint16_t ems_pages = 0;  // 0: no driver
  uint16_t ems_frame = 0xE000;
  uint64_t disk_free = 0;
  std::optional<platform::InjectedFault> fault{};
};

// Builds a fresh machine from defaults, so nothing set for an earlier case, a fault included,
// carries over through this object. A size of zero also marks the driver as absent.
void UseMachine(const MachineSetup& setup) {
  platform::EmulatedMachine m;
  m.xms_present = setup.xms_kb != 0;
  m.xms_free_kb = setup.xms_kb;
  m.ems_present = setup.ems_pages != 0;
  m.ems_free_pages = setup.ems_pages;
  m.ems_frame_segment = setup.ems_frame;
  m.disk_free_bytes = setup.disk_free;
  m.fault = setup.fault;
  platform::SetMachineForTest(m);
}

class SwapCoreTest : public ::testing::Test {
 protected:
  // Clearing the exit procedure gives each test an empty chain, so a procedure found there later
  // was put there by the test or by PrepareSwap.
  void SetUp() override {
    platform::InitHeadlessConsole();
    data_ = img::SetUp();
    platform::ExitProc() = nullptr;
  }
  // Runs even when an ASSERT has left the test early, so the release comes before the leak checks.
  // The hook must go as well: several tests install lambdas that refer to their own local
  // variables, which no longer exist by now.
  void TearDown() override {
    ReleaseSwap();
    platform::SetExecHookForTest(nullptr);
    platform::ExitProc() = nullptr;
    EXPECT_EQ(platform::xms::BlocksAllocated(), 0);
    EXPECT_EQ(platform::ems::PagesAllocated(), 0);
  }

  // Reads the flags in the core's own variables, which lie in the saved region. The answer
  // therefore counts only while that region is in place; a hook must use a value fetched
  // beforehand.
  Medium InUse() const {
    const SwapVariables& v = data_->swap;
    if (v.xms_in_use) return Medium::kXms;
    if (v.ems_in_use) return Medium::kEms;
    if (v.disk_in_use) return Medium::kDisk;
    return Medium::kNone;
  }

  // The image from the PSP to the start of the heap.
  static std::vector<uint8_t> Image() {
    // Returns a copy, not a view, because the memory beneath changes during the run the snapshot
    // is compared with.
    const auto bytes = platform::MemoryAt(kBase, img::kHeapOffset);
    return {bytes.begin(), bytes.end()};
  }

  // Stores both strings in the program's data before the call. This changes the saved region, so
  // tests that compare the image byte for byte set the strings first, take the snapshot and then
  // call RunSwapped themselves.
  uint16_t Run(std::string_view program, std::string_view command) {
    data_->child_program = program;
    data_->child_command = command;
    return RunSwapped(platform::FarPtrOf(&data_->child_program),
                      platform::FarPtrOf(&data_->child_command));
  }

  // Swap files named without a path land here. As a member it outlives TearDown, so the release
  // there still finds the directory.
  InScratchDir dir_;
  img::DataSegment* data_ = nullptr;
};

TEST_F(SwapCoreTest, PrepareSwapChoosesXmsThenEmsThenDiskByTheExactTests) {
  // The cases sit on both sides of each limit: kNeedKb against one KB less, one page against two
  // for 16384 and 16385 bytes, and kSwap free disk bytes against kSwap + 1. Larger media further
  // down the order are often left available, so a wrong choice shows up as a different medium.
  const struct {
    const char* name;
    MachineSetup machine;
    uint32_t swap;  // 0: the menu's own
    std::string_view file;
    Medium medium;
    int ems_pages;
  } kCases[] = {
      {"XMS with exactly the need",
       {kNeedKb, 256, 0xE000, 1u << 30},
       0,
       "SWAP.$$$",
       Medium::kXms,
       0},
      {"XMS one KB short goes to EMS",
       {kNeedKb - 1, 256, 0xE000, 1u << 30},
       0,
       "SWAP.$$$",
       Medium::kEms,
       kPages},
      {"XMS one KB short, no EMS, goes to disk",
       {kNeedKb - 1, 0, 0xE000, 1u << 30},
       0,
       "SWAP.$$$",
       Medium::kDisk,
       0},
      {"16,385 bytes take two EMS pages", {0, 2, 0xE000, 0}, 16385, "SWAP.$$$", Medium::kEms, 2},
      {"16,385 bytes with one page free", {0, 1, 0xE000, 0}, 16385, "SWAP.$$$", Medium::kNone, 0},
      {"16,384 bytes take one EMS page", {0, 1, 0xE000, 0}, 16384, "SWAP.$$$", Medium::kEms, 1},
      {"EMS without a page frame gives the pages back",
       {0, 256, 0, kSwap + 1},
       0,
       "SWAP.$$$",
       Medium::kDisk,
       0},
      {"disk free equal to the swap size is refused",
       {0, 0, 0xE000, kSwap},
       0,
       "SWAP.$$$",
       Medium::kNone,
       0},
      {"disk free one byte more", {0, 0, 0xE000, kSwap + 1}, 0, "SWAP.$$$", Medium::kDisk, 0},
      {"no file name, no disk", {0, 0, 0xE000, 1u << 30}, 0, "", Medium::kNone, 0},
      {"the current drive's letter", {0, 0, 0xE000, 1u << 30}, 0, "c:SWAP.$$$", Medium::kDisk, 0},
      {"another drive has no free space",
       {0, 0, 0xE000, 1u << 30},
       0,
       "D:SWAP.$$$",
       Medium::kNone,
       0},
      {"a diskette drive has no disk", {0, 0, 0xE000, 1u << 30}, 0, "A:SWAP.$$$", Medium::kNone, 0},
      {"nothing at all", {0, 0, 0xE000, 0}, 0, "SWAP.$$$", Medium::kNone, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UseMachine(c.machine);
    data_ = img::SetUp();
    // The region starts at kResidentBytes, so placing end c.swap bytes beyond that makes the swap
    // size exactly c.swap.
    const FarPtr end =
        c.swap == 0 ? img::HeapStart() : platform::Normalised(kBase + img::kResidentBytes + c.swap);
    EXPECT_EQ(PrepareSwap(end, c.file), c.medium != Medium::kNone);
    EXPECT_EQ(InUse(), c.medium);
    // Outside the EMS cases zero is expected. This catches pages kept after the attempt without a
    // page frame, where the core has moved on to disk.
    EXPECT_EQ(platform::ems::PagesAllocated(), c.ems_pages);
    // The same path is checked for "c:SWAP.$$$": the drive letter selects the drive but is not
    // part of the file's name on the host.
    EXPECT_EQ(std::filesystem::exists(dir_.path() / "SWAP.$$$"), c.medium == Medium::kDisk);
    ReleaseSwap();
    EXPECT_EQ(InUse(), Medium::kNone);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "SWAP.$$$"));
    EXPECT_EQ(platform::xms::BlocksAllocated(), 0);
    EXPECT_EQ(platform::ems::PagesAllocated(), 0);
  }
}

TEST_F(SwapCoreTest, PrepareSwapRefusesASecondMediumAndAnEmptyRegion) {
  // Every medium has ample room here, so a refusal can only come from the region or from the
  // medium already held.
  UseMachine({16384, 256, 0xE000, 1u << 30});
  EXPECT_FALSE(PrepareSwap(platform::Normalised(kBase + img::kResidentBytes), "SWAP.$$$"));
  // An end below the start must be refused as well. Taken as an unsigned 32-bit size, -2 would
  // become 4294967294.
  EXPECT_FALSE(PrepareSwap(platform::Normalised(kBase + img::kResidentBytes - 2), "SWAP.$$$"));
  ASSERT_TRUE(PrepareSwap(img::HeapStart(), "SWAP.$$$"));
  EXPECT_FALSE(PrepareSwap(img::HeapStart(), "SWAP.$$$"));
  EXPECT_EQ(platform::xms::BlocksAllocated(), 1);
  // The refused second call must leave the size of the first reservation standing.
  EXPECT_EQ(data_->swap.swap_size, static_cast<int32_t>(kSwap));
}

TEST_F(SwapCoreTest, TheSavedRegionLeavesMemoryWhileTheChildRunsAndComesBackByteForByte) {
  const MachineSetup kMachines[] = {
      {16384, 0, 0xE000, 0},     // XMS
      {0, 256, 0xE000, 0},       // EMS
      {0, 0, 0xE000, 1u << 30},  // disk
  };
  for (const MachineSetup& machine : kMachines) {
    UseMachine(machine);
    data_ = img::SetUp();
    data_->menu.list.count = 3;
    data_->menu.list[2].name = "MUSER";
    ASSERT_TRUE(PrepareSwap(img::HeapStart(), "SWAP.$$$"));
    SCOPED_TRACE(testing::Message() << InUse());
    // Fetched now because the hook below cannot ask: the flags are out of memory with the rest of
    // the saved region while it runs.
    const Medium medium = InUse();
    data_->child_program = "quomba.exe";
    data_->child_command = "MUSER";
    // Taken after PrepareSwap and the string assignments, since these write to the saved region.
    // An earlier snapshot would differ even if the copy home were perfect.
    const std::vector<uint8_t> before = Image();

    int calls = 0;
    // The lambda uses only locals and the emulated memory by address. It must not read through
    // data_, whose target has been swapped out at this point.
    platform::SetExecHookForTest([&](std::string_view program, std::string_view tail) {
      ++calls;
      EXPECT_EQ(program, "quomba.exe");
      EXPECT_EQ(tail, "MUSER");
      // The resident part is still there; the saved region is not: its
      // first paragraph is the free block's MCB, the rest is another's.
      const auto now = platform::MemoryAt(kBase, img::kHeapOffset);
      EXPECT_TRUE(
          std::equal(before.begin(), before.begin() + img::kResidentDataOffset, now.begin()));
      EXPECT_TRUE(std::all_of(now.begin() + img::kResidentBytes + 16, now.end(),
                              [](uint8_t b) { return b == platform::dos_memory::kReleasedFill; }));
      EXPECT_EQ(platform::dos_memory::BlockSize(img::kPspSegment), img::kResidentBytes / 16);
      // The core runs on its private stack, inside the resident part.
      EXPECT_EQ(platform::Linear(StackPointer()),
                kBase + img::kResidentDataOffset + resident::kStack + 128);
      EXPECT_EQ(std::filesystem::exists(dir_.path() / "SWAP.$$$"), medium == Medium::kDisk);
      if (medium == Medium::kDisk) {
        EXPECT_EQ(std::filesystem::file_size(dir_.path() / "SWAP.$$$"), kSwap);
      }
      return 0;
    });
    EXPECT_EQ(RunSwapped(platform::FarPtrOf(&data_->child_program),
                         platform::FarPtrOf(&data_->child_command)),
              0);
    // Without this count the test could pass with the hook's checks never having run.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(platform::dos_memory::BlockSize(img::kPspSegment), img::kBlockBytes / 16);
    // Byte for byte, apart from the core's bookkeeping in SwapResidentData.
    const std::vector<uint8_t> after = Image();
    EXPECT_TRUE(
        std::equal(before.begin(), before.begin() + img::kResidentDataOffset, after.begin()));
    EXPECT_TRUE(std::equal(before.begin() + img::kResidentBytes, before.end(),
                           after.begin() + img::kResidentBytes))
        << "the saved region came back changed";
    EXPECT_EQ(data_->menu.list[2].name.view(), "MUSER");
    EXPECT_GE(platform::Linear(StackPointer()), kBase + img::kStackOffset);
    EXPECT_LT(platform::Linear(StackPointer()), kBase + img::kHeapOffset);
    ReleaseSwap();
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "SWAP.$$$"));
  }
}

TEST_F(SwapCoreTest, ResultsAndTheStringsTheChildGets) {
  UseMachine({16384, 0, 0xE000, 0});
  std::string program, tail;
  platform::SetExecHookForTest([&](std::string_view p, std::string_view t) {
    program = p;
    tail = t;
    return p == "MISSING.EXE" ? platform::exec_error::kFileNotFound : 0;
  });
  // A program that does not exist: error 2, and the image still comes home.
  ASSERT_TRUE(PrepareSwap(img::HeapStart(), "SWAP.$$$"));
  const std::vector<uint8_t> before = Image();
  EXPECT_EQ(Run("MISSING.EXE", ""), 2);
  EXPECT_EQ(program, "MISSING.EXE");
  EXPECT_EQ(tail, "");
  ReleaseSwap();

  // 70 characters of name are cut to 63, 130 of command line to 126.
  ASSERT_TRUE(PrepareSwap(img::HeapStart(), "SWAP.$$$"));
  EXPECT_EQ(Run(std::string(70, 'P'), std::string(130, 'C')), 0);
  EXPECT_EQ(program, std::string(63, 'P'));
  EXPECT_EQ(tail, std::string(126, 'C'));
  const auto buffer =
      platform::MemoryAt(kBase + img::kResidentDataOffset + resident::kCommandTail, 128);
  // The 128 bytes are filled exactly: the length at 0, 126 characters at 1 to 126 and the carriage
  // return at 127.
  EXPECT_EQ(buffer[0], 126);
  EXPECT_EQ(buffer[127], 0x0D);
  ReleaseSwap();

  // The EXEC parameter block: the menu's environment, the tail, two FCBs.
  ASSERT_TRUE(PrepareSwap(img::HeapStart(), "SWAP.$$$"));
  EXPECT_EQ(Run("VespaDor.exe", "muser other"), 0);
  const uint32_t rd = kBase + img::kResidentDataOffset;
  // The block can still be read after the run because it lies in the resident part. The
  // environment segment is at offset 0 and the far pointer to the command tail at offset 2.
  EXPECT_EQ(platform::PeekWord(rd + resident::kExecBlock), img::kEnvironmentSegment);
  EXPECT_EQ(platform::Linear(platform::PeekFar(rd + resident::kExecBlock + 2)),
            rd + resident::kCommandTail);
  const auto fcb2 = platform::MemoryAt(rd + resident::kFcb2, 12);
  // Byte 0 is the drive, so the name starts at 1. The second word fills 5 of the 11 characters,
  // and 6 blanks follow.
  EXPECT_EQ(std::string(fcb2.begin() + 1, fcb2.end()), "OTHER      ");
  ReleaseSwap();
}

TEST_F(SwapCoreTest, AFailedCopyOutOrShrinkStartsNoChildAndLeavesMemoryAlone) {
  using platform::FaultPoint;
  // The number beside a fault point says which use of it fails. The first XMS move and first seek
  // belong to the copy-out, and the first resize is the shrink. Failing the second EMS mapping
  // stops the copy after a page has already been moved.
  const struct {
    const char* name;
    MachineSetup machine;
  } kCases[] = {
      {"XMS move", {16384, 0, 0xE000, 0, platform::InjectedFault{FaultPoint::kXmsMove, 1}}},
      {"EMS map of the second page",
       {0, 256, 0xE000, 0, platform::InjectedFault{FaultPoint::kEmsMap, 2}}},
      {"disk seek", {0, 0, 0xE000, 1u << 30, platform::InjectedFault{FaultPoint::kDiskSeek, 1}}},
      {"shrink", {16384, 0, 0xE000, 0, platform::InjectedFault{FaultPoint::kResize, 1}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UseMachine(c.machine);
    data_ = img::SetUp();
    ASSERT_TRUE(PrepareSwap(img::HeapStart(), "SWAP.$$$"));
    data_->child_program = "quomba.exe";
    data_->child_command = "MUSER";
    const std::vector<uint8_t> before = Image();
    bool started = false;
    platform::SetExecHookForTest([&](std::string_view, std::string_view) {
      started = true;
      return 0;
    });
    EXPECT_EQ(RunSwapped(platform::FarPtrOf(&data_->child_program),
                         platform::FarPtrOf(&data_->child_command)),
              1);
    EXPECT_FALSE(started);
    // Only the resident part's bookkeeping may differ.
    const std::vector<uint8_t> after = Image();
    EXPECT_TRUE(std::equal(before.begin() + img::kResidentBytes, before.end(),
                           after.begin() + img::kResidentBytes));
    ReleaseSwap();
    platform::SetExecHookForTest(nullptr);
  }
}

// A fault at each step of the copy home ends the process at once.
TEST_F(SwapCoreTest, AnImageThatCannotComeHomeEndsTheProcessWith252To255) {
  using platform::FaultPoint;
  // Here the counts step past the outward trip. Resize 1 is the shrink, so 2 is the growing back.
  // The copy-out maps kPages pages, so mapping kPages + 1 is the first one on the way home.
  const struct {
    const char* name;
    MachineSetup machine;
    int code;
  } kCases[] = {
      {"block does not grow back",
       {16384, 0, 0xE000, 0, platform::InjectedFault{FaultPoint::kResize, 2}},
       255},
      {"disk seek home",
       {0, 0, 0xE000, 1u << 30, platform::InjectedFault{FaultPoint::kDiskSeek, 2}},
       254},
      {"disk read",
       {0, 0, 0xE000, 1u << 30, platform::InjectedFault{FaultPoint::kDiskRead, 1}},
       254},
      {"disk short read",
       {0, 0, 0xE000, 1u << 30, platform::InjectedFault{FaultPoint::kDiskShortRead, 2}},
       254},
      {"EMS map home",
       {0, 256, 0xE000, 0, platform::InjectedFault{FaultPoint::kEmsMap, kPages + 1u}},
       253},
      {"XMS move home",
       {16384, 0, 0xE000, 0, platform::InjectedFault{FaultPoint::kXmsMove, 2}},
       252},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The statement runs in a process of its own, so the medium it reserves is not held by this
    // one. The exit codes 1, for a failed prepare, and 0, for a run that returned, lie outside 252
    // to 255 and cannot pass for an expected result.
    EXPECT_EXIT(
        {
          UseMachine(c.machine);
          data_ = img::SetUp();
          platform::SetExecHookForTest([](std::string_view, std::string_view) { return 0; });
          if (!PrepareSwap(img::HeapStart(), "SWAP.$$$")) std::_Exit(1);
          Run("quomba.exe", "MUSER");
          std::_Exit(0);
        },
        testing::ExitedWithCode(c.code), "");
  }
}

TEST_F(SwapCoreTest, TheExitProcedureReleasesTheMediumAndChainsToThePreviousOne) {
  // Static, so the lambda below can count without a capture and still convert to a plain procedure
  // pointer. The assignment after it restarts the count if the test is repeated in one process.
  static int previous_calls = 0;
  previous_calls = 0;
  platform::ExitProc() = [] { ++previous_calls; };
  UseMachine({0, 0, 0xE000, 1u << 30});
  ASSERT_TRUE(PrepareSwap(img::HeapStart(), "SWAP.$$$"));
  ASSERT_TRUE(std::filesystem::exists(dir_.path() / "SWAP.$$$"));
  platform::RunExitHandlers();
  EXPECT_EQ(InUse(), Medium::kNone);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "SWAP.$$$"));
  EXPECT_EQ(previous_calls, 1);

  // A release puts the previous procedure back; a refused prepare chains nothing.
  platform::ExitProcedure before = [] {};
  platform::ExitProc() = before;
  ASSERT_TRUE(PrepareSwap(img::HeapStart(), "SWAP.$$$"));
  // Shows that the core really did hook itself in; otherwise the check after the release would
  // hold trivially.
  EXPECT_NE(platform::ExitProc(), before);
  ReleaseSwap();
  EXPECT_EQ(platform::ExitProc(), before);
  UseMachine({0, 0, 0xE000, 0});
  EXPECT_FALSE(PrepareSwap(img::HeapStart(), "SWAP.$$$"));
  EXPECT_EQ(platform::ExitProc(), before);
}

TEST_F(SwapCoreTest, ASwapFileNameHeldByALinkNeverWritesThroughIt) {
  const std::filesystem::path target = dir_.path() / "elsewhere";
  dir_.Write("elsewhere", "keep me");
  std::filesystem::create_symlink(target, dir_.path() / "SWAP.$$$");
  UseMachine({0, 0, 0xE000, 1u << 30});
  platform::SetExecHookForTest([](std::string_view, std::string_view) { return 0; });
  // Either answer is accepted, a refusal or a swap file of its own. If it prepares, the run writes
  // the whole region out, which would overwrite the target if the link were followed.
  if (PrepareSwap(img::HeapStart(), "SWAP.$$$")) {
    Run("quomba.exe", "MUSER");
    ReleaseSwap();
  }
  std::ifstream in(target);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "keep me");
}

TEST(ParseFileControlBlock, ParsesAsDosDoes) {
  // The stop index counts skipped and cut characters too. In "  c:file.idx rest" two blanks, the
  // drive and eight characters end at 12. The over-long name is cut to 8 and 3 characters but
  // consumed to its end at 22. A slash ends parsing at once, leaving blanks and index 0.
  const struct {
    const char* text;
    size_t start;
    const char* fcb;  // drive digit, name and extension
    size_t stop;
  } kCases[] = {
      {"MUSER", 0, "0MUSER      ", 5},    {"/P muser", 0, "0           ", 0},
      {"/P muser", 2, "0MUSER      ", 8}, {"  c:file.idx rest", 0, "3FILE    IDX", 12},
      {"ab*.i*", 0, "0AB??????I??", 6},   {"verylongname.extension", 0, "0VERYLONGEXT", 22},
      {"", 0, "0           ", 0},
  };
  for (const auto& c : kCases) {
    // Left uninitialised, so the zeros expected in bytes 12 to 15 have to be written by the
    // parser.
    uint8_t fcb[16];
    const size_t stop = ParseFileControlBlock(c.text, c.start, fcb);
    // Turns the drive number into a digit so that one string covers drive, name and extension:
    // "c:" gives 3, no drive gives 0.
    std::string got(1, static_cast<char>('0' + fcb[0]));
    got.append(reinterpret_cast<const char*>(fcb + 1), 11);
    EXPECT_EQ(got, c.fcb) << c.text;
    EXPECT_EQ(stop, c.stop) << c.text;
    EXPECT_TRUE(std::all_of(fcb + 12, fcb + 16, [](uint8_t b) { return b == 0; }));
  }
}

}  // namespace
}  // namespace menu
