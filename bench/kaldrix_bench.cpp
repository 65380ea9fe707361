// The database builder on a database at the limits (1,000 topics, 255
// keywords, 16,000 references, a text of about 200 bytes each): the source
// read, the build in memory, and the whole `kaldrix NAME` process, against
// the yardstick of writing the built files as the builder does (each under a
// temporary name, flushed to disk, renamed into place, the folder flushed).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "kaldrix/builder.h"
#include "kaldrix/source.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr size_t kTopics = 1000;
constexpr size_t kKeywords = 255;
constexpr size_t kReferencesPerTopic = 16;

// Builds the same text on every call, since all its values follow from the topic and keyword
// counters.
std::string BenchSource() {
  std::string out = "# BENCH: a database at the limits\n";
  for (size_t t = 0; t < kTopics; ++t) {
    out += "\n[[topic]]\nname = \"Topic number " + std::to_string(t) +
           "\"\nnumber = " + std::to_string(t) + "\ntag = " + std::to_string(t % 16) +
           "\nkeywords = [";
    for (size_t k = 0; k < kReferencesPerTopic; ++k) {
      // The steps of 16 reach at most 240, below 255, so the 16 keywords of a topic are all
      // different. Topic 1 gets 7, 23 and so on up to 247; topic 3 starts at 21 and its last, 261,
      // wraps to 6.
      const size_t keyword = (t * 7 + k * 16) % kKeywords;
      // Every third keyword, from k = 0, is written as a pair with "r" and the others as plain
      // strings: topic 0 begins with ["KEYWORD 0", "r"], "KEYWORD 16", "KEYWORD 32".
      out += (k ? ", " : "") + std::string(k % 3 ? "\"" : "[\"") + "KEYWORD " +
             std::to_string(keyword) + (k % 3 ? "\"" : "\", \"r\"]");
    }
    out += "]\ntext = \"\"\"\n";
    for (int line = 0; line < 4; ++line) out += "A line of the topic's text, café and all.\n";
    out += "\"\"\"\n";
  }
  return out;
}

// std::get throws std::bad_variant_access if ReadSource returned anything but a Source, so a
// source it refuses ends the run instead of being timed.
kaldrix::Source Parsed(const std::string& text) {
  return std::get<kaldrix::Source>(kaldrix::ReadSource(text));
}

// A folder holding the source and its ZARN.INI, removed with everything in it on destruction. The
// process id keeps concurrent runs apart, but two objects in one process share the path and must
// not be alive together.
struct BenchDir {
  // In BENCH_DIR (a tmpfs shows the work without the disk), else the
  // temporary folder.
  fs::path path = fs::path(std::getenv("BENCH_DIR") ? std::getenv("BENCH_DIR")
                                                    : fs::temp_directory_path().c_str()) /
                  ("kaldrix-bench-" + std::to_string(getpid()));
  BenchDir() {
    fs::create_directories(path);
    std::ofstream(path / "ZARN.INI") << "[TOPICS]\r\nBench|BENCH|BENCH.IDX\r\n\r\n";
    std::ofstream(path / "BENCH.toml") << BenchSource();
  }
  ~BenchDir() { fs::remove_all(path); }
};

// The order matters: the data is flushed before the rename, so the final name does not come to
// stand for unflushed contents, and the folder is flushed last because the rename itself is a
// change to the folder. The temporary file lies in the same folder, as a rename cannot cross file
// systems.
void WriteDurably(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string temporary = (dir / ("#" + name)).string();
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      fsync(fd) != 0 || close(fd) != 0) {
    std::perror("bench write");
  }
  fs::rename(temporary, dir / name);
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  fsync(dfd);
  close(dfd);
}

void BM_ReadSource(benchmark::State& state) {
  const std::string text = BenchSource();
  for (auto _ : state) benchmark::DoNotOptimize(kaldrix::ReadSource(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadSource)->Unit(benchmark::kMillisecond);

void BM_BuildInMemory(benchmark::State& state) {
  // Parsed once before the loop, so only the build is timed; BM_ReadSource measures the reading.
  const kaldrix::Source source = Parsed(BenchSource());
  for (auto _ : state) benchmark::DoNotOptimize(kaldrix::BuildDatabase(source, 0, {}));
}
BENCHMARK(BM_BuildInMemory)->Unit(benchmark::kMillisecond);

// The yardstick: the built files written as the builder writes them.
void BM_WriteTheFiles(benchmark::State& state) {
  BenchDir dir;
  const auto built =
      std::get<kaldrix::BuiltDatabase>(kaldrix::BuildDatabase(Parsed(BenchSource()), 0, {}));
  const std::vector<uint8_t> record(38, 'x');
  for (auto _ : state) {
    WriteDurably(dir.path, "BENCH.KDX", built.pair.kdx);
    WriteDurably(dir.path, "BENCH.KDT", built.pair.kdt);
    WriteDurably(dir.path, "BENCH.IDX", built.index);
    WriteDurably(dir.path, "BENCH.PAK", *built.data_file);
    WriteDurably(dir.path, "BENCH.BLT", record);
  }
}
// Real time is used because waiting for the disk in fsync takes hardly any CPU time.
BENCHMARK(BM_WriteTheFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// All rounds share one folder, so from the second on the program finds there what the round before
// left.
void BM_KaldrixProcess(benchmark::State& state) {
  BenchDir dir;
  const std::string program = std::string(QB_BIN_DIR) + "/kaldrix";
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("BENCH"), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The child changes folder before it starts the program, so that it runs beside ZARN.INI and
  // BENCH.toml. A relative QB_BIN_DIR would therefore be looked up from that folder.
  posix_spawn_file_actions_addchdir_np(&actions, dir.path.c_str());
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) break;
    int status = 0;
    // Waiting puts the child's whole run inside the measured round and reaps it, so finished
    // processes do not pile up.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("kaldrix failed");
  }
  posix_spawn_file_actions_destroy(&actions);
}
// The work happens in the child, which this process's CPU clock does not count, so the rounds are
// measured in real time.
BENCHMARK(BM_KaldrixProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
