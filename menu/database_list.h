#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "formats/short_string.h"

// The menu's list of databases: read from ZARN.INI with a line reading of
// its own (every line ending in "IDX" is a database, whatever its section),
// shown in the list box of the main screen (columns 21-59, rows 3-16) and
// moved through with the list keys.
namespace menu {

inline constexpr int kMaxDatabases = 100;
inline constexpr int kVisibleLines = 14;

// One database line of ZARN.INI.
struct DatabaseEntry {
  formats::ShortString<60> description;
  formats::ShortString<8> name;  // file name without extension
  uint8_t selected = 0;          // 1 selected, 0 not
};

// The databases in file order. Entries are numbered 1..count.
// Invariant after a successful read: 1 <= count <= kMaxDatabases.
struct DatabaseList {
  uint8_t count = 0;
  std::array<DatabaseEntry, kMaxDatabases> entries{};

  // Pre: 1 <= i <= kMaxDatabases.
  DatabaseEntry& operator[](int i) { return entries[static_cast<size_t>(i - 1)]; }
  const DatabaseEntry& operator[](int i) const { return entries[static_cast<size_t>(i - 1)]; }
};

// Which part of the list the box shows.
// Invariant: 1 <= top <= cursor <= bottom <= count, bottom = min(top + 13,
// count), row = cursor - top + 1.
struct ListPosition {
  uint8_t top = 1;
  uint8_t bottom = 1;
  uint8_t cursor = 1;
  uint8_t row = 1;
};

// Fills entry from one line of ZARN.INI (without its line end); false when
// the line is no database line. A database line ends in "IDX" (upper case);
// its name is the last field without its last four characters (".IDX"),
// cut to 8 characters; its description is the first field, or the second
// when the line begins with a digit, cut to 60 characters. Lines without
// those separators, and lines whose name could not be a DOS file's base
// name (empty, or holding a blank, a dot or a character DOS refuses) or
// begins with "-", are no database lines: the name becomes a child's
// command line, so it must stay one word of plain data that no child takes
// for an option. selected is left untouched.
bool ParseDatabaseLine(std::string_view line, DatabaseEntry* entry);

enum class ListReadOutcome {
  kRead,        // 1 <= count <= 100
  kNotFound,    // ZARN.INI cannot be opened
  kNoDatabases  // it holds no database line
};

// Reads "Zarn.ini" of the current directory into list: count 0 and every
// selection cleared first, then the database lines in file order, at most
// kMaxDatabases (the rest of the file is not read). Lines are read up to 255
// characters (the rest of a longer line is skipped); a line ends at CR, LF
// or CR LF, and Ctrl-Z ends the text. A read error after the file was
// opened ends the program with the run-time's I/O error report.
ListReadOutcome ReadDatabaseList(DatabaseList* list);

// The messages of the two failures.
inline constexpr std::string_view kNotFoundMessage = "Zarn.Ini not found - Program Halted";
inline constexpr std::string_view kNoDatabasesMessage =
    "Zarn.Ini contains no databases - Program Halted";

// The first page: top, row and cursor 1, bottom min(count, 14).
ListPosition FirstPage(const DatabaseList& list);

// Drawing, in the screen's text attribute. DrawListLine blanks columns
// 21-59 of row k + 2, then writes "*" at column 23 for a selected entry and
// the description from column 26, clipped at column 59 (the box's inside).
void DrawListLine(const DatabaseList& list, int k, int i);
// Redraws the visible lines top..bottom; lines below bottom are left alone.
void DrawListPage(const DatabaseList& list, const ListPosition& pos);
// The scroll marks on the box's borders: at (58, 17) a down arrow when
// entries follow bottom, at (58, 2) an up arrow when top > 1, else the
// border line.
void DrawScrollMarks(const DatabaseList& list, const ListPosition& pos);
// The highlighted line in black on light grey; the text attribute is white
// on black afterwards.
void DrawHighlight(const DatabaseList& list, const ListPosition& pos);
// The highlighted line drawn plain again, white on black.
void DrawPlain(const DatabaseList& list, const ListPosition& pos);

// Handles a list key (Up, Down, PgUp, PgDn, Home, End, Space, Insert, F3,
// F4, "+", "-"), redrawing what it changes; false for any other key.
bool HandleListKey(uint8_t key, DatabaseList& list, ListPosition& pos);

}  // namespace menu
