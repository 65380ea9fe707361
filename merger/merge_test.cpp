/*
 * Checks the merging of keyword sets by working out the expected result separately and comparing
 * file images byte for byte. Sets are written as models, turned into .KDX and .KDT images, loaded
 * into KeywordSet blocks and then merged, checked or sorted. The single merge is held against a
 * map-based union, and the series merge against single merges done in turn. Other tests damage or
 * reorder images to pin down what is refused, with which message, and that a refused set or series
 * stays unchanged. A set must take its block before images are assigned to it, and the random
 * tests use fixed seeds, so a failing seed can be run again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "formats/little_endian.h"
#include "merger/keyword_merge.h"

namespace merger {
namespace {

using keywords::FrequencyCode;
using keywords::KeywordReference;
using Bytes = std::vector<uint8_t>;

// A pair by content: keywords in file order, each with its references.
using Entry = keywords::KeywordEntry;
using Model = std::vector<Entry>;
using Images = keywords::PairImages;

Images Serialize(const Model& model) { return keywords::BuildPair(model); }

// The merge worked out by content: a map from keyword (in byte order) to the
// references of input 1, then those of input 2.
Model Merged(const Model& a, const Model& b) {
  // Where char is signed, a plain comparison of characters would put byte 0x82 before 'A'.
  // Compared as unsigned bytes, "ZZ" comes before "Z\x82", because 0x5A is below 0x82.
  auto unsigned_less = [](const std::string& x, const std::string& y) {
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char p, char q) {
      return static_cast<unsigned char>(p) < static_cast<unsigned char>(q);
    });
  };
  std::map<std::string, std::vector<KeywordReference>, decltype(unsigned_less)> by_keyword(
      unsigned_less);
  // Walking a before b is what puts input 1's references first under a shared keyword. If a has
  // one reference for FIRE and b has two, the merged run holds three, a's at the front.
  for (const Model* m : {&a, &b}) {
    for (const Entry& e : *m) {
      auto& refs = by_keyword[e.keyword];
      refs.insert(refs.end(), e.refs.begin(), e.refs.end());
    }
  }
  Model out;
  for (const auto& [keyword, refs] : by_keyword) out.push_back({keyword, refs});
  return out;
}

// The arguments are passed on as they are; the tests keep topics within 0 to 2047 and tags within
// 0 to 15.
KeywordReference Ref(uint8_t db, uint16_t topic, uint8_t tag, FrequencyCode code) {
  return {keywords::MakeTopicKey(db, topic), keywords::MakeReferenceInfo(0, tag, code)};
}

class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test of this fixture works
    // on a set without its block.
    for (KeywordSet* s : {&in1_, &in2_, &out_}) ASSERT_TRUE(s->TakeBlock());
  }
  static void Load(KeywordSet& set, const Images& images) {
    ASSERT_TRUE(set.Assign(images.kdx, images.kdt));
    // The merge relies on ascending keywords and contiguous runs. Checking that here makes a badly
    // written model fail as bad input, not as a wrong merge.
    ASSERT_EQ(CheckMergeInput(set), "");
  }
  // Copies the bytes, so the result can be compared as a whole and stays valid when out_ is merged
  // into again.
  Images Output() const {
    return {Bytes(out_.KdxImage().begin(), out_.KdxImage().end()),
            Bytes(out_.KdtImage().begin(), out_.KdtImage().end())};
  }
  // Merges a and b and checks the result against the model and the pair's
  // invariants.
  void ExpectMerge(const Model& a, const Model& b) {
    Load(in1_, Serialize(a));
    Load(in2_, Serialize(b));
    const MergeResult result = MergeKeywordSets(in1_, in2_, out_);
    ASSERT_EQ(result.outcome, MergeOutcome::kMerged);
    // Comparing whole images also covers the record numbers and run starts, which the merge has to
    // work out anew for the combined set.
    EXPECT_EQ(Output(), Serialize(Merged(a, b)));
    const Images got = Output();
    EXPECT_EQ(keywords::CheckKeywordFiles(got.kdx, got.kdt), std::vector<std::string>{});
  }

  // The cases of a test share these sets, so a small or empty result often follows a larger one,
  // and left-over counts or bytes would show up in the comparison.
  KeywordSet in1_, in2_, out_;
};

using enum FrequencyCode;

TEST_F(MergeTest, MergesByKeywordAndRenumbers) {
  // With the model below, the merged order is ACID, COLD, FIRE, FIREB, FIREBALL, HEALING, ZZ,
  // Z\x82: 4 + 5 keywords less the shared FIRE give 8, holding 5 + 6 = 11 references. FIREB falls
  // between two keywords of this model, so a keyword must sort after its own prefix.
  const Model mage = {
      {"ACID", {Ref(1, 5, 2, kRare), Ref(1, 9, 3, kCommon)}},
      {"FIRE", {Ref(1, 5, 2, kVeryRare)}},
      {"FIREBALL", {Ref(1, 7, 0, kUncommon)}},
      {"Z\x82", {Ref(1, 1, 15, kCommon)}},
  };
  const Model cleric = {
      {"COLD", {Ref(2, 3, 1, kUncommon)}}, {"FIRE", {Ref(2, 3, 1, kCommon), Ref(2, 4, 6, kRare)}},
      {"FIREB", {Ref(2, 8, 9, kCommon)}},  {"HEALING", {Ref(2, 2047, 4, kVeryRare)}},
      {"ZZ", {Ref(2, 0, 0, kCommon)}},
  };
  struct Case {
    const char* name;
    Model a, b;
  };
  // Merging mage with itself makes every keyword a shared one: the result keeps 4 keywords, and
  // each run is doubled, giving 10 references.
  const Case cases[] = {
      {"interleaved, one shared keyword, prefixes first", mage, cleric},
      {"the other way round: the shared run starts with input 1", cleric, mage},
      {"input 2 empty", mage, {}},
      {"input 1 empty", {}, cleric},
      {"both empty", {}, {}},
      {"all of input 1 first", {{"A", {Ref(1, 1, 0, kCommon)}}}, cleric},
      {"all of input 2 first", cleric, {{"A", {Ref(1, 1, 0, kCommon)}}}},
      {"the same keywords", mage, mage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectMerge(c.a, c.b);
  }
}

TEST_F(MergeTest, RandomSetsMergeAsTheirUnion) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The sequence of mt19937 is fixed by the C++ standard, so a seed named in a failure gives the
    // same numbers on another platform.
    std::mt19937 rng(seed);
    auto random_model = [&](uint8_t db) {
      std::vector<std::string> words;
      // At most 119 words a set and 5 references a word keep two sets within 238 keywords and
      // 1,190 references. Both are below the limits, so ExpectMerge can demand that the merge
      // succeeds.
      const auto n = static_cast<uint32_t>(rng() % 120);
      for (uint32_t i = 0; i < n; ++i) {
        std::string w(1 + rng() % 4, 'A');
        for (char& c : w) c = static_cast<char>('A' + rng() % 4);
        words.push_back(w);
      }
      std::sort(words.begin(), words.end());
      // The merge needs strictly ascending keywords, and unique drops only neighbouring
      // duplicates, so the sort has to come first. These words use the letters A to D, for which
      // the plain string order is the merge order.
      words.erase(std::unique(words.begin(), words.end()), words.end());
      Model m;
      for (const std::string& w : words) {
        Entry e{w, {}};
        for (uint32_t r = 0, refs = static_cast<uint32_t>(1 + rng() % 5); r < refs; ++r) {
          // The tag follows from the topic, so a topic drawn twice carries the same tag both
          // times; topic 18, for example, gets tag 2.
          const auto topic = static_cast<uint16_t>(rng() % 2048);
          e.refs.push_back(Ref(db, topic, static_cast<uint8_t>(topic % 16),
                               static_cast<FrequencyCode>(rng() % 4)));
        }
        m.push_back(e);
      }
      return m;
    };
    // Different database numbers tell the references of the two inputs apart, so a shared run
    // joined in the wrong order would be noticed.
    const Model a = random_model(1);
    const Model b = random_model(2);
    ExpectMerge(a, b);
  }
}

TEST_F(MergeTest, RecordBytesComeFromTheFirstInputThatHasTheKeyword) {
  // The bytes changed below lie behind the characters that the length byte counts. Load still
  // accepts the pairs, because the input check ignores what follows a keyword.
  Images a = Serialize({{"FIRE", {Ref(1, 1, 0, kCommon)}}, {"ICE", {Ref(1, 2, 0, kCommon)}}});
  Images b = Serialize({{"FIRE", {Ref(2, 1, 0, kCommon)}}, {"WIND", {Ref(2, 2, 0, kCommon)}}});
  a.kdx[10] = 'a';           // after FIRE's characters
  a.kdx[57 + 20] = 'i';      // after ICE's
  b.kdx[10] = 'b';           // dropped: FIRE is input 1's
  b.kdx[57 + 30] = 'w';      // after WIND's
  a.kdt[1 * 4 + 3] |= 0xC0;  // bits 14-15 of a reference ride along
  Load(in1_, a);
  Load(in2_, b);
  ASSERT_EQ(MergeKeywordSets(in1_, in2_, out_).outcome, MergeOutcome::kMerged);
  const Images got = Output();
  ASSERT_EQ(got.kdx.size(), 3u * 57);
  EXPECT_EQ(got.kdx[10], 'a');
  EXPECT_EQ(got.kdx[57 + 20], 'i');
  EXPECT_EQ(got.kdx[2 * 57 + 30], 'w');
  // The marked reference was number 1 of input 1, counted from 0. The merged FIRE holds two
  // references, one from each input, which moves ICE's reference to number 2.
  EXPECT_EQ(got.kdt[2 * 4 + 3] & 0xC0, 0xC0);
}

// n keywords named prefix and a four-digit number (start, start + step, ...),
// with refs references each.
Model Numbered(const std::string& prefix, int n, int step = 1, int refs = 1, int start = 0) {
  // The zero-padded number makes numeric order the same as byte order for numbers up to 9999, so
  // with a positive step the model is already in merge order. Two calls with step 2 and starts 0
  // and 1 give keywords that interleave without a shared one.
  Model m;
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%04d", prefix.c_str(), start + i * step);
    m.push_back(
        {name, std::vector<KeywordReference>(static_cast<size_t>(refs), Ref(1, 1, 0, kCommon))});
  }
  return m;
}

TEST_F(MergeTest, LimitsOfTheMergedSet) {
  struct Case {
    const char* name;
    Model a, b;
    MergeOutcome outcome;
    bool oh_oh;
  };
  // oh_oh tells where the 256th keyword turned up. With 200 A and 56 B keywords, input 1 runs out
  // first and the last B is one too many, so it is true. The two K sets alternate: after 255
  // keywords, 128 came from input 1 and 127 from input 2, both still have some left, and it is
  // false.
  const Case cases[] = {
      {"255 keywords fit", Numbered("A", 200), Numbered("B", 55), MergeOutcome::kMerged, false},
      {"a 256th left over after the other input ran out", Numbered("A", 200), Numbered("B", 56),
       MergeOutcome::kTooManyKeywords, true},
      {"a 256th while both inputs still have keywords", Numbered("K", 130, 2),
       Numbered("K", 130, 2, 1, 1), MergeOutcome::kTooManyKeywords, false},
      {"16000 references fit", Numbered("A", 100, 1, 80), Numbered("B", 100, 1, 80),
       MergeOutcome::kMerged, false},
      {"a 16001st reference", Numbered("A", 100, 1, 80),
       [] {
         // 100 x 80 references in each input make exactly 16,000, so a single extra one on the
         // last keyword passes the limit. It comes from the left-over part of input 2, yet oh_oh
         // stays false: the flag goes with the keyword limit.
         Model m = Numbered("B", 100, 1, 80);
         m.back().refs.push_back(m.back().refs.back());
         return m;
       }(),
       MergeOutcome::kTooManyReferences, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(in1_, Serialize(c.a));
    Load(in2_, Serialize(c.b));
    const MergeResult result = MergeKeywordSets(in1_, in2_, out_);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.oh_oh, c.oh_oh);
    // After a refused merge nothing is asked of the output set, so its images are compared for
    // merged cases alone.
    if (c.outcome == MergeOutcome::kMerged) {
      EXPECT_EQ(Output(), Serialize(Merged(c.a, c.b)));
    }
  }
}

// A series merged in one go against the same sets merged in turn: the same
// result after every step, the same step refused at the limits, and a
// refused set leaving the result as it was.
TEST_F(MergeTest, ASeriesGivesWhatMergingEachSetInTurnGives) {
  // store is the block the series works in, and empty is never loaded, so it can serve as the
  // missing second input of the first merge. chain_a and chain_b take turns holding the result of
  // the merges in turn.
  KeywordSet store, empty, chain_a, chain_b, built;
  for (KeywordSet* s : {&store, &empty, &chain_a, &chain_b, &built}) ASSERT_TRUE(s->TakeBlock());
  auto images = [](const KeywordSet& set) {
    return Images{Bytes(set.KdxImage().begin(), set.KdxImage().end()),
                  Bytes(set.KdtImage().begin(), set.KdtImage().end())};
  };
  // Merges the sets both ways; gives how the merges in turn ended.
  auto compare = [&](const std::vector<Model>& sets) {
    // A new series starts with an empty result although its block still holds what an earlier call
    // left there.
    MergedSeries series(store);
    KeywordSet* result = nullptr;  // the merges in turn so far
    KeywordSet* spare = &chain_a;
    MergeOutcome outcome = MergeOutcome::kMerged;
    for (size_t k = 0; k < sets.size() && outcome == MergeOutcome::kMerged; ++k) {
      SCOPED_TRACE("set " + std::to_string(k + 1));
      Load(in1_, Serialize(sets[k]));
      // The first step has no result yet and merges the set with the empty one. Later steps pass
      // the result so far as input 1, so references of earlier sets stay in front.
      outcome = MergeKeywordSets(result != nullptr ? *result : in1_,
                                 result != nullptr ? in1_ : empty, *spare)
                    .outcome;
      EXPECT_EQ(series.Add(in1_), outcome == MergeOutcome::kMerged);
      // The output of a merge must not be one of its inputs, hence the swap. After step 1 result
      // is chain_a and spare is null, so spare becomes chain_b; after step 2 result is chain_b and
      // chain_a is free again. A refused merge is not swapped in.
      if (outcome == MergeOutcome::kMerged) std::swap(result, spare);
      if (spare == nullptr) spare = &chain_b;
      if (result != nullptr) {
        // This also runs for a refused set. result then still points to the merge before it, so
        // the comparison shows that the refusal left the series as it was.
        series.Build(built);
        EXPECT_EQ(images(built), images(*result));
      }
    }
    return outcome;
  };

  // The third sets sit right at the limits: 200 + 50 + 5 = 255 keywords fit and 200 + 55 + 1 = 256
  // do not; 8,000 + 7,900 + 100 = 16,000 references fit and 8,000 + 7,900 + 101 = 16,001 do not.
  // The keywords numbered from 300 belong between the A and B keywords already merged, so they
  // cannot simply be appended.
  const struct {
    const char* name;
    std::vector<Model> sets;
    MergeOutcome outcome;
  } cases[] = {
      {"one set", {Numbered("A", 3, 1, 2)}, MergeOutcome::kMerged},
      {"255 keywords fit",
       {Numbered("A", 200), Numbered("B", 50), Numbered("A", 5, 1, 1, 300)},
       MergeOutcome::kMerged},
      {"a 256th keyword",
       {Numbered("A", 200), Numbered("B", 55), Numbered("A", 1, 1, 1, 300)},
       MergeOutcome::kTooManyKeywords},
      {"16000 references fit",
       {Numbered("A", 100, 1, 80), Numbered("A", 100, 1, 79), Numbered("A", 100, 1, 1)},
       MergeOutcome::kMerged},
      {"a 16001st reference",
       {Numbered("A", 100, 1, 80), Numbered("A", 100, 1, 79), Numbered("B", 101, 1, 1)},
       MergeOutcome::kTooManyReferences},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compare(c.sets), c.outcome);
  }

  // Up to 31 random sets of short keywords over a small alphabet, so that
  // sets share many keywords; some with long runs. Over four letters the
  // keywords stay below their limit and the references reach theirs.
  std::map<MergeOutcome, int> outcomes;
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Words of one to three characters over four letters give 4 + 16 + 64 = 84 possible keywords,
    // so these series can fail on references alone. Eight letters give 584, enough to pass 255.
    const uint32_t letters = seed % 2 == 0 ? 8 : 4;
    std::vector<Model> sets(1 + rng() % 31);
    for (size_t k = 0; k < sets.size(); ++k) {
      std::vector<std::string> words;
      // About one set in four is made empty, so a series also meets sets that add nothing, at its
      // start as well as later.
      const auto n = static_cast<uint32_t>(rng() % 4 == 0 ? 0 : rng() % 90);
      for (uint32_t i = 0; i < n; ++i) {
        std::string w(1 + rng() % 3, 'A');
        // The literal is split because a hex escape takes in every hex digit that follows: written
        // in one piece, the C, D, E and F would become part of \x82.
        for (char& ch : w)
          ch = "AB\x82"
               "CDEFG"[rng() % letters];
        words.push_back(w);
      }
      // Keywords may contain byte 0x82 here, so they are sorted with the comparison that the merge
      // order is defined by.
      std::sort(words.begin(), words.end(), [](const std::string& x, const std::string& y) {
        return keywords::CompareKeywords(x, y) < 0;
      });
      words.erase(std::unique(words.begin(), words.end()), words.end());
      const uint32_t most_refs = rng() % 4 == 0 ? 200 : 4;
      for (const std::string& w : words) {
        Entry e{w, {}};
        for (uint32_t r = 0, refs = static_cast<uint32_t>(1 + rng() % most_refs); r < refs; ++r) {
          const auto topic = static_cast<uint16_t>(rng() % 2048);
          // Each set gets its own database number, from 1 to 31, so the references in a shared run
          // show in which order the sets were joined.
          e.refs.push_back(Ref(static_cast<uint8_t>(k + 1), topic, static_cast<uint8_t>(topic % 16),
                               static_cast<FrequencyCode>(rng() % 4)));
        }
        sets[k].push_back(e);
      }
    }
    ++outcomes[compare(sets)];
  }
  // Random data could stay below the limits and leave the refusals untested, so the test fails
  // unless both kinds of refusal came up.
  EXPECT_GT(outcomes[MergeOutcome::kTooManyKeywords], 0) << "no series reached the keyword limit";
  EXPECT_GT(outcomes[MergeOutcome::kTooManyReferences], 0) << "none reached the reference limit";
}

// Keywords of up to 50 bytes are ordered as CompareKeywords orders them,
// wherever the first difference lies and whatever follows the keywords in
// their records.
TEST(CheckMergeInput, OrdersLongKeywordsByTheirFirstDifference) {
  const std::string base = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmn";
  ASSERT_EQ(base.size(), 50u);
  std::vector<std::pair<std::string, std::string>> pairs;
  // Each of the 50 positions gives four pairs: a difference at that position in both orders, and a
  // keyword against its one-character extension in both orders. At position 0 the shorter one is
  // the empty keyword, which sorts before "A".
  for (size_t at = 0; at < base.size(); ++at) {
    std::string other = base;
    other[at] = '\x90';  // above every letter, as an unsigned byte
    pairs.push_back({base, other});
    pairs.push_back({other, base});
    pairs.push_back({base.substr(0, at), base.substr(0, at + 1)});
    pairs.push_back({base.substr(0, at + 1), base.substr(0, at)});
  }
  pairs.push_back({base, base});
  pairs.push_back({base.substr(0, 16), base.substr(0, 16)});
  KeywordSet set;
  ASSERT_TRUE(set.TakeBlock());
  for (const bool junk_after : {false, true}) {
    for (const auto& [first, second] : pairs) {
      SCOPED_TRACE(first + " / " + second + (junk_after ? ", junk after the keywords" : ""));
      // The pair is built in the order given, without sorting or joining, which is how a wrong
      // order or a repeated keyword gets into the images.
      Images images =
          Serialize({{first, {Ref(1, 1, 0, kCommon)}}, {second, {Ref(1, 2, 0, kCommon)}}});
      if (junk_after) {
        for (size_t r = 0; r < 2; ++r) {
          const size_t length = r == 0 ? first.size() : second.size();
          // The filling is chosen to mislead a comparison that runs past the length. For "A"
          // before "AB", the byte after "A" would be 0xFF, above 'B', and the right order would
          // look wrong. Equal keywords would look different. A keyword of 50 bytes leaves no room
          // and gets no filling.
          std::fill_n(images.kdx.begin() + r * 57 + 1 + length, 50 - length, r == 0 ? 0xFF : 0x01);
        }
      }
      ASSERT_TRUE(set.Assign(images.kdx, images.kdt));
      const int order = keywords::CompareKeywords(first, second);
      EXPECT_EQ(CheckMergeInput(set), order < 0    ? ""
                                      : order == 0 ? "keyword 2 repeats the keyword before it"
                                                   : "keyword 2 is out of keyword order");
    }
  }
}

// A series that checks each set's order as it merges: a set in order is
// merged as Add merges it; one out of order (shuffled, or with a keyword
// twice) is refused and leaves the result as it was, whatever the result
// holds; put in order, it merges.
TEST(MergedSeries, FindsASetOutOfOrderAndLeavesTheResultAsItWas) {
  KeywordSet checked_store, plain_store, set, built, expected;
  for (KeywordSet* s : {&checked_store, &plain_store, &set, &built, &expected}) {
    ASSERT_TRUE(s->TakeBlock());
  }
  auto images = [](const KeywordSet& k) {
    return Images{Bytes(k.KdxImage().begin(), k.KdxImage().end()),
                  Bytes(k.KdtImage().begin(), k.KdtImage().end())};
  };
  int refused = 0;
  int merged_unsorted = 0;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Both series receive the same sets. checked has to find a wrong order by itself, while plain
    // is given a set only once it is in order and so supplies the expected result.
    MergedSeries checked(checked_store);
    MergedSeries plain(plain_store);
    // At most 8 sets of 12 keywords with one reference each stay far below both limits, so a
    // refusal here can only be about the order.
    for (uint32_t k = 0, sets = 1 + rng() % 8; k < sets; ++k) {
      // Keywords of one to three letters, some long ones sharing a prefix.
      std::vector<std::string> words;
      for (uint32_t i = 0, n = static_cast<uint32_t>(rng() % 12); i < n; ++i) {
        std::string w(1 + rng() % 3, 'A');
        for (char& ch : w) ch = "ABCD"[rng() % 4];
        if (rng() % 3 == 0) w = std::string(20 + rng() % 30, 'K') + w;
        words.push_back(w);
      }
      std::sort(words.begin(), words.end(), [](const std::string& x, const std::string& y) {
        return keywords::CompareKeywords(x, y) < 0;
      });
      words.erase(std::unique(words.begin(), words.end()), words.end());
      // A swap may pick the same index twice and change nothing, so whether the set is in order is
      // decided further down by CheckMergeInput and not by this number.
      const uint32_t how = rng() % 4;  // 0, 1: in order; 2: two swapped; 3: one repeated
      if (how == 2 && words.size() >= 2) {
        const size_t a = rng() % words.size();
        const size_t b = rng() % words.size();
        std::swap(words[a], words[b]);
      } else if (how == 3 && !words.empty()) {
        const size_t a = rng() % words.size();
        // Inserting the word in front of itself makes the two copies neighbours: the order never
        // falls, but it is no longer strictly ascending.
        words.insert(words.begin() + static_cast<ptrdiff_t>(a), words[a]);
      }
      Model model;
      for (const std::string& w : words) {
        model.push_back(
            {w,
             {Ref(static_cast<uint8_t>(k + 1), static_cast<uint16_t>(rng() % 2048), 0, kCommon)}});
      }
      const Images pair = Serialize(model);
      ASSERT_TRUE(set.Assign(pair.kdx, pair.kdt));
      // AddInOrder checks the order of the keywords and leaves the runs to its caller, so sound
      // runs are established first.
      ASSERT_TRUE(MergeRunsSound(set));
      const bool in_order = CheckMergeInput(set).empty();
      // The result is built before the attempt, to have something to hold a refused set against.
      checked.Build(expected);
      const MergedSeries::Added added = checked.AddInOrder(set);
      if (in_order) {
        ASSERT_EQ(added, MergedSeries::Added::kAdded);
      } else if (added == MergedSeries::Added::kAdded) {
        ++merged_unsorted;
        ADD_FAILURE() << "a set out of order was merged";
      } else {
        ++refused;
        ASSERT_EQ(added, MergedSeries::Added::kNotInOrder);
        checked.Build(built);
        EXPECT_EQ(images(built), images(expected));
        // Sorting changes the set itself and joins a repeated keyword, so the same set can be
        // added now, and the plain series below receives it in this form too.
        ASSERT_TRUE(SortMergeInput(set));
        ASSERT_EQ(checked.AddInOrder(set), MergedSeries::Added::kAdded);
      }
      ASSERT_TRUE(plain.Add(set));
      checked.Build(built);
      plain.Build(expected);
      EXPECT_EQ(images(built), images(expected));
    }
  }
  // Guards against a test that passes because hardly any set was out of order.
  EXPECT_GT(refused, 50);
  EXPECT_EQ(merged_unsorted, 0);
}

// Overwrites a 16-bit field of a file image (to damage a pair).
void SetU16(Bytes& bytes, size_t at, uint16_t value) {
  formats::StoreU16(bytes.data() + at, value);
}

TEST(CheckMergeInput, NamesWhatTheMergeCannotRelyOn) {
  const Model good = {{"ACID", {Ref(1, 1, 0, kCommon), Ref(1, 2, 0, kCommon)}},
                      {"COLD", {Ref(1, 1, 0, kCommon)}},
                      {"FIRE", {Ref(1, 3, 0, kCommon)}}};
  struct Case {
    const char* name;
    Model model;
    std::function<void(Images&)> damage;
    std::string problem;
  };
  // In a 57-byte record the cases change the number at offset 51, the run start at 53 and the
  // reference count at 55. Run starts count from 1: ACID starts at 1 with two references, COLD at
  // 3 and FIRE at 4, so a 3 for FIRE breaks the chain. A count of 0 for COLD would also put FIRE's
  // start out of place, but the earlier keyword is the one reported.
  const Case cases[] = {
      {"a good pair", good, [](Images&) {}, ""},
      {"an empty pair", {}, [](Images&) {}, ""},
      {"lower case and odd numbering are merged as they are", good,
       [&](Images& i) {
         // "fIRE" still sorts after COLD, so the order holds. The numbers changed next are not
         // part of what the check looks at.
         i.kdx[2 * 57 + 1] = 'f';
         SetU16(i.kdx, 51, 9);
         i.kdt[2] = 7;
       },
       ""},
      {"out of order",
       {good[0], good[2], good[1]},
       [](Images&) {},
       "keyword 3 is out of keyword order"},
      {"a keyword twice",
       {good[0], good[1], good[1]},
       [](Images&) {},
       "keyword 3 repeats the keyword before it"},
      {"a keyword without references", good, [&](Images& i) { SetU16(i.kdx, 57 + 55, 0); },
       "keyword 2 has no reference"},
      {"runs not contiguous", good, [&](Images& i) { SetU16(i.kdx, 2 * 57 + 53, 3); },
       "keyword 3 does not start its references where the keyword before it ends"},
      {"references beyond the runs", good, [](Images& i) { i.kdt.resize(i.kdt.size() + 4); },
       "its keywords have 4 references, the .KDT 5"},
      {"runs beyond the references", good, [](Images& i) { i.kdt.resize(i.kdt.size() - 4); },
       "its keywords have 4 references, the .KDT 3"},
  };
  KeywordSet set;
  ASSERT_TRUE(set.TakeBlock());
  for (const Case& c : cases) {
    Images images = Serialize(c.model);
    // The damage is done to the finished images because a model cannot express a wrong run start
    // or a .KDT of the wrong length.
    c.damage(images);
    ASSERT_TRUE(set.Assign(images.kdx, images.kdt));
    EXPECT_EQ(CheckMergeInput(set), c.problem) << c.name;
  }
}

TEST(SortMergeInput, PutsAnEditedSetInOrderAndRefusesBrokenRuns) {
  const Model sorted = {{"ACID", {Ref(1, 1, 0, kCommon), Ref(1, 2, 0, kCommon)}},
                        {"COLD", {Ref(1, 1, 0, kCommon)}},
                        {"FIRE", {Ref(1, 3, 0, kCommon)}}};
  struct Case {
    const char* name;
    Model model;
    std::function<void(Images&)> damage;
    bool sortable;
    Model expected;
  };
  // Sorting repairs order, repeats and keywords without references, but not runs that do not fit
  // together. In the first refused case ACID should start at 2, after FIRE's single reference, and
  // is set to 5. In the second the runs need 1 + 2 = 3 references and the .KDT holds 2.
  const Case cases[] = {
      {"a sorted set stays as it is", sorted, [](Images&) {}, true, sorted},
      {"appended keywords move into order",
       {sorted[2], sorted[0], sorted[1]},
       [](Images&) {},
       true,
       sorted},
      {"a repeated keyword is joined, its runs in file order",
       {{"COLD", {Ref(1, 1, 0, kCommon)}},
        {"ACID", {Ref(1, 1, 0, kCommon)}},
        {"COLD", {Ref(1, 4, 0, kRare)}}},
       [](Images&) {},
       true,
       {{"ACID", {Ref(1, 1, 0, kCommon)}}, {"COLD", {Ref(1, 1, 0, kCommon), Ref(1, 4, 0, kRare)}}}},
      {"a keyword without references is left out",
       {{"FIRE", {Ref(1, 3, 0, kCommon)}}, {"COLD", {}}, {"ACID", {Ref(1, 1, 0, kCommon)}}},
       [](Images&) {},
       true,
       {{"ACID", {Ref(1, 1, 0, kCommon)}}, {"FIRE", {Ref(1, 3, 0, kCommon)}}}},
      {"runs not contiguous",
       {sorted[2], sorted[0], sorted[1]},
       [&](Images& i) { SetU16(i.kdx, 57 + 53, 5); },
       false,
       {}},
      {"runs beyond the references",
       {sorted[2], sorted[0]},
       [](Images& i) { i.kdt.resize(i.kdt.size() - 4); },
       false,
       {}},
  };
  KeywordSet set;
  ASSERT_TRUE(set.TakeBlock());
  for (const Case& c : cases) {
    Images images = Serialize(c.model);
    c.damage(images);
    ASSERT_TRUE(set.Assign(images.kdx, images.kdt));
    EXPECT_EQ(SortMergeInput(set), c.sortable) << c.name;
    // The images are copied out whether or not the sort succeeded, since a refusal is tested as
    // well: the set must then equal what was assigned.
    const Images after{Bytes(set.KdxImage().begin(), set.KdxImage().end()),
                       Bytes(set.KdtImage().begin(), set.KdtImage().end())};
    if (c.sortable) {
      EXPECT_EQ(after, Serialize(c.expected)) << c.name;
      EXPECT_EQ(CheckMergeInput(set), "") << c.name;
    } else {
      EXPECT_EQ(after, images) << c.name << ": a refused set is left unchanged";
    }
  }
}

TEST(KeywordSetAssign, RefusesMoreThanTheSetsHold) {
  KeywordSet set;
  ASSERT_TRUE(set.TakeBlock());
  // Each image ends one byte short of a further record. Only whole records count, so these sizes
  // are exactly the 255 keywords and 16,000 references that fit.
  EXPECT_TRUE(set.Assign(Bytes(255 * 57 + 56), Bytes(16000 * 4 + 3)));
  EXPECT_EQ(set.keyword_count, 255u);
  EXPECT_EQ(set.reference_count, 16000u);
  EXPECT_FALSE(set.Assign(Bytes(256 * 57), Bytes(4)));
  EXPECT_FALSE(set.Assign(Bytes(57), Bytes(16001 * 4)));
  // The count is still that of the last accepted pair, so a refused Assign has not touched it.
  EXPECT_EQ(set.keyword_count, 255u);
}

}  // namespace
}  // namespace merger
