#include "kaldrix/source.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/cp437.h"

#define TOML_HEADER_ONLY 1
// Must be set before the include: with exceptions off, toml::parse returns a result that
// ReadSource tests for failure instead of throwing.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace kaldrix {
namespace {

// Code point to code page 437 byte, for every byte's glyph: a sorted table
// built once. 0xFF's glyph is the no-break space; 0x00 is written as an
// escape (its glyph is a blank).
class GlyphTable {
 public:
  // Bytes 1 to 254 take their glyph from the platform table, control codes included, so a smiley
  // (U+263A) in a source finds byte 0x01. The sort gives the order that the binary search in Find
  // relies on.
  GlyphTable() {
    for (int b = 1; b < 255; ++b) {
      entries_.push_back(
          {platform::Cp437ToUnicode(static_cast<uint8_t>(b)), static_cast<uint8_t>(b)});
    }
    entries_.push_back({0xA0, 0xFF});
    std::sort(entries_.begin(), entries_.end());
  }
  std::optional<uint8_t> Find(char32_t c) const {
    // Byte 0 sorts before every stored byte, so the search lands on the first entry for c; if two
    // bytes shared a glyph, the lower one would be found.
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), std::pair{c, uint8_t{0}});
    if (it == entries_.end() || it->first != c) return std::nullopt;
    return it->second;
  }

 private:
  std::vector<std::pair<char32_t, uint8_t>> entries_;
};

const GlyphTable& Glyphs() {
  static const GlyphTable table;
  return table;
}

// Decodes one UTF-8 sequence at text[*i] and advances *i. Pre: valid UTF-8.
char32_t NextCodePoint(std::string_view text, size_t* i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t b0 = byte(*i);
  size_t extra = b0 < 0x80 ? 0 : b0 < 0xE0 ? 1 : b0 < 0xF0 ? 2 : 3;
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
  // further bytes. For C3 A9, C3 gives 3, and 3 << 6 | 0x29 is U+00E9.
  char32_t c = extra == 0 ? b0 : b0 & (0x3F >> extra);
  for (size_t k = 1; k <= extra && *i + k < text.size(); ++k) c = (c << 6) | (byte(*i + k) & 0x3F);
  *i += extra + 1;
  return c;
}

void AppendUtf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The TOML library (toml++ 3.3) asks of characters whether they are blanks
// with undefined behaviour for some of the code points U+00A1..U+FEFE (its
// table's blocks 0, 11 and 63 of 1018 code points from U+00A0), many of
// them letters of code page 437. It is handed every code point c of that
// span as the stand-in U+F0000 + c from a Private Use Area, which it reads
// safely, and the strings it gives back are mapped back (FromStandIn).
constexpr char32_t kUnsafeFirst = 0xA1, kUnsafeEnd = 0xFEFF;
// Adding this to a code point of at most 16 bits never carries, so subtracting it restores the
// original exactly. The end of the span is exclusive: U+FEFF, the byte order mark, reaches the
// library unchanged.
constexpr char32_t kStandIn = 0xF0000;

char32_t FromStandIn(char32_t c) {
  return c >= kStandIn + kUnsafeFirst && c < kStandIn + kUnsafeEnd ? c - kStandIn : c;
}

// The length of the well-formed UTF-8 sequence at doc[i] and its code
// point; 0 when the bytes there are none (overlong forms and surrogates
// included).
size_t Utf8Sequence(std::string_view doc, size_t i, char32_t* c) {
  // Past the end this reads as 0, which is no continuation byte, so a sequence cut off by the end
  // of the document is refused below without reading beyond it.
  const auto byte = [&](size_t k) {
    return i + k < doc.size() ? static_cast<uint8_t>(doc[i + k]) : uint8_t{0};
  };
  const uint8_t b0 = byte(0);
  // 0x80 to 0xBF are continuation bytes and cannot lead; 0xC0 and 0xC1 could only start overlong
  // forms.
  const size_t length = b0 < 0x80   ? 1
                        : b0 < 0xC2 ? 0
                        : b0 < 0xE0 ? 2
                        : b0 < 0xF0 ? 3
                        : b0 < 0xF5 ? 4
                                    : 0;
  if (length == 0) return 0;
  *c = length == 1 ? b0 : b0 & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    *c = (*c << 6) | (byte(k) & 0x3F);
  }
  // The smallest code point that needs each length, indexed by length. E0 80 80 decodes to 0,
  // below 0x800, and is refused as overlong.
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (*c < least[length] || *c > 0x10FFFF || (*c >= 0xD800 && *c < 0xE000)) return 0;
  return length;
}

