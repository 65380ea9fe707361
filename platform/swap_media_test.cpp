/*
 * Checks the emulated extended memory, expanded memory and disk files that a swap can go to, by
 * calling them as a DOS program would: registers in, registers or an error code out. The memory
 * tests run on a machine with small fixed limits, so each refusal can be reached with small
 * numbers. The disk tests run in a scratch directory and pass their data through emulated memory,
 * since reads and writes there take far pointers. Within a test the steps build on each other:
 * handles and bytes from one step are used by later ones.
 */
#include "platform/swap_media.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/dos_files.h"
#include "platform/machine.h"
#include "platform/pc_memory.h"

namespace platform {
namespace {

class SwapMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the replacement, because the machine is shared state that outlives the test;
    // TearDown puts it back.
    saved_ = Machine();
    EmulatedMachine m;
    m.xms_free_kb = 100;
    m.ems_free_pages = 4;
    SetMachineForTest(m);
  }
  void TearDown() override { SetMachineForTest(saved_); }
  EmulatedMachine saved_;
};

// AH carries the function number, so 0x0900 is function 09h with AL zero. In the results, AX 1 is
// success; on failure AX is 0 and the low byte of BX holds the error code.
xms::Registers XmsCall(uint16_t ax, uint16_t dx = 0, FarPtr ds_si = {}) {
  xms::Registers r;
  r.ax = ax;
  r.dx = dx;
  r.ds_si = ds_si;
  xms::Call(xms::EntryPoint(), r);
  return r;
}

// For function 44h, AL is the physical page, BX the logical page and DX the handle; the status
// comes back in AH, 0 for success.
ems::Registers Int67(uint8_t ah, uint16_t bx = 0, uint16_t dx = 0, uint8_t al = 0) {
  ems::Registers r;
  r.ah = ah;
  r.al = al;
  r.bx = bx;
  r.dx = dx;
  ems::Int67(r);
  return r;
}

TEST_F(SwapMediaTest, XmsAllocatesWhatIsFreeAndMovesEvenLengthsOnly) {
  EXPECT_EQ(xms::InstallationCheck(), 0x80);
  EXPECT_EQ(XmsCall(0x0800).dx, 100);
  const auto big = XmsCall(0x0900, 101);
  EXPECT_EQ(big.ax, 0);
  EXPECT_EQ(big.bx & 0xFF, xms::kAllMemoryAllocated);
  const auto a = XmsCall(0x0900, 60);
  ASSERT_EQ(a.ax, 1);
  EXPECT_EQ(XmsCall(0x0800).dx, 40);
  // A move out of conventional memory and back.
  const uint32_t s = 0x5000, data = 0x6000;
  for (uint32_t i = 0; i < 10; ++i) MemoryAt(data + i, 1)[0] = static_cast<uint8_t>(i + 1);
  // Builds the 16-byte move block at s: length at 0, source handle at 4, source offset at 6,
  // target handle at 10, target offset at 12. Handle 0 means conventional memory, and its offset
  // is then a far pointer with the segment in the high word.
  auto move = [&](uint32_t length, uint16_t from, uint32_t from_offset, uint16_t to,
                  uint32_t to_offset) {
    PokeDword(s, length);
    PokeWord(s + 4, from);
    PokeDword(s + 6, from_offset);
    PokeWord(s + 10, to);
    PokeDword(s + 12, to_offset);
    return XmsCall(0x0B00, 0, Normalised(s));
  };
  const uint32_t conventional = uint32_t{0x0600} << 16;  // 0600:0000 = linear 6000h
  EXPECT_EQ(move(10, 0, conventional, a.dx, 0).ax, 1);
  // Cleared so that the 10 found below can only have come back from the extended block.
  std::fill_n(MemoryAt(data, 10).begin(), 10, uint8_t{0});
  EXPECT_EQ(move(10, a.dx, 0, 0, conventional).ax, 1);
  EXPECT_EQ(MemoryAt(data, 10)[9], 10);
  EXPECT_EQ(move(9, a.dx, 0, 0, conventional).bx & 0xFF, xms::kInvalidLength);
  EXPECT_EQ(move(10, 77, 0, 0, conventional).bx & 0xFF, xms::kInvalidSourceHandle);
  // The block ends at 60 * 1024 = 61440; ten bytes from 61432 would reach 61442, two past the end.
  EXPECT_EQ(move(10, a.dx, 60 * 1024 - 8, 0, conventional).bx & 0xFF, xms::kInvalidSourceOffset);
  EXPECT_EQ(XmsCall(0x0A00, a.dx).ax, 1);
  EXPECT_EQ(XmsCall(0x0A00, a.dx).bx & 0xFF, xms::kInvalidHandle);
  EXPECT_EQ(xms::BlocksAllocated(), 0);
}

