// Every system call of the merger, the compressor and the decompressor fails
// in turn (EIO, ENOSPC) or kills the program (SIGKILL), each in a fresh
// installation, and a plain run follows: whatever happened, the data must be
// whole afterwards (the index under its name or its backup name, every
// keyword pair loading and well formed, the old or the new merged pair,
// never a mix), and a run that ended with 0 must have done its whole work.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "keywords/keyword_files.h"
#include "tests/fault_sweep.h"
#include "tests/indexpack_support.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
namespace sweep = testing_support::sweep;
using testing_support::BuiltProgram;
using testing_support::kSanitizedPrograms;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::index_files::Bytes;
using testing_support::index_files::Cleaned;
using testing_support::index_files::Compressed;
using testing_support::index_files::MakeIndex;
using testing_support::index_files::ReadBytes;
using testing_support::index_files::RunInDir;
using testing_support::index_files::Snapshot;
using testing_support::index_files::WriteBytes;
using Files = std::map<std::string, Bytes>;

constexpr int kKilled = 128 + 9;

std::string Show(const RunResult& r) { return testing_support::Describe(r); }

std::string Names(const Files& files) {
  std::string names;
  for (const auto& [name, bytes] : files)
    names += " " + name + "(" + std::to_string(bytes.size()) + ")";
  return names;
}

// Reports the sweep's size and time, and fails with its first failures.
void Report(const char* what, size_t runs, const std::vector<std::string>& failures,
            std::chrono::steady_clock::time_point start) {
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %zu fault runs, %zu losses, %.1f s\n", what, runs, failures.size(), seconds);
  for (size_t i = 0; i < failures.size() && i < 20; ++i) ADD_FAILURE() << failures[i];
  for (size_t i = 20; i < failures.size(); ++i) {
    std::printf("  also: %s\n", failures[i].substr(0, failures[i].find('\n')).c_str());
  }
}

// ---- The merger -------------------------------------------------------------

keywords::KeywordReference Ref(uint8_t db, uint16_t topic) {
  return {keywords::MakeTopicKey(db, topic),
          keywords::MakeReferenceInfo(0, 1, keywords::FrequencyCode::kCommon)};
}

// Three item databases and the previous merged pair (or none yet), in one installation
// directory with the programs linked into it.
struct MergerFixture {
  keywords::PairImages fire = keywords::BuildPair(std::vector<keywords::KeywordEntry>{
      {"ACID", {Ref(1, 3), Ref(1, 9)}}, {"FIRE", {Ref(1, 3)}}, {"ZAP", {Ref(1, 4)}}});
  keywords::PairImages ice = keywords::BuildPair(std::vector<keywords::KeywordEntry>{
      {"COLD", {Ref(2, 1)}}, {"FIRE", {Ref(2, 1), Ref(2, 7)}}, {"SLEET", {Ref(2, 7)}}});
  keywords::PairImages wind = keywords::BuildPair(
      std::vector<keywords::KeywordEntry>{{"AIR", {Ref(3, 5)}}, {"ZAP", {Ref(3, 5), Ref(3, 6)}}});
  keywords::PairImages previous =
      keywords::BuildPair(std::vector<keywords::KeywordEntry>{{"OLD", {Ref(1, 1)}}});
  Files start;
  Files merged;  // the directory after a plain run
  // The same when database 3 cannot be opened: reported, and left out.
  Files merged_without_wind;

  explicit MergerFixture(bool with_previous = true) {
    const auto put = [&](const std::string& base, const keywords::PairImages& p) {
      start[base + ".KDX"] = p.kdx;
      start[base + ".KDT"] = p.kdt;
    };
    put("FIRE", fire);
    put("ICE", ice);
    put("WIND", wind);
    if (with_previous) put("MITEMS", previous);
    const std::string ini =
        "[MITEMS]\n1|Fire Items|FIRE|FIRE.IDX\n2|Ice Items|ICE|ICE.IDX\n3|Wind "
        "Items|WIND|WIND.IDX\n";
    start["ZARN.INI"] = Bytes(ini.begin(), ini.end());
    ScratchDir dir;
    Prepare(dir.path());
    const RunResult r = RunInDir(dir.path(), {(dir / "talmirko").string(), "I"});
    EXPECT_EQ(r.exit_code, 0) << Show(r);
    merged = Data(dir.path());
    ScratchDir no_wind;
    Prepare(no_wind.path());
    fs::remove(no_wind / "WIND.KDX");
    EXPECT_EQ(RunInDir(no_wind.path(), {(no_wind / "talmirko").string(), "I"}).exit_code, 44);
    merged_without_wind = Data(no_wind.path());
    merged_without_wind["WIND.KDX"] = wind.kdx;
  }

  void Prepare(const fs::path& dir) const {
    for (const auto& [name, bytes] : start) WriteBytes(dir / name, bytes);
    fs::create_symlink(BuiltProgram("talmirko"), dir / "talmirko");
    fs::create_symlink(BuiltProgram("vespador"), dir / "vespador");
  }
  // The directory's files without the program links.
  static Files Data(const fs::path& dir) {
    Files files = Snapshot(dir);
    files.erase("talmirko");
    files.erase("vespador");
    return files;
  }
  bool OldPair(const Files& f) const { return f == start; }
  bool NewPair(const Files& f) const { return f == merged; }
};

