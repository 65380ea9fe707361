#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// The names beside a database that are none of its files: the names the
// pair routine gives its files while it replaces them (keywords/
// pair_replace.h), the temporaries of the programs that write a file whole
// before they put it in place, and DOS names held by two files. Pure: the
// program lists the folder.
namespace glommert {

enum class EntryKind { kRegular, kLink, kDirectory, kOther };

// One entry of the folder, as named on disk.
struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::kRegular;
};

// A name left beside the database. blocks: every program refuses to open
// the database while it stands (the recovery before each open will not
// touch it); stray: a temporary no program reads, which a repair removes.
struct Leftover {
  std::string name;
  std::string text;
  bool blocks = false;
  bool stray = false;
  friend bool operator==(const Leftover&, const Leftover&) = default;
};

// The leftovers among entries for the database base_name ("MUSER."), in
// the order of entries. To be called after the recovery: a replacement's
// names that are still there are the ones it could not put right.
std::vector<Leftover> FindLeftovers(std::string_view base_name,
                                    std::span<const FolderEntry> entries);

// The database's names that two or more entries hold in different letter
// cases, each as the entries' names ("MUSER.IDX", "muser.idx").
std::vector<std::vector<std::string>> FindTwins(std::string_view base_name,
                                                std::span<const FolderEntry> entries);

// "one DOS name held by two files (MUSER.IDX, muser.idx): every program
// refuses it (DOS error 5); rename or remove one".
std::string TwinText(std::span<const std::string> names);

}  // namespace glommert