TEST_F(SwapMediaTest, EmsPagesSeenThroughThePageFrame) {
  EXPECT_TRUE(ems::OpenDevice("EMMXXXX0"));
  EXPECT_FALSE(ems::OpenDevice("EMMXXXX1"));
  EXPECT_EQ(Int67(0x43, 0).ah, ems::kZeroPages);
  // Five is more than the four pages the machine has at all. Below, with three taken, two fits the
  // total but not the one page left, hence the other error.
  EXPECT_EQ(Int67(0x43, 5).ah, ems::kNotEnoughTotalPages);
  const auto a = Int67(0x43, 3);
  ASSERT_EQ(a.ah, 0);
  EXPECT_EQ(Int67(0x43, 2).ah, ems::kNotEnoughFreePages);
  const uint16_t frame = Int67(0x41).bx;
  EXPECT_EQ(frame, 0xE000);
  // Page 0 and page 2 through physical page 0: each keeps its own bytes.
  ASSERT_EQ(Int67(0x44, 0, a.dx, 0).ah, 0);
  MemoryAt(FarPtr{frame, 0}, 1)[0] = 'A';
  ASSERT_EQ(Int67(0x44, 2, a.dx, 0).ah, 0);
  // Zero here shows that the 'A' went away with page 0 when page 2 was mapped over it.
  EXPECT_EQ(MemoryAt(FarPtr{frame, 0}, 1)[0], 0);
  MemoryAt(FarPtr{frame, 0}, 1)[0] = 'C';
  ASSERT_EQ(Int67(0x44, 0, a.dx, 0).ah, 0);
  EXPECT_EQ(MemoryAt(FarPtr{frame, 0}, 1)[0], 'A');
  ASSERT_EQ(Int67(0x44, 2, a.dx, 0).ah, 0);
  EXPECT_EQ(MemoryAt(FarPtr{frame, 0}, 1)[0], 'C');
  // Three pages were allocated, so logical pages run from 0 to 2 and 3 is the first refused.
  EXPECT_EQ(Int67(0x44, 3, a.dx, 0).ah, ems::kLogicalPageOutOfRange);
  EXPECT_EQ(Int67(0x44, 0, a.dx, 4).ah, ems::kPhysicalPageOutOfRange);
  EXPECT_EQ(Int67(0x44, 0, 99, 0).ah, ems::kInvalidHandle);
  EXPECT_EQ(ems::PagesAllocated(), 3);
  EXPECT_EQ(Int67(0x45, 0, a.dx).ah, 0);
  EXPECT_EQ(Int67(0x45, 0, a.dx).ah, ems::kInvalidHandle);
  EXPECT_EQ(ems::PagesAllocated(), 0);
}

