#include "merger/talmirko.h"

#include <algorithm>
#include <vector>

#include "config/config_file.h"
#include "keywords/pair_replace.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/process.h"
#include "toolkit/frame.h"
#include "toolkit/little_endian.h"
#include "toolkit/text.h"

namespace merger {
namespace {

using keywords::kKeywordRecordSize;
using keywords::kKeywordReferenceSize;
using keywords::kMaxKeywords;
using keywords::kMaxMergeReferences;

using keywords::kFirstReferenceOffset;
using keywords::kKeywordNumberOffset;
using keywords::kReferenceCountOffset;
using keywords::kReferenceInfoOffset;
using toolkit::LoadU16;
using toolkit::StoreU16;

// The keyword of a record image, its length byte cut to 50.
std::string_view KeywordOf(const uint8_t* record) {
  const size_t length = std::min<size_t>(record[0], keywords::kMaxKeywordLength);
  return {reinterpret_cast<const char*>(record + 1), length};
}

// Reading position in one input of a merge.
struct Cursor {
  const KeywordSet& set;
  size_t keyword = 1;    // next record to take
  size_t reference = 1;  // first reference of that record's run
  bool Done() const { return keyword > set.keyword_count; }
};

// The output of a merge, filled from position 1.
class Appender {
 public:
  explicit Appender(KeywordSet& out) : out_(out) {
    out_.keyword_count = 0;
    out_.reference_count = 0;
  }

  size_t next_keyword() const { return out_.keyword_count + 1; }

  // Appends record (from input a) with the runs of a and then of b (count
  // references each, taken at the cursors, which move past them). A run
  // that would reach past its input's references is cut there.
  MergeOutcome Append(const uint8_t* record, Cursor& a, size_t a_count, Cursor* b, size_t b_count) {
    a_count = Available(a, a_count);
    if (b != nullptr) b_count = Available(*b, b_count);
    const size_t total = a_count + (b != nullptr ? b_count : 0);
    if (out_.reference_count + total > kMaxMergeReferences) {
      return MergeOutcome::kTooManyReferences;
    }
    if (out_.keyword_count + 1 > kMaxKeywords) return MergeOutcome::kTooManyKeywords;
    const size_t p = out_.keyword_count + 1;
    const size_t q = out_.reference_count + 1;
    CopyRun(a, a_count, p);
    if (b != nullptr) CopyRun(*b, b_count, p);
    uint8_t* stored = out_.KeywordAt(p);
    std::copy_n(record, kKeywordRecordSize, stored);
    StoreU16(stored + kKeywordNumberOffset, static_cast<uint16_t>(p));
    StoreU16(stored + kFirstReferenceOffset, static_cast<uint16_t>(q));
    StoreU16(stored + kReferenceCountOffset, static_cast<uint16_t>(total));
    out_.keyword_count = p;
    return MergeOutcome::kMerged;
  }

 private:
  static size_t Available(const Cursor& c, size_t count) {
    const size_t left =
        c.reference <= c.set.reference_count ? c.set.reference_count - c.reference + 1 : 0;
    return std::min(count, left);
  }

  void CopyRun(Cursor& c, size_t count, size_t keyword_number) {
    for (size_t i = 0; i < count; ++i) {
      uint8_t* to = out_.ReferenceAt(++out_.reference_count);
      std::copy_n(c.set.ReferenceAt(c.reference++), kKeywordReferenceSize, to);
      to[kReferenceInfoOffset] = static_cast<uint8_t>(keyword_number);
    }
  }

