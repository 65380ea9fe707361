#include "dumper/keyword_dumper.h"

#include <string>

#include "keywords/pair_replace.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "toolkit/frame.h"
#include "toolkit/short_string.h"
#include "toolkit/text.h"

namespace dumper {
namespace {

constexpr size_t kRecordSize = 57;  // one KeywordRecord of a .KDX
constexpr int kPageLines = 23;

// Where the program's text goes: the screen before the arguments are
// accepted, the process's standard output after.
struct Output {
  bool to_stdout = false;
  void Write(std::string_view s) const {
    to_stdout ? platform::StdOutWrite(s) : platform::ConsoleWrite(s);
  }
  void WriteLn(std::string_view s = {}) const {
    to_stdout ? platform::StdOutWriteLn(s) : platform::ConsoleWriteLn(s);
  }
};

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
  platform::SetConsoleMirrorFd(2);
  toolkit::StartProgram(argc, argv);
  toolkit::TakeProgramPath();
  toolkit::VerifyIntegrity();
  Output out;
  out.WriteLn("VESPADOR - Keyword dumper");
  out.WriteLn(toolkit::kMakersNotice);

  const int args = argc - 1;
  if (args < 1 || args > 2) Usage(out);
  toolkit::ShortString<79> name;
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

  out.to_stdout = true;
  const std::string file_name = name.str() + ".KDX";
  platform::DosFile file;
  // A replacement of the pair that was cut short is finished or undone first.
  const bool recovered =
      keywords::RecoverKeywordPair(file_name, name.str() + ".KDT") == platform::dos::kOk;
  if (!recovered || file.Open(file_name) != platform::dos::kOk) {
    out.Write("Unable to open file: " + file_name + "\n\n");
    out.WriteLn();
    Usage(out);
  }

  uint16_t line = 1;
  while (!file.Eof()) {
    uint8_t record[kRecordSize];
    size_t got = 0;
    const uint16_t error = file.Read(record, kRecordSize, &got);
    platform::CheckIo(error);
    if (got < kRecordSize) platform::RuntimeError(platform::dos::kDiskReadError);
    toolkit::ShortString<50> keyword;
    keyword.Load(record);
    out.WriteLn(keyword.view());
    ++line;
    if (line % kPageLines == 0 && paging) {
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
