// The programs that touch database files, tried as a hostile but ordinary
// Linux user would: standard descriptors closed, a second letter case of a
// name beside it, a symbolic link where a file is created, renamed or
// deleted, a device or a pipe where a file is read, a damaged file that
// looks plain. No database byte may be lost or land in another file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "keywords/keyword_files.h"
#include "tests/indexpack_support.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BuiltProgram;
using testing_support::Describe;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::index_files::Bytes;
using testing_support::index_files::Cleaned;
using testing_support::index_files::Compressed;
using testing_support::index_files::MakeIndex;
using testing_support::index_files::ReadBytes;
using testing_support::index_files::Snapshot;
using testing_support::index_files::WriteBytes;
using Files = std::map<std::string, Bytes>;

keywords::KeywordReference Ref(uint8_t db, uint16_t topic) {
  return {keywords::MakeTopicKey(db, topic),
          keywords::MakeReferenceInfo(0, 1, keywords::FrequencyCode::kCommon)};
}

const keywords::PairImages kFire = keywords::BuildPair(
    std::vector<keywords::KeywordEntry>{{"ACID", {Ref(1, 3)}}, {"FIRE", {Ref(1, 3), Ref(1, 4)}}});
const keywords::PairImages kIce = keywords::BuildPair(
    std::vector<keywords::KeywordEntry>{{"COLD", {Ref(2, 1)}}, {"FIRE", {Ref(2, 7)}}});
const keywords::PairImages kOldMerge =
    keywords::BuildPair(std::vector<keywords::KeywordEntry>{{"OLD", {Ref(1, 1)}}});
const std::string kIni = "[MITEMS]\n1|Fire Items|FIRE|FIRE.IDX\n2|Ice Items|ICE|ICE.IDX\n";
const Bytes kPlain = MakeIndex(40, 11);
const Bytes kCompressed = Compressed(Cleaned(kPlain));
const Bytes kVictim = {'v', 'i', 'c', 't', 'i', 'm'};

// Equal file sets, or the names that differ.
::testing::AssertionResult SameFiles(const Files& got, const Files& want) {
  std::string differ;
  for (const auto& [name, bytes] : got) {
    const auto it = want.find(name);
    if (it == want.end())
      differ += " +" + name;
    else if (it->second != bytes)
      differ += " ~" + name;
  }
  for (const auto& [name, bytes] : want) {
    if (got.count(name) == 0) differ += " -" + name;
  }
  if (differ.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "files added (+), changed (~), gone (-):" << differ;
}

// An installation in a scratch directory: the four programs linked into it,
// ZARN.INI with two item databases, the previous merged item pair, a plain
// index DB.IDX for the compressor and a compressed one CDB.IDX for the
// decompressor; beside it a directory "outside" with a file that no run may
// touch.
class Installation {
 public:
  Installation() {
    fs::create_directory(dir());
    for (const char* p : {"talmirko", "vespador", "quomba", "dequomba"}) {
      fs::create_symlink(BuiltProgram(p), dir() / p);
    }
    testing_support::WriteFile(dir() / "ZARN.INI", kIni);
    Put("FIRE", kFire);
    Put("ICE", kIce);
    Put("MITEMS", kOldMerge);
    WriteBytes(dir() / "DB.IDX", kPlain);
    WriteBytes(dir() / "CDB.IDX", kCompressed);
    fs::create_directory(outside());
    WriteBytes(victim(), kVictim);
  }
  fs::path dir() const { return scratch_ / "inst"; }
  fs::path outside() const { return scratch_ / "outside"; }
  fs::path victim() const { return outside() / "victim"; }

  void Put(const std::string& base, const keywords::PairImages& p) const {
    WriteBytes(dir() / (base + ".KDX"), p.kdx);
    WriteBytes(dir() / (base + ".KDT"), p.kdt);
  }
  // The data files (the program links left out).
  Files Data() const {
    Files files = Snapshot(dir());
    for (const char* p : {"talmirko", "vespador", "quomba", "dequomba"}) files.erase(p);
    return files;
  }
  // Runs a program of the installation; with redirections, through /bin/sh
  // -c with them.
  RunResult Run(const std::string& program, const std::vector<std::string>& args,
                const std::string& redirections = "") const {
    testing_support::RunOptions o;
    if (!redirections.empty()) {
      o.argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirections};
    }
    o.argv.push_back((dir() / program).string());
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.cwd = dir();
    // A key for a message box, should one come.
    o.stdin_kind = testing_support::StdinKind::kPipe;
    o.stdin_bytes = "x";
    o.deadline = std::chrono::seconds(20);
    return RunWithoutTerminal(o);
  }

 private:
  ScratchDir scratch_;
};

// ---- Standard descriptors ---------------------------------------------------

