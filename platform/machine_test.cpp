/*
 * Checks the override parser, the fault counter and the reading of the environment variable.
 * Parser tests are tables of texts run through Parsed, with the display rows passed on to
 * ProbedDisplayKind, a local model of how a program would classify the adapter from the BIOS
 * answers. Tests that replace the machine of the run save a copy first and put it back at the end,
 * since that state is shared by the whole process. The environment tests run in child processes,
 * because the variable is read once.
 */
#include "platform/machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace platform {
namespace {

// The display kind that the window toolkit's probe derives from the BIOS
// answers (display combination, then EGA information, then the equipment
// word; the Hercules test needs both of its observations).
int ProbedDisplayKind(const EmulatedMachine& m) {
  const bool hercules = m.hercules_retrace && m.hercules_pages;
  // A display-combination answer decides alone; the EGA answer and the equipment word count only
  // when that service is unsupported.
  if (m.display_combination) {
    switch (*m.display_combination) {
      case 0:
        return 0;
      case 1:
        return hercules ? 9 : 1;
      case 2:
        return 2;
      case 4:
        return 4;
      case 5:
        return 3;
      case 7:
        return 5;
      case 8:
        return 6;
      // Codes 10 and 12 give the same kind, though the display table only produces 12; the
      // dcc=0x0A row covers the other.
      case 10:
      case 12:
        return 8;
      case 11:
        return 7;
      // Unlisted codes are taken as kind 2, which the dcc=3 row relies on.
      default:
        return 2;
    }
  }
  // An EGA answer of either sort ends the search, so the equipment word is reached only with
  // ega_mono empty.
  if (m.ega_mono) return *m.ega_mono ? 3 : 4;
  switch ((m.equipment_word >> 4) & 3) {
    case 0:
      return 0;
    case 3:
      return hercules ? 9 : 1;
    // Modes 1 and 2 both land here.
    default:
      return 2;
  }
}

int InitialVideoMode(const EmulatedMachine& m) { return (m.equipment_word >> 4) & 3; }

// Uses EXPECT_TRUE because the ASSERT macros need a function returning void. After a refused text
// the machine returned is the default one, and the test goes on with the failure recorded.
EmulatedMachine Parsed(const char* text) {
  EmulatedMachine machine;
  std::string error;
  EXPECT_TRUE(ParseMachine(text, &machine, &error)) << text << ": " << error;
  return machine;
}

TEST(Machine, DefaultsAreAVgaColourPcWithTwoDrivesXmsAndEms) {
  const EmulatedMachine m = DefaultMachine();
  EXPECT_EQ(m.display_combination, 8);
  // Compares an optional with false: an empty optional would not be equal, so this also proves
  // that an EGA answer is present.
  EXPECT_EQ(m.ega_mono, false);
  EXPECT_EQ(ProbedDisplayKind(m), 6);
  EXPECT_EQ(m.equipment_word & 1, 1);
  EXPECT_EQ(InitialVideoMode(m), 2);
  EXPECT_EQ(m.DisketteDrives(), 2);
  EXPECT_TRUE(m.xms_present);
  EXPECT_EQ(m.xms_free_kb, 16384u);
  EXPECT_TRUE(m.ems_present);
  EXPECT_EQ(m.ems_free_pages, 256);
  EXPECT_EQ(m.largest_heap_block, 65535u);
}

// Each row gives the expected kind and video mode. With dcc=none, the vga-colour machine drops
// from kind 6 to 4, as its EGA answer is all that is left to judge by.
TEST(ParseMachine, EachDisplayIsClassifiedAsThatAdapterByTheProbe) {
  const struct {
    const char* text;
    int kind;
    int video_mode;  // equipment word bits 4-5
  } kCases[] = {
      {"", 6, 2},
      {"display=none", 0, 0},
      {"display=mda", 1, 3},
      {"display=hercules", 9, 3},
      {"display=cga", 2, 2},
      {"display=ega-mono", 3, 3},
      {"display=ega-colour", 4, 2},
      {"display=vga-mono", 5, 3},
      {"display=vga-colour", 6, 2},
      {"display=mcga-mono", 7, 3},
      {"display=mcga-colour", 8, 2},
      {"DISPLAY=Vga-Mono", 5, 3},
      // Without the display-combination service the probe falls back.
      {"display=ega-mono,dcc=none", 3, 3},
      {"display=ega-colour,dcc=none", 4, 2},
      {"display=hercules,dcc=none", 9, 3},
      {"display=mda,dcc=none", 1, 3},
      {"display=cga,dcc=none", 2, 2},
      {"display=none,dcc=none", 0, 0},
      {"dcc=none,ega=none,equip=0x71", 1, 3},
      {"dcc=none,ega=mono", 3, 2},
      {"dcc=none,display=vga-colour", 4, 2},  // order of keys does not matter
      {"dcc=0x0A", 8, 2},
      {"dcc=3", 2, 2},
      {"dcc=0", 0, 2},
  };
  for (const auto& c : kCases) {
    const EmulatedMachine m = Parsed(c.text);
    EXPECT_EQ(ProbedDisplayKind(m), c.kind) << c.text;
    EXPECT_EQ(InitialVideoMode(m), c.video_mode) << c.text;
    // No row sets floppies, and the one equip value, 0x71, has 1 in bits 6-7. Two drives in every
    // row thus show that the display settings leave the drive bits alone.
    EXPECT_EQ(m.DisketteDrives(), 2) << c.text;
  }
}

// Rows list the full result, so a key that disturbs another setting is noticed. From the default
// 0x0061, floppies=1 clears bits 6-7 to give 0x0021, and floppies=4 sets both for 0x00E1. The two
// rows pairing equip with floppies must agree, whichever key comes first.
TEST(ParseMachine, DrivesMemoryAndHeapOverrides) {
  const struct {
    const char* text;
    uint16_t equipment_word;
    bool xms;
    uint32_t xms_kb;
    bool ems;
    uint16_t ems_pages;
    uint32_t heap;
  } kCases[] = {
      {"floppies=1", 0x0021, true, 16384, true, 256, 65535},
      {"floppies=4", 0x00E1, true, 16384, true, 256, 65535},
      {"equip=0x0030", 0x0030, true, 16384, true, 256, 65535},
      {"equip=0x71,floppies=3", 0x00B1, true, 16384, true, 256, 65535},
      {"floppies=3,equip=0x71", 0x00B1, true, 16384, true, 256, 65535},
      {"xms=0", 0x0061, false, 0, true, 256, 65535},
      {"xms=1024", 0x0061, true, 1024, true, 256, 65535},
      {"ems=0", 0x0061, true, 16384, false, 0, 65535},
      {"ems=0x10", 0x0061, true, 16384, true, 16, 65535},
      {"heap=1000", 0x0061, true, 16384, true, 256, 1000},
      {"heap=0x10000", 0x0061, true, 16384, true, 256, 65536},
      {" floppies = 1 , xms=0 ,, ", 0x0021, false, 0, true, 256, 65535},
      {"heap=1,heap=2", 0x0061, true, 16384, true, 256, 2},
  };
  for (const auto& c : kCases) {
    const EmulatedMachine m = Parsed(c.text);
    EXPECT_EQ(m.equipment_word, c.equipment_word) << c.text;
    EXPECT_EQ(m.xms_present, c.xms) << c.text;
    EXPECT_EQ(m.xms_free_kb, c.xms_kb) << c.text;
    EXPECT_EQ(m.ems_present, c.ems) << c.text;
    EXPECT_EQ(m.ems_free_pages, c.ems_pages) << c.text;
    EXPECT_EQ(m.largest_heap_block, c.heap) << c.text;
  }
}

// Absence matters here: without the keys, both optionals must stay empty, while diskfree=0 must
// give an engaged optional holding zero.
TEST(ParseMachine, SwapMediaAndInjectedFaults) {
  EXPECT_FALSE(Parsed("").disk_free_bytes.has_value());
  EXPECT_FALSE(Parsed("").fault.has_value());
  EXPECT_EQ(Parsed("").ems_frame_segment, 0xE000);
  EXPECT_EQ(Parsed("diskfree=0").disk_free_bytes, 0u);
  EXPECT_EQ(Parsed("diskfree=4294967295").disk_free_bytes, 4294967295u);
  EXPECT_EQ(Parsed("emsframe=0").ems_frame_segment, 0);
  EXPECT_EQ(Parsed("emsframe=0xD000").ems_frame_segment, 0xD000);
  const struct {
    const char* text;
    FaultPoint point;
    uint32_t call;
  } kFaults[] = {
      {"fault=resize", FaultPoint::kResize, 1},
      {"fault=XMS-Move@2", FaultPoint::kXmsMove, 2},
      {"fault=ems-map@0x10", FaultPoint::kEmsMap, 16},
      {"fault=disk-seek@3", FaultPoint::kDiskSeek, 3},
      {"fault=disk-read", FaultPoint::kDiskRead, 1},
      {"fault=disk-short@9", FaultPoint::kDiskShortRead, 9},
  };
  for (const auto& c : kFaults) {
    const EmulatedMachine m = Parsed(c.text);
    // Stops the test before the dereferences below, which need an engaged optional.
    ASSERT_TRUE(m.fault.has_value()) << c.text;
    EXPECT_EQ(m.fault->point, c.point) << c.text;
    EXPECT_EQ(m.fault->call, c.call) << c.text;
  }
}

TEST(Machine, AnInjectedFaultHitsItsCallOnceAndNoOther) {
  // Must be a copy, not a reference: SetMachineForTest overwrites the object that Machine() refers
  // to, and the saved values would be lost with it.
  const EmulatedMachine saved = Machine();
  EmulatedMachine m;
  m.fault = InjectedFault{FaultPoint::kEmsMap, 3};
  SetMachineForTest(m);
  std::vector<bool> hits;
  for (int i = 0; i < 5; ++i) {
    // Calls to another point are interleaved to show that counts are kept per point. With one
    // shared count, the third kEmsMap call would be number 6 and not hit.
    EXPECT_FALSE(FaultHits(FaultPoint::kXmsMove));
    hits.push_back(FaultHits(FaultPoint::kEmsMap));
  }
  EXPECT_EQ(hits, (std::vector<bool>{false, false, true, false, false}));
  // The count stood at 5. The next call is number 1 again, which is not the faulty third.
  SetMachineForTest(m);  // the counts start again
  EXPECT_FALSE(FaultHits(FaultPoint::kEmsMap));
  SetMachineForTest(saved);
}

// The machine starts with values unlike the defaults, so both a partial update and a reset to the
// defaults would be seen. The row "floppies=1,bogus=2" matters most, as its first item is valid.
TEST(ParseMachine, MalformedTextIsRefusedAndLeavesTheMachineAlone) {
  const struct {
    const char* text;
    const char* error;
  } kCases[] = {
      {"colour=1", "unknown key \"colour\""},
      {"=3", "unknown key \"\""},
      {"floppies", "\"floppies\" is not key=value"},
      {"display=ega", "bad value \"ega\" for display"},
      {"display=", "bad value \"\" for display"},
      {"floppies=0", "bad value \"0\" for floppies (1..4)"},
      {"floppies=5", "bad value \"5\" for floppies (1..4)"},
      {"floppies=two", "bad value \"two\" for floppies"},
      {"xms=-1", "bad value \"-1\" for xms"},
      {"xms=65536", "bad value \"65536\" for xms"},
      {"xms=12k", "bad value \"12k\" for xms"},
      {"ems=70000", "bad value \"70000\" for ems"},
      {"heap=4294967296", "bad value \"4294967296\" for heap"},
      {"heap=0x", "bad value \"0x\" for heap"},
      {"dcc=256", "bad value \"256\" for dcc"},
      {"ega=blue", "bad value \"blue\" for ega (mono, colour or none)"},
      {"equip=0x10000", "bad value \"0x10000\" for equip"},
      {"floppies=1,bogus=2", "unknown key \"bogus\""},
      {"diskfree=4294967296", "bad value \"4294967296\" for diskfree"},
      {"emsframe=0x10000", "bad value \"0x10000\" for emsframe"},
      {"fault=everything", "bad value \"everything\" for fault"},
      {"fault=resize@0", "bad value \"resize@0\" for fault"},
      {"fault=resize@x", "bad value \"resize@x\" for fault"},
  };
  for (const auto& c : kCases) {
    EmulatedMachine m;
    m.largest_heap_block = 7;
    m.equipment_word = 0x1234;
    std::string error;
    EXPECT_FALSE(ParseMachine(c.text, &m, &error)) << c.text;
    // Compares only as much of the message as the row gives, so most rows can leave out the list
    // of accepted values.
    EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << c.text;
    EXPECT_EQ(m.largest_heap_block, 7u) << c.text;
    EXPECT_EQ(m.equipment_word, 0x1234) << c.text;
  }
}

// Machine() reads the variable once per process, so each case runs in a
// fresh process of its own.
class MachineVariableTest : public ::testing::Test {
 protected:
  // The threadsafe style runs the test binary anew for the child. A plain fork would inherit the
  // machine that an earlier test had already loaded, and setenv would come too late.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The child reports its check through the exit code, and the pattern "^$" requires that a good
// override prints nothing on standard error.
TEST_F(MachineVariableTest, OverrideFromTheEnvironmentIsUsed) {
  EXPECT_EXIT(
      {
        ::setenv(kMachineVariable, "floppies=1,display=mda", 1);
        const EmulatedMachine& m = Machine();
        std::exit(m.DisketteDrives() == 1 && m.display_combination == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}

// Two drives are expected although floppies=1 is valid, since one bad key discards the whole text.
TEST_F(MachineVariableTest, MalformedOverrideIsReportedAndTheDefaultsUsed) {
  EXPECT_EXIT(
      {
        ::setenv(kMachineVariable, "floppies=1,bogus=2", 1);
        const EmulatedMachine& m = Machine();
        std::exit(m.DisketteDrives() == 2 && m.display_combination == 8 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^QUORBEL_MACHINE: unknown key \"bogus\"\n$");
}

TEST(Machine, SetMachineForTestReplacesTheMachineOfThisRun) {
  // Kept by value so that the last line can restore it for later tests in this process.
  const EmulatedMachine saved = Machine();
  EmulatedMachine m = DefaultMachine();
  m.largest_heap_block = 123;
  SetMachineForTest(m);
  EXPECT_EQ(Machine().largest_heap_block, 123u);
  SetMachineForTest(saved);
}

}  // namespace
}  // namespace platform
