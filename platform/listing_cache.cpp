#include "platform/listing_cache.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>

#include "platform/dos_files.h"

namespace platform {
namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool operator==(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

DirectoryStamp RealDirectoryStamp(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// A hash of a name with its ASCII letters folded to one case: names that
// are one DOS name have the same key.
uint32_t FoldedKey(std::string_view name) {
  uint32_t h = 2166136261u;
  for (const char c : name) h = (h ^ static_cast<uint8_t>(FoldAscii(c))) * 16777619u;
  return h;
}

constexpr uint32_t kNoName = UINT32_MAX;

// One name of a listing: where it stands in the listing's text, its
// FoldedKey and the next name of its key's chain.
struct ListedName {
  uint32_t start;
  uint32_t length;
  uint32_t key;
  uint32_t next;
};

// One directory's names, whatever path it was looked up by, kept one after
// the other in one text (a folder of 20,000 names is a few hundred KB and a
// handful of allocations), each chained by its FoldedKey in a hash index, so
// that a lookup compares only the names whose keys agree, however many the
// directory holds.
// Invariant: heads has a power-of-two size of at least twice the names, and
// each name is in the chain of its key's head.
struct DirectoryListing {
  DirectoryStamp stamp;
  std::string text;
  std::vector<ListedName> names;
  std::vector<uint32_t> heads;  // the first name of each chain, or kNoName
  uint64_t last_used = 0;

  std::string_view Name(uint32_t i) const {
    return {text.data() + names[i].start, names[i].length};
  }
};

uint32_t& HeadOf(DirectoryListing& listing, uint32_t key) {
  return listing.heads[key & (listing.heads.size() - 1)];
}

// Chains every name, in a table sized for the names.
void IndexNames(DirectoryListing& listing) {
  listing.heads.assign(std::bit_ceil(std::max<size_t>(16, 2 * listing.names.size())), kNoName);
  for (uint32_t i = 0; i < listing.names.size(); ++i) {
    uint32_t& head = HeadOf(listing, listing.names[i].key);
    listing.names[i].next = head;
    head = i;
  }
}

// Appends a name to the text and the names, not yet chained.
void StoreName(DirectoryListing& listing, std::string_view name) {
  listing.names.push_back({static_cast<uint32_t>(listing.text.size()),
                           static_cast<uint32_t>(name.size()), FoldedKey(name), kNoName});
  listing.text.append(name);
}

void AddName(DirectoryListing& listing, std::string_view name) {
  StoreName(listing, name);
  if (2 * listing.names.size() > listing.heads.size()) {
    IndexNames(listing);
    return;
  }
  const auto i = static_cast<uint32_t>(listing.names.size() - 1);
  uint32_t& head = HeadOf(listing, listing.names[i].key);
  listing.names[i].next = head;
  head = i;
}

// The link that points to name i in its chain.
uint32_t& LinkTo(DirectoryListing& listing, uint32_t i) {
  uint32_t* link = &HeadOf(listing, listing.names[i].key);
  while (*link != i) link = &listing.names[*link].next;
  return *link;
}

// Removes name i; the last name takes its place (its bytes stay in the
// text, unused).
void RemoveName(DirectoryListing& listing, uint32_t i) {
  LinkTo(listing, i) = listing.names[i].next;
  const auto last = static_cast<uint32_t>(listing.names.size() - 1);
  if (i != last) {
    LinkTo(listing, last) = i;
    listing.names[i] = listing.names[last];
  }
  listing.names.pop_back();
}

// The names of the listing whose keys are FoldedKey(name), in no order.
template <typename F>
void ForEachKeyedLike(const DirectoryListing& listing, std::string_view name, F&& f) {
  if (listing.heads.empty()) return;
  const uint32_t key = FoldedKey(name);
  for (uint32_t i = listing.heads[key & (listing.heads.size() - 1)]; i != kNoName;
       i = listing.names[i].next) {
    if (listing.names[i].key == key) f(i);
  }
}

// The programs work in one to three directories.
constexpr size_t kListingsKept = 4;

struct ListingCache {
  std::vector<DirectoryListing> listings;  // at most kListingsKept
  uint64_t uses = 0;
  DirectoryStamper stamper = RealDirectoryStamp;
  // While a SharedListingCheck is alive (scopes > 0): the directory last
  // checked by a stat, by the path it was listed by, whose listing the next
  // lookups there use without another stat. A listing that may not be kept
  // past its lookup (its directory changed in the current clock tick) is
  // held in unkept until the outermost scope ends. Invariant: trusted only
  // while scopes > 0, and only until the file layer makes a change that
  // EditTrustedListing cannot follow.
  int scopes = 0;
  bool trusted = false;
  std::string trusted_path;
  DirectoryStamp trusted_stamp;
  bool has_unkept = false;
  DirectoryListing unkept;
};

// Never destroyed: a file call from another object's destructor at exit
// still finds it.
ListingCache& Listings() {
  static ListingCache& cache = *new ListingCache;
  return cache;
}

bool SameDirectory(const DirectoryStamp& a, const DirectoryStamp& b) {
  return a.device == b.device && a.inode == b.inode;
}

bool SameStamp(const DirectoryStamp& a, const DirectoryStamp& b) {
  return SameDirectory(a, b) && a.size == b.size && a.modified == b.modified &&
         a.changed == b.changed;
}

// Whether a change after `now` could leave the stamp as it is. Pre: now
// was read from the coarse clock before the stat that gave the stamp.
bool StampMayMissChanges(const DirectoryStamp& stamp, const timespec& now) {
  const bool whole_seconds = stamp.modified.tv_nsec == 0 && stamp.changed.tv_nsec == 0;
  for (const timespec& t : {stamp.modified, stamp.changed}) {
    if (whole_seconds
            ? t.tv_sec + 2 > now.tv_sec
            : t.tv_sec > now.tv_sec || (t.tv_sec == now.tv_sec && t.tv_nsec >= now.tv_nsec)) {
      return true;
    }
  }
  return false;
}

const DirectoryListing* KeptListing(const DirectoryStamp& stamp) {
  ListingCache& cache = Listings();
  for (DirectoryListing& listing : cache.listings) {
    if (SameStamp(listing.stamp, stamp)) {
      listing.last_used = ++cache.uses;
      return &listing;
    }
  }
  return nullptr;
}

// Keeps a listing in place of an older one of the same directory, or of the
// one used longest ago when all places are taken.
void KeepListing(DirectoryListing listing) {
  ListingCache& cache = Listings();
  listing.last_used = ++cache.uses;
  auto slot = std::find_if(
      cache.listings.begin(), cache.listings.end(),
      [&](const DirectoryListing& l) { return SameDirectory(l.stamp, listing.stamp); });
  if (slot == cache.listings.end() && cache.listings.size() < kListingsKept) {
    cache.listings.push_back(std::move(listing));
    return;
  }
  if (slot == cache.listings.end()) {
    slot = std::min_element(cache.listings.begin(), cache.listings.end(),
                            [](const DirectoryListing& a, const DirectoryListing& b) {
                              return a.last_used < b.last_used;
                            });
  }
  *slot = std::move(listing);
}

// The listing the current shared check trusts for the directory listed by
// path, if any.
const DirectoryListing* TrustedListing(const std::string& path) {
  ListingCache& cache = Listings();
  if (cache.scopes == 0 || !cache.trusted || cache.trusted_path != path) return nullptr;
  if (cache.has_unkept && SameStamp(cache.unkept.stamp, cache.trusted_stamp)) {
    return &cache.unkept;
  }
  return KeptListing(cache.trusted_stamp);
}

// Reads the names in a directory, with their keys; errno is left as the
// failing call set it.
bool ReadNames(const std::string& directory, DirectoryListing* listing) {
  DIR* d = ::opendir(directory.c_str());
  if (d == nullptr) return false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(d);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    StoreName(*listing, name);
  }
  const int err = errno;
  ::closedir(d);
  IndexNames(*listing);
  errno = err;
  return err == 0;
}

// An error of looking at a directory that only means it is not there to
// list: the name is then taken as given.
bool NotThere(int err) { return err == ENOENT || err == ENOTDIR || err == EACCES; }

// The listing of the directory listed by path for one lookup: the trusted
// or a kept one, else read into *fresh. Null with *err 0 when the directory
// is not there to list. Marks the directory trusted inside a shared check.
const DirectoryListing* ListingFor(const std::string& listed, const struct stat* dir_stat,
                                   DirectoryListing* fresh, int* err) {
  *err = 0;
  ListingCache& cache = Listings();
  if (dir_stat == nullptr) {
    if (const DirectoryListing* trusted = TrustedListing(listed)) return trusted;
  }
  struct stat st;
  if (dir_stat == nullptr) {
    if (::stat(listed.c_str(), &st) != 0) {
      if (!NotThere(errno)) *err = errno;
      return nullptr;
    }
    dir_stat = &st;
  }
  if (!S_ISDIR(dir_stat->st_mode)) return nullptr;
  const DirectoryStamp stamp = cache.stamper(*dir_stat);
  const DirectoryListing* listing = KeptListing(stamp);
  if (listing == nullptr) {
    if (!ReadNames(listed, fresh)) {
      if (!NotThere(errno)) *err = errno;
      return nullptr;
    }
    fresh->stamp = stamp;
    listing = fresh;
  }
  if (cache.scopes > 0) {
    cache.trusted = true;
    cache.trusted_path = listed;
    cache.trusted_stamp = stamp;
  }
  return listing;
}

}  // namespace

void SetDirectoryStamper(DirectoryStamper stamper) {
  ForgetDirectoryListings();
  Listings().stamper = stamper != nullptr ? stamper : RealDirectoryStamp;
}

timespec ListingClockNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

int MatchInDirectory(const std::string& dir, const struct stat* dir_stat, const timespec& now,
                     std::string_view name, NameMatch* match) {
  *match = NameMatch{};
  match->found.assign(name);
  const std::string listed = dir.empty() ? "." : dir;
  DirectoryListing fresh;
  int err = 0;
  const DirectoryListing* listing = ListingFor(listed, dir_stat, &fresh, &err);
  if (listing == nullptr) return err;
  match->listed = true;
  ForEachKeyedLike(*listing, name, [&](uint32_t i) {
    if (SameDosName(listing->Name(i), name)) {
      ++match->matches;
      match->found = listing->Name(i);
    }
  });
  if (listing == &fresh) {
    ListingCache& cache = Listings();
    if (!StampMayMissChanges(fresh.stamp, now)) {
      KeepListing(std::move(fresh));
    } else if (cache.scopes > 0) {
      cache.unkept = std::move(fresh);
      cache.has_unkept = true;
    }
  }
  return 0;
}

void ForgetDirectoryListings() {
  ListingCache& cache = Listings();
  cache.listings.clear();
  cache.trusted = false;
  cache.has_unkept = false;
  cache.unkept = {};
}

bool EditTrustedListing(std::string_view removed, std::string_view added) {
  ListingCache& cache = Listings();
  if (cache.scopes == 0 || !cache.trusted || cache.trusted_path != ".") return false;
  DirectoryListing* listing = nullptr;
  if (cache.has_unkept && SameStamp(cache.unkept.stamp, cache.trusted_stamp)) {
    listing = &cache.unkept;
  } else {
    for (DirectoryListing& l : cache.listings) {
      if (SameStamp(l.stamp, cache.trusted_stamp)) listing = &l;
    }
  }
  if (listing == nullptr) return false;
  const auto exact = [&](std::string_view name) {
    uint32_t at = kNoName;
    ForEachKeyedLike(*listing, name, [&](uint32_t i) {
      if (listing->Name(i) == name) at = i;
    });
    return at;
  };
  const uint32_t gone = removed.empty() ? kNoName : exact(removed);
  if ((!removed.empty() && gone == kNoName) || (!added.empty() && exact(added) != kNoName)) {
    return false;
  }
  // Taken, not copied: the kept listings are dropped below.
  DirectoryListing edited = std::move(*listing);
  if (gone != kNoName) RemoveName(edited, gone);
  if (!added.empty()) AddName(edited, added);
  // The kept listings no longer match their stamps.
  cache.listings.clear();
  cache.trusted_stamp = edited.stamp;
  cache.unkept = std::move(edited);
  cache.has_unkept = true;
  return true;
}

SharedListingCheck::SharedListingCheck() {
  ListingCache& cache = Listings();
  if (cache.scopes++ == 0) cache.trusted = false;
}

SharedListingCheck::~SharedListingCheck() {
  ListingCache& cache = Listings();
  if (--cache.scopes > 0) return;
  cache.trusted = false;
  cache.has_unkept = false;
  cache.unkept = {};
}

}  // namespace platform
