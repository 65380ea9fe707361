#pragma once

#include <string>
#include <string_view>

#include "formats/short_string.h"

namespace toolkit {

// 'a'..'z' to 'A'..'Z'; every other code unchanged (no accented letters).
char UpCaseChar(char c);
// Copies with 'a'..'z' upper-cased / 'A'..'Z' lower-cased, other bytes kept.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);

// Removes trailing / leading copies of ch.
void TrimRight(std::string& s, char ch);
void TrimLeft(std::string& s, char ch);
template <size_t N>
void TrimRight(formats::ShortString<N>& s, char ch) {
  std::string t = s.str();
  TrimRight(t, ch);
  s = t;
}
template <size_t N>
void TrimLeft(formats::ShortString<N>& s, char ch) {
  std::string t = s.str();
  TrimLeft(t, ch);
  s = t;
}

}  // namespace toolkit
