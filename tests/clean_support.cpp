/*
 * Works out, by its own rules, what a run of the browser must leave on disk, and drives the real
 * programs so the two can be compared. A Model is turned into file images and written to a scratch
 * directory, the program runs there on a pipe or in a pseudo-terminal, and the files are read back
 * as raw bytes. The expected pair comes from the AfterTopic functions applied to the same starting
 * Model, then serialized. One key list feeds both kinds of run, as bytes or as terminal keys. The
 * index and pair files must be in place before the program starts.
 */
#include "tests/clean_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace clean_testing {
namespace {

namespace fs = std::filesystem;
using testing_support::Key;

// The span borrows the string's storage, so the string must outlive every use of it.
std::span<const uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Changes ASCII letters only; digits, punctuation and bytes above 0x7F pass through, whatever the
// locale.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// A key missing from the switch fails the running test but still yields 0, so the caller goes on
// with a 0 byte in its input.
uint8_t ScanCode(Key key) {
  switch (key) {
    case Key::kF9:
      return 0x43;
    case Key::kF10:
      return 0x44;
    case Key::kHome:
      return 0x47;
    case Key::kUp:
      return 0x48;
    case Key::kPageUp:
      return 0x49;
    case Key::kEnd:
      return 0x4F;
    case Key::kDown:
      return 0x50;
    case Key::kPageDown:
      return 0x51;
    default:
      break;
  }
  ADD_FAILURE() << "no scan code for this key in the tests";
  return 0;
}

}  // namespace

Pair Serialize(const Model& model) {
  const keywords::PairImages images = keywords::BuildPair(model);
  return {Text(images.kdx), Text(images.kdt)};
}

Model Parse(const Pair& pair) {
  return keywords::PairEntries(AsBytes(pair.kdx), AsBytes(pair.kdt));
}

std::vector<std::string> Problems(const Pair& pair) {
  keywords::CheckOptions options;
  options.require_sorted = false;
  return keywords::CheckKeywordFiles(AsBytes(pair.kdx), AsBytes(pair.kdt), options);
}

KeywordReference Ref(uint8_t db, uint16_t topic, FrequencyCode code, uint8_t tag) {
  return {keywords::MakeTopicKey(db, topic), keywords::MakeReferenceInfo(0, tag, code)};
}

std::string IndexBytes(const std::vector<Topic>& topics) {
  std::string bytes;
  for (size_t i = 0; i < topics.size(); ++i) {
    // Byte 0 holds the name's length, bytes 1 to 50 the name padded with zeros, bytes 59 and 60
    // the number, low byte first. Topic 300 (0x012C) is stored as 2C 01.
    std::string record(62, '\0');
    const std::string& name = topics[i].name;
    // The length and the copy share the limit of 50, so a longer name is cut consistently and
    // cannot run into byte 51.
    record[0] = static_cast<char>(std::min<size_t>(name.size(), 50));
    std::copy_n(name.begin(), std::min<size_t>(name.size(), 50), record.begin() + 1);
    // Carried bytes the program never looks at.
    record[51] = static_cast<char>(0xA0 + i);
    record[58] = '\x7F';
    record[59] = static_cast<char>(topics[i].number & 0xFF);
    record[60] = static_cast<char>(topics[i].number >> 8);
    record[61] = '\x55';
    bytes += record;
  }
  return bytes;
}

// Gives one entry per reference, not per keyword: a keyword whose run names the topic twice
// appears twice.
std::vector<std::string> TopicKeywords(const Model& model, uint16_t topic_key) {
  std::vector<std::string> out;
  for (const Entry& e : model) {
    for (const KeywordReference& r : e.refs) {
      if (r.TopicKey == topic_key) out.push_back(e.keyword);
    }
  }
  return out;
}

// Walks the model in the same order as TopicKeywords, so position i in both results means the same
// reference.
std::vector<FrequencyCode> TopicRatings(const Model& model, uint16_t topic_key) {
  std::vector<FrequencyCode> out;
  for (const Entry& e : model) {
    for (const KeywordReference& r : e.refs) {
      if (r.TopicKey == topic_key) out.push_back(keywords::InfoFrequency(r.ReferenceInfo));
    }
  }
  return out;
}

