#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace platform {

// The directory listings that DOS name lookups keep between calls, so that a
// lookup costs one stat of its directory instead of reading it whole. One
// cache per process, for one thread.
//
// Contract:
// - A kept listing was read after a stat of its directory that gave its
//   stamp, and answers a lookup only while a new stat gives the same stamp
//   (the same directory, by device and inode, whatever path reached it).
// - Stamps come from a clock with coarse ticks, so a change made in the tick
//   a stamp was taken in can leave the stamp as it was: a listing whose
//   directory changed in the current tick (or, on a file system that keeps
//   whole seconds only, in the last two seconds) answers its one lookup and
//   is not kept.
// - Every change the DOS file layer makes to a directory either edits the
//   listing a shared check trusts (EditTrustedListing) or drops every
//   listing (ForgetDirectoryListings).
// - ForgetDirectoryListings is also the one hook for the points where other
//   programs or the user may have changed directories without their stamps
//   showing it: after a wait for a key, after a child program.

// What identifies a directory's state: its identity and what a change of its
// entries moves.
struct DirectoryStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
};

// How a directory's stat becomes its stamp. The real stamper takes all five
// fields; tests model a file system whose stamps lag with one that keeps the
// device and inode only (and zero times, which no clock tick can miss).
using DirectoryStamper = DirectoryStamp (*)(const struct stat& st);
// Puts stamper in place (null: the real one) and drops the kept listings.
void SetDirectoryStamper(DirectoryStamper stamper);

// The coarse clock that stamps are compared with. A caller that hands
// MatchInDirectory a stat of its own reads this before taking that stat.
timespec ListingClockNow();

// What the listing of a directory says of one name.
struct NameMatch {
  bool listed = false;  // the directory exists and its names were read
  int matches = 0;      // entries equal to the name but for ASCII case
  std::string found;    // the last such entry; the name as given when none
};

// Looks name up in the listing of dir ("" is the current directory), from a
// kept or trusted listing when one is current, else reading the directory.
// dir_stat is the directory's stat when the caller has just taken it (after
// reading now), else null. A directory that is missing, not a directory or
// not readable gives 0 with listed false. Returns 0 or the errno of a
// failed stat or read of the directory.
int MatchInDirectory(const std::string& dir, const struct stat* dir_stat, const timespec& now,
                     std::string_view name, NameMatch* match);

// Drops every kept listing and ends the trust of a shared check, so that
// the next lookup reads each directory again.
void ForgetDirectoryListings();

// Makes an own change of the current directory's names (removed gone, added
// made; either may be empty) in the listing a shared check trusts, which then
// stands for the directory until the check ends. False, with nothing
// changed, when there is no such listing or it does not hold the names as
// the change found them: the caller then forgets the listings.
bool EditTrustedListing(std::string_view removed, std::string_view added);

// While one of these is alive, a directory whose listing a lookup has
// checked with a stat is taken as unchanged by the lookups that follow in
// it, without another stat, until the listings are forgotten or the file
// layer makes a change it cannot follow (an own change of the current
// directory whose names the lookups told is made in the trusted listing as
// well). For a short run of lookups that belong together, such as the names
// of one file pair checked and opened one after the other: a change made by
// other means while it lives is seen by the first lookup after it. Scopes
// nest; the outermost one ends the trust. The current directory must stay
// the same while one lives.
class SharedListingCheck {
 public:
  SharedListingCheck();
  ~SharedListingCheck();
  SharedListingCheck(const SharedListingCheck&) = delete;
  SharedListingCheck& operator=(const SharedListingCheck&) = delete;
};

}  // namespace platform
