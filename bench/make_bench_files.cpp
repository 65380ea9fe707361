// Writes the files bench/whole_process.sh runs the programs on:
//   DIR/index/DB.IDX    a plain index of 1,057 records (65,534 bytes), the
//                       codec benchmarks' 64 KB index
//   DIR/merge/ZARN.INI  a magic-item class of 31 databases DB1..DB31, each
//   DIR/merge/DBn.KDX   the same 255 keywords with 500 references: the
//   DIR/merge/DBn.KDT   largest merge the class's limits allow, nearly
//
// usage: make_bench_files DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/index_data.h"
#include "keywords/keyword_files.h"

namespace {

namespace fs = std::filesystem;

bool Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (out) return true;
  std::fprintf(stderr, "make_bench_files: cannot write %s\n", path.c_str());
  return false;
}

bool Write(const fs::path& path, const std::string& text) {
  return Write(path, std::vector<uint8_t>(text.begin(), text.end()));
}

constexpr int kDatabases = 31;
constexpr int kKeywords = 255;
constexpr int kReferences = 500;

std::vector<keywords::KeywordEntry> Keywords(int db) {
  std::vector<keywords::KeywordEntry> entries;
  for (int k = 0; k < kKeywords; ++k) {
    keywords::KeywordEntry e{"KEYWORD NUMBER " + std::to_string(1000 + k), {}};
    // Two references for the first keywords, one for the last ten.
    const int refs = k < kReferences - kKeywords ? 2 : 1;
    for (int r = 0; r < refs; ++r) {
      const auto topic = static_cast<uint16_t>(k * 2 + r);
      e.refs.push_back({keywords::MakeTopicKey(static_cast<uint8_t>(db), topic),
                        keywords::MakeReferenceInfo(0, static_cast<uint8_t>(topic % 16),
                                                    keywords::FrequencyCode::kCommon)});
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: make_bench_files DIR\n");
    return 2;
  }
  const fs::path dir = argv[1];
  std::error_code error;
  fs::create_directories(dir / "index", error);
  fs::create_directories(dir / "merge", error);
  if (error) {
    std::fprintf(stderr, "make_bench_files: cannot make %s: %s\n", dir.c_str(),
                 error.message().c_str());
    return 1;
  }
  if (!Write(dir / "index" / "DB.IDX", *bench::NamedInput("index_64k"))) return 1;
  std::string ini = "[MITEMS]\n";
  for (int db = 1; db <= kDatabases; ++db) {
    const std::string base = "DB" + std::to_string(db);
    ini +=
        std::to_string(db) + "|Database " + std::to_string(db) + "|" + base + "|" + base + ".IDX\n";
    const keywords::PairImages pair = keywords::BuildPair(Keywords(db));
    if (!Write(dir / "merge" / (base + ".KDX"), pair.kdx)) return 1;
    if (!Write(dir / "merge" / (base + ".KDT"), pair.kdt)) return 1;
  }
  return Write(dir / "merge" / "ZARN.INI", ini) ? 0 : 1;
}
