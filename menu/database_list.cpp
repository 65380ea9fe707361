/*
 * Turns the lines of Zarn.ini into a numbered list of databases, draws that list in a box of
 * fourteen lines and moves a cursor through it. LineReader hands lines to ParseDatabaseLine, and
 * the accepted ones fill the DatabaseList; FirstPage then gives the starting ListPosition.
 * HandleListKey changes the list or the position and redraws the page when the lines shown shift.
 * The highlight is not drawn by any key handler: DrawPlain and DrawHighlight do that, working from
 * the position they are given.
 */
#include "menu/database_list.h"

#include <algorithm>
#include <string>

#include "config/database_line.h"
#include "menu/menu_screen.h"
#include "platform/dos_files.h"
#include "platform/process.h"
#include "toolkit/frame.h"

namespace menu {
namespace {

constexpr size_t kMaxLineLength = 255;
constexpr char kEndOfText = 0x1A;  // Ctrl-Z

constexpr int kBandColumn = 21;
constexpr int kBandWidth = 39;  // columns 21-59, the inside of the list box
constexpr int kMarkColumn = 23;
constexpr int kDescriptionColumn = 26;
// 21 + 39 - 26 = 34 characters, columns 26 to 59; a description may hold 60, so the rest is cut
// off on screen.
constexpr size_t kDescriptionRoom = kBandColumn + kBandWidth - kDescriptionColumn;
constexpr int kScrollMarkColumn = 58;
constexpr int kTopBorderRow = 2;
constexpr int kBottomBorderRow = 17;
constexpr int kFirstListRow = 3;

constexpr uint8_t kWhiteOnBlack = 0x0F;
constexpr uint8_t kBlackOnLightGrey = 0x70;

// Lines of a text file, as the run-time's line reading gives them.
class LineReader {
 public:
  explicit LineReader(platform::DosFile& file) : file_(file) {}

  // The next line, cut to 255 characters; false at the end of the text.
  bool Next(std::string* line) {
    line->clear();
    if (AtEnd()) return false;
    while (!AtEnd()) {
      const char c = buffer_[pos_++];
      if (c == '\n') return true;
      if (c == '\r') {
        // A CR may be the last byte of a chunk; AtEnd then loads the next chunk, so that the LF is
        // still taken as part of the same line end and yields no extra empty line.
        if (!AtEnd() && buffer_[pos_] == '\n') ++pos_;
        return true;
      }
      if (line->size() < kMaxLineLength) line->push_back(c);
    }
    return true;
  }

 private:
  // True when the text has ended; refills the buffer as needed.
  bool AtEnd() {
    if (ended_) return true;
    if (pos_ < buffer_.size()) {
      if (buffer_[pos_] == kEndOfText) ended_ = true;
      return ended_;
    }
    buffer_.resize(kChunk);
    size_t got = 0;
    platform::CheckIo(file_.Read(buffer_.data(), kChunk, &got));
    buffer_.resize(got);
    pos_ = 0;
    // A fresh chunk skips the test above, so its first byte is checked for Ctrl-Z here. ended_
    // stays set, and no later call reads again.
    if (got == 0 || buffer_[0] == kEndOfText) ended_ = true;
    return ended_;
  }

