/*
 * Converts case and trims byte by byte without consulting the locale, so code page characters
 * above 127 keep their values.
 */
#include "toolkit/text.h"

namespace toolkit {

char UpCaseChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string UpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpCaseChar(c);
  return out;
}

std::string LowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

void TrimRight(std::string& s, char ch) {
  while (!s.empty() && s.back() == ch) s.pop_back();
}

void TrimLeft(std::string& s, char ch) {
  size_t first = 0;
  while (first < s.size() && s[first] == ch) ++first;
  // Erasing once after counting moves the remaining text a single time; a string of nothing but ch
  // becomes empty.
  s.erase(0, first);
}

}  // namespace toolkit
