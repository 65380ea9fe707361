/*
 * Exercises the text form of a database in both directions: ReadSource on hand-written TOML, and
 * WriteSource on Sources built in memory. The reader tests compare fields, line numbers and
 * refusals with literal expectations; the writer tests check the round trip and the layout. Tests
 * that expect reading to succeed go through Read, which turns a refusal into a test failure, while
 * those for refusals and arbitrary bytes call ReadSource directly.
 */
#include "kaldrix/source.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace kaldrix {
namespace {

using keywords::FrequencyCode;

// A refusal is a non-fatal failure and yields an empty Source, so callers check the topic count
// with ASSERT_EQ before they index into topics.
Source Read(std::string_view text) {
  auto result = ReadSource(text);
  if (const auto* e = std::get_if<SourceError>(&result)) {
    ADD_FAILURE() << "refused at line " << e->line << ": " << e->message;
    return {};
  }
  return std::get<Source>(result);
}

TEST(SourceReader, ReadsEveryFieldOfATopic) {
  const Source s = Read(
      "# a comment\n"
      "keyword_order = [\"ZED\", \"ARC\"]\n"
      "[[topic]]\n"
      "name = \"Magic Missile\"\n"
      "number = 12\n"
      "tag = 15\n"
      "keywords = [\"force\", [\"Dart\", \"R\"],\n"
      "  [\"ZED\", \"v\"]]\n"
      "text = \"\"\"\n"
      "Line one\n"
      "Café ☺\"\"\"\n"
      "[[topic]]\n"
      "name = \"Gate\"\n"
      "carried = \"0102030405060708 09\"\n");
  ASSERT_EQ(s.topics.size(), 2u);
  const SourceTopic& t = s.topics[0];
  EXPECT_EQ(t.name, "Magic Missile");
  EXPECT_EQ(t.number, 12u);
  EXPECT_EQ(t.tag, 15);
  EXPECT_EQ(t.line, 3u);
  EXPECT_EQ(t.number_line, 5u);
  ASSERT_EQ(t.keywords.size(), 3u);
  EXPECT_EQ(t.keywords[0], (SourceKeyword{"FORCE", std::nullopt, 7}));
  EXPECT_EQ(t.keywords[1], (SourceKeyword{"DART", FrequencyCode::kRare, 7}));
  EXPECT_EQ(t.keywords[2], (SourceKeyword{"ZED", FrequencyCode::kVeryRare, 8}));
  // TOML drops the line break right after the opening quotes, so the text starts at "Line one".
  // The inner LF becomes CR LF, é becomes 0x82 and ☺ becomes 0x01.
  EXPECT_EQ(t.text, std::string("Line one\r\nCaf\x82 \x01"));
  EXPECT_FALSE(t.carried);
  EXPECT_EQ(s.topics[1].number, std::nullopt);
  EXPECT_EQ(s.topics[1].tag, 0);
  EXPECT_EQ(s.topics[1].carried, (CarriedBytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  ASSERT_EQ(s.keyword_order.size(), 2u);
  EXPECT_EQ(s.keyword_order[0].text, "ZED");
}

TEST(SourceReader, RefusesBadSourcesNamingTheLine) {
  struct Case {
    const char* name;
    std::string text;
    SourceLine line;
    // An empty part is found in any message, so rows with "" check the refusal and its line but
    // not the wording.
    std::string message_part;
  };
  const Case cases[] = {
      {"bad TOML", "[[topic]]\nname = \"A\"\nnumber = = 3\n", 3, ""},
      {"unknown topic field", "[[topic]]\nname = \"A\"\ncolour = 3\n", 3,
       "unknown field \"colour\""},
      {"unknown top-level field", "title = \"x\"\n[[topic]]\nname = \"A\"\n", 1,
       "unknown field \"title\""},
      {"topic not a table list", "topic = 3\n", 1, "[[topic]]"},
      {"no name", "[[topic]]\nnumber = 3\n", 1, "needs a name"},
      {"name not a string", "[[topic]]\nname = 3\n", 2, "must be a string"},
      {"character outside code page 437", "[[topic]]\nname = \"A\"\nkeywords = [\"EURO€\"]\n", 3,
       "the character U+20AC in a keyword"},
      {"outside the code page in a multi-line text",
       "[[topic]]\nname = \"A\"\ntext = \"\"\"\nfirst\nsecond\n€ third\"\"\"\n", 6,
       "code page 437"},
      {"outside the code page in a name", "[[topic]]\n\nname = \"日本\"\n", 3, "U+65E5"},
      {"bad rating", "[[topic]]\nname = \"A\"\nkeywords = [[\"X\", \"q\"]]\n", 3, "rating"},
      {"rated keyword of three", "[[topic]]\nname = \"A\"\nkeywords = [[\"X\", \"r\", \"u\"]]\n", 3,
       "rating"},
      {"tag too large", "[[topic]]\nname = \"A\"\ntag = 16\n", 3, "0 to 15"},
      {"negative number", "[[topic]]\nname = \"A\"\nnumber = -1\n", 3, "whole number"},
      {"number not an integer", "[[topic]]\nname = \"A\"\nnumber = 1.5\n", 3, "whole number"},
      {"carried too short", "[[topic]]\nname = \"A\"\ncarried = \"0102\"\n", 3, "9 bytes"},
      {"carried not hex", "[[topic]]\nname = \"A\"\ncarried = \"0102030405060708 0G\"\n", 3,
       "9 bytes"},
      {"text and carried",
       "[[topic]]\nname = \"A\"\ntext = \"x\"\ncarried = \"000000000000000000\"\n", 1, "not both"},
      {"keywords not a list", "[[topic]]\nname = \"A\"\nkeywords = \"X\"\n", 3, "list"},
      {"not UTF-8", "[[topic]]\n\nname = \"A\xff\"\n", 3, "UTF-8"},
      {"a letter after a value", "[[topic]]\nname = \"A\" \xc3\xa9\n", 2, ""},
      {"a letter after a backslash", "[[topic]]\nname = \"A\"\ntext = \"\"\"x\\\xc3\xa9\"\"\"\n", 3,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = ReadSource(c.text);
    const auto* e = std::get_if<SourceError>(&result);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->line, c.line) << e->message;
    EXPECT_NE(e->message.find(c.message_part), std::string::npos) << e->message;
  }
}

TEST(SourceReader, AcceptsAnyBytesWithoutCrashing) {
  // The explicit length 3 keeps the leading NUL, at which a plain literal would end. The others
  // are a lead byte without its continuation, a byte order mark before TOML, and no input.
  const std::string inputs[] = {std::string("\0\xff\xfe", 3), "[[topic]]\nname = \"\xc3\"\n",
                                "\xef\xbb\xbf[[topic]]\nname=\"A\"\n", ""};
  for (const std::string& in : inputs) ReadSource(in);
}

// Every byte comes back from the written source, in a name (control bytes as
// escapes) and in a text (CR LF as a line break, a lone LF as its glyph).
TEST(SourceWriter, EveryByteComesBackThroughTheText) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  Source s;
  SourceTopic& t = s.topics.emplace_back();
  t.name = all.substr(0, 50);
  t.number = 7;
  t.text = all + "\r\n\r\r\n\n\n\r" + all;
  t.keywords.push_back({std::string("\x01\x7f\xff\"\\") + "A", FrequencyCode::kUncommon, 0});
  // The copy may reallocate topics and leave t dangling, so the code below goes through s.topics.
  s.topics.push_back(t);
  s.topics[1].name = all.substr(200, 50);
  s.topics[1].text = std::nullopt;
  s.topics[1].carried = CarriedBytes{0, 0x0A, 0x0D, 0xFF, 1, 2, 3, 4, 0x80};
  const std::string written = WriteSource(s, "TEST: a title with \"quotes\"");
  const Source back = Read(written);
  ASSERT_EQ(back.topics.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back.topics[i].name, s.topics[i].name);
    EXPECT_EQ(back.topics[i].text, s.topics[i].text);
    EXPECT_EQ(back.topics[i].carried, s.topics[i].carried);
    // Both topics carry number 7, as the second was copied from the first; ReadSource does not
    // refuse a repeated number.
    EXPECT_EQ(back.topics[i].number, 7u);
    ASSERT_EQ(back.topics[i].keywords.size(), 1u);
    EXPECT_EQ(back.topics[i].keywords[0].text, s.topics[i].keywords[0].text);
    EXPECT_EQ(back.topics[i].keywords[0].rating, FrequencyCode::kUncommon);
  }
  // The texts are compared and not the Sources, because operator== includes line numbers, which
  // are 0 in s and set in back.
  EXPECT_EQ(WriteSource(back, "TEST: a title with \"quotes\""), written);
}

TEST(SourceWriter, WritesCommonRatingsAsPlainKeywordsAndLongListsOnSeveralLines) {
  Source s;
  SourceTopic& t = s.topics.emplace_back();
  t.name = "A";
  for (int i = 0; i < 30; ++i) {
    t.keywords.push_back(
        {"KEYWORD" + std::to_string(i),
         i % 2 ? std::optional(FrequencyCode::kRare) : std::optional(FrequencyCode::kCommon), 0});
  }
  const std::string written = WriteSource(s, "T");
  EXPECT_NE(written.find("\"KEYWORD0\", [\"KEYWORD1\", \"r\"]"), std::string::npos);
  size_t longest = 0;
  // Walks the text line by line: at is a line's start and next its LF, so next - at is the length
  // without the LF.
  for (size_t at = 0, next; at < written.size(); at = next + 1) {
    next = written.find('\n', at);
    longest = std::max(longest, next - at);
  }
  EXPECT_LE(longest, 100u);
}

}  // namespace
}  // namespace kaldrix