  static constexpr size_t kChunk = 4096;
  platform::DosFile& file_;
  std::string buffer_;
  size_t pos_ = 0;
  bool ended_ = false;
};

}  // namespace

bool ParseDatabaseLine(std::string_view line, DatabaseEntry* entry) {
  const config::MenuLine read = config::ReadMenuLine(line);
  if (read.verdict != config::MenuLineVerdict::kDatabase) return false;
  entry->name = read.name;
  entry->description = read.description;
  return true;
}

ListReadOutcome ReadDatabaseList(DatabaseList* list) {
  list->count = 0;
  for (DatabaseEntry& e : list->entries) e.selected = 0;
  platform::DosFile file;
  if (file.Open("Zarn.ini") != platform::dos::kOk) return ListReadOutcome::kNotFound;
  LineReader reader(file);
  std::string line;
  while (list->count < kMaxDatabases && reader.Next(&line)) {
    DatabaseEntry entry;
    if (!ParseDatabaseLine(line, &entry)) continue;
    // Entries are numbered from 1, so the count goes up before it serves as the index: the first
    // database gets number 1, which is entries[0].
    ++list->count;
    (*list)[list->count] = entry;
  }
  file.Close();
  return list->count == 0 ? ListReadOutcome::kNoDatabases : ListReadOutcome::kRead;
}

ListPosition FirstPage(const DatabaseList& list) {
  ListPosition pos;
  pos.top = pos.row = pos.cursor = 1;
  pos.bottom = static_cast<uint8_t>(std::min<int>(list.count, kVisibleLines));
  return pos;
}

void DrawListLine(const DatabaseList& list, int k, int i) {
  const int row = k + kFirstListRow - 1;
  TextAt(kBandColumn, row, std::string(kBandWidth, ' '));
  const DatabaseEntry& entry = list[i];
  if (entry.selected == 1) TextAt(kMarkColumn, row, "*");
  const std::string_view text = entry.description.view().substr(0, kDescriptionRoom);
  if (!text.empty()) TextAt(kDescriptionColumn, row, text);
}

void DrawListPage(const DatabaseList& list, const ListPosition& pos) {
  for (int i = pos.top; i <= pos.bottom; ++i) DrawListLine(list, i - pos.top + 1, i);
}

void DrawScrollMarks(const DatabaseList& list, const ListPosition& pos) {
  TextAt(kScrollMarkColumn, kBottomBorderRow,
         std::string(1, list.count > pos.bottom ? glyph::kDownArrow : glyph::kDoubleHorizontal));
  TextAt(kScrollMarkColumn, kTopBorderRow,
         std::string(1, pos.top > 1 ? glyph::kUpArrow : glyph::kDoubleHorizontal));
}

void DrawHighlight(const DatabaseList& list, const ListPosition& pos) {
  Scr().text_attr = kBlackOnLightGrey;
  DrawListLine(list, pos.row, pos.cursor);
  Scr().text_attr = kWhiteOnBlack;
}

void DrawPlain(const DatabaseList& list, const ListPosition& pos) {
  Scr().text_attr = kWhiteOnBlack;
  DrawListLine(list, pos.row, pos.cursor);
}

namespace {

void MoveUp(const DatabaseList& list, ListPosition& pos) {
  if (pos.cursor <= 1) return;
  // At the top edge the page slides by one and row stays 1; elsewhere only cursor and row change
  // and nothing is redrawn. Cursor 5 with top 5 and bottom 18 becomes cursor 4 with top 4 and
  // bottom 17.
  if (pos.cursor == pos.top) {
    --pos.top;
    --pos.bottom;
    DrawListPage(list, pos);
  } else {
    --pos.row;
  }
  --pos.cursor;
}

void MoveDown(const DatabaseList& list, ListPosition& pos) {
  if (pos.cursor >= list.count) return;
  if (pos.cursor == pos.bottom) {
    ++pos.top;
    ++pos.bottom;
    DrawListPage(list, pos);
  } else {
    ++pos.row;
  }
  ++pos.cursor;
}

void PageUp(const DatabaseList& list, ListPosition& pos) {
  if (pos.cursor <= 1) return;
  // From entry 28 on, top is at least 28 - 13 = 15, so a whole page back stays within the list and
  // row is unchanged. Below that the first page is shown: cursor 20 becomes 6, with top 1 and row
  // 6.
  if (pos.cursor >= 28) {
    pos.cursor = static_cast<uint8_t>(pos.cursor - kVisibleLines);
    pos.top = static_cast<uint8_t>(pos.top - kVisibleLines);
    pos.bottom = static_cast<uint8_t>(pos.bottom - kVisibleLines);
  } else {
    pos.cursor = static_cast<uint8_t>(std::max(1, pos.cursor - kVisibleLines));
    pos.top = 1;
    pos.bottom = static_cast<uint8_t>(std::min<int>(list.count, kVisibleLines));
    pos.row = pos.cursor;
  }
  DrawListPage(list, pos);
}

void PageDown(const DatabaseList& list, ListPosition& pos) {
  if (pos.cursor >= list.count) return;
  if (pos.cursor + 28 < list.count) {
    // More than a full page follows, so all three move by 14 and row stays. With 50 entries,
    // cursor 20, top 15 and bottom 28 become 34, 29 and 42.
    pos.cursor = static_cast<uint8_t>(pos.cursor + kVisibleLines);
    pos.top = static_cast<uint8_t>(pos.top + kVisibleLines);
    pos.bottom = static_cast<uint8_t>(pos.bottom + kVisibleLines);
  } else {
    pos.bottom = list.count;
    pos.top = static_cast<uint8_t>(list.count >= kVisibleLines + 1 ? list.count - 13 : 1);
    pos.cursor = static_cast<uint8_t>(std::min<int>(pos.cursor + kVisibleLines, list.count));
    pos.row = static_cast<uint8_t>(pos.cursor - pos.top + 1);
  }
  DrawListPage(list, pos);
}

void Home(const DatabaseList& list, ListPosition& pos) {
  if (pos.cursor <= 1) return;
  pos = FirstPage(list);
  DrawListPage(list, pos);
}

void End(const DatabaseList& list, ListPosition& pos) {
  if (pos.cursor >= list.count) return;
  pos.cursor = pos.bottom = list.count;
  // A list longer than the box ends with a full page: 20 entries give top 7 and row 14. A shorter
  // one already has top 1, so only row follows the cursor.
  if (list.count >= kVisibleLines + 1) {
    pos.top = static_cast<uint8_t>(list.count - 13);
    pos.row = kVisibleLines;
  } else {
    pos.row = list.count;
  }
  DrawListPage(list, pos);
}

void Toggle(DatabaseList& list, const ListPosition& pos) {
  uint8_t& selected = list[pos.cursor].selected;
  selected = selected == 1 ? 0 : 1;
}

void SelectAll(DatabaseList& list, const ListPosition& pos, uint8_t value) {
  for (int i = 1; i <= list.count; ++i) list[i].selected = value;
  DrawListPage(list, pos);
}

}  // namespace

bool HandleListKey(uint8_t key, DatabaseList& list, ListPosition& pos) {
  switch (key) {
    case toolkit::key::kUp:
      MoveUp(list, pos);
      return true;
    case toolkit::key::kDown:
      MoveDown(list, pos);
      return true;
    case toolkit::key::kPgUp:
      PageUp(list, pos);
      return true;
    case toolkit::key::kPgDn:
      PageDown(list, pos);
      return true;
    case toolkit::key::kHome:
      Home(list, pos);
      return true;
    case toolkit::key::kEnd:
      End(list, pos);
      return true;
    case ' ':
      Toggle(list, pos);
      return true;
    case toolkit::key::kInsert:
      Toggle(list, pos);
      // The line is drawn before MoveDown leaves it, since a move within the page redraws nothing
      // and the new mark would not show. On the last entry the cursor stays.
      DrawListLine(list, pos.row, pos.cursor);
      MoveDown(list, pos);
      return true;
    case toolkit::key::kF3:
    case '+':
      SelectAll(list, pos, 1);
      return true;
    case toolkit::key::kF4:
    case '-':
      SelectAll(list, pos, 0);
      return true;
    // True means that the key belongs to the list, even when nothing could move.
    default:
      return false;
  }
}

}  // namespace menu