// The document with stand-ins, or the refusal of a document that is not
// UTF-8 or holds a character of the stand-ins' own range (none of which is
// in code page 437).
std::variant<std::string, SourceError> WithStandIns(std::string_view doc) {
  std::string out;
  out.reserve(doc.size() + doc.size() / 8);
  SourceLine line = 1;
  for (size_t i = 0; i < doc.size();) {
    char32_t c = 0;
    const size_t length = Utf8Sequence(doc, i, &c);
    if (length == 0) return SourceError{line, "the source is not UTF-8 here"};
    // Line breaks are copied unchanged, so line numbers in the result match those of the document.
    line += c == '\n';
    if (c >= kStandIn + kUnsafeFirst && c < kStandIn + kUnsafeEnd) {
      return SourceError{line, "a character of the Private Use Area"};
    }
    if (c >= kUnsafeFirst && c < kUnsafeEnd) {
      AppendUtf8(&out, kStandIn + c);
    } else {
      out.append(doc.substr(i, length));
    }
    i += length;
  }
  return out;
}

SourceLine LineOf(const toml::node& node) { return node.source().begin.line; }

SourceError ErrorAt(const toml::node& node, std::string message) {
  return {LineOf(node), std::move(message)};
}

// The line of character `index` of a string value that starts at `node`:
// its line plus the line breaks before it, plus one when the string opens
// with a line break that TOML trims (""" or ''' at the end of its line).
SourceLine LineInString(std::string_view doc, const toml::node& node, std::string_view value,
                        size_t index) {
  SourceLine line = LineOf(node);
  size_t start = 0;
  for (SourceLine l = 1; l < line && start != std::string_view::npos; ++l) {
    start = doc.find('\n', start);
    if (start != std::string_view::npos) ++start;
  }
  if (start != std::string_view::npos) {
    const size_t column = node.source().begin.column;
    // Columns count from 1, and 0 means none is known; the minimum keeps substr from throwing when
    // the position lies past the end.
    std::string_view rest = doc.substr(std::min(doc.size(), start + (column ? column - 1 : 0)));
    rest = rest.substr(0, rest.find('\n'));
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ')) rest.remove_suffix(1);
    if (rest == "\"\"\"" || rest == "'''") ++line;
  }
  return line + static_cast<SourceLine>(std::count(value.begin(), value.begin() + index, '\n'));
}

// Reads a string field into code page 437.
std::optional<SourceError> ReadString(std::string_view doc, const toml::node& node,
                                      std::string_view what, bool text, std::string* out) {
  const auto* value = node.as_string();
  if (!value) return ErrorAt(node, std::string(what) + " must be a string");
  const std::string& utf8 = value->get();
  // On failure ToCp437 gives the byte offset of the character in the value, from which both its
  // code point and its line are worked out.
  if (const auto bad = ToCp437(utf8, text, out)) {
    // Named by its code point: the message is code page 437 text.
    size_t end = *bad;
    char shown[16];
    std::snprintf(shown, sizeof shown, "U+%04X",
                  static_cast<unsigned>(FromStandIn(NextCodePoint(utf8, &end))));
    return SourceError{LineInString(doc, node, utf8, *bad), "the character " + std::string(shown) +
                                                                " in " + std::string(what) +
                                                                " is not in code page 437"};
  }
  return std::nullopt;
}

