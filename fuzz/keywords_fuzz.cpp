// Damaged and well-formed keyword pairs through the keyword store (load,
// extract a topic, rebuild it with a changed list, all in memory) and through
// the merger's MergeKeywordSets. Nothing may crash; a pair the store rebuilt
// must load again with every reference it was given, and a merge of two
// mergeable sets must give a mergeable set holding all their references.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "keywords/keyword_files.h"
#include "keywords/keyword_store.h"
#include "merger/keyword_merge.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "toolkit/windows.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Message boxes wait for a key: keep some queued.
void QueueKeys() {
  while (platform::PendingKeys() < 16) platform::PushKeys(" ");
}

struct Images {
  Bytes kdx, kdt;
};

// A pair from the fuzzer's bytes: raw images, or a pair built from keywords
// and runs (sorted when asked) with a few bytes changed afterwards.
Images MakePair(FuzzedDataProvider& in, uint8_t db) {
  Images images;
  if (in.ConsumeBool()) {
    images.kdx = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 40 * 57));
    images.kdt = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 400));
    return images;
  }
  std::vector<std::string> words(in.ConsumeIntegralInRange<size_t>(0, 30));
  for (std::string& w : words) w = in.ConsumeRandomLengthString(12);
  if (in.ConsumeBool()) {
    std::sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) {
      return keywords::CompareKeywords(a, b) < 0;
    });
  }
  std::vector<keywords::KeywordRecord> kdx;
  std::vector<keywords::KeywordReference> kdt;
  for (const std::string& w : words) {
    keywords::KeywordRecord r;
    r.Keyword = w;
    r.KeywordNumber = static_cast<uint16_t>(kdx.size() + 1);
    r.FirstReference = static_cast<uint16_t>(kdt.size() + 1);
    r.ReferenceCount = in.ConsumeIntegralInRange<uint16_t>(0, 4);
    for (uint16_t i = 0; i < r.ReferenceCount; ++i) {
      const auto topic = in.ConsumeIntegralInRange<uint16_t>(0, 7);
      kdt.push_back({keywords::MakeTopicKey(db, topic),
                     keywords::MakeReferenceInfo(static_cast<uint8_t>(r.KeywordNumber),
                                                 static_cast<uint8_t>(topic),
                                                 keywords::FrequencyCode::kCommon)});
    }
    kdx.push_back(r);
  }
  images.kdx = keywords::SerializeKdx(kdx);
  images.kdt = keywords::SerializeKdt(kdt);
  for (int changes = in.ConsumeIntegralInRange(0, 3); changes > 0; --changes) {
    Bytes& target = in.ConsumeBool() ? images.kdx : images.kdt;
    if (target.empty()) continue;
    target[in.ConsumeIntegralInRange<size_t>(0, target.size() - 1)] = in.ConsumeIntegral<uint8_t>();
  }
  return images;
}

void FuzzStore(FuzzedDataProvider& in, const Images& pair) {
  keywords::KeywordStore store;
  if (store.LoadImages(pair.kdx, pair.kdt) != keywords::KeywordStore::ImageLoad::kLoaded) return;
  const auto topic = in.ConsumeIntegralInRange<uint16_t>(0, 8);
  keywords::KeywordList list;
  QueueKeys();
  const size_t taken = store.ExtractTopicKeywords(keywords::MakeTopicKey(3, topic), list);
  Require(taken == list.count());
  for (int extra = in.ConsumeIntegralInRange(0, 3); extra > 0; --extra) {
    list.Append(in.ConsumeRandomLengthString(60));
  }
  std::vector<uint8_t> kdx;
  std::vector<uint8_t> kdt;
  if (store.RebuiltImages(topic, in.ConsumeIntegral<uint8_t>(), list, 3, {}, &kdx, &kdt)) {
    keywords::KeywordStore again;
    Require(again.LoadImages(kdx, kdt) == keywords::KeywordStore::ImageLoad::kLoaded);
    Require(again.KeywordCount() >= store.KeywordCount());
    Require(again.ReferenceCount() >= store.ReferenceCount() + list.count());
  }
}

void FuzzMerge(const Images& a, const Images& b) {
  static merger::KeywordSet sets[3];
  static const bool blocks = sets[0].TakeBlock() && sets[1].TakeBlock() && sets[2].TakeBlock();
  Require(blocks);
  if (!sets[0].Assign(a.kdx, a.kdt) || !sets[1].Assign(b.kdx, b.kdt)) return;
  // The merger puts a set with sound runs in order before it merges it; a set
  // it puts in order must then be mergeable.
  for (int i = 0; i < 2; ++i) {
    if (merger::SortMergeInput(sets[i])) Require(merger::CheckMergeInput(sets[i]).empty());
  }
  const bool mergeable =
      merger::CheckMergeInput(sets[0]).empty() && merger::CheckMergeInput(sets[1]).empty();
  const merger::MergeResult result = merger::MergeKeywordSets(sets[0], sets[1], sets[2]);
  Require(sets[2].keyword_count <= keywords::kMaxKeywords);
  Require(sets[2].reference_count <= keywords::kMaxMergeReferences);
  if (mergeable && result.outcome == merger::MergeOutcome::kMerged) {
    Require(merger::CheckMergeInput(sets[2]).empty());
    Require(sets[2].reference_count == sets[0].reference_count + sets[1].reference_count);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::InitHeadlessConsole();
  toolkit::InitWindows();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const Images first = MakePair(in, 3);
  const Images second = MakePair(in, 4);
  FuzzMerge(first, second);
  FuzzStore(in, first);
  return 0;
}
