/*
 * Checks that trimming takes a whole run of the given character off one end and leaves the other,
 * and that case conversion changes ASCII letters alone.
 */
#include "toolkit/text.h"

#include <gtest/gtest.h>

namespace toolkit {
namespace {

TEST(Trim, RemovesOnlyTheGivenCharacterAtTheGivenEnd) {
  struct Case {
    std::string in, right, left;
  };
  const Case cases[] = {
      {"word  ", "word", "word  "}, {"  word", "  word", "word"}, {"   ", "", ""}, {"", "", ""},
      {"word", "word", "word"},     {" a b ", " a b", "a b "},
  };
  for (const Case& c : cases) {
    std::string r = c.in, l = c.in;
    TrimRight(r, ' ');
    TrimLeft(l, ' ');
    EXPECT_EQ(r, c.right) << '"' << c.in << '"';
    EXPECT_EQ(l, c.left) << '"' << c.in << '"';
  }
  // Exercises the ShortString overloads, which trim a std::string copy and assign it back.
  formats::ShortString<12> s("xxABCxx");
  TrimLeft(s, 'x');
  TrimRight(s, 'x');
  EXPECT_EQ(s, "ABC");
}

TEST(CaseConversion, TouchesOnlyAsciiLetters) {
  EXPECT_EQ(UpCaseChar('a'), 'A');
  EXPECT_EQ(UpCaseChar('z'), 'Z');
  // '{' follows 'z' and '`' precedes 'a', so a range test off by one would show here.
  EXPECT_EQ(UpCaseChar('{'), '{');
  EXPECT_EQ(UpCaseChar('`'), '`');
  EXPECT_EQ(UpCaseChar('\x82'), '\x82');
  EXPECT_EQ(UpperCase("mUser.idx\x82"), "MUSER.IDX\x82");
  EXPECT_EQ(LowerCase("MuSeR1.KDX"), "muser1.kdx");
  EXPECT_EQ(LowerCase("@[\x90"), "@[\x90");
}

}  // namespace
}  // namespace toolkit
