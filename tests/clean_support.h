#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "keywords/keyword_files.h"
#include "tests/pty_harness.h"
#include "tests/support.h"

// Installations, keyword pairs and key sequences for the whole-program tests
// of the frequency browser. The pair a run must leave is worked out here on
// the pair's content, independently of the keyword store.
namespace clean_testing {

using keywords::FrequencyCode;
using keywords::KeywordReference;
using Entry = keywords::KeywordEntry;
// A pair by content: keywords in .KDX order, each with its run.
using Model = std::vector<Entry>;

// A pair's file images.
struct Pair {
  std::string kdx, kdt;
  bool operator==(const Pair&) const = default;
};

Pair Serialize(const Model& model);
Model Parse(const Pair& pair);
// The invariant violations of a pair as the browser may leave it (keywords
// appended at the end, so not necessarily sorted); empty when it is sound.
std::vector<std::string> Problems(const Pair& pair);

// A reference of database db's topic; its keyword number is set by Serialize.
KeywordReference Ref(uint8_t db, uint16_t topic, FrequencyCode code = FrequencyCode::kCommon,
                     uint8_t tag = 0);

// One record of an index file.
struct Topic {
  std::string name;
  uint16_t number;
};
std::string IndexBytes(const std::vector<Topic>& topics);

// The topic's keywords (in .KDT order) and their ratings.
std::vector<std::string> TopicKeywords(const Model& model, uint16_t topic_key);
std::vector<FrequencyCode> TopicRatings(const Model& model, uint16_t topic_key);

// What writing a topic back with the given ratings (one per keyword of the
// topic, in .KDT order) does to a pair: the topic's references leave their
// runs; each of its keywords, in upper case, gets one new reference (the
// topic's key, its TopicTag, the rating) at the end of the run of every
// keyword equal to it, or becomes a new keyword at the end.
Model AfterTopic(Model model, uint16_t topic_key, const std::vector<FrequencyCode>& ratings);
// The same with the topic's own ratings left as they were (F10 alone).
Model AfterTopic(Model model, uint16_t topic_key);
// Every keyword of the topic rated code.
Model AfterTopicAll(Model model, uint16_t topic_key, FrequencyCode code);

// A key typed by the user: a character, or a key the terminal encodes.
using KeyTok = std::variant<char, testing_support::Key>;
inline constexpr testing_support::Key kF9 = testing_support::Key::kF9;
inline constexpr testing_support::Key kF10 = testing_support::Key::kF10;
inline constexpr testing_support::Key kDown = testing_support::Key::kDown;
inline constexpr testing_support::Key kUp = testing_support::Key::kUp;
inline constexpr testing_support::Key kHome = testing_support::Key::kHome;
inline constexpr testing_support::Key kEnd = testing_support::Key::kEnd;
inline constexpr testing_support::Key kPgDn = testing_support::Key::kPageDown;
inline constexpr testing_support::Key kPgUp = testing_support::Key::kPageUp;

// The keys as bytes on standard input: an ordinary key is its byte, an
// extended key 0 and its scan code.
std::string StdinBytes(const std::vector<KeyTok>& keys);
void SendKeys(testing_support::PtyProgram& p, const std::vector<KeyTok>& keys);

// What the user does in one topic: waits for its list (its title on
// screen), then types the keys.
struct Step {
  std::string title;
  std::vector<KeyTok> keys;
};

// An installation directory: ZARN.INI, links to both builds and the
// databases' files.
class Installation {
 public:
  explicit Installation(const std::string& ini);
  const std::filesystem::path& dir() const { return dir_->path(); }
  std::filesystem::path operator/(std::string_view name) const { return *dir_ / name; }

  void Put(const std::string& base, const Model& model) const;
  void PutPair(const std::string& base, const Pair& pair) const;
  Pair Get(const std::string& base) const;
  void Index(const std::string& base, const std::vector<Topic>& topics) const;
  // The names of the directory's files, sorted.
  std::vector<std::string> Files() const;

  // The program ("clean-spells" or "clean-monsters") with no terminal.
  testing_support::RunResult Run(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& stdin_bytes) const;
  // The program's argv as this installation starts it.
  std::vector<std::string> Argv(const std::string& program,
                                const std::vector<std::string>& args) const;
  // Starts the program in a pseudo-terminal of 80 x 25.
  void Start(testing_support::PtyProgram& p, const std::string& program,
             const std::vector<std::string>& args) const;

 private:
  std::unique_ptr<testing_support::ScratchDir> dir_;
};

// Waits until the list titled `title` is drawn whole (its bottom-right
// corner too) and the program has gone quiet.
bool WaitForList(testing_support::PtyProgram& p, const std::string& title);

// Waits until a message box holding `line` is drawn whole.
bool WaitForBox(testing_support::PtyProgram& p, const std::string& line);

// Runs the steps in the terminal; false, with a message, when a title did not
// come.
::testing::AssertionResult RunSteps(testing_support::PtyProgram& p, const std::vector<Step>& steps);
std::string AllKeys(const std::vector<Step>& steps);

}  // namespace clean_testing