Model AfterTopic(Model model, uint16_t topic_key, const std::vector<FrequencyCode>& ratings) {
  const std::vector<std::string> names = TopicKeywords(model, topic_key);
  // A mismatch is reported without stopping, which is why the loops below are bounded by both
  // sizes.
  EXPECT_EQ(names.size(), ratings.size()) << "one rating per keyword of the topic";
  // The tag is taken from the topic's first reference and reused for all the new ones. It has to
  // be read before the erase below; a topic without references leaves it 0.
  uint8_t tag = 0;
  bool tagged = false;
  for (const Entry& e : model) {
    for (const KeywordReference& r : e.refs) {
      if (r.TopicKey == topic_key && !tagged) {
        tag = keywords::InfoTopicTag(r.ReferenceInfo);
        tagged = true;
      }
    }
  }
  // A keyword whose run becomes empty stays in the model, so it can be matched below and keeps its
  // place.
  for (Entry& e : model) {
    std::erase_if(e.refs, [&](const KeywordReference& r) { return r.TopicKey == topic_key; });
  }
  const size_t old_count = model.size();
  std::vector<bool> known(names.size(), false);
  // Within a run, new references follow the order of names. With names FIRE, FIRE, ICE and ratings
  // u, r, r, FIRE's run keeps its other topics' references and then gains u and r; ICE gains r.
  for (size_t k = 0; k < old_count; ++k) {
    for (size_t i = 0; i < names.size() && i < ratings.size(); ++i) {
      // Only the topic's name is put in upper case. A stored keyword with lower-case letters
      // therefore does not match itself, and its upper-case form is appended as a new keyword.
      if (Upper(names[i]) != model[k].keyword) continue;
      known[i] = true;
      model[k].refs.push_back({topic_key, keywords::MakeReferenceInfo(0, tag, ratings[i])});
    }
  }
  for (size_t i = 0; i < names.size() && i < ratings.size(); ++i) {
    if (known[i]) continue;
    model.push_back(
        {Upper(names[i]), {{topic_key, keywords::MakeReferenceInfo(0, tag, ratings[i])}}});
  }
  return model;
}

Model AfterTopic(Model model, uint16_t topic_key) {
  // Read into a local first: argument evaluation order is unspecified, so reading the ratings
  // inside the call could see a model already moved from.
  const std::vector<FrequencyCode> ratings = TopicRatings(model, topic_key);
  return AfterTopic(std::move(model), topic_key, ratings);
}

Model AfterTopicAll(Model model, uint16_t topic_key, FrequencyCode code) {
  const std::vector<FrequencyCode> ratings(TopicKeywords(model, topic_key).size(), code);
  return AfterTopic(std::move(model), topic_key, ratings);
}

// The keys 'v', F10 become the bytes 76 00 44.
std::string StdinBytes(const std::vector<KeyTok>& keys) {
  std::string bytes;
  for (const KeyTok& k : keys) {
    if (const char* c = std::get_if<char>(&k)) {
      bytes.push_back(*c);
    } else {
      bytes.push_back('\0');
      bytes.push_back(static_cast<char>(ScanCode(std::get<Key>(k))));
    }
  }
  return bytes;
}

void SendKeys(testing_support::PtyProgram& p, const std::vector<KeyTok>& keys) {
  for (const KeyTok& k : keys) {
    if (const char* c = std::get_if<char>(&k)) {
      // The cast keeps a character above 0x7F from turning negative where char is signed.
      p.SendChar(static_cast<unsigned char>(*c));
    } else {
      p.SendKey(std::get<Key>(k));
    }
  }
}

