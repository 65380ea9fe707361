#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace toolkit {

// The integrity stamp of a program: a record in a section of its own
// (kStampSection), which lies in a loaded segment of the program file:
//   offset 0  8 bytes  kStampMagic
//   offset 8  8 bytes  the record's own file offset (little-endian)
//   offset 16 8 bytes  the checksum (XXH3, 64 bits, little-endian)
// The checksum covers the file bytes of every loaded segment (PT_LOAD, in
// program-header order), reading as zeros the stamp record and the ELF
// header's section-table fields (e_shoff, e_shentsize, e_shnum, e_shstrndx).
// Those fields and the parts of the file that no segment loads (symbols, debug
// information, the section table) are all that strip changes, so a stripped
// program keeps a valid stamp; any other changed byte breaks it.
inline constexpr size_t kStampSize = 24;
inline constexpr uint8_t kStampMagic[8] = {'Q', 'B', 'S', 'T', 'A', 'M', 'P', 2};
inline constexpr std::string_view kStampSection = ".qbstamp";

// The file offset and size of the section called `name` in an ELF64
// little-endian image, found through the section table. Returns false (with
// *error set) when the image is not such a file, the section is missing, or the
// section table or the section lies outside the image.
bool FindSection(std::span<const uint8_t> image, std::string_view name, uint64_t* offset,
                 uint64_t* size, std::string* error);

// Where the stamp record lies: the offset of section kStampSection, which must
// hold a whole record past the ELF header.
bool FindStamp(std::span<const uint8_t> image, uint64_t* offset, std::string* error);

// The checksum of the image's loaded segments, the stamp record at
// stamp_offset read as zeros. Pre: stamp_offset lies past the ELF header (as
// FindStamp's offsets do). Returns false when the image is not an ELF64
// little-endian file or a program header or a segment lies outside it.
bool LoadedChecksum(std::span<const uint8_t> image, uint64_t stamp_offset, uint64_t* sum);

// Writes the stamp record (magic, offset, checksum) into the image. Stamping
// again gives the same bytes. Returns false with *error set when no stamp
// section is found or the image is malformed.
bool StampImage(std::span<uint8_t> image, std::string* error);

// True when the image carries a stamp record whose magic, offset and checksum
// all hold.
bool StampValid(std::span<const uint8_t> image);

}  // namespace toolkit