  KeywordSet& out_;
};

// AppendKeyword: the cursor's record with its own run.
MergeOutcome AppendKeyword(Appender& out, Cursor& c) {
  const uint8_t* record = c.set.KeywordAt(c.keyword++);
  return out.Append(record, c, LoadU16(record + kReferenceCountOffset), nullptr, 0);
}

// AppendRemaining: the input's records left, until its references run out.
MergeResult AppendRemaining(Appender& out, Cursor& c) {
  while (!c.Done() && c.reference <= c.set.reference_count) {
    if (out.next_keyword() > kMaxKeywords) return {MergeOutcome::kTooManyKeywords, true};
    const MergeOutcome outcome = AppendKeyword(out, c);
    if (outcome != MergeOutcome::kMerged) return {outcome, false};
  }
  return {};
}

// ---- The program ---------------------------------------------------------

struct ClassLetter {
  std::string_view letter;
  int class_number;
  std::string_view no_database;
};

constexpr ClassLetter kClassLetters[] = {
    {"I", config::kMagicItems, "There are no Magic Item databases!."},
    {"S", config::kSpells, "There are no Spell databases!."},
    {"M", config::kMonsters, "There are no Monster databases!."},
};

void Line(std::string_view text = {}) { platform::ConsoleWriteLn(text); }

[[noreturn]] void Usage() {
  Line("Usage is: Talmirko M|S|I");
  Line("This will merge the Monster/Spell/Magic Items keyword databases");
  Line("\n");
  Line("Example: TALMIRKO  S");
  Line();
  Line("Be sure all the appropriate *.KDT and *.KDX files and the ZARN.INI file");
  Line("are located in the current directory.\r\n\n\n\n\n");
  toolkit::ExitWithCode(10);
}

[[noreturn]] void Stop(std::string_view line) {
  Line(line);
  toolkit::ExitWithCode(10);
}

// Reads a whole open file; a read error is the run-time's unchecked I/O
// error.
std::vector<uint8_t> ReadWhole(platform::DosFile& file) {
  std::vector<uint8_t> bytes(file.Size());
  size_t got = 0;
  const uint16_t error = file.Read(bytes.data(), bytes.size(), &got);
  platform::CheckIo(error);
  bytes.resize(got);
  return bytes;
}

// Reads a database's pair into set. Databases 1 and 2 must be there; a
// later one that is missing is reported and skipped (false). Pairs too
// large for the working sets, or not fit to merge, stop the program before
// anything is written.
bool ReadDatabase(const config::DataFileEntry& entry, bool required, KeywordSet& set) {
  const std::string kdt_name = keywords::KdtName(entry.BaseName);
  const std::string kdx_name = keywords::KdxName(entry.BaseName);
  platform::DosFile kdt;
  platform::DosFile kdx;
  const bool recovered = keywords::RecoverKeywordPair(kdx_name, kdt_name) == platform::dos::kOk;
  if (!recovered || kdt.Open(kdt_name) != platform::dos::kOk ||
      kdx.Open(kdx_name) != platform::dos::kOk) {
    if (required) Stop("Unable to open file: " + (kdt.IsOpen() ? kdx_name : kdt_name));
    Line("Keyword files for " + entry.Title.str() + " Could not be found.");
    return false;
  }
  if (kdx.Size() / kKeywordRecordSize > kMaxKeywords ||
      kdt.Size() / kKeywordReferenceSize > kMaxMergeReferences) {
    Stop("Keyword files for " + entry.Title.str() + " are too large to merge.");
  }
  const std::vector<uint8_t> references = ReadWhole(kdt);
  const std::vector<uint8_t> records = ReadWhole(kdx);
  kdt.Close();
  kdx.Close();
  if (!set.Assign(records, references)) {
    Stop("Keyword files for " + entry.Title.str() + " are too large to merge.");
  }
  // Keyword files edited in place (new keywords appended) are put in order
  // first; only damaged runs are refused.
  std::string problem = CheckMergeInput(set);
  if (!problem.empty() && SortMergeInput(set)) problem.clear();
  if (!problem.empty()) {
    Line("Keyword files for " + entry.Title.str() + " cannot be merged:");
    Stop("  " + kdx_name + ": " + problem);
  }
  return true;
}

void Merge(const KeywordSet& input1, const KeywordSet& input2, KeywordSet& output) {
  const MergeResult result = MergeKeywordSets(input1, input2, output);
  if (result.outcome == MergeOutcome::kMerged) return;
  if (result.oh_oh) Line("Oh Oh");
  platform::RuntimeError(platform::kRangeError);
}

// Writes the merged pair as one change (ReplaceKeywordPair): a failure
// leaves the previous merged pair. A merge of one database reports failures
// as the run-time's I/O errors; otherwise they are reported by name with
// exit code 10.
void WriteMergedPair(std::string_view base, const KeywordSet& set, bool single) {
  const std::string kdt_name = keywords::KdtName(base);
  const std::string kdx_name = keywords::KdxName(base);
  const keywords::PairReplaceResult written = keywords::ReplaceKeywordPair(
      kdx_name, set.KdxImage(), kdt_name, set.KdtImage(), keywords::WriteOrder::kKdtFirst);
  using Status = keywords::PairReplaceResult::Status;
  if (written.status == Status::kReplaced) return;
  if (single) {
    platform::RuntimeError(written.error != 0 ? written.error : platform::dos::kDiskWriteError);
  }
  switch (written.status) {
    case Status::kCreateFailed:
      Stop("Unable to create file: " + written.file);
    case Status::kWriteFailed:
      Stop("Unable to write file: " + written.file);
    default:
      Stop("Unable to replace file: " + written.file);
  }
}

}  // namespace

bool KeywordSet::TakeBlock() {
  references = platform::HeapBlock::Allocate(kReferenceBlockBytes);
  reference_count = 0;
  return static_cast<bool>(references);
}

bool KeywordSet::Assign(std::span<const uint8_t> kdx, std::span<const uint8_t> kdt) {
  const size_t records = kdx.size() / kKeywordRecordSize;
  const size_t refs = kdt.size() / kKeywordReferenceSize;
  if (records > kMaxKeywords || refs > kMaxMergeReferences) return false;
  std::copy_n(kdx.data(), records * kKeywordRecordSize, keywords.data());
  std::copy_n(kdt.data(), refs * kKeywordReferenceSize, references.data());
  keyword_count = records;
  reference_count = refs;
  return true;
}

void KeywordSet::CopyFrom(const KeywordSet& other) {
  keywords = other.keywords;
  std::copy_n(other.references.data(), other.reference_count * kKeywordReferenceSize,
              references.data());
  keyword_count = other.keyword_count;
  reference_count = other.reference_count;
}

std::string CheckMergeInput(const KeywordSet& set) {
  size_t next = 1;
  for (size_t k = 1; k <= set.keyword_count; ++k) {
    const uint8_t* record = set.KeywordAt(k);
    const std::string name = "keyword " + std::to_string(k);
    if (k > 1) {
      const int order =
          keywords::CompareKeywords(KeywordOf(set.KeywordAt(k - 1)), KeywordOf(record));
      if (order == 0) return name + " repeats the keyword before it";
      if (order > 0) return name + " is out of keyword order";
    }
    const uint16_t count = LoadU16(record + kReferenceCountOffset);
    if (count == 0) return name + " has no reference";
    if (LoadU16(record + kFirstReferenceOffset) != next) {
      return name + " does not start its references where the keyword before it ends";
    }
    next += count;
  }
  if (next - 1 != set.reference_count) {
    return "its keywords have " + std::to_string(next - 1) + " references, the .KDT " +
           std::to_string(set.reference_count);
  }
  return {};
}

bool SortMergeInput(KeywordSet& set) {
  if (CheckMergeInput(set).empty()) return true;
  // The runs must be sound: contiguous in file order and covering the
  // references (a keyword without references may stand anywhere).
  size_t next = 1;
  std::vector<size_t> order;
  for (size_t k = 1; k <= set.keyword_count; ++k) {
    const uint8_t* record = set.KeywordAt(k);
    const uint16_t count = LoadU16(record + kReferenceCountOffset);
    if (count == 0) continue;
    if (LoadU16(record + kFirstReferenceOffset) != next) return false;
    next += count;
    order.push_back(k);
  }
  if (next - 1 != set.reference_count) return false;

  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    return keywords::CompareKeywords(KeywordOf(set.KeywordAt(x)), KeywordOf(set.KeywordAt(y))) < 0;
  });
  std::vector<uint8_t> records(order.size() * kKeywordRecordSize);
  std::vector<uint8_t> references(set.reference_count * kKeywordReferenceSize);
  size_t p = 0;  // keywords stored
  size_t q = 0;  // references stored
  for (size_t i = 0; i < order.size(); ++i) {
    const uint8_t* record = set.KeywordAt(order[i]);
    const bool repeat = i > 0 && KeywordOf(record) == KeywordOf(set.KeywordAt(order[i - 1]));
    uint8_t* stored = records.data() + (repeat ? p - 1 : p) * kKeywordRecordSize;
    if (!repeat) {
      ++p;
      std::copy_n(record, kKeywordRecordSize, stored);
      StoreU16(stored + kKeywordNumberOffset, static_cast<uint16_t>(p));
      StoreU16(stored + kFirstReferenceOffset, static_cast<uint16_t>(q + 1));
      StoreU16(stored + kReferenceCountOffset, 0);
    }
    const uint16_t first = LoadU16(record + kFirstReferenceOffset);
    const uint16_t count = LoadU16(record + kReferenceCountOffset);
    for (uint16_t r = 0; r < count; ++r) {
      uint8_t* to = references.data() + q++ * kKeywordReferenceSize;
      std::copy_n(set.ReferenceAt(first + r), kKeywordReferenceSize, to);
      to[kReferenceInfoOffset] = static_cast<uint8_t>(p);
    }
    StoreU16(stored + kReferenceCountOffset,
             static_cast<uint16_t>(LoadU16(stored + kReferenceCountOffset) + count));
  }
  std::copy(records.begin(), records.end(), set.keywords.begin());
  std::copy(references.begin(), references.end(), set.references.data());
  set.keyword_count = p;
  return true;
}

