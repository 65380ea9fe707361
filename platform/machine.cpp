/*
 * Holds the description of the emulated PC and decides when an injected fault strikes. The first
 * use builds the default machine and applies the overrides found in the environment variable
 * kMachineVariable; the result then serves the whole process unless SetMachineForTest replaces it.
 * An override text is a comma-separated list of key=value items: ParseMachine collects them all in
 * an Overrides before Apply changes anything, so one bad item rejects the whole text. FaultHits
 * counts the calls made at each fault point and compares the count with the machine's fault.
 */
#include "platform/machine.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace platform {
namespace {

// Equipment word: bit 0 diskette drives installed, bits 4-5 initial video
// mode (0 none, 2 80x25 colour, 3 80x25 monochrome), bits 6-7 drives - 1.
constexpr uint16_t kDiskettesInstalled = 0x0001;
constexpr int kVideoModeShift = 4;
constexpr uint16_t kVideoModeMask = 0x0030;
constexpr int kDrivesShift = 6;
constexpr uint16_t kDrivesMask = 0x00C0;
constexpr uint16_t kVideoNone = 0, kVideoColour = 2, kVideoMono = 3;

// What the BIOS of a machine with this adapter answers.
struct DisplayAnswers {
  std::string_view name;
  uint8_t display_combination;
  // Empty for the displays that give no EGA answer (none, mda, hercules, cga and both mcga kinds),
  // which differs from false, the colour answer.
  std::optional<bool> ega_mono;
  bool hercules;
  uint16_t video_mode;
};

// ParseDisplay compares these names with the lower-cased value, so a new name must be in lower
// case to be found.
constexpr DisplayAnswers kDisplays[] = {
    {"none", 0x00, std::nullopt, false, kVideoNone},
    {"mda", 0x01, std::nullopt, false, kVideoMono},
    {"hercules", 0x01, std::nullopt, true, kVideoMono},
    {"cga", 0x02, std::nullopt, false, kVideoColour},
    {"ega-colour", 0x04, false, false, kVideoColour},
    {"ega-mono", 0x05, true, false, kVideoMono},
    {"vga-mono", 0x07, true, false, kVideoMono},
    {"vga-colour", 0x08, false, false, kVideoColour},
    {"mcga-mono", 0x0B, std::nullopt, false, kVideoMono},
    {"mcga-colour", 0x0C, std::nullopt, false, kVideoColour},
};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A decimal or 0x-prefixed hexadecimal number within [0, max].
std::optional<uint32_t> ParseNumber(std::string_view text, uint32_t max) {
  int base = 10;
  // A bare "0x" is too short for this test and is read as decimal, where it fails at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars stops at the first character that is no digit, so the end is compared to refuse
  // text such as "12k". A value too large for 32 bits comes back in ec.
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

// The settings of one override text, applied together in a fixed order so
// that the result does not depend on the order of the keys.
struct Overrides {
  const DisplayAnswers* display = nullptr;
  // The outer optional tells whether the key was given, the inner one whether the answer exists:
  // "dcc=none" is a set outer with an empty inner, while a text without dcc leaves the outer empty
  // and the machine's answer alone.
  std::optional<std::optional<uint8_t>> display_combination;
  std::optional<std::optional<bool>> ega_mono;
  std::optional<uint16_t> equipment_word;
  std::optional<uint32_t> floppies;
  std::optional<uint32_t> xms_kb;
  std::optional<uint32_t> ems_pages;
  std::optional<uint32_t> heap;
  std::optional<uint32_t> ems_frame;
  std::optional<uint64_t> disk_free;
  std::optional<InjectedFault> fault;
};

constexpr struct {
  std::string_view name;
  FaultPoint point;
} kFaultPoints[] = {
    {"resize", FaultPoint::kResize},      {"xms-move", FaultPoint::kXmsMove},
    {"ems-map", FaultPoint::kEmsMap},     {"disk-seek", FaultPoint::kDiskSeek},
    {"disk-read", FaultPoint::kDiskRead}, {"disk-short", FaultPoint::kDiskShortRead},
};
// Also the size of the call counters, which FaultHits indexes by the FaultPoint itself, so each
// enumerator's value must be below this count.
constexpr size_t kFaultPointCount = std::size(kFaultPoints);

// One key's value as given, lower-cased, and where a bad one is told.
struct ItemValue {
  std::string_view key;
  std::string_view value;
  std::string name;  // the value lower-cased
  std::string* error;

  // Returns false in each case, so that a parser can report and fail in one return statement.
  bool Bad(std::string_view expected) const {
    *error = "bad value \"" + std::string(value) + "\" for " + std::string(key) + " (" +
             std::string(expected) + ")";
    return false;
  }
  bool Number(uint32_t max, std::string_view expected, std::optional<uint32_t>* out) const {
    const std::optional<uint32_t> parsed = ParseNumber(value, max);
    if (!parsed) return Bad(expected);
    *out = parsed;
    return true;
  }
};

bool ParseDisplay(const ItemValue& v, Overrides* o) {
  for (const DisplayAnswers& display : kDisplays) {
    if (v.name == display.name) {
      o->display = &display;
      return true;
    }
  }
  return v.Bad(
      "none, mda, cga, ega-mono, ega-colour, vga-mono, vga-colour, mcga-mono, mcga-colour or "
      "hercules");
}

bool ParseDisplayCombination(const ItemValue& v, Overrides* o) {
  if (v.name == "none") {
    // An empty inner value, not std::nullopt: that would clear the outer optional, as if the key
    // had not been given.
    o->display_combination = std::optional<uint8_t>();
    return true;
  }
  std::optional<uint32_t> code;
  if (!v.Number(0xFF, "0..255 or none", &code)) return false;
  o->display_combination = static_cast<uint8_t>(*code);
  return true;
}

bool ParseEga(const ItemValue& v, Overrides* o) {
  if (v.name == "mono") {
    o->ega_mono = true;
  } else if (v.name == "colour") {
    o->ega_mono = false;
  } else if (v.name == "none") {
    o->ega_mono = std::optional<bool>();
  } else {
    return v.Bad("mono, colour or none");
  }
  return true;
}

bool ParseEquipment(const ItemValue& v, Overrides* o) {
  std::optional<uint32_t> word;
  if (!v.Number(0xFFFF, "0..65535", &word)) return false;
  o->equipment_word = static_cast<uint16_t>(*word);
  return true;
}

bool ParseFloppies(const ItemValue& v, Overrides* o) {
  if (!v.Number(4, "1..4", &o->floppies)) return false;
  // Number checks the upper bound only. A 0 must stop here because Apply subtracts 1 from the
  // drive count.
  if (*o->floppies == 0) return v.Bad("1..4");
  return true;
}

bool ParseDiskFree(const ItemValue& v, Overrides* o) {
  std::optional<uint32_t> bytes;
  if (!v.Number(std::numeric_limits<uint32_t>::max(), "bytes, 0..4294967295", &bytes)) {
    return false;
  }
  o->disk_free = *bytes;
  return true;
}

bool ParseFault(const ItemValue& v, Overrides* o) {
  const size_t at = v.name.find('@');
  // Without an '@', at is npos and the whole name is the point; the fault then keeps the default
  // call of InjectedFault.
  const std::string_view point = std::string_view(v.name).substr(0, at);
  InjectedFault fault;
  bool known = false;
  for (const auto& f : kFaultPoints) {
    if (point == f.name) {
      fault.point = f.point;
      known = true;
    }
  }
  if (!known)
    return v.Bad("resize, xms-move, ems-map, disk-seek, disk-read or disk-short, then @N");
  if (at != std::string::npos) {
    // "disk-read@3" gives call 3. Nothing after the '@' fails as an empty number, and 0 is refused
    // because FaultHits counts from 1.
    const std::optional<uint32_t> call =
        ParseNumber(std::string_view(v.name).substr(at + 1), std::numeric_limits<uint32_t>::max());
    if (!call || *call == 0) return v.Bad("a call number of 1 or more after @");
    fault.call = *call;
  }
  o->fault = fault;
  return true;
}

// The keys of an override text and what reads each one's value.
constexpr struct {
  std::string_view key;
  bool (*parse)(const ItemValue& v, Overrides* o);
} kItems[] = {
    {"display", ParseDisplay},
    {"dcc", ParseDisplayCombination},
    {"ega", ParseEga},
    {"equip", ParseEquipment},
    {"floppies", ParseFloppies},
    {"xms",
     [](const ItemValue& v, Overrides* o) { return v.Number(0xFFFF, "KB, 0..65535", &o->xms_kb); }},
    {"ems", [](const ItemValue& v,
               Overrides* o) { return v.Number(0xFFFF, "pages, 0..65535", &o->ems_pages); }},
    {"heap",
     [](const ItemValue& v, Overrides* o) {
       return v.Number(std::numeric_limits<uint32_t>::max(), "bytes", &o->heap);
     }},
    {"emsframe", [](const ItemValue& v,
                    Overrides* o) { return v.Number(0xFFFF, "segment, 0..65535", &o->ems_frame); }},
    {"diskfree", ParseDiskFree},
    {"fault", ParseFault},
};

bool ParseItem(std::string_view key, std::string_view value, Overrides* o, std::string* error) {
  const ItemValue v{key, value, Lower(value), error};
  for (const auto& item : kItems) {
    if (key == item.key) return item.parse(v, o);
  }
  *error = "unknown key \"" + std::string(key) + "\"";
  return false;
}

// The display comes first as a set of defaults, so dcc, ega and equip can each replace one of its
// answers wherever they stand in the text. The equipment word is built in three steps: the
// display's video bits, then a whole word from equip, then the drive bits from floppies.
void Apply(const Overrides& o, EmulatedMachine* m) {
  if (o.display != nullptr) {
    m->display_combination = o.display->display_combination;
    m->ega_mono = o.display->ega_mono;
    m->hercules_retrace = o.display->hercules;
    m->hercules_pages = o.display->hercules;
    // Only bits 4-5 change: for mda, 3 << 4 sets both of them.
    m->equipment_word = static_cast<uint16_t>((m->equipment_word & ~kVideoModeMask) |
                                              o.display->video_mode << kVideoModeShift);
  }
  if (o.display_combination) m->display_combination = *o.display_combination;
  if (o.ega_mono) m->ega_mono = *o.ega_mono;
  if (o.equipment_word) m->equipment_word = *o.equipment_word;
  if (o.floppies) {
    // The shift binds tighter than the |. With equip=0 and floppies=2 the word becomes 0x0001 | 1
    // << 6 = 0x0041.
    m->equipment_word =
        static_cast<uint16_t>((m->equipment_word & ~kDrivesMask) | kDiskettesInstalled |
                              (*o.floppies - 1) << kDrivesShift);
  }
  if (o.xms_kb) {
    // A size of 0 means that there is no XMS at all; ems=0 below works the same way.
    m->xms_present = *o.xms_kb != 0;
    m->xms_free_kb = *o.xms_kb;
  }
  if (o.ems_pages) {
    m->ems_present = *o.ems_pages != 0;
    m->ems_free_pages = static_cast<uint16_t>(*o.ems_pages);
  }
  if (o.heap) m->largest_heap_block = *o.heap;
  if (o.ems_frame) m->ems_frame_segment = static_cast<uint16_t>(*o.ems_frame);
  if (o.disk_free) m->disk_free_bytes = *o.disk_free;
  if (o.fault) m->fault = *o.fault;
}

EmulatedMachine LoadMachine() {
  EmulatedMachine machine = DefaultMachine();
  const char* text = std::getenv(kMachineVariable);
  if (text == nullptr) return machine;
  std::string error;
  // A bad text is told on stderr and the program goes on with the default machine, which
  // ParseMachine leaves untouched when it fails.
  if (!ParseMachine(text, &machine, &error)) {
    std::fprintf(stderr, "%s: %s\n", kMachineVariable, error.c_str());
  }
  return machine;
}

EmulatedMachine& CurrentMachine() {
  // The environment is read once, at the first use; a later change of the variable has no effect.
  static EmulatedMachine machine = LoadMachine();
  return machine;
}

std::array<uint32_t, kFaultPointCount>& FaultCalls() {
  static std::array<uint32_t, kFaultPointCount> calls{};
  return calls;
}

}  // namespace

EmulatedMachine DefaultMachine() { return EmulatedMachine{}; }

bool ParseMachine(std::string_view text, EmulatedMachine* machine, std::string* error) {
  Overrides overrides;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = Trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // Empty items are passed over, so a doubled or trailing comma does no harm.
    if (item.empty()) continue;
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      *error = "\"" + std::string(item) + "\" is not key=value";
      return false;
    }
    // The first '=' splits the item and both sides are trimmed: " XMS = 64 " gives the key "xms"
    // and the value "64".
    const std::string key = Lower(Trim(item.substr(0, equals)));
    if (!ParseItem(key, Trim(item.substr(equals + 1)), &overrides, error)) return false;
  }
  // Starts from the default machine, not from what *machine held, so settings from an earlier text
  // do not carry over.
  EmulatedMachine result = DefaultMachine();
  Apply(overrides, &result);
  *machine = result;
  return true;
}

const EmulatedMachine& Machine() { return CurrentMachine(); }

void SetMachineForTest(const EmulatedMachine& machine) {
  CurrentMachine() = machine;
  // Restarts the counts, so that the new machine's fault call is counted from here.
  FaultCalls().fill(0);
}

bool FaultHits(FaultPoint point) {
  uint32_t& calls = FaultCalls()[static_cast<size_t>(point)];
  // Counted whether or not a fault is set for this point, so each query at a point moves its count
  // on.
  ++calls;
  const std::optional<InjectedFault>& fault = Machine().fault;
  // An exact match, not a threshold: with call 3, the third query gives true and the fourth gives
  // false again.
  return fault && fault->point == point && fault->call == calls;
}

}  // namespace platform