// A closed standard output loses the program's lines: that is a failed
// write (code 101), and still no file takes the descriptor's place.
TEST(ClosedStandardDescriptors, NoFileTakesTheirPlace) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    const char* redirections;
    std::function<void(Files&)> expect;  // from the files before
    int exit_code;
  };
  const auto merged = [](Files& f) {
    Installation reference;
    ASSERT_EQ(reference.Run("talmirko", {"I"}).exit_code, 0);
    const Files want = reference.Data();
    f["MITEMS.KDX"] = want.at("MITEMS.KDX");
    f["MITEMS.KDT"] = want.at("MITEMS.KDT");
  };
  const auto compressed = [](Files& f) { f["DB.IDX"] = kCompressed; };
  const Case cases[] = {
      {"listing with standard output closed", "vespador", {"FIRE"}, ">&-", [](Files&) {}, 101},
      {"listing with all three closed", "vespador", {"FIRE"}, "<&- >&- 2>&-", [](Files&) {}, 101},
      {"listing with input and error closed", "vespador", {"FIRE"}, "<&- 2>&-", [](Files&) {}, 0},
      {"compressor with standard output closed",
       "quomba",
       {"DB"},
       "</dev/null >&-",
       compressed,
       101},
      {"compressor with all three closed", "quomba", {"DB"}, "<&- >&- 2>&-", compressed, 101},
      {"compressor with error closed", "quomba", {"DB"}, "</dev/null 2>&-", compressed, 0},
      {"merger with standard output closed", "talmirko", {"I"}, ">&-", merged, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    Files expected = inst.Data();
    c.expect(expected);
    const RunResult r = inst.Run(c.program, c.args, c.redirections);
    EXPECT_EQ(r.exit_code, c.exit_code) << Describe(r);
    if (c.exit_code == 101 &&
        std::string_view(c.redirections).find("2>&-") == std::string_view::npos) {
      EXPECT_TRUE(r.err.ends_with("Runtime error 101\n")) << Describe(r);
    }
    EXPECT_TRUE(SameFiles(inst.Data(), expected));
  }
  // The confirmation key of a file that looks compressed comes from the
  // closed input (nothing), not from the index file.
  Installation inst;
  WriteBytes(inst.dir() / "DB.IDX", Bytes(kCompressed.begin(), kCompressed.begin() + 62));
  const Files before = inst.Data();
  const RunResult r = inst.Run("quomba", {"DB"}, "<&-");
  EXPECT_FALSE(r.timed_out) << Describe(r);
  EXPECT_TRUE(SameFiles(inst.Data(), before));
}

// ---- One DOS name, one file; no write through a link --------------------

// Each program at each file operation it makes, with a second file of the
// name in another letter case, or a symbolic link to a file outside the
// installation, in the way. A twin refuses the operation (DOS error 5 on
// the Part's path) with nothing touched; a link is never written through.
TEST(NamesInTheWay, ATwinRefusesTheOperationAndALinkIsNeverWrittenThrough) {
  enum class Then { kUntouched, kDataUnderBackup, kDone };
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* operation;
    const char* name;  // the name in the way, as the program names it
    bool link;         // a link to the outside file, else a twin in lower case
    int exit_code;
    Then then;
  };
  const Case cases[] = {
      // The compressor: open the index, create its temporary, rename it to
      // the backup name, delete that backup.
      {"quomba", {"DB"}, "open", "DB.IDX", false, 8, Then::kUntouched},
      {"quomba", {"DB"}, "create", "DB.#DX", false, 8, Then::kDataUnderBackup},
      {"quomba", {"DB"}, "create", "DB.#DX", true, 8, Then::kDataUnderBackup},
      {"quomba", {"DB"}, "rename", "DB.BAK", false, 6, Then::kUntouched},
      {"quomba", {"DB"}, "rename/delete", "DB.BAK", true, 0, Then::kDone},
      // The decompressor.
      {"dequomba", {"CDB"}, "open", "CDB.IDX", false, 45, Then::kUntouched},
      {"dequomba", {"CDB"}, "create", "CDB.#DX", false, 5, Then::kDataUnderBackup},
      {"dequomba", {"CDB"}, "create", "CDB.#DX", true, 5, Then::kDataUnderBackup},
      {"dequomba", {"CDB"}, "rename", "CDB.BAK", false, 10, Then::kUntouched},
      {"dequomba", {"CDB"}, "rename", "CDB.BAK", true, 10, Then::kUntouched},
      // The merger: open an input, create the new merged files, rename them
      // over the merged pair, delete an old pair's kept name.
      {"talmirko", {"I"}, "open", "FIRE.KDX", false, 10, Then::kUntouched},
      {"talmirko", {"I"}, "create", "MITEMS.$DT", false, 10, Then::kUntouched},
      {"talmirko", {"I"}, "create", "MITEMS.$DT", true, 10, Then::kUntouched},
      {"talmirko", {"I"}, "rename", "MITEMS.KDT", false, 10, Then::kUntouched},
      {"talmirko", {"I"}, "rename", "MITEMS.KDT", true, 0, Then::kDone},
      {"talmirko", {"I"}, "delete", "MITEMS.~DX", false, 10, Then::kUntouched},
      {"talmirko", {"I"}, "delete", "MITEMS.~DX", true, 0, Then::kDone},
      // The dumper: open the keyword index; its recovery would rename or
      // delete the pair's other names.
      {"vespador", {"FIRE"}, "open", "FIRE.KDX", false, 10, Then::kUntouched},
      {"vespador", {"FIRE"}, "open", "FIRE.KDX", true, 0, Then::kUntouched},
      {"vespador", {"FIRE"}, "rename/delete", "FIRE.$DX", false, 10, Then::kUntouched},
      {"vespador", {"FIRE"}, "rename/delete", "FIRE.$DX", true, 10, Then::kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.operation + " with " +
                 (c.link ? "a link " : "a twin of ") + c.name);
    Installation inst;
    const fs::path at = inst.dir() / c.name;
    if (c.link) {
      // A link in place of a file of the installation keeps that file's
      // bytes outside, where only reading may reach them.
      if (fs::exists(at)) {
        WriteBytes(inst.victim(), ReadBytes(at));
        fs::remove(at);
      }
      fs::create_symlink(inst.victim(), at);
    } else {
      std::string lower = c.name;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (!fs::exists(at)) WriteBytes(at, Bytes{'t', 'w', 'i', 'n'});
      WriteBytes(inst.dir() / lower, Bytes{'o', 't', 'h', 'e', 'r'});
    }
    const Files before = inst.Data();
    const Bytes victim = ReadBytes(inst.victim());
    const RunResult r = inst.Run(c.program, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << Describe(r);
    EXPECT_EQ(ReadBytes(inst.victim()), victim) << "written through the link";
    const Files after = inst.Data();
    switch (c.then) {
      case Then::kUntouched:
        EXPECT_TRUE(SameFiles(after, before));
        break;
      case Then::kDataUnderBackup: {
        const std::string base = c.args[0];
        EXPECT_TRUE(after.count(base + ".BAK") == 1 &&
                    after.at(base + ".BAK") == before.at(base + ".IDX"))
            << "the data is not under the backup name";
        break;
      }
      case Then::kDone:
        for (const auto& [name, bytes] : after) {
          EXPECT_EQ(name.find_first_of("$~#"), std::string::npos) << name << " left";
        }
        break;
    }
    for (const auto& [name, bytes] : before) {
      if (name.ends_with(".KDX") && c.then != Then::kDone) {
        EXPECT_TRUE(after.count(name) == 1 && after.at(name) == bytes) << name;
      }
    }
  }
}

