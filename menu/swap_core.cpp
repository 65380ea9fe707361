/*
 * Moves the program's saved region out to extended memory, expanded memory or a disk file, starts
 * a child in the room this frees, and brings the region back. PrepareSwap reserves the medium,
 * RunSwapped does the copying and the start, and ReleaseSwap gives the medium back; InitSwapCore
 * has to come before them. While the region is out, the core works from SwapResidentData alone, so
 * RunSwapped first copies there what it needs from SwapVariables. An exit procedure releases the
 * medium if the process ends in between.
 */
#include "menu/swap_core.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/child_process.h"
#include "platform/dos_files.h"
#include "platform/swap_media.h"
#include "toolkit/frame.h"
#include "toolkit/text.h"

namespace menu {
namespace {

namespace r = resident;
using platform::FarPtr;
using platform::Linear;

constexpr uint32_t kKb = 1024;
constexpr uint32_t kEmsPage = platform::ems::kPageBytes;
// A piece has to fit the 16-bit byte counts of the disk calls, which end at 65535.
constexpr uint32_t kDiskPiece = 32768;
constexpr uint8_t kHiddenSystem = platform::attr::kHidden | platform::attr::kSystem;
constexpr uint8_t kCarriageReturn = 0x0D;

// Exit codes when the image cannot come home.
constexpr uint8_t kExitGrowFailed = 255;
// Past a failed return the program's memory is incomplete, so these codes end the process and are
// never returned to a caller.
constexpr uint8_t kExitDiskFailed = 254;
constexpr uint8_t kExitEmsFailed = 253;
constexpr uint8_t kExitXmsFailed = 252;

// Results of RunSwapped.
constexpr uint16_t kStarted = 0;
// Also the result stored before anything is tried. Other non-zero results are the error of the
// child start.
constexpr uint16_t kNotStarted = 1;

// Holds the addresses that InitSwapCore supplies. V() and the field accessors below go through it,
// so none of them may be used earlier.
SwapImage& Image() {
  static SwapImage image;
  return image;
}

SwapVariables& V() { return *Image().variables; }

// SwapResidentData fields.
uint32_t At(uint16_t field) { return Linear(Image().resident_data) + field; }
uint8_t Byte(uint16_t field) { return platform::MemoryAt(At(field), 1)[0]; }
void SetByte(uint16_t field, uint8_t value) { platform::MemoryAt(At(field), 1)[0] = value; }
uint16_t Word(uint16_t field) { return platform::PeekWord(At(field)); }
void SetWord(uint16_t field, uint16_t value) { platform::PokeWord(At(field), value); }
uint32_t Dword(uint16_t field) { return platform::PeekDword(At(field)); }
void SetDword(uint16_t field, uint32_t value) { platform::PokeDword(At(field), value); }
FarPtr Far(uint16_t field) { return platform::PeekFar(At(field)); }
void SetFar(uint16_t field, FarPtr value) { platform::PokeFar(At(field), value); }
FarPtr FieldPtr(uint16_t field) { return platform::Normalised(At(field)); }

// A far pointer as the 32-bit offset of an XMS move: offset low, segment high.
uint32_t XmsOffsetOf(FarPtr p) { return uint32_t{p.segment} << 16 | p.offset; }

// Goes through the linear address because a sum can outgrow a 16-bit offset: piece 3 of 32768
// bytes begins 98304 bytes into the region.
FarPtr Advanced(FarPtr p, uint32_t bytes) { return platform::Normalised(Linear(p) + bytes); }

// Covers an exit while a medium is held, such as the ones in CopyHome. After a normal release it
// has been taken out of the chain again.
void SwapExitProcedure() { ReleaseSwap(); }

void ChainExitProcedure() {
  V().previous_exit = platform::ExitProc();
  V().exit_chained = true;
  platform::ExitProc() = &SwapExitProcedure;
}

bool TryXms(uint32_t swap_size) {
  if (!platform::xms::MultiplexVectorSet()) return false;
  if (platform::xms::InstallationCheck() == 0x80) {
    V().xms_driver_present = true;
    V().xms_entry = platform::xms::EntryPoint();
  }
  if (!V().xms_driver_present) return false;
  platform::xms::Registers q;
  // Function 08h reports free extended memory in KB, and 09h below allocates a block. The
  // allocation may still be refused after a good report, so its own status decides.
  q.ax = 0x0800;
  platform::xms::Call(V().xms_entry, q);
  V().xms_status = q.dx;
  V().xms_error = static_cast<uint8_t>(q.bx & 0xFF);
  // Whole KB plus one, so a partial KB always has room: 100000 bytes give 97 + 1 = 98. An exact
  // multiple gets one KB more than it fills.
  const uint32_t need_kb = swap_size / kKb + 1;
  if (q.dx < need_kb) return false;
  platform::xms::Registers a;
  a.ax = 0x0900;
  a.dx = static_cast<uint16_t>(need_kb);
  platform::xms::Call(V().xms_entry, a);
  V().xms_status = a.ax;
  V().xms_error = static_cast<uint8_t>(a.bx & 0xFF);
  if (a.ax != 1) return false;
  V().xms_handle = a.dx;
  V().xms_in_use = true;
  return true;
}

bool TryEms(uint32_t swap_size) {
  const auto name = platform::MemoryAt(At(r::kEmsDeviceName), 8);
  if (!platform::ems::OpenDevice(std::string_view(reinterpret_cast<const char*>(name.data()), 8))) {
    return false;
  }
  platform::ems::Registers a;
  a.ah = 0x43;
  // Rounded up to whole pages: with the 16 KB pages of EMS, 100000 bytes need 7.
  a.bx = static_cast<uint16_t>((swap_size + kEmsPage - 1) / kEmsPage);
  platform::ems::Int67(a);
  if (a.ah != 0) return false;
  const uint16_t handle = a.dx;
  platform::ems::Registers f;
  f.ah = 0x41;
  platform::ems::Int67(f);
  // Function 41h gives the segment of the page frame. Pages can be reached through that frame
  // alone, so without it the ones just allocated are freed with 45h and the next medium gets its
  // turn.
  if (f.ah == 0 && f.bx != 0) {
    V().ems_handle = handle;
    V().ems_frame = f.bx;
    V().ems_in_use = true;
    return true;
  }
  platform::ems::Registers d;
  d.ah = 0x45;
  d.dx = handle;
  platform::ems::Int67(d);
  return false;
}

bool TryDisk(uint32_t swap_size, std::string_view name) {
  if (name.empty()) return false;
  // At most 79 characters are kept, followed by a zero byte. The view on the next line leaves the
  // zero out, and ReleaseSwap rebuilds the same view to delete the file.
  V().swap_file_name = std::string(name.substr(0, 79)) + '\0';
  const std::string_view file = V().swap_file_name.view().substr(0, V().swap_file_name.size() - 1);
  // Drive 0 is the current one; a prefix that is no letter is no drive.
  uint8_t drive = 0;
  if (file.size() >= 2 && file[1] == ':') {
    const char letter = toolkit::UpCaseChar(file[0]);
    // "C:" gives 3. A drive whose free space cannot be told counts as having none, which makes
    // this medium fail.
    drive = letter >= 'A' && letter <= 'Z' ? static_cast<uint8_t>(letter - 'A' + 1) : 0xFF;
  }
  const uint64_t free_bytes = platform::disk::FreeBytes(drive).value_or(0);
  if (free_bytes <= swap_size) return false;
  uint16_t handle = 0;
  uint16_t error = platform::disk::Create(file, kHiddenSystem, &handle);
  // Another menu holds that file (its child runs now), or its file system
  // keeps no locks: this menu takes a file of its own, without a name,
  // beside it.
  if (error == platform::disk::kSharingViolation)
    error = platform::disk::CreateUnnamed(file, &handle);
  if (error != 0) return false;
  V().file_handle = handle;
  V().disk_in_use = true;
  return true;
}

// The saved region's bytes still to copy, piece by piece: from the start of
// the region, each piece at most `piece` bytes, in order.
template <typename Copy>
bool ForEachPiece(uint32_t piece, Copy copy) {
  uint32_t index = 0;
  // The caller sets kBytesLeft first, and the loop counts it down in resident data. With 40000
  // bytes and pieces of 16384, the copies are 16384, 16384 and 7232 bytes with indexes 0, 1 and 2.
  // A copy that answers false stops the loop at once.
  while (Dword(r::kBytesLeft) > 0) {
    const uint32_t n = std::min(piece, Dword(r::kBytesLeft));
    if (!copy(index, Advanced(Image().resident_end, index * piece), n)) return false;
    SetDword(r::kBytesLeft, Dword(r::kBytesLeft) - n);
    ++index;
  }
  return true;
}

bool MapEmsPage(uint32_t logical) {
  platform::ems::Registers m;
  m.ah = 0x44;
  // Every logical page is mapped to physical page 0, so the frame shows one page at a time. Its
  // bytes have to be copied before the next call.
  m.al = 0;
  m.bx = static_cast<uint16_t>(logical);
  m.dx = Word(r::kEmsHandle);
  platform::ems::Int67(m);
  return m.ah == 0;
}

std::span<uint8_t> Frame(uint32_t bytes) {
  return platform::MemoryAt(FarPtr{Word(r::kEmsFrame), 0}, bytes);
}

bool XmsMove(bool home) {
  // Fills the move block: length at 0, source handle at 4, source offset at 6, destination handle
  // at 10, destination offset at 12. Handle 0 stands for conventional memory, where the offset is
  // a segment and offset pair. The direction decides which side gets the region and which the XMS
  // block.
  const uint32_t s = At(r::kXmsMove);
  const uint32_t region = XmsOffsetOf(Image().resident_end);
  platform::PokeDword(s, Dword(r::kSwapSize));
  platform::PokeWord(s + 4, home ? Word(r::kXmsHandle) : 0);
  platform::PokeDword(s + 6, home ? 0 : region);
  platform::PokeWord(s + 10, home ? 0 : Word(r::kXmsHandle));
  platform::PokeDword(s + 12, home ? region : 0);
  platform::xms::Registers m;
  m.ax = 0x0B00;
  m.ds_si = FieldPtr(r::kXmsMove);
  platform::xms::Call(Far(r::kXmsEntry), m);
  return m.ax != 0;
}

// Step 2: the image out to the medium.
bool CopyOut() {
  if (Byte(r::kXmsInUse) != 0) return XmsMove(false);
  if (Byte(r::kEmsInUse) != 0) {
    return ForEachPiece(kEmsPage, [](uint32_t page, FarPtr from, uint32_t n) {
      if (!MapEmsPage(page)) return false;
      const auto source = platform::MemoryAt(from, n);
      std::copy(source.begin(), source.end(), Frame(n).begin());
      return true;
    });
  }
  // Writing out and reading back share one handle, so each direction begins by going to the start
  // of the file.
  if (platform::disk::SeekFromStart(Word(r::kFileHandle), 0) != 0) return false;
  return ForEachPiece(kDiskPiece, [](uint32_t, FarPtr from, uint32_t n) {
    uint16_t done = 0;
    const uint16_t error =
        platform::disk::Write(Word(r::kFileHandle), from, static_cast<uint16_t>(n), &done);
    // A short write, as on a full disk, counts as a failure even without an error code.
    return error == 0 && done == n;
  });
}

// Step 7: the image home; a failure ends the process at once.
void CopyHome() {
  // Copying out in pieces has counted this down to zero; without a fresh value ForEachPiece would
  // copy nothing back.
  SetDword(r::kBytesLeft, Dword(r::kSwapSize));
  if (Byte(r::kXmsInUse) != 0) {
    if (!XmsMove(true)) toolkit::ExitWithCode(kExitXmsFailed);
    return;
  }
  if (Byte(r::kEmsInUse) != 0) {
    ForEachPiece(kEmsPage, [](uint32_t page, FarPtr to, uint32_t n) {
      // Ends the process from inside the loop, since the program cannot go on with a partly
      // restored region. That is why the result of ForEachPiece is not used here.
      if (!MapEmsPage(page)) toolkit::ExitWithCode(kExitEmsFailed);
      const auto frame = Frame(n);
      std::copy(frame.begin(), frame.end(), platform::MemoryAt(to, n).begin());
      return true;
    });
    return;
  }
  if (platform::disk::SeekFromStart(Word(r::kFileHandle), 0) != 0) {
    toolkit::ExitWithCode(kExitDiskFailed);
  }
  ForEachPiece(kDiskPiece, [](uint32_t, FarPtr to, uint32_t n) {
    uint16_t done = 0;
    const uint16_t error =
        platform::disk::Read(Word(r::kFileHandle), to, static_cast<uint16_t>(n), &done);
    if (error != 0 || done != n) toolkit::ExitWithCode(kExitDiskFailed);
    return true;
  });
}

// The emulated SS:SP. The program runs on its own stack in the saved
// region; from the shrink to the copy-home the core runs on its private
// stack in SwapResidentData. (Interrupts are held off around each switch on
// the PC; here nothing can interrupt between the two words.)
FarPtr& StackRegister() {
  static FarPtr ss_sp;
  return ss_sp;
}

// The private stack again (after EXEC, which leaves SS:SP undefined).
void UsePrivateStack() { StackRegister() = FieldPtr(r::kStack + 128); }

void SwitchToPrivateStack() {
  // The caller's pointer is stored before UsePrivateStack overwrites it, and it goes into resident
  // data so that it can be read while the region is out.
  SetWord(r::kCallerSp, StackRegister().offset);
  SetWord(r::kCallerSs, StackRegister().segment);
  UsePrivateStack();
}

void RestoreCallerStack() { StackRegister() = FarPtr{Word(r::kCallerSs), Word(r::kCallerSp)}; }

// The program's block is cut back to the first paragraph boundary at or
// above the start of the saved region.
uint16_t ResidentParagraphs() {
  // Measured from the program's PSP and rounded up to whole paragraphs. With the PSP at linear
  // 10000h and the region at 12345h, the 2345h bytes give 235h paragraphs of 16 bytes.
  const uint32_t bytes = Linear(Image().resident_end) - Linear(FarPtr{Word(r::kPsp), 0});
  return static_cast<uint16_t>((bytes + platform::kParagraph - 1) / platform::kParagraph);
}

void CopyStringsToResident(FarPtr program, FarPtr command_line) {
  // Both strings begin with a length byte followed by the characters. Longer ones are cut to what
  // the resident buffers take. The name is stored with a zero behind it, the way StartChild looks
  // for its end.
  const uint8_t program_length = platform::MemoryAt(program, 1)[0];
  const size_t name_length = std::min<size_t>(program_length, r::kMaxProgramName);
  const auto name = platform::MemoryAt(Linear(program) + 1, static_cast<uint32_t>(name_length));
  auto name_buffer = platform::MemoryAt(At(r::kProgramName), 64);
  std::copy(name.begin(), name.end(), name_buffer.begin());
  name_buffer[name_length] = 0;

  const uint8_t command_length = platform::MemoryAt(command_line, 1)[0];
  const size_t tail_length = std::min<size_t>(command_length, r::kMaxCommandTail);
  const auto tail =
      platform::MemoryAt(Linear(command_line) + 1, static_cast<uint32_t>(tail_length));
  auto tail_buffer = platform::MemoryAt(At(r::kCommandTail), 128);
  // The tail keeps the DOS form: length, text, carriage return, with the return not counted. "/P
  // ABC" is stored as 6, the six characters and 0Dh.
  tail_buffer[0] = static_cast<uint8_t>(tail_length);
  std::copy(tail.begin(), tail.end(), tail_buffer.begin() + 1);
  tail_buffer[1 + tail_length] = kCarriageReturn;
}

std::string_view ResidentText(uint16_t field, size_t length) {
  return {reinterpret_cast<const char*>(
              platform::MemoryAt(At(field), static_cast<uint32_t>(length)).data()),
          length};
}

// Step 4: the EXEC parameter block and the two file control blocks.
void PrepareStart() {
  // The word at 2Ch of the PSP is the segment of the program's environment, which the child is
  // given. After it the block holds far pointers to the command tail at 2 and to the control
  // blocks at 6 and 10.
  const uint16_t environment = platform::PeekWord(Linear(FarPtr{Word(r::kPsp), 0x2C}));
  SetWord(r::kExecBlock, environment);
  SetFar(r::kExecBlock + 2, FieldPtr(r::kCommandTail));
  const std::string_view tail = ResidentText(r::kCommandTail + 1, Byte(r::kCommandTail));
  // The second parse goes on where the first stopped: for "A.TXT B" that is index 5, and the blank
  // there is skipped before B is read.
  const size_t stop = ParseFileControlBlock(tail, 0, platform::MemoryAt(At(r::kFcb1), 16).data());
  ParseFileControlBlock(tail, stop, platform::MemoryAt(At(r::kFcb2), 16).data());
  SetFar(r::kExecBlock + 6, FieldPtr(r::kFcb1));
  SetFar(r::kExecBlock + 10, FieldPtr(r::kFcb2));
}

// Step 5: DOS EXEC with the resident program name and command tail.
uint16_t StartChild() {
  const auto name_buffer = platform::MemoryAt(At(r::kProgramName), 64);
  const size_t name_length = static_cast<size_t>(
      std::find(name_buffer.begin(), name_buffer.end(), 0) - name_buffer.begin());
  return platform::ExecProgram(ResidentText(r::kProgramName, name_length),
                               ResidentText(r::kCommandTail + 1, Byte(r::kCommandTail)));
}

bool IsSeparator(char c) { return std::string_view(":.;,=+ \t").find(c) != std::string_view::npos; }

// Ends a field at control characters and the listed punctuation. The unsigned cast keeps bytes
// above 127 from comparing as negative and passing for control characters.
bool IsTerminator(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < ' ' || std::string_view(":.;,=+ \t\"/[]<>|\\").find(c) != std::string_view::npos;
}

// One blank-padded field of a file control block.
size_t ParseField(std::string_view text, size_t i, uint8_t* field, size_t width) {
  std::fill(field, field + width, uint8_t{' '});
  size_t n = 0;
  while (i < text.size() && !IsTerminator(text[i])) {
    if (text[i] == '*') {
      std::fill(field + n, field + width, uint8_t{'?'});
      n = width;
    } else if (n < width) {
      field[n++] = static_cast<uint8_t>(toolkit::UpCaseChar(text[i]));
    }
    ++i;
  }
  return i;
}

}  // namespace

void InitSwapCore(const SwapImage& image) {
  // Comes first because At() in the lines below computes addresses from this copy.
  Image() = image;
  StackRegister() = image.caller_stack;
  const auto name = platform::MemoryAt(At(r::kEmsDeviceName), 9);
  std::copy(platform::ems::kDeviceName.begin(), platform::ems::kDeviceName.end(), name.begin());
  name[8] = 0;
}

// Reserves one medium for the bytes between the start of the saved region and end. It answers
// false while an earlier medium is still held, so every success needs a ReleaseSwap before the
// next call.
bool PrepareSwap(FarPtr end, std::string_view swap_file_name) {
  SwapVariables& v = V();
  if (v.xms_in_use || v.ems_in_use || v.disk_in_use) return false;
  // Signed 64-bit arithmetic makes an end below the region's start come out negative and be
  // refused, not wrap to a huge size.
  const int64_t size = int64_t{Linear(end)} - int64_t{Linear(Image().resident_end)};
  if (size <= 0) return false;
  v.swap_size = static_cast<int32_t>(size);
  const auto swap_size = static_cast<uint32_t>(size);
  // The media are tried in this order and the first success stops the search. The exit procedure
  // is chained just for a medium that is really held.
  if (TryXms(swap_size) || TryEms(swap_size) || TryDisk(swap_size, swap_file_name)) {
    ChainExitProcedure();
    return true;
  }
  return false;
}

uint16_t RunSwapped(FarPtr program, FarPtr command_line) {
  // Step 1: what the core needs from here on goes into SwapResidentData.
  const SwapVariables& v = V();
  // Set early, so that the return after a failed shrink already finds the right answer.
  SetWord(r::kResult, kNotStarted);
  SetFar(r::kProgramPtr, program);
  SetFar(r::kCommandPtr, command_line);
  SetByte(r::kEmsInUse, v.ems_in_use ? 1 : 0);
  SetByte(r::kXmsInUse, v.xms_in_use ? 1 : 0);
  SetDword(r::kSwapSize, static_cast<uint32_t>(v.swap_size));
  SetWord(r::kEmsHandle, v.ems_handle);
  SetWord(r::kXmsHandle, v.xms_handle);
  SetFar(r::kXmsEntry, v.xms_entry);
  SetWord(r::kEmsFrame, v.ems_frame);
  SetWord(r::kFileHandle, v.file_handle);
  SetWord(r::kPsp, Image().psp_segment);
  // The caller's strings may lie in the saved region, so they are copied before it goes out.
  CopyStringsToResident(program, command_line);
  SetDword(r::kBytesLeft, Dword(r::kSwapSize));

  // Step 2.
  if (!CopyOut()) return kNotStarted;

  // Step 3: from here to the copy-home nothing of the saved region is used.
  const uint16_t psp = Word(r::kPsp);
  // The memory control block sits one paragraph below the PSP and has the block's size at offset
  // 3. It is noted here because step 6 has to grow the block back to exactly this size.
  SetWord(r::kOldBlockSize, platform::PeekWord(Linear(FarPtr{static_cast<uint16_t>(psp - 1), 3})));
  SwitchToPrivateStack();
  // If the block cannot be cut back, the region is still in place and unchanged. Restoring the
  // stack pointer is then enough to return.
  if (platform::dos_memory::ResizeBlock(psp, ResidentParagraphs()) != 0) {
    RestoreCallerStack();
    return Word(r::kResult);
  }

  // Steps 4 and 5.
  PrepareStart();
  const uint16_t error = StartChild();
  SetWord(r::kResult, error == 0 ? kStarted : error);

  // Step 6.
  UsePrivateStack();
  // The block has to be back at full size before CopyHome writes into it, since that memory was
  // free for others while the child ran.
  if (platform::dos_memory::ResizeBlock(psp, Word(r::kOldBlockSize)) != 0) {
    toolkit::ExitWithCode(kExitGrowFailed);
  }
  // Step 7.
  CopyHome();
  // Step 8: the program's own stack again.
  RestoreCallerStack();
  return Word(r::kResult);
}

// Can be called repeatedly: each flag is cleared with its medium, and a call with nothing held
// changes nothing. One branch is enough because PrepareSwap never holds two media at once.
void ReleaseSwap() {
  SwapVariables& v = V();
  if (v.xms_in_use) {
    platform::xms::Registers f;
    f.ax = 0x0A00;
    f.dx = v.xms_handle;
    platform::xms::Call(v.xms_entry, f);
    v.xms_status = f.ax;
    v.xms_error = static_cast<uint8_t>(f.bx & 0xFF);
    v.xms_in_use = false;
  } else if (v.ems_in_use) {
    platform::ems::Registers d;
    d.ah = 0x45;
    d.dx = v.ems_handle;
    platform::ems::Int67(d);
    v.ems_in_use = false;
  } else if (v.disk_in_use) {
    const std::string_view file = v.swap_file_name.view().substr(0, v.swap_file_name.size() - 1);
    // Deleted before it is closed: while this menu holds the file no other
    // menu takes the name, so only this menu's file is deleted.
    platform::disk::SetAttributes(file, 0);
    platform::disk::CloseAndDelete(v.file_handle);
    v.disk_in_use = false;
  }
  if (v.exit_chained) {
    // Puts back the exit procedure found by ChainExitProcedure. The flag makes sure this happens
    // once per chaining, so a later call cannot restore an outdated pointer.
    v.exit_chained = false;
    platform::ExitProc() = v.previous_exit;
  }
}

platform::FarPtr StackPointer() { return StackRegister(); }

// Fills the first 16 bytes of a control block: drive at 0, name at 1 to 8, extension at 9 to 11,
// the rest zero. "b:readme.txt" gives 2, "README  " and "TXT". Without a drive prefix the first
// byte stays 0. Returns the index at which it stopped, for parsing a second name.
size_t ParseFileControlBlock(std::string_view text, size_t start, uint8_t* fcb) {
  std::fill(fcb, fcb + 16, uint8_t{0});
  size_t i = start;
  while (i < text.size() && IsSeparator(text[i])) ++i;
  if (i + 1 < text.size() && text[i + 1] == ':' &&
      std::isalpha(static_cast<unsigned char>(text[i]))) {
    fcb[0] = static_cast<uint8_t>(toolkit::UpCaseChar(text[i]) - 'A' + 1);
    i += 2;
  }
  i = ParseField(text, i, fcb + 1, 8);
  if (i < text.size() && text[i] == '.') {
    i = ParseField(text, i + 1, fcb + 9, 3);
  } else {
    std::fill(fcb + 9, fcb + 12, uint8_t{' '});
  }
  return i;
}

}  // namespace menu