MergeResult MergeKeywordSets(const KeywordSet& input1, const KeywordSet& input2,
                             KeywordSet& output) {
  Appender out(output);
  Cursor a{input1};
  Cursor b{input2};
  while (!a.Done() && !b.Done()) {
    const uint8_t* ra = input1.KeywordAt(a.keyword);
    const uint8_t* rb = input2.KeywordAt(b.keyword);
    const int order = keywords::CompareKeywords(KeywordOf(ra), KeywordOf(rb));
    MergeOutcome outcome;
    if (order < 0) {
      outcome = AppendKeyword(out, a);
    } else if (order > 0) {
      outcome = AppendKeyword(out, b);
    } else {
      ++a.keyword;
      ++b.keyword;
      outcome = out.Append(ra, a, LoadU16(ra + kReferenceCountOffset), &b,
                           LoadU16(rb + kReferenceCountOffset));
    }
    if (outcome != MergeOutcome::kMerged) return {outcome, false};
  }
  return a.Done() ? AppendRemaining(out, b) : AppendRemaining(out, a);
}

void RunTalmirko(int argc, char** argv) {
  toolkit::StartProgram(argc, argv);
  config::ReadConfiguration(config::ConfigUser::kMerger);
  platform::TheScreen().ClrScr();
  Line("TALMIRKO - A keyword database merging utility for creating databases");
  Line("           for use with the QUORBEL.");
  Line(toolkit::kMakersNotice);
  Line();

  toolkit::TakeProgramPath();
  toolkit::VerifyIntegrity();
  if (argc != 2) Usage();
  const config::Configuration& configuration =
      config::ReadConfiguration(config::ConfigUser::kMerger);
  const std::string letter = toolkit::UpperCase(std::string_view(argv[1]).substr(0, 9));
  const ClassLetter* chosen = nullptr;
  for (const ClassLetter& c : kClassLetters) {
    if (letter == c.letter) chosen = &c;
  }
  if (chosen == nullptr) Usage();
  const config::DataFileTable& table = configuration.data.table;
  const size_t databases = table.Count(chosen->class_number);
  if (databases == 0) {
    Line(chosen->no_database);
    toolkit::ExitWithCode(0);
  }

  KeywordSet input1;
  KeywordSet input2;
  KeywordSet output;
  for (KeywordSet* set : {&input1, &input2, &output}) {
    if (!set->TakeBlock()) Stop("Insufficient memory to merge the keyword files.");
  }

  const std::string_view merged = keywords::MergedBaseName(chosen->class_number);
  ReadDatabase(table.Entry(chosen->class_number, 1), true, input1);
  if (databases == 1) {
    WriteMergedPair(merged, input1, true);
  } else {
    ReadDatabase(table.Entry(chosen->class_number, 2), true, input2);
    Merge(input1, input2, output);
    for (size_t k = 3; k <= databases; ++k) {
      input1.CopyFrom(output);
      if (!ReadDatabase(table.Entry(chosen->class_number, k), false, input2)) continue;
      Merge(input1, input2, output);
    }
    WriteMergedPair(merged, output, false);
  }
  for (KeywordSet* set : {&input1, &input2, &output}) set->references.Release();
  Line("\n\rDone!");
  toolkit::ExitWithCode(0);
}

}  // namespace merger
