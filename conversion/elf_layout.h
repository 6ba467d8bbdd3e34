// The layout of an ELF file's headers, as far as loading its contents needs
// it: where each field lies in the file header, a program header and a
// section header, for 32-bit and 64-bit files, and the values read there.
// Field names are those of the ELF documents, so that a message that names
// one can be looked up there.
#pragma once

#include <cstdint>

namespace bq::elf {

// e_ident: the signature, then the class, the byte order and the version.
inline constexpr uint8_t kSignature[4] = {0x7F, 'E', 'L', 'F'};
inline constexpr int32_t kIdentSize = 16;
inline constexpr int32_t kClassIndex = 4;      // EI_CLASS
inline constexpr int32_t kByteOrderIndex = 5;  // EI_DATA

inline constexpr uint8_t kClass32 = 1;       // ELFCLASS32
inline constexpr uint8_t kClass64 = 2;       // ELFCLASS64
inline constexpr uint8_t kLittleEndian = 1;  // ELFDATA2LSB
inline constexpr uint8_t kBigEndian = 2;     // ELFDATA2MSB

// e_type
inline constexpr uint16_t kRelocatable = 1;  // ET_REL
inline constexpr uint16_t kExecutable = 2;   // ET_EXEC
inline constexpr uint16_t kShared = 3;       // ET_DYN

// p_type
inline constexpr uint32_t kLoadSegment = 1;  // PT_LOAD
inline constexpr uint32_t kTlsSegment = 7;   // PT_TLS

// sh_type and sh_flags
inline constexpr uint32_t kNoBits = 8;           // SHT_NOBITS: takes no room in the file
inline constexpr uint64_t kAllocated = 0x2;      // SHF_ALLOC: occupies memory at run time
inline constexpr uint64_t kThreadLocal = 0x400;  // SHF_TLS

// A count or index too large for its 16-bit field: the real one lies in
// section header 0 (PN_XNUM for e_phnum, SHN_XINDEX for e_shstrndx).
inline constexpr uint16_t kExtended = 0xFFFF;

// One field: its name and its offset and size in a header of each class.
struct TField {
    const char* name;
    uint8_t offset32, size32;
    uint8_t offset64, size64;
};

// The file header, after e_ident.
namespace file_header {
inline constexpr TField kType{"e_type", 16, 2, 16, 2};
inline constexpr TField kMachine{"e_machine", 18, 2, 18, 2};
inline constexpr TField kEntry{"e_entry", 24, 4, 24, 8};
inline constexpr TField kProgramHeaders{"e_phoff", 28, 4, 32, 8};
inline constexpr TField kSectionHeaders{"e_shoff", 32, 4, 40, 8};
inline constexpr TField kProgramHeaderSize{"e_phentsize", 42, 2, 54, 2};
inline constexpr TField kProgramHeaderCount{"e_phnum", 44, 2, 56, 2};
inline constexpr TField kSectionHeaderSize{"e_shentsize", 46, 2, 58, 2};
inline constexpr TField kSectionHeaderCount{"e_shnum", 48, 2, 60, 2};
inline constexpr TField kSectionNames{"e_shstrndx", 50, 2, 62, 2};
inline constexpr int32_t kSize32 = 52;
inline constexpr int32_t kSize64 = 64;
}  // namespace file_header

namespace program_header {
inline constexpr TField kType{"p_type", 0, 4, 0, 4};
inline constexpr TField kOffset{"p_offset", 4, 4, 8, 8};
inline constexpr TField kVirtualAddress{"p_vaddr", 8, 4, 16, 8};
inline constexpr TField kPhysicalAddress{"p_paddr", 12, 4, 24, 8};
inline constexpr TField kFileSize{"p_filesz", 16, 4, 32, 8};
inline constexpr TField kMemorySize{"p_memsz", 20, 4, 40, 8};
inline constexpr int32_t kSize32 = 32;
inline constexpr int32_t kSize64 = 56;
}  // namespace program_header

namespace section_header {
inline constexpr TField kName{"sh_name", 0, 4, 0, 4};
inline constexpr TField kType{"sh_type", 4, 4, 4, 4};
inline constexpr TField kFlags{"sh_flags", 8, 4, 8, 8};
inline constexpr TField kAddress{"sh_addr", 12, 4, 16, 8};
inline constexpr TField kOffset{"sh_offset", 16, 4, 24, 8};
inline constexpr TField kSize{"sh_size", 20, 4, 32, 8};
inline constexpr TField kLink{"sh_link", 24, 4, 40, 4};
inline constexpr TField kInfo{"sh_info", 28, 4, 44, 4};
inline constexpr int32_t kSize32 = 40;
inline constexpr int32_t kSize64 = 64;
}  // namespace section_header

}  // namespace bq::elf