// Accepts a plain string or a pair of keyword and rating. A plain string leaves the rating unset,
// which is not the same as rating it common.
std::optional<SourceError> ReadKeyword(std::string_view doc, const toml::node& node,
                                       SourceKeyword* out) {
  out->line = LineOf(node);
  const toml::node* word = &node;
  if (const auto* pair = node.as_array()) {
    if (pair->size() != 2) {
      return ErrorAt(node, "a rated keyword is a keyword and its rating: [\"KEYWORD\", \"r\"]");
    }
    word = pair->get(0);
    const auto* letter = pair->get(1)->as_string();
    // A rating that is not a string becomes an empty one and fails the length test, so it gets the
    // same error as a wrong letter.
    const std::string rating = letter ? letter->get() : std::string();
    out->rating = rating.size() == 1 ? keywords::FrequencyFromLetter(rating[0]) : std::nullopt;
    if (!out->rating)
      return ErrorAt(*pair->get(1), "a rating is one of \"c\", \"u\", \"r\", \"v\"");
  }
  if (auto e = ReadString(doc, *word, "a keyword", false, &out->text)) return e;
  // Runs on the converted bytes and raises only a to z; accented letters keep the byte they have.
  for (char& c : out->text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return std::nullopt;
}

std::optional<SourceError> ReadKeywordList(std::string_view doc, const toml::node& node,
                                           std::vector<SourceKeyword>* out) {
  const auto* list = node.as_array();
  if (!list) return ErrorAt(node, "keywords must be a list");
  for (const toml::node& item : *list) {
    // The entry is added before it is read, so an error leaves a half-filled one behind;
    // ReadSource then drops the whole Source.
    if (auto e = ReadKeyword(doc, item, &out->emplace_back())) return e;
  }
  return std::nullopt;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<SourceError> ReadCarried(const toml::node& node, CarriedBytes* out) {
  const auto* value = node.as_string();
  std::string digits;
  // Spaces may stand anywhere between digits. A value that is not a string is replaced by "?",
  // which fails the hexadecimal test below.
  for (char c : value ? value->get() : std::string("?")) {
    if (c != ' ') digits.push_back(c);
  }
  const bool hex =
      std::all_of(digits.begin(), digits.end(), [](char c) { return HexDigit(c) >= 0; });
  // The exact length must be settled before the loop below, which reads two digits for each byte
  // without checking.
  if (!hex || digits.size() != 2 * kCarriedBytes) {
    return ErrorAt(node, "carried must be 9 bytes in hexadecimal (bytes 51 to 58, then 61)");
  }
  for (size_t i = 0; i < kCarriedBytes; ++i) {
    (*out)[i] = static_cast<uint8_t>(HexDigit(digits[2 * i]) * 16 + HexDigit(digits[2 * i + 1]));
  }
  return std::nullopt;
}

std::optional<SourceError> ReadInteger(const toml::node& node, std::string_view what, int64_t max,
                                       int64_t* out) {
  // value_exact takes only a TOML integer, so 3.0 or true is refused and not converted.
  const auto value = node.value_exact<int64_t>();
  if (!value || *value < 0 || *value > max) {
    return ErrorAt(node,
                   std::string(what) + " must be a whole number from 0 to " + std::to_string(max));
  }
  *out = *value;
  return std::nullopt;
}

std::optional<SourceError> ReadTopicField(std::string_view doc, std::string_view key,
                                          const toml::node& value, SourceTopic* topic) {
  int64_t number = 0;
  if (key == "name") {
    topic->name_line = LineOf(value);
    return ReadString(doc, value, "a name", false, &topic->name);
  }
  if (key == "number") {
    topic->number_line = LineOf(value);
    if (auto e = ReadInteger(value, "a topic number", UINT16_MAX, &number)) return e;
    topic->number = static_cast<uint32_t>(number);
  } else if (key == "tag") {
    if (auto e = ReadInteger(value, "a TopicTag", 15, &number)) return e;
    topic->tag = static_cast<uint8_t>(number);
  } else if (key == "keywords") {
    return ReadKeywordList(doc, value, &topic->keywords);
  } else if (key == "text") {
    // emplace makes the field present before it is read, so an empty text still differs from no
    // text at all.
    return ReadString(doc, value, "a text", true, &topic->text.emplace());
  } else if (key == "carried") {
    return ReadCarried(value, &topic->carried.emplace());
  } else {
    // Refusing unknown fields keeps a misspelt one from being dropped unnoticed.
    return ErrorAt(value, "unknown field \"" + std::string(key) + "\" in a topic");
  }
  return std::nullopt;
}

std::optional<SourceError> ReadTopic(std::string_view doc, const toml::node& node,
                                     SourceTopic* topic) {
  const auto* table = node.as_table();
  if (!table) return ErrorAt(node, "each topic must be a table ([[topic]])");
  topic->line = LineOf(node);
  // Defaults for a topic without these fields, so that a line is known in any case.
  topic->name_line = topic->number_line = topic->line;
  bool named = false;
  // toml++ keeps keys sorted, so with several faults the one reported first goes by field name,
  // not by place in the source.
  for (const auto& [key, value] : *table) {
    named = named || key.str() == "name";
    if (auto e = ReadTopicField(doc, key.str(), value, topic)) return e;
  }
  if (!named) return SourceError{topic->line, "a topic needs a name"};
  // Tested after the loop, when both fields have had their turn; having neither is allowed.
  if (topic->text && topic->carried) {
    return SourceError{topic->line, "a topic has either a text or carried bytes, not both"};
  }
  return std::nullopt;
}

std::optional<SourceError> ReadRoot(std::string_view doc, const toml::table& root, Source* out) {
  for (const auto& [key, value] : root) {
    if (key.str() == "topic") {
      const auto* topics = value.as_array();
      if (!topics || !topics->is_array_of_tables()) {
        return ErrorAt(value, "topic must be a list of tables ([[topic]])");
      }
      for (const toml::node& t : *topics) {
        if (auto e = ReadTopic(doc, t, &out->topics.emplace_back())) return e;
      }
    } else if (key.str() == "keyword_order") {
      if (auto e = ReadKeywordList(doc, value, &out->keyword_order)) return e;
    } else {
      const SourceLine line = key.source().begin.line ? key.source().begin.line : LineOf(value);
      return SourceError{line, "unknown field \"" + std::string(key.str()) + "\""};
    }
  }
  return std::nullopt;
}

// A common rating is written like a missing one, as the bare keyword, so reading the source back
// gives no rating for either.
std::string RatedKeyword(const SourceKeyword& k) {
  std::string out = "\"" + EscapedUtf8(k.text, false) + "\"";
  if (!k.rating || *k.rating == keywords::FrequencyCode::kCommon) return out;
  return "[" + out + ", \"" + keywords::FrequencyLetter(*k.rating) + "\"]";
}

// A list of keywords, several to a line.
void WriteKeywordList(std::string* out, std::string_view key,
                      const std::vector<SourceKeyword>& list) {
  *out += std::string(key) + " = [";
  // The 4 counts the " = [" after the key. Widths are in bytes, so a line with accented letters
  // breaks earlier than its look suggests.
  size_t column = key.size() + 4;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string item = RatedKeyword(list[i]) + (i + 1 < list.size() ? "," : "");
    // The extra 1 is the space before the item. The first item never moves to a new line, however
    // long it is, and the closing bracket is not counted.
    if (i > 0 && column + item.size() + 1 > 96) {
      *out += "\n  ";
      column = 2;
    } else if (i > 0) {
      *out += " ";
      ++column;
    }
    *out += item;
    column += item.size();
  }
  *out += "]\n";
}

std::string HexCarried(const CarriedBytes& carried) {
  std::string out;
  char digits[3];
  for (size_t i = 0; i < kCarriedBytes; ++i) {
    // Sets the ninth byte apart from the first eight; ReadCarried skips the space.
    if (i == 8) out += ' ';
    std::snprintf(digits, sizeof digits, "%02X", carried[i]);
    out += digits;
  }
  return out;
}

void WriteTopic(std::string* out, const SourceTopic& t) {
  *out += "\n[[topic]]\nname = \"" + EscapedUtf8(t.name, false) + "\"\n";
  if (t.number) *out += "number = " + std::to_string(*t.number) + "\n";
  *out += "tag = " + std::to_string(t.tag) + "\n";
  if (!t.keywords.empty()) WriteKeywordList(out, "keywords", t.keywords);
  if (t.carried) *out += "carried = \"" + HexCarried(*t.carried) + "\"\n";
  // TOML trims the line break right after the opening quotes, so the text starts on its own line
  // without gaining one. The closing quotes follow directly, because a break before them would
  // become part of the text. Quotes inside are escaped and cannot end the string early.
  if (t.text) *out += "text = \"\"\"\n" + EscapedUtf8(*t.text, true) + "\"\"\"\n";
}

}  // namespace

