#include "platform/dir_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>

#include "platform/dos_files.h"

namespace platform {
namespace {

constexpr uint8_t kExcludingBits = attr::kHidden | attr::kSystem | attr::kDirectory;

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Characters DOS refuses in a file name, besides blanks and control codes.
bool IsDosNameChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte <= 0x20) return false;
  constexpr std::string_view kForbidden = "\"*+,/:;<=>?[\\]|.";
  return kForbidden.find(c) == std::string_view::npos;
}

// One part of a name or pattern laid out as DOS keeps it: upper case,
// padded with blanks to the part's width; in a pattern '*' turns the rest of
// the part into '?'. Characters beyond the width are dropped.
template <size_t N>
std::array<char, N> Layout(std::string_view part) {
  std::array<char, N> out;
  out.fill(' ');
  for (size_t i = 0; i < N && i < part.size(); ++i) {
    if (part[i] == '*') {
      std::fill(out.begin() + static_cast<ptrdiff_t>(i), out.end(), '?');
      break;
    }
    out[i] = UpperAscii(part[i]);
  }
  return out;
}

template <size_t N>
bool PartMatches(const std::array<char, N>& pattern, const std::array<char, N>& name) {
  for (size_t i = 0; i < N; ++i) {
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  }
  return true;
}

std::string_view BasePart(std::string_view text) { return text.substr(0, text.find('.')); }

std::string_view ExtensionPart(std::string_view text) {
  const size_t dot = text.find('.');
  return dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
}

// DOS packed date and time of a modification time, in local time; times
// outside 1980..2107 are held at the nearest end of that range.
uint32_t PackDosTime(time_t when) {
  struct tm local = {};
  if (::localtime_r(&when, &local) == nullptr) return (1u << 5 | 1u) << 16;
  const int year = local.tm_year + 1900;
  if (year < 1980) return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
  if (year > 2107) return (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u);
  const uint32_t date = static_cast<uint32_t>(year - 1980) << 9 |
                        static_cast<uint32_t>(local.tm_mon + 1) << 5 |
                        static_cast<uint32_t>(local.tm_mday);
  const uint32_t time = static_cast<uint32_t>(local.tm_hour) << 11 |
                        static_cast<uint32_t>(local.tm_min) << 5 |
                        static_cast<uint32_t>(std::min(local.tm_sec, 59) / 2);
  return date << 16 | time;
}

// The entry's attributes; a failed permission query (other than "not
// writable") is the search's error.
uint16_t AttributesOf(int dir_fd, const char* name, const struct stat& st, uint8_t* out) {
  uint8_t& attributes = *out;
  attributes = 0;
  if (S_ISDIR(st.st_mode)) {
    attributes = attr::kDirectory;
  } else if (S_ISREG(st.st_mode)) {
    attributes = attr::kArchive;
    bool writable = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    if (writable && ::faccessat(dir_fd, name, W_OK, AT_EACCESS) != 0) {
      if (errno != EACCES && errno != EROFS && errno != EPERM && errno != ETXTBSY) {
        return DosErrorFromErrno(errno, false);
      }
      writable = false;
    }
    if (!writable) attributes |= attr::kReadOnly;
  } else {
    // Devices, pipes and sockets are no ordinary files.
    attributes = attr::kSystem;
  }
  if (name[0] == '.') attributes |= attr::kHidden;
  return dos::kOk;
}

}  // namespace

bool IsDosName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  const std::string_view base = BasePart(name);
  const std::string_view extension = ExtensionPart(name);
  if (base.size() > 8 || extension.size() > 3) return false;
  return std::all_of(base.begin(), base.end(), IsDosNameChar) &&
         std::all_of(extension.begin(), extension.end(), IsDosNameChar);
}

bool MatchDosPattern(std::string_view pattern, std::string_view name) {
  if (!IsDosName(name)) return false;
  // A second dot makes no DOS name of the pattern: it matches nothing.
  if (ExtensionPart(pattern).find('.') != std::string_view::npos) return false;
  return PartMatches(Layout<8>(BasePart(pattern)), Layout<8>(BasePart(name))) &&
         PartMatches(Layout<3>(ExtensionPart(pattern)), Layout<3>(ExtensionPart(name)));
}

uint16_t DirSearch::FindFirst(std::string_view pattern, uint8_t attributes, SearchRec* rec) {
  entries_.clear();
  next_ = 0;

  std::string path(pattern);
  std::replace(path.begin(), path.end(), '\\', '/');
  const size_t slash = path.rfind('/');
  std::string directory = ".";
  std::string mask = path;
  if (slash != std::string::npos) {
    const std::string_view part =
        slash == 0 ? std::string_view("/") : std::string_view(path).substr(0, slash);
    if (const uint16_t error = ResolveDosPath(part, &directory); error != dos::kOk) return error;
    mask = path.substr(slash + 1);
  }

  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) {
    return (errno == ENOENT || errno == ENOTDIR) ? dos::kPathNotFound
                                                 : DosErrorFromErrno(errno, false);
  }
  // A search for the volume label alone finds none: Linux has no labels.
  if (attributes == attr::kVolume) {
    ::closedir(dir);
    return dos::kNoMoreFiles;
  }

  // An entry that vanished or a dangling link is passed over; any other
  // failure to read the directory is the search's error.
  const int dir_fd = ::dirfd(dir);
  uint16_t error = dos::kOk;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) error = DosErrorFromErrno(errno, false);
      break;
    }
    const std::string_view name = entry->d_name;
    if (!MatchDosPattern(mask, name)) continue;
    struct stat st;
    if (::fstatat(dir_fd, entry->d_name, &st, 0) != 0) {
      if (errno == ENOENT || errno == ELOOP) continue;
      error = DosErrorFromErrno(errno, false);
      break;
    }
    SearchRec found;
    error = AttributesOf(dir_fd, entry->d_name, st, &found.attributes);
    if (error != dos::kOk) break;
    if ((found.attributes & kExcludingBits & ~attributes) != 0) continue;
    found.name = std::string(name);
    if (S_ISREG(st.st_mode)) {
      found.size = static_cast<uint64_t>(st.st_size);
    }
    found.time = PackDosTime(st.st_mtime);
    entries_.push_back(std::move(found));
  }
  ::closedir(dir);
  if (error != dos::kOk) {
    entries_.clear();
    return error;
  }

  std::sort(entries_.begin(), entries_.end(),
            [](const SearchRec& a, const SearchRec& b) { return a.name < b.name; });
  return FindNext(rec);
}

uint16_t DirSearch::FindNext(SearchRec* rec) {
  if (next_ >= entries_.size()) return dos::kNoMoreFiles;
  *rec = entries_[next_++];
  return dos::kOk;
}

}  // namespace platform