// ---- Only regular files are read, and ZARN.INI only up to 1 MiB ----------

TEST(OutsideFiles, DevicesPipesAndHugeFilesAreRefusedWithoutHanging) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    const char* file;
    std::function<void(const fs::path&)> make;
    int exit_code;
  };
  const auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); };
  const auto zero = [](const fs::path& p) { fs::create_symlink("/dev/zero", p); };
  const auto huge = [](const fs::path& p) {
    testing_support::WriteFile(p, kIni + std::string((1 << 20) - kIni.size() + 1, ';'));
  };
  const Case cases[] = {
      {"ZARN.INI linked to /dev/zero", "talmirko", {"I"}, "ZARN.INI", zero, 40},
      {"ZARN.INI a pipe", "talmirko", {"I"}, "ZARN.INI", fifo, 40},
      {"ZARN.INI over 1 MiB", "talmirko", {"I"}, "ZARN.INI", huge, 41},
      {"an input .KDT a pipe", "talmirko", {"I"}, "ICE.KDT", fifo, 10},
      {"an input .KDX linked to /dev/zero", "talmirko", {"I"}, "ICE.KDX", zero, 10},
      {"the listed .KDX a pipe", "vespador", {"FIRE"}, "FIRE.KDX", fifo, 10},
      {"the index a pipe", "quomba", {"DB"}, "DB.IDX", fifo, 8},
      {"the index linked to /dev/zero", "dequomba", {"CDB"}, "CDB.IDX", zero, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    fs::remove(inst.dir() / c.file);
    c.make(inst.dir() / c.file);
    const Files before = inst.Data();
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = inst.Run(c.program, c.args);
    EXPECT_FALSE(r.timed_out) << Describe(r);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(r.exit_code, c.exit_code) << Describe(r);
    EXPECT_TRUE(SameFiles(inst.Data(), before));
  }
}

// ---- A damaged compressed file is never called plain -------------------

TEST(DamagedIndex, ACompressedFileCutToWholeRecordsIsRefused) {
  Installation inst;
  const Bytes compressed = Compressed(Cleaned(MakeIndex(45, 12)));
  ASSERT_GT(compressed.size(), 124u);
  Bytes cut(compressed.begin(),
            compressed.begin() + static_cast<ptrdiff_t>(compressed.size() / 62 * 62));
  ASSERT_NE(cut.size(), compressed.size());
  WriteBytes(inst.dir() / "CDB.IDX", cut);
  const Files before = inst.Data();
  const RunResult r = inst.Run("dequomba", {"CDB"});
  EXPECT_EQ(r.exit_code, 10) << Describe(r);
  EXPECT_NE(r.out.find("The compressed data is damaged."), std::string::npos) << Describe(r);
  EXPECT_TRUE(SameFiles(inst.Data(), before));
}

}  // namespace