std::optional<size_t> ToCp437(std::string_view utf8, bool text, std::string* out) {
  out->clear();
  out->reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const size_t at = i;
    const char32_t c = FromStandIn(NextCodePoint(utf8, &i));
    if (text && c == '\n') {
      *out += "\r\n";
    } else if (c < 0x20) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x7F) {
      // Stops short of 0x7F, which goes through the table: code page 437 shows that byte as a
      // house, U+2302.
      out->push_back(static_cast<char>(c));
    } else if (const auto byte = Glyphs().Find(c)) {
      out->push_back(static_cast<char>(*byte));
    } else {
      return at;
    }
  }
  return std::nullopt;
}

std::string EscapedUtf8(std::string_view cp437, bool text) {
  std::string out;
  out.reserve(cp437.size() + cp437.size() / 4);
  char escape[8];
  for (size_t i = 0; i < cp437.size(); ++i) {
    const auto b = static_cast<uint8_t>(cp437[i]);
    // The reverse of ToCp437 in text mode, where a line break becomes CR LF. A CR without LF is
    // escaped further down and so survives the round trip.
    if (text && b == '\r' && i + 1 < cp437.size() && cp437[i + 1] == '\n') {
      out += '\n';
      ++i;
    } else if (text && b == '\n') {
      AppendUtf8(&out, platform::Cp437ToUnicode(b));  // its glyph: an escape would read as a break
    } else if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b < 0x20 || b == 0xFF) {
      std::snprintf(escape, sizeof escape, "\\u%04X", b == 0xFF ? 0xA0 : b);
      out += escape;
    } else if (b < 0x7F) {
      out += static_cast<char>(b);
    } else {
      AppendUtf8(&out, platform::Cp437ToUnicode(b));
    }
  }
  return out;
}

std::variant<Source, SourceError> ReadSource(std::string_view bytes) {
  auto prepared = WithStandIns(bytes);
  if (const auto* e = std::get_if<SourceError>(&prepared)) return *e;
  const std::string& doc = std::get<std::string>(prepared);
  toml::parse_result parsed = toml::parse(doc);
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    return SourceError{error.source().begin.line, std::string(error.description())};
  }
  Source source;
  if (auto e = ReadRoot(doc, parsed.table(), &source)) return *e;
  return source;
}

std::string WriteSource(const Source& source, std::string_view title) {
  // Escaping the title without text mode turns any line break in it into an escape, which keeps it
  // inside the one comment line.
  std::string out = "# " + EscapedUtf8(title, false) +
                    "\n# The source of this database: kaldrix builds its files from it.\n";
  // Has to precede the topics: after a [[topic]] header TOML would make keyword_order a field of
  // that topic, and ReadTopicField would refuse it.
  if (!source.keyword_order.empty()) {
    out += "\n# The order of the keyword index.\n";
    WriteKeywordList(&out, "keyword_order", source.keyword_order);
  }
  for (const SourceTopic& t : source.topics) WriteTopic(&out, t);
  return out;
}

}  // namespace kaldrix
