#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One directory entry as DOS find-first / find-next returns it.
struct SearchRec {
  std::string name;  // 8.3 name as on disk
  uint8_t attributes = 0;
  // The whole size: a Linux file may be larger than DOS's 32 bits hold.
  uint64_t size = 0;
  uint32_t time = 0;  // DOS packed date and time
};

// Find first / find next over a directory. The pattern is a DOS path whose
// last part may hold * and ?, matched case-insensitively on the 8.3 name
// and extension separately. Only names of the 8.3 form are seen. Attributes:
// directories carry kDirectory, dot-files kHidden, regular files kArchive;
// as in DOS, the search returns entries whose hidden, system and directory
// bits are all within the requested mask (the archive bit never excludes).
class DirSearch {
 public:
  // Returns 0 and fills *rec, or a DOS error: 3 when the directory does not
  // exist, 18 when nothing matches.
  uint16_t FindFirst(std::string_view pattern, uint8_t attributes, SearchRec* rec);
  // 18 when there are no more entries.
  uint16_t FindNext(SearchRec* rec);

 private:
  std::vector<SearchRec> entries_;
  size_t next_ = 0;
};

// Whether name has the DOS 8.3 form (at most 8 characters, optionally a dot
// and at most 3 more, no second dot, no blank).
bool IsDosName(std::string_view name);
// DOS wildcard match of name against pattern, case-insensitive, name and
// extension matched separately ("*.IDX" matches "muser.idx").
bool MatchDosPattern(std::string_view pattern, std::string_view name);

}  // namespace platform