// A scratch directory as the current directory.
class SwapDiskFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    // A writable array, because mkdtemp replaces the X's in place.
    char name[] = "/tmp/swap-disk-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Leaves the directory before removing it; the current directory belongs to the whole process.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }
  // A missing file also reads as an empty string, so existence has to be checked separately.
  static std::string Contents(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  // Writes text through the handle from emulated memory; reads it back.
  static void WriteText(uint16_t handle, const std::string& text) {
    auto buffer = MemoryAt(kBuffer, static_cast<uint32_t>(text.size()));
    std::copy(text.begin(), text.end(), buffer.begin());
    uint16_t done = 0;
    ASSERT_EQ(disk::SeekFromStart(handle, 0), 0);
    ASSERT_EQ(disk::Write(handle, Normalised(kBuffer), static_cast<uint16_t>(text.size()), &done),
              0);
    ASSERT_EQ(done, text.size());
  }
  // Seeks first, as a write leaves the position at its end. Only the bytes actually read are
  // returned, so a short read shows up as a shorter string.
  static std::string ReadText(uint16_t handle, uint16_t size) {
    uint16_t done = 0;
    EXPECT_EQ(disk::SeekFromStart(handle, 0), 0);
    EXPECT_EQ(disk::Read(handle, Normalised(kBuffer), size, &done), 0);
    const auto bytes = MemoryAt(kBuffer, done);
    return {bytes.begin(), bytes.end()};
  }
  // Linear address shared by WriteText and ReadText; each call overwrites what the last one left
  // there.
  static constexpr uint32_t kBuffer = 0x7000;
  std::filesystem::path previous_;
  std::filesystem::path dir_;
};

TEST_F(SwapDiskFileTest, EachHolderHasAFileOfItsOwnAndDeletesOnlyThatOne) {
  // A file left behind by a menu that ended without its clean-up is taken.
  Put("SWAP.$$$", "left behind");
  uint16_t first = 0;
  ASSERT_EQ(disk::Create("SWAP.$$$", 6, &first), 0);
  EXPECT_EQ(Contents("SWAP.$$$"), "");
  WriteText(first, "FIRST");
  // While it is held, nobody else creates or truncates it (an open file
  // description lock: another open of this process is refused too).
  uint16_t second = 0;
  EXPECT_EQ(disk::Create("swap.$$$", 6, &second), disk::kSharingViolation);
  EXPECT_EQ(Contents("SWAP.$$$"), "FIRST");
  // The other one gets a file without a name beside it.
  ASSERT_EQ(disk::CreateUnnamed("SWAP.$$$", &second), 0);
  WriteText(second, "SECOND");
  // Read after both writes, so a shared file would show up as SECOND's bytes in the first.
  EXPECT_EQ(ReadText(first, 5), "FIRST");
  EXPECT_EQ(ReadText(second, 6), "SECOND");
  ASSERT_EQ(disk::CloseAndDelete(second), 0);
  EXPECT_EQ(Contents("SWAP.$$$"), "FIRST");
  ASSERT_EQ(disk::CloseAndDelete(first), 0);
  EXPECT_FALSE(std::filesystem::exists("SWAP.$$$"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_));

  // A file put under the name since is not this holder's: it stays.
  ASSERT_EQ(disk::Create("SWAP.$$$", 6, &first), 0);
  Put("OTHER", "other's");
  // The rename puts a different file under the name while the handle still refers to the old one;
  // writing to the name directly would have changed the held file itself.
  std::filesystem::rename("OTHER", "SWAP.$$$");
  ASSERT_EQ(disk::CloseAndDelete(first), 0);
  EXPECT_EQ(Contents("SWAP.$$$"), "other's");
  std::filesystem::remove("SWAP.$$$");

  // A link under the name is never followed.
  Put("TARGET", "untouched");
  std::filesystem::create_symlink("TARGET", "SWAP.$$$");
  EXPECT_EQ(disk::Create("SWAP.$$$", 6, &first), dos::kAccessDenied);
  EXPECT_EQ(Contents("TARGET"), "untouched");
  // The link is still in place, so this different error comes from the drive letter.
  EXPECT_EQ(disk::Create("D:SWAP.$$$", 6, &first), disk::kInvalidDrive);
}

}  // namespace
}  // namespace platform
