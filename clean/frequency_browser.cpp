#include "clean/frequency_browser.h"

#include <algorithm>
#include <optional>

#include "indexpack/index_record.h"
#include "platform/console.h"
#include "platform/database_lock.h"
#include "platform/dos_files.h"
#include "platform/process.h"
#include "toolkit/database_use.h"
#include "toolkit/frame.h"
#include "toolkit/picklist.h"
#include "toolkit/text.h"
#include "toolkit/windows.h"

namespace clean {
namespace {

using keywords::FrequencyCode;
using keywords::KeywordStore;

// The list window covers screen columns 1 to 46 and rows 1 to 25, left of
// the help text.
constexpr uint8_t kListColumn = 1;
constexpr uint8_t kListRow = 1;
constexpr uint8_t kListWidth = 44;
constexpr uint8_t kListHeight = 23;

struct HelpLine {
  uint8_t column;
  uint8_t row;
  std::string_view text;
};
constexpr HelpLine kHelpText[] = {
    {47, 2, "Checking Frequencies for File:"},
    {47, 5, "Press:"},
    {47, 6, " c - common"},
    {47, 7, " u - uncommon"},
    {47, 8, " r - rare"},
    {47, 9, " v - very rare"},
    {47, 10, " to change frequency."},
    {47, 11, "Press <F10> to leave freq. as is."},
    {47, 12, "Press <F9> to end the program."},
};
constexpr uint8_t kBaseNameColumn = 52;
constexpr uint8_t kBaseNameRow = 3;

void Box(std::string_view line1, std::string_view line2, std::string_view line3) {
  toolkit::FailureBox(line1, line2, line3, keywords::kStorePrompt);
}

[[noreturn]] void Usage(const BrowserBuild& build) {
  for (const std::string& line : UsageLines(build)) platform::ConsoleWriteLn(line);
  toolkit::ExitWithCode(10);
}

void DrawHelpText(std::string_view base_name) {
  const uint8_t attr = platform::TheScreen().text_attr;
  for (const HelpLine& line : kHelpText) toolkit::WriteAt(line.column, line.row, line.text, attr);
  toolkit::WriteAt(kBaseNameColumn, kBaseNameRow, base_name, attr);
}

// Opens the plain index, checks its length and opens it again for its
// records; ends the program with code 10 when it cannot be used.
platform::DosFile OpenIndex(const std::string& index_name) {
  platform::DosFile probe;
  if (probe.Open(index_name) != platform::dos::kOk) {
    platform::ConsoleWriteLn("Unable to open the index file" + index_name);
    toolkit::ExitWithCode(10);
  }
  const uint32_t length = probe.Size();
  if (!indexrec::IsPlainIndexLength(length)) {
    platform::ConsoleWriteLn("This program does not recognize the format of the index file:");
    platform::ConsoleWriteLn("  " + index_name);
    probe.Close();
    toolkit::ExitWithCode(10);
  }
  probe.Close();
  platform::DosFile index;
  platform::CheckIo(index.Open(index_name));
  // An index that another program changed between the two opens is not the
  // one checked: a read error, as a record cut short is.
  if (index.Size() != length) platform::RuntimeError(platform::dos::kDiskReadError);
  return index;
}

indexrec::IndexRecord ReadIndexRecord(platform::DosFile& index) {
  uint8_t raw[indexrec::kIndexRecordSize];
  size_t got = 0;
  platform::CheckIo(index.Read(raw, sizeof raw, &got));
  // A record cut short (the file shrank under the program) is a read error.
  if (got != sizeof raw) platform::RuntimeError(platform::dos::kDiskReadError);
  return indexrec::IndexRecord::Load(raw);
}

}  // namespace

std::vector<std::string> UsageLines(const BrowserBuild& build) {
  return {std::string(build.first_usage_line),
          toolkit::kMakersNotice,
          "",
          "Syntax is:  CLEAN <database name>",
          "",
          std::string(build.example_line),
          "\n\n\n\n\r",
          "Recommendation:  Run this program on a RAMDISK if you can."};
}

std::string HelpText(const BrowserBuild& build) {
  const std::string name(build.program_name);
  const std::string header(config::kClassHeaders[static_cast<size_t>(build.class_number) - 1]);
  return "usage: " + name +
         " DATABASE\n"
         "\n"
         "Walks DATABASE.IDX in the current directory topic by topic and shows each\n"
         "topic's keywords with their ratings (c common, u uncommon, r rare, v very\n"
         "rare). C, U, R and V set the rating of " +
         std::string(build.rates_whole_topic ? "every keyword of the topic"
                                             : "the highlighted keyword") +
         ";\n"
         "F10 writes the topic into DATABASE.KDX and DATABASE.KDT and goes on, F9\n"
         "ends at once. The database number comes from the " +
         header +
         " section of\n"
         "ZARN.INI, read from the program's own directory, or from the current\n"
         "directory when the program's holds none.\n"
         "\n"
         "Exit codes: 0 end of the index or F9; 10 usage shown, or the index cannot\n"
         "be opened or is no plain index; 40 no ZARN.INI found; 41 ZARN.INI cannot\n"
         "be used; 42 the database is not listed in ZARN.INI; 43 a topic was not\n"
         "written, or its keyword pair could not be read (after its box); 46 the\n"
         "program file is altered; 75 the database is in use by another program;\n"
         "99 standard input ended while a key was wanted; N after\n"
         "\"Runtime error N\".\n";
}

std::string BaseNameOf(std::string_view argument) {
  std::string base = toolkit::UpperCase(argument) + ".";
  if (base.size() > 50) base.resize(50);
  return base;
}

std::vector<FrequencyCode> ReadTopicRatings(KeywordStore& store, uint16_t topic_key) {
  std::vector<FrequencyCode> ratings;
  if (!store.Loaded() && !store.LoadKeywords(store.KeywordIndexName, store.KeywordRefName)) {
    return ratings;
  }
  for (size_t r = 1; r <= store.ReferenceCount(); ++r) {
    const keywords::KeywordReference reference = store.Reference(r);
    if (reference.TopicKey == topic_key) {
      ratings.push_back(keywords::InfoFrequency(reference.ReferenceInfo));
    }
  }
  return ratings;
}

uint8_t ReadTopicTag(const KeywordStore& store, uint16_t topic_key) {
  if (!store.Loaded()) return 0;
  for (size_t r = 1; r <= store.ReferenceCount(); ++r) {
    const keywords::KeywordReference reference = store.Reference(r);
    if (reference.TopicKey == topic_key) return keywords::InfoTopicTag(reference.ReferenceInfo);
  }
  return 0;
}

std::string DecorateItem(std::string_view keyword, FrequencyCode code) {
  return toolkit::LowerCase(keyword) + std::string(kFrequencySuffix[static_cast<size_t>(code) & 3]);
}

bool ApplyRatingKey(const BrowserBuild& build, uint8_t key, int picked, TopicRatings& topic) {
  const std::optional<FrequencyCode> code = keywords::FrequencyFromLetter(static_cast<char>(key));
  if (!code) return false;
  const char letter = keywords::FrequencyLetter(*code);
  auto rate = [&](size_t i) {
    topic.ratings[i] = *code;
    if (!topic.items[i].empty()) topic.items[i].back() = letter;
  };
  const size_t count = topic.items.size();
  if (build.rates_whole_topic) {
    for (size_t i = 0; i < count; ++i) rate(i);
  } else if (picked >= 1 && static_cast<size_t>(picked) <= count) {
    rate(static_cast<size_t>(picked) - 1);
  }
  return true;
}

namespace {

// After the store's "is damaged" box, once a run: a line on standard error
// that points to the repair, right after the box's own line.
void PointToRepair(const KeywordStore& store, std::string_view base_name) {
  static bool pointed = false;
  if (pointed || !store.LastLoadFoundDamage()) return;
  pointed = true;
  platform::WriteErrorLine(toolkit::ProgramName() + ": to put the keyword pair right: glommert " +
                           "--repair " + std::string(base_name.substr(0, base_name.size() - 1)));
}

}  // namespace

bool OpenTopic(KeywordStore& store, const indexrec::IndexRecord& record, uint8_t db_number,
               TopicSession& session) {
  session = TopicSession();
  session.record = record;
  session.db_number = db_number;
  session.topic_key = keywords::MakeTopicKey(db_number, record.TopicNumber());
  std::vector<FrequencyCode> ratings = ReadTopicRatings(store, session.topic_key);
  if (ratings.size() > kMaxTopicKeywords) {
    // The per-topic tables hold 255 keywords: the topic is left as it is.
    Box("The topic :", record.TopicName(), "has more than 255 keywords; it is left as it is.");
    return false;
  }
  session.topic_tag = ReadTopicTag(store, session.topic_key);
  const size_t n = store.ExtractTopicKeywords(session.topic_key, session.keywords);
  // Only a pair that appeared between the two loads gives more keywords than
  // ratings; those keywords show as common.
  ratings.resize(n, FrequencyCode::kCommon);
  session.topic.ratings = ratings;
  for (size_t i = 1; i <= n; ++i) {
    session.topic.items.push_back(DecorateItem(session.keywords.Get(i), ratings[i - 1]));
  }
  return true;
}

TopicEnd RateTopic(const BrowserBuild& build, TopicSession& session) {
  TopicRatings& topic = session.topic;
  const auto n = static_cast<int16_t>(topic.items.size());
  int16_t top = 1;
  int16_t selected = 1;
  uint8_t key = ' ';
  toolkit::PickListArgs args;
  args.items = &topic.items;
  // A title longer than the window's frame is cut by the list.
  args.title = session.record.TopicName().str();
  args.column = kListColumn;
  args.row = kListRow;
  args.width = kListWidth;
  args.height = kListHeight;
  args.top = &top;
  args.selected = &selected;
  args.count = n;
  args.frame_fg = 7;
  args.frame_bg = 0;
  args.text_fg = 7;
  args.text_bg = 0;
  args.bar_fg = 0;
  args.bar_bg = 7;
  args.framed = true;
  args.exit_keys = toolkit::MakeKeySet(
      {'C', 'R', 'U', 'V', 'c', 'r', 'u', 'v', toolkit::key::kF9, toolkit::key::kF10});
  args.key = &key;
  while (key != toolkit::key::kF10) {
    // A hot key returns with top moved but selected as the last exit key
    // left it: the bar is kept inside the window, on the item a rating key
    // then changes.
    const auto last_row = static_cast<int16_t>(std::min<int>(top + kListHeight - 1, n));
    if (selected > last_row && last_row >= top) selected = last_row;
    const int16_t picked = toolkit::PickList(args);
    key = static_cast<uint8_t>(toolkit::UpCaseChar(static_cast<char>(key)));
    if (ApplyRatingKey(build, key, picked, topic)) continue;
    if (key == toolkit::key::kF9) return TopicEnd::kStop;
  }
  return TopicEnd::kWriteBack;
}

bool WriteBackTopic(KeywordStore& store, std::string_view base_name, TopicSession& session) {
  // The names go back in upper case, whole: taken from the keywords, not
  // from the items, so that no character gives way to the suffix. They are
  // written into the topic's own keyword strings, so that the write-back
  // needs no string it could fail to get.
  for (size_t i = 1; i <= session.keywords.count(); ++i) {
    session.keywords.Set(i, toolkit::UpperCase(session.keywords.Get(i)));
  }
  // The ratings go into the new pair before it replaces the old one: a kill
  // at any moment leaves the previous topic's pair or this one's, whole.
  return store.RebuildKeywordFiles(session.record.TopicNumber(), base_name, session.topic_tag,
                                   session.keywords, session.db_number, session.topic.ratings);
}

void RunFrequencyBrowser(const BrowserBuild& build, int argc, char** argv) {
  // The browser takes the terminal's alternate screen for its whole run.
  toolkit::StartProgram(argc, argv,
                        platform::ConsoleOptions{.kind = platform::ProgramKind::kFullScreen});
  const config::Configuration& configuration =
      config::ReadConfiguration(config::ConfigUser::kFrequencyBrowser);
  toolkit::TakeProgramPath();
  toolkit::VerifyIntegrity();
  if (argc != 2) Usage(build);

  const std::string base_name = BaseNameOf(argv[1]);
  // The browser holds its database alone for its whole run: another
  // program's write between two topics would be lost at the next write-back,
  // and no other program recovers the pair while this one replaces it.
  const platform::DatabaseLock lock =
      toolkit::LockDatabaseOrStop(base_name, platform::LockMode::kExclusive);
  const std::string index_name = base_name + "IDX";
  KeywordStore store;
  store.KeywordIndexName = keywords::KdxName(base_name);
  store.KeywordRefName = keywords::KdtName(base_name);

  DrawHelpText(base_name);
  platform::DosFile index = OpenIndex(index_name);

  // The database number: the last entry of the build's class with this base
  // name. A database that is not listed has no number its references could
  // carry, so the program stops before it touches the keyword files.
  const std::optional<uint8_t> db_number =
      config::FindDbNumber(configuration.data.table, build.class_number, base_name);
  if (!db_number && !index.Eof()) {
    Box("The database :", base_name,
        "is not listed under " +
            std::string(config::kClassHeaders[static_cast<size_t>(build.class_number) - 1]) +
            " in ZARN.INI.");
    toolkit::Halt(kNotListedExitCode);
  }
  // A topic left as it was after a box (too many keywords, a keyword pair
  // that cannot be read or written) makes the run end with its own code.
  bool all_saved = true;
  const auto end_code = [&] { return all_saved ? uint8_t{0} : kTopicNotSavedExitCode; };
  TopicSession session;
  // From a topic's write-back to the next topic's list, the pair's names are
  // looked up with one check of the directory, which the write-back's own
  // changes keep current (the database's lock keeps other programs off the
  // pair meanwhile): the step does not read the folder again after its own
  // renames.
  std::optional<platform::SharedListingCheck> step;
  while (!index.Eof()) {
    const bool opened = OpenTopic(store, ReadIndexRecord(index), *db_number, session);
    step.reset();
    PointToRepair(store, base_name);
    // A pair that could not be loaded (its box said why) leaves the topic
    // unwritten whichever key ends it.
    if (!store.Loaded()) all_saved = false;
    if (!opened) {
      all_saved = false;
      continue;
    }
    // F9 drops the topic's changes: its pair stays as the previous topic
    // left it.
    if (RateTopic(build, session) == TopicEnd::kStop) toolkit::Halt(end_code());
    step.emplace();
    if (!WriteBackTopic(store, base_name, session)) all_saved = false;
    PointToRepair(store, base_name);
  }
  index.Close();
  toolkit::Halt(end_code());
}

}  // namespace clean
