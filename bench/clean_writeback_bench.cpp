// The frequency browser's step from F10 to the next topic's list: the
// topic's write-back (the whole pair rewritten), the next topic's ratings,
// tag and keywords read from the pair loaded again, its items decorated and
// its list drawn. The whole loop runs in this process on a headless screen,
// on a pair of 255 keywords and 16,000 references, in a directory on the
// disk and in one on tmpfs (where a flush costs nothing), beside two
// yardsticks measured in the same run: writing the pair's two files without
// and with a flush.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "clean/frequency_browser.h"
#include "indexpack/index_record.h"
#include "keywords/keyword_files.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/keyboard.h"
#include "toolkit/windows.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kKeywords = 255;
constexpr size_t kTopics = 1000;
constexpr size_t kKeywordsPerTopic = 16;  // 16,000 references in all
constexpr uint8_t kDbNumber = 1;

// The pair: topic t refers to 16 keywords spread over the 255, rated at
// random; runs in keyword order, each run in topic order.
keywords::PairImages BenchPair() {
  std::mt19937 rng(7);
  std::vector<keywords::KeywordEntry> entries(kKeywords);
  for (size_t k = 0; k < kKeywords; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "KEYWORD%03zu", k + 1);
    entries[k].keyword = name;
  }
  for (size_t t = 0; t < kTopics; ++t) {
    for (size_t j = 0; j < kKeywordsPerTopic; ++j) {
      const size_t k = (t * 7 + j * 16) % kKeywords;
      const auto code = static_cast<keywords::FrequencyCode>(rng() % 4);
      entries[k].refs.push_back(
          {keywords::MakeTopicKey(kDbNumber, static_cast<uint16_t>(t)),
           keywords::MakeReferenceInfo(0, static_cast<uint8_t>(t % 16), code)});
    }
  }
  return keywords::BuildPair(entries);
}

void WriteAll(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A database directory with the pair, an index of kTopics topics and
// `others` other files (empty, of names no program looks for).
fs::path MakeDatabase(const fs::path& parent, size_t others = 0) {
  std::string templ = (parent / "clean-bench-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) std::abort();
  const fs::path dir = templ;
  const keywords::PairImages pair = BenchPair();
  WriteAll(dir / "MUSER.KDX", pair.kdx);
  WriteAll(dir / "MUSER.KDT", pair.kdt);
  std::vector<uint8_t> index;
  for (size_t t = 0; t < kTopics; ++t) {
    indexrec::IndexRecord record;
    record.SetTopicName("Topic " + std::to_string(t));
    record.SetTopicNumber(static_cast<uint16_t>(t));
    index.resize(index.size() + indexrec::kIndexRecordSize);
    record.Store(index.data() + index.size() - indexrec::kIndexRecordSize);
  }
  WriteAll(dir / "MUSER.IDX", index);
  for (size_t k = 0; k < others; ++k) {
    std::ofstream touch(dir / ("OTHER" + std::to_string(k) + ".DAT"));
  }
  return dir;
}

void StartHeadless() {
  static bool started = false;
  if (started) return;
  started = true;
  platform::InitHeadlessConsole();
  toolkit::InitWindows();
}

// Runs the F10 loop in a database under parent, topic after topic, with
// state.range(0) other files in the database's folder.
void F10ToNextList(benchmark::State& state, const fs::path& parent) {
  StartHeadless();
  const fs::path old_dir = fs::current_path();
  const fs::path dir = MakeDatabase(parent, static_cast<size_t>(state.range(0)));
  fs::current_path(dir);
  keywords::KeywordStore store;
  store.KeywordIndexName = "MUSER.KDX";
  store.KeywordRefName = "MUSER.KDT";
  std::vector<indexrec::IndexRecord> records;
  {
    std::ifstream in("MUSER.IDX", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    records = indexrec::ParseIndex(bytes);
  }
  size_t next = 0;
  size_t items = 0;
  clean::TopicSession session;
  clean::OpenTopic(store, records[next++], kDbNumber, session);
  for (auto _ : state) {
    platform::PushKey({0, 68});  // F10
    if (clean::RateTopic(clean::kSpellBuild, session) != clean::TopicEnd::kWriteBack) {
      state.SkipWithError("the list did not end with F10");
      break;
    }
    // The program looks the pair's names up with one check of the
    // directory from the write-back to the next topic's list.
    std::optional<platform::SharedListingCheck> step;
    step.emplace();
    if (!clean::WriteBackTopic(store, "MUSER.", session)) {
      state.SkipWithError("the write-back failed");
      break;
    }
    if (!clean::OpenTopic(store, records[next], kDbNumber, session)) {
      state.SkipWithError("a topic was refused");
      break;
    }
    step.reset();
    items += session.topic.items.size();
    next = (next + 1) % records.size();
  }
  state.counters["items_per_topic"] =
      state.iterations() == 0
          ? 0
          : static_cast<double>(items) / static_cast<double>(state.iterations());
  state.counters["keywords"] = static_cast<double>(kKeywords);
  state.counters["references"] = static_cast<double>(kTopics * kKeywordsPerTopic);
  store.ReleaseKeywords();
  fs::current_path(old_dir);
  fs::remove_all(dir);
}

// Yardstick, the step's file work: the pair's two files read whole, written
// whole under temporary names and renamed over the pair, with or without a
// flush of each and of the directory.
void WritePair(benchmark::State& state, const fs::path& parent, bool flush) {
  const fs::path dir = MakeDatabase(parent);
  const keywords::PairImages pair = BenchPair();
  std::vector<uint8_t> buffer(pair.kdx.size() + pair.kdt.size());
  for (auto _ : state) {
    for (const char* name : {"MUSER.KDX", "MUSER.KDT"}) {
      const int fd = ::open((dir / name).c_str(), O_RDWR);
      while (::read(fd, buffer.data(), buffer.size()) > 0) {
      }
      ::close(fd);
    }
    for (const auto& [name, bytes] :
         {std::pair{"MUSER.KDX", &pair.kdx}, {"MUSER.KDT", &pair.kdt}}) {
      const std::string temp = (dir / (std::string(name) + ".new")).string();
      const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (::write(fd, bytes->data(), bytes->size()) != static_cast<ssize_t>(bytes->size())) {
        std::abort();
      }
      if (flush) ::fsync(fd);
      ::close(fd);
      ::rename(temp.c_str(), (dir / name).c_str());
    }
    if (flush) {
      const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
      ::fsync(fd);
      ::close(fd);
    }
  }
  fs::remove_all(dir);
}

const fs::path kDiskParent = fs::temp_directory_path();
const fs::path kTmpfsParent = "/dev/shm";

BENCHMARK_CAPTURE(F10ToNextList, disk, kDiskParent)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(F10ToNextList, tmpfs, kTmpfsParent)
    ->Arg(0)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WritePair, disk_no_flush, kDiskParent, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WritePair, disk_flushed, kDiskParent, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WritePair, tmpfs_flushed, kTmpfsParent, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