// The programs are linked, not copied, into the directory, and a link that cannot be made throws.
// Holding the directory by unique_ptr lets an Installation be returned from a function.
Installation::Installation(const std::string& ini)
    : dir_(std::make_unique<testing_support::ScratchDir>()) {
  for (const char* program : {"clean-spells", "clean-monsters"}) {
    fs::create_symlink(testing_support::BuiltProgram(program), *dir_ / program);
  }
  testing_support::WriteFile(*dir_ / "ZARN.INI", ini);
}

void Installation::Put(const std::string& base, const Model& model) const {
  PutPair(base, Serialize(model));
}

void Installation::PutPair(const std::string& base, const Pair& pair) const {
  testing_support::WriteFile(*dir_ / (base + ".KDX"), pair.kdx);
  testing_support::WriteFile(*dir_ / (base + ".KDT"), pair.kdt);
}

Pair Installation::Get(const std::string& base) const {
  return {testing_support::ReadFile(*dir_ / (base + ".KDX")),
          testing_support::ReadFile(*dir_ / (base + ".KDT"))};
}

void Installation::Index(const std::string& base, const std::vector<Topic>& topics) const {
  testing_support::WriteFile(*dir_ / (base + ".IDX"), IndexBytes(topics));
}

// Leaves out the program links and lock files, so a test sees just the data files. Sorting is
// needed because directory iteration has no defined order.
std::vector<std::string> Installation::Files() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_->path())) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_symlink() && !testing_support::IsLockFile(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// argv[0] is the full path of the link inside this directory, not of the built program.
std::vector<std::string> Installation::Argv(const std::string& program,
                                            const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {(*dir_ / program).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

testing_support::RunResult Installation::Run(const std::string& program,
                                             const std::vector<std::string>& args,
                                             const std::string& stdin_bytes) const {
  testing_support::RunOptions o;
  o.argv = Argv(program, args);
  o.cwd = dir_->path();
  o.stdin_kind = testing_support::StdinKind::kPipe;
  o.stdin_bytes = stdin_bytes;
  // Bounds a program that keeps waiting for input, so it cannot hang the test.
  o.deadline = std::chrono::seconds(60);
  return testing_support::RunWithoutTerminal(o);
}

void Installation::Start(testing_support::PtyProgram& p, const std::string& program,
                         const std::vector<std::string>& args) const {
  testing_support::PtyOptions o;
  o.argv = Argv(program, args);
  o.cwd = dir_->path();
  // A fatal failure here returns from this function only; the calling test continues with its next
  // statement.
  ASSERT_TRUE(p.Start(o)) << p.Error();
}

// 188 is the bottom-right double-line corner in code page 437. If the title or corner never comes,
// the result is false without waiting for quiet.
bool WaitForList(testing_support::PtyProgram& p, const std::string& title) {
  return p.WaitFor([&] { return p.ScreenContains(title) && p.Cp437At(46, 25) == 188; }) &&
         p.WaitQuiet();
}

bool WaitForBox(testing_support::PtyProgram& p, const std::string& line) {
  // The box covers columns 10 to 69 and rows 6 to 14; its prompt comes last.
  return p.WaitFor([&] {
    return p.ScreenContains(line) && p.ScreenContains("Press any key to continue") &&
           p.Cp437At(69, 14) == 188;
  });
}

::testing::AssertionResult RunSteps(testing_support::PtyProgram& p,
                                    const std::vector<Step>& steps) {
  // Each title is awaited before its keys go out, so they are not typed into the previous topic's
  // list. The first missing title ends the sequence, and the program's exit is left to the caller.
  for (const Step& step : steps) {
    if (!p.WaitForText(step.title)) {
      return ::testing::AssertionFailure() << "the list \"" << step.title << "\" did not come\n"
                                           << p.Dump();
    }
    SendKeys(p, step.keys);
  }
  return ::testing::AssertionSuccess();
}

// Titles are dropped: on a pipe the keys are queued in order, so there is no screen to wait for.
std::string AllKeys(const std::vector<Step>& steps) {
  std::string bytes;
  for (const Step& step : steps) bytes += StdinBytes(step.keys);
  return bytes;
}

}  // namespace clean_testing
