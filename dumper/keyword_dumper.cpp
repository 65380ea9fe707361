#include "dumper/keyword_dumper.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/short_string.h"
#include "keywords/pair_replace.h"
#include "platform/console.h"
#include "platform/database_lock.h"
#include "platform/dos_files.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "toolkit/database_use.h"
#include "toolkit/frame.h"
#include "toolkit/text.h"

namespace dumper {
namespace {

constexpr size_t kRecordSize = 57;  // one KeywordRecord of a .KDX
constexpr int kPageLines = 23;

// Where the program's text goes: the screen until the database is open,
// the process's standard output after: what a failed run says is never
// taken for a listing.
struct Output {
  bool to_stdout = false;
  void Write(std::string_view s) const {
    to_stdout ? platform::StdOutWrite(s) : platform::ConsoleWrite(s);
  }
  void WriteLn(std::string_view s = {}) const {
    to_stdout ? platform::StdOutWriteLn(s) : platform::ConsoleWriteLn(s);
  }
};

// The records of the open file, up to the size its open found, read in
// blocks of whole records: a keyword file of up to 1,150 keywords takes
// one read. A read error, or a last record cut short, ends the program with
// the run-time's report once the records before it have been listed.
class RecordReader {
 public:
  RecordReader(platform::DosFile* file, uint32_t size)
      : file_(file), left_(size), block_(std::min<size_t>(size, kBlockRecords * kRecordSize)) {}

  // The next whole record, or null at the end of the file.
  const uint8_t* Next() {
    if (at_ == held_) Refill();
    if (at_ == held_) return nullptr;
    if (held_ - at_ < kRecordSize) {
      platform::CheckIo(failed_);
      platform::RuntimeError(platform::dos::kDiskReadError);
    }
    const uint8_t* record = block_.data() + at_;
    at_ += kRecordSize;
    return record;
  }

 private:
  void Refill() {
    at_ = held_ = 0;
    platform::CheckIo(failed_);
    if (left_ == 0) return;
    const size_t want = std::min<size_t>(left_, block_.size());
    failed_ = file_->Read(block_.data(), want, &held_);
    // A file that shrank since its open ends where its data ends.
    left_ = held_ < want ? 0 : left_ - static_cast<uint32_t>(want);
    if (held_ == 0) platform::CheckIo(failed_);
  }

  platform::DosFile* file_;
  uint32_t left_;
  static constexpr size_t kBlockRecords = 1150;
  std::vector<uint8_t> block_;
  size_t at_ = 0;
  size_t held_ = 0;
  uint16_t failed_ = platform::dos::kOk;
};

// Whether the listing stops for a key after this keyword. On a screen of
// 25 rows or more (and when the listing is not on the terminal) it stops
// when the line counter reaches a multiple of 23. A smaller terminal would
// scroll keywords away before the stop, so there a page is the keywords
// that fit above the blank line, the prompt and the cursor's row.
bool PageEnds(uint16_t line, int on_page) {
  const int rows = platform::StdOutTerminalRows();
  if (rows >= platform::kScreenRows) return line % kPageLines == 0;
  return on_page >= std::max(1, rows - 3);
}

[[noreturn]] void Usage(const Output& out) {
  out.Write("\n\n");
  out.Write("Syntax:   VESPADOR [/P] <datbase name>\n");
  out.WriteLn();
  out.WriteLn("          /P  -  This option causes the keys to be displayed");
  out.WriteLn("                   1 screenful at a time.");
  out.WriteLn("Example:  VESPADOR MUSER");
  out.WriteLn("          VESPADOR /P MUSER");
  toolkit::ExitWithCode(10);
}

}  // namespace

void RunKeywordDumper(int argc, char** argv) {
  // Without a terminal the screen's text goes to standard error, so that
  // standard output carries the listing alone.
  toolkit::StartProgram(argc, argv, platform::ConsoleOptions{.output_is_stdout = true});
  toolkit::TakeProgramPath();
  toolkit::VerifyIntegrity();
  Output out;
  out.WriteLn("VESPADOR - Keyword dumper");
  out.WriteLn(toolkit::kMakersNotice);

  const int args = argc - 1;
  if (args < 1 || args > 2) Usage(out);
  formats::ShortString<79> name;
  std::string option;
  if (args == 2) {
    name = argv[2];
    option = std::string(argv[1]).substr(0, 5);
    if (option.size() >= 2) option[1] = toolkit::UpCaseChar(option[1]);
    if (option != "/P") Usage(out);
  } else {
    name = argv[1];
  }
  const bool paging = option == "/P";

  const std::string file_name = name.str() + ".KDX";
  platform::DosFile file;
  uint32_t size = 0;
  // A replacement of the pair that was cut short is finished or undone
  // first, under the lock. Once open, the .KDX is a whole file whatever
  // happens to its name (a replacement renames a new file over it), so the
  // lock goes before the listing: a paged listing keeps no writer waiting.
  bool recovered = false;
  {
    platform::DatabaseLock lock =
        toolkit::LockDatabaseOrStop(name.view(), platform::LockMode::kShared);
    std::vector<std::string> strays;
    const uint16_t recovery =
        keywords::RecoverKeywordPairForReading(lock, file_name, name.str() + ".KDT", &strays);
    if (recovery == platform::dos::kLockViolation) toolkit::StopForLock(lock, recovery);
    for (const std::string& stray : strays) {
      platform::ConsoleWriteLn(toolkit::StrayRemovedLine(stray));
    }
    recovered = recovery == platform::dos::kOk && file.Open(file_name, &size) == platform::dos::kOk;
  }
  if (!recovered) {
    out.Write("Unable to open file: " + file_name + "\n\n");
    out.WriteLn();
    Usage(out);
  }

  out.to_stdout = true;
  uint16_t line = 1;
  int on_page = 0;  // keywords written since the last stop
  RecordReader reader(&file, size);
  while (const uint8_t* record = reader.Next()) {
    formats::ShortString<50> keyword;
    keyword.Load(record);
    out.WriteLn(keyword.view());
    ++line;
    ++on_page;
    if (paging && PageEnds(line, on_page)) {
      on_page = 0;
      // The prompt goes where the person at the keyboard sees it (the
      // terminal even while the listing is redirected). On the full screen
      // the cursor is then on row 25: the prompt's row 24 is erased and the
      // listing goes on from the blank row 23.
      platform::PromptWrite("\n");
      platform::PromptWriteLn("                     Press a key for more");
      platform::ReadKey();
      const int row = platform::TheScreen().WhereY();
      platform::PromptGotoXY(1, row - 1);
      platform::PromptClrEol();
      platform::PromptGotoXY(1, row - 2);
    }
  }
  file.Close();
  toolkit::ExitWithCode(0);
}

}  // namespace dumper