// What must hold after a run of the merger with a fault and the runs after.
std::string CheckMergerRun(const MergerFixture& m, const sweep::Fault& fault,
                           const std::string& strace, const sweep::StandingFaults& standing) {
  ScratchDir dir;
  m.Prepare(dir.path());
  const std::vector<std::string> merge = {(dir / "talmirko").string(), "I"};
  const RunResult first = sweep::RunTraced(strace, dir.path(), merge, &fault, "", standing);
  const Files after = MergerFixture::Data(dir.path());
  const bool left_out =
      first.out.find("Keyword files for Wind Items Could not be found.") != std::string::npos;
  // A run that left the wind items out merged the others: its own code.
  const bool merged = first.exit_code == 0 || (left_out && first.exit_code == 44);
  if (merged && left_out && after == m.merged_without_wind) return {};
  if (merged && !m.NewPair(after)) {
    // A kept name whose removal failed at the very end is removed later.
    bool only_kept_left = true;
    for (const auto& [name, bytes] : after) {
      if (m.merged.count(name) == 0 && name.find('~') == std::string::npos) only_kept_left = false;
      if (m.merged.count(name) != 0 && m.merged.at(name) != bytes) only_kept_left = false;
    }
    if (!only_kept_left)
      return "ended with 0 without the merged pair:" + Names(after) + "\n" + Show(first);
  }
  if (!merged && first.exit_code != kKilled && !m.OldPair(after) && !m.NewPair(after)) {
    return "a failed run left neither pair as it was:" + Names(after) + "\n" + Show(first);
  }
  if (!merged && first.out.find("Unable to") != std::string::npos && !m.OldPair(after)) {
    return "a failed replacement did not put the old pair back:" + Names(after);
  }
  // The next program that opens the pair finds the old or the new one.
  const RunResult dump = RunInDir(dir.path(), {(dir / "vespador").string(), "MITEMS"});
  const Files recovered = MergerFixture::Data(dir.path());
  if (dump.exit_code != 0 && !(m.OldPair(recovered) && m.start.count("MITEMS.KDX") == 0)) {
    return "the pair does not load afterwards\n" + Show(dump);
  }
  if (!m.OldPair(recovered) && !m.NewPair(recovered)) {
    return "after recovery neither pair:" + Names(recovered);
  }
  // A second plain merge makes the new pair.
  const RunResult again = RunInDir(dir.path(), merge);
  if (again.exit_code != 0 || !m.NewPair(MergerFixture::Data(dir.path()))) {
    return "the second merge did not succeed\n" + Show(again);
  }
  return {};
}

// Faults at every call of the given kinds (all kinds when empty) of a merge,
// with the standing faults throughout.
void SweepMerger(const char* what, const MergerFixture& m, const std::set<std::string>& kinds,
                 const sweep::StandingFaults& standing) {
  const auto strace = sweep::Strace();
  if (!strace) GTEST_SKIP() << "strace is not installed";
  if (kSanitizedPrograms) GTEST_SKIP() << "the sanitizers' own calls take the faults";
  const auto start = std::chrono::steady_clock::now();
  ScratchDir count_dir;
  m.Prepare(count_dir.path());
  auto calls = sweep::CountCalls(*strace, count_dir.path(),
                                 {(count_dir / "talmirko").string(), "I"}, "", standing);
  if (kinds.empty()) {
    for (const char* call : {"rename", "link", "fsync", "unlink", "openat", "newfstatat"}) {
      EXPECT_GT(calls.count(call), 0u) << call << " is not made; the sweep would miss it";
    }
  } else {
    std::erase_if(calls, [&](const auto& call) { return kinds.count(call.first) == 0; });
  }
  if (!standing.empty()) {
    // Without any fault the merge works by the other way.
    ScratchDir plain;
    m.Prepare(plain.path());
    const RunResult r = sweep::RunTraced(
        *strace, plain.path(), {(plain / "talmirko").string(), "I"}, nullptr, "", standing);
    EXPECT_EQ(r.exit_code, 0) << Show(r);
    EXPECT_TRUE(m.NewPair(MergerFixture::Data(plain.path())))
        << Names(MergerFixture::Data(plain.path()));
    // A call that fails throughout takes no other fault.
    std::erase_if(calls, [](const auto& c) { return c.first.starts_with("link"); });
  }
  const std::vector<sweep::Fault> faults = sweep::AllFaults(calls);
  const auto failures = sweep::RunAll(
      faults, [&](const sweep::Fault& f) { return CheckMergerRun(m, f, *strace, standing); });
  Report(what, faults.size(), failures, start);
}

TEST(FaultSweep, MergerKeepsTheOldOrTheNewMergedPairWhole) {
  SweepMerger("talmirko", MergerFixture(), {}, {});
}

