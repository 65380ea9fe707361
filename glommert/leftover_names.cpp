/*
 * Picks out of a folder listing the names that get in a database's way, and words a line for each.
 * FindLeftovers builds a table of momentary names from the base name, matches the entries against
 * it in upper case, and lets the role of the matched name and the kind of the entry decide the
 * flags and the text. FindTwins groups the same entries by upper-case name, and TwinText words one
 * such group. Nothing here touches the disk or keeps state between calls.
 */
#include "glommert/leftover_names.h"

#include <map>

#include "keywords/pair_replace.h"
#include "platform/dos_files.h"

namespace glommert {
namespace {

// Only a to z change, whatever the locale; other bytes pass through as they are.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string KindText(EntryKind kind) {
  switch (kind) {
    case EntryKind::kRegular:
      return "a regular file";
    case EntryKind::kLink:
      return "a symbolic link";
    case EntryKind::kDirectory:
      return "a directory";
    case EntryKind::kOther:
      break;
  }
  return "a special file";
}

enum class Role { kNew, kKept, kTemporary };

// A name the programs give one of the database's files for a moment.
struct KnownName {
  std::string name;  // upper case
  std::string file;  // the file it stands in for, as the programs name it
  Role role;
};

// The same name with its last character replaced: the names of the files
// replaced with the pair ("MUSER.ID$").
std::string LastMarked(std::string name, char mark) {
  name.back() = mark;
  return name;
}

std::vector<KnownName> KnownNames(std::string_view base_name) {
  const std::string base(base_name);
  std::vector<KnownName> names;
  // The pair's own files carry the mark on the first letter of the extension, MUSER.$DT and
  // MUSER.~DX, not on the last as the set below does.
  for (const char* extension : {"KDX", "KDT"}) {
    const std::string file = base + extension;
    names.push_back({Upper(keywords::TemporaryName(file)), file, Role::kNew});
    names.push_back({Upper(keywords::KeptName(file)), file, Role::kKept});
  }
  for (std::string_view extension : keywords::kDatabaseSetExtensions) {
    const std::string file = base + std::string(extension);
    names.push_back({Upper(LastMarked(file, '$')), file, Role::kNew});
    names.push_back({Upper(LastMarked(file, '~')), file, Role::kKept});
  }
  // The mark goes on the first extension even when a second one follows: MUSER.KDT.BAK is written
  // as MUSER.#DT.BAK. MUSER.toml gives MUSER.#oml, which Upper turns into MUSER.#OML for the
  // comparison.
  for (const char* extension : {"IDX", "BLT", "toml", "KDX.BAK", "KDT.BAK"}) {
    const std::string file = base + extension;
    names.push_back({Upper(platform::MarkedName(file, '#')), file, Role::kTemporary});
  }
  return names;
}

Leftover Describe(const FolderEntry& entry, const KnownName& known, std::string_view stem) {
  Leftover left{entry.name, {}, false, false};
  const std::string kind = KindText(entry.kind);
  // Used by the two roles that can block; a temporary never sets blocks.
  const std::string refused = ": the recovery every program runs before it opens " +
                              std::string(stem) + " leaves it alone, so every program refuses " +
                              std::string(stem) + " while it is there; remove it";
  switch (known.role) {
    case Role::kNew:
      left.blocks = entry.kind != EntryKind::kRegular;
      left.text = left.blocks ? "is " + kind + " where the pair routine writes the new " +
                                    known.file + refused
                              : "the new " + known.file + " of an interrupted replacement";
      break;
    case Role::kKept:
      // A kept file may be a symbolic link without blocking, where a new one may not: as links,
      // MUSER.~DX gives blocks false and MUSER.$DT gives true.
      left.blocks = entry.kind != EntryKind::kRegular && entry.kind != EntryKind::kLink;
      left.text = left.blocks ? "is " + kind + " where the pair routine keeps the old " +
                                    known.file + refused
                              : "the old " + known.file + " kept by an interrupted replacement";
      break;
    case Role::kTemporary:
      // Only a regular file is left to the repair; a directory or a link under this name is
      // reported for the user to remove.
      left.stray = entry.kind == EntryKind::kRegular;
      left.text = left.stray
                      ? "a temporary file of a program that was stopped while it wrote " +
                            known.file + "; no program reads it (glommert --repair removes it)"
                      : "is " + kind + " where a program writes " + known.file +
                            " before it puts it in place: that program cannot write " + known.file +
                            " while it stands; remove it";
      break;
  }
  return left;
}

bool OfDatabase(std::string_view base_name, const FolderEntry& entry) {
  // The base name ends in its dot, so MUSERX.$DT does not pass as a file of MUSER.
  return Upper(entry.name).starts_with(Upper(base_name));
}

}  // namespace

std::vector<Leftover> FindLeftovers(std::string_view base_name,
                                    std::span<const FolderEntry> entries) {
  const std::vector<KnownName> known = KnownNames(base_name);
  // Drops the final dot for the messages: "MUSER." becomes "MUSER".
  const std::string_view stem = base_name.substr(0, base_name.size() - 1);
  std::vector<Leftover> found;
  for (const FolderEntry& entry : entries) {
    if (!OfDatabase(base_name, entry)) continue;
    const std::string upper = Upper(entry.name);
    for (const KnownName& name : known) {
      if (name.name == upper) {
        found.push_back(Describe(entry, name, stem));
        // The first match ends the search, so an entry is reported once at most.
        break;
      }
    }
  }
  return found;
}

std::vector<std::vector<std::string>> FindTwins(std::string_view base_name,
                                                std::span<const FolderEntry> entries) {
  // The map sorts by upper-case name, so the groups come out in that order whatever the folder's
  // order, while the spellings inside a group keep the order of entries.
  std::map<std::string, std::vector<std::string>> by_name;
  for (const FolderEntry& entry : entries) {
    if (OfDatabase(base_name, entry)) by_name[Upper(entry.name)].push_back(entry.name);
  }
  std::vector<std::vector<std::string>> twins;
  for (auto& [name, names] : by_name) {
    if (names.size() > 1) twins.push_back(std::move(names));
  }
  return twins;
}

std::string TwinText(std::span<const std::string> names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return "one DOS name held by " + std::to_string(names.size()) + " files (" + list +
         "): every program refuses it (DOS error 5); rename or remove all but one";
}

}  // namespace glommert