// A first merge, with no merged pair before it: the file system calls that
// make the pair.
TEST(FaultSweep, MergerMakesAFirstMergedPairWholeOrNotAtAll) {
  SweepMerger("talmirko, first merge", MergerFixture(false),
              {"rename", "fsync", "unlink", "openat", "write"}, {});
}

// On a file system without hard links the old pair is kept by renames.
TEST(FaultSweep, MergerKeepsAPairWholeWhereHardLinksAreRefused) {
  SweepMerger("talmirko, no hard links", MergerFixture(), {}, sweep::kNoHardLinks);
}

// ---- The compressor and the decompressor --------------------------------

// One index and what each program makes of it.
struct IndexFixture {
  // Over 31 blocks of 2048 bytes: a cut after 31 of them is a whole number
  // of records.
  Bytes plain = MakeIndex(1050, 7);
  Bytes cleaned = Cleaned(plain);
  Bytes compressed = Compressed(cleaned);
};

// The index's data is whole under its name or its backup name: as it was,
// cleaned, or compressed (under the index name only when finished).
bool DataWhole(const Files& files, const IndexFixture& x) {
  const auto idx = files.find("DB.IDX");
  const auto bak = files.find("DB.BAK");
  const auto any_of = [](const Bytes& b, std::initializer_list<const Bytes*> options) {
    for (const Bytes* o : options) {
      if (b == *o) return true;
    }
    return false;
  };
  if (idx != files.end() && any_of(idx->second, {&x.plain, &x.cleaned, &x.compressed})) return true;
  return bak != files.end() && any_of(bak->second, {&x.plain, &x.cleaned, &x.compressed});
}

// A run of the program with the fault, then a plain run.
std::string CheckIndexRun(const IndexFixture& x, const char* program, const sweep::Fault& fault,
                          const std::string& strace, const sweep::StandingFaults& standing) {
  const bool compressing = std::string(program) == "quomba";
  const Bytes& start = compressing ? x.plain : x.compressed;
  const Bytes& result = compressing ? x.compressed : x.cleaned;
  ScratchDir dir;
  WriteBytes(dir / "DB.IDX", start);
  const std::vector<std::string> argv = {BuiltProgram(program), "DB"};
  const RunResult first = sweep::RunTraced(strace, dir.path(), argv, &fault, "", standing);
  const Files after = Snapshot(dir.path());
  if (first.exit_code == 0 && after != Files{{"DB.IDX", result}}) {
    // Nothing done is right only when the program said why.
    const bool said = first.out.find("Unable to locate file:") != std::string::npos ||
                      first.out.find("Not Compressing") != std::string::npos;
    if (!said || after != Files{{"DB.IDX", start}}) {
      return "ended with 0 without its work done:" + Names(after) + "\n" + Show(first);
    }
  }
  if (!DataWhole(after, x)) return "data lost:" + Names(after) + "\n" + Show(first);
  const RunResult second = RunInDir(dir.path(), argv, "x");
  const Files later = Snapshot(dir.path());
  if (!DataWhole(later, x)) {
    return "data lost by the second run:" + Names(later) + "\n" + Show(second);
  }
  return {};
}

void SweepIndexProgram(const char* program, const sweep::StandingFaults& standing = {}) {
  const auto strace = sweep::Strace();
  if (!strace) GTEST_SKIP() << "strace is not installed";
  if (kSanitizedPrograms) GTEST_SKIP() << "the sanitizers' own calls take the faults";
  const IndexFixture x;
  const auto start = std::chrono::steady_clock::now();
  ScratchDir count_dir;
  WriteBytes(count_dir / "DB.IDX", std::string(program) == "quomba" ? x.plain : x.compressed);
  auto calls =
      sweep::CountCalls(*strace, count_dir.path(), {BuiltProgram(program), "DB"}, "", standing);
  if (!standing.empty())
    std::erase_if(calls, [](const auto& c) { return c.first.starts_with("link"); });
  for (const char* call : {"rename", "fsync", "unlink", "openat", "newfstatat"}) {
    EXPECT_GT(calls.count(call), 0u) << call << " is not made; the sweep would miss it";
  }
  const std::vector<sweep::Fault> faults = sweep::AllFaults(calls);
  const auto failures = sweep::RunAll(faults, [&](const sweep::Fault& f) {
    return CheckIndexRun(x, program, f, *strace, standing);
  });
  Report(program, faults.size(), failures, start);
}

TEST(FaultSweep, CompressorKeepsTheIndexWholeUnderOneOfItsNames) { SweepIndexProgram("quomba"); }

TEST(FaultSweep, DecompressorKeepsTheIndexWholeUnderOneOfItsNames) {
  SweepIndexProgram("dequomba");
}

// The index programs make no hard link; where the file system refuses them
// they work as anywhere else.
TEST(FaultSweep, CompressorKeepsTheIndexWholeWhereHardLinksAreRefused) {
  SweepIndexProgram("quomba", sweep::kNoHardLinks);
}

TEST(FaultSweep, DecompressorKeepsTheIndexWholeWhereHardLinksAreRefused) {
  SweepIndexProgram("dequomba", sweep::kNoHardLinks);
}

}  // namespace
