/*
 * Loads the contents of an ELF file, found at a stream's current position, into a sparse or a flat
 * memory image. TElfScan decodes and checks the headers through TElfInput and yields a list of
 * parts, each with a place in the file and an address below 4 GiB, sorted and free of overlap.
 * ReadParts then copies those parts in address order through the prepare and store callables that
 * each ReadElf overload supplies. No byte is stored before the whole scan has succeeded. A check
 * that fails records its details in the report's fault and returns false up the call chain.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "bytequill/read.h"
#include "conversion/elf_layout.h"
#include "conversion/reader_support.h"

namespace bq {

namespace {

using elf::TField;
using TKind = TElfFault::TKind;

// Where a part's bytes come from in the file and where they go.
struct TPartSource {
    // Counted from where the ELF file starts in the stream, not from the start of the stream.
    uint64_t fileOffset = 0;
    int64_t address = 0;  // the address the image takes them at
};

// Whether [FIRST, FIRST + SIZE) lies inside [OUTERFIRST, OUTERFIRST +
// OUTERSIZE), without any sum that could overflow.
bool Within(uint64_t first, uint64_t size, uint64_t outerFirst, uint64_t outerSize) {
    // Each subtraction runs only after the comparison that keeps it from wrapping. With first =
    // 2^64 - 16 and size = 32, a plain sum would wrap to 16 and seem to fit in a small file; here
    // first - 0 is compared with outerSize - 32 and fails.
    return first >= outerFirst && size <= outerSize && first - outerFirst <= outerSize - size;
}

// Index 3 with the name .text gives "section 3 (.text)"; an empty name gives just "section 3",
// which also serves as the part's name when the file has none.
std::string SectionSubject(size_t index, const std::string& name) {
    std::string subject = "section " + std::to_string(index);
    if (!name.empty()) subject += " (" + name + ")";
    return subject;
}

// The file from the stream's position on entry, read only where its headers
// have been checked to lie inside it.
class TElfInput {
  public:
    // The stream is held by reference and must outlive this object. Its position on entry becomes
    // offset 0 for all later reads, so an ELF file embedded in a larger stream works too.
    TElfInput(TStream& stream) : FStream(stream), FStart(stream.Position()) {
        // A position beyond the stream's end would give a negative size, which would turn into a
        // huge one in Size(); it counts as an empty file instead.
        FSize = std::max<int64_t>(stream.Size() - FStart, 0);
    }

    uint64_t Size() const { return static_cast<uint64_t>(FSize); }

    // COUNT bytes at OFFSET, which the caller has checked lie inside.
    void ReadAt(uint64_t offset, uint8_t* out, size_t count) {
        FStream.SetPosition(FStart + static_cast<int64_t>(offset));
        // ReadBuffer is given a 32-bit signed count, so a large table goes in pieces of at most 1
        // GiB. A count of 0 reads nothing.
        while (count > 0) {
            const auto piece = static_cast<int32_t>(std::min<size_t>(count, 1 << 30));
            FStream.ReadBuffer(out, piece);
            out += piece;
            count -= static_cast<size_t>(piece);
        }
    }

    // Must be called before Field or FieldOffset is used on a real header: until then they assume
    // 32-bit and little-endian.
    void SetLayout(bool is64, bool bigEndian) {
        FIs64 = is64;
        FBigEndian = bigEndian;
    }
    bool Is64() const { return FIs64; }

    // FIELD of the header whose bytes are HEADER.
    uint64_t Field(const uint8_t* header, const TField& field) const {
        const uint8_t offset = FIs64 ? field.offset64 : field.offset32;
        const uint8_t size = FIs64 ? field.size64 : field.size32;
        uint64_t value = 0;
        // The value is built from its most significant byte down, whatever the file's order. For
        // the little-endian bytes 34 12, i = 0 takes index 1 (0x12) and i = 1 takes index 0
        // (0x34), giving 0x1234. A big-endian file is walked from index 0 up.
        for (uint8_t i = 0; i < size; ++i) {
            const uint8_t byte = header[offset + (FBigEndian ? i : size - 1 - i)];
            value = value << 8 | byte;
        }
        return value;
    }
    // Where FIELD of the header at HEADEROFFSET lies in the file.
    int64_t FieldOffset(uint64_t headerOffset, const TField& field) const {
        // Used for fault reports, so the result is an offset in the file. For a 32-bit program
        // header at 52, p_paddr lies at 52 + 12 = 64.
        return static_cast<int64_t>(headerOffset) + (FIs64 ? field.offset64 : field.offset32);
    }

  private:
    TStream& FStream;
    int64_t FStart;
    int64_t FSize = 0;
    bool FIs64 = false;
    bool FBigEndian = false;
};

// A table of COUNT entries of ENTRYSIZE bytes at OFFSET, read whole.
struct TTable {
    // The caller sets count before ReadTable, which fills in the rest. Entry is valid only for an
    // index below count, once the table has been read.
    uint64_t offset = 0;
    uint64_t count = 0;
    uint64_t entrySize = 0;
    std::vector<uint8_t> bytes;
    const uint8_t* Entry(uint64_t index) const { return bytes.data() + index * entrySize; }
    uint64_t EntryOffset(uint64_t index) const { return offset + index * entrySize; }
};

// Good for one Scan: the steps append to FSources and to the report's parts without clearing them
// first. Each step relies on the ones before it, since the tables need the decoded file header and
// the section names need the section table.
class TElfScan {
  public:
    TElfScan(TElfInput& input, TElfReport& report, const TLoadOptions& options)
        : FInput(input), FReport(report), FOptions(options) {}

    // The parts to load, in FREPORT.parts and SOURCES alike, sorted by
    // the address the image takes them at; false with FREPORT's fault set.
    bool Scan(std::vector<TPartSource>& sources);

  private:
    // Returns false so that a caller can end with it directly. It sets only these four members;
    // numbers such as value, limit, first and last must be put into the fault by the caller
    // beforehand.
    bool Fail(TKind kind, const std::string& field, int64_t fieldOffset,
              const std::string& subject = {}) {
        TElfFault& fault = FReport.fault;
        fault.kind = kind;
        fault.field = field;
        fault.fieldOffset = fieldOffset;
        fault.subject = subject;
        return false;
    }
    // A table's place and size checked against the file, then read.
    bool ReadTable(TTable& table, const TField& offsetField, const TField& sizeField,
                   const TField& countField, uint64_t expectedSize, const char* subject);
    // Contents of SIZE bytes at OFFSET, which OFFSETFIELD and SIZEFIELD of
    // the header at HEADEROFFSET give, checked against the file.
    bool CheckContents(uint64_t offset, uint64_t size, uint64_t headerOffset,
                       const TField& offsetField, const TField& sizeField,
                       const std::string& subject);
    bool SectionName(uint64_t index, std::string& name);
    bool AddPart(std::string name, const std::string& subject, uint64_t fileOffset, uint64_t size,
                 uint64_t loadAddress, uint64_t runAddress, const TField& addressField,
                 int64_t addressOffset);
    // The file header, its identification checked.
    bool ReadFileHeader();
    // The section and program header tables, with the counts that entry 0
    // of the section header table holds for a file of many.
    bool ReadHeaderTables();
    bool CheckSegmentContents();
    bool ReadSectionNames();
    bool PartsFromSections();
    bool PartsFromSegments();
    // The parts into SOURCES and FREPORT.parts by address; false where two
    // overlap.
    bool OrderParts(std::vector<TPartSource>& sources);

    // The input, the report and the options belong to the caller and are only referred to here.
    TElfInput& FInput;
    TElfReport& FReport;
    const TLoadOptions& FOptions;
    // Sized for the larger 64-bit header; a 32-bit file fills just the first 52 bytes.
    uint8_t FHeader[elf::file_header::kSize64] = {};
    TTable FSegments, FSections;
    uint64_t FNamesIndex = 0;  // the section that holds the section names
    std::vector<uint8_t> FNames;
    // Entry i belongs to entry i of FReport.parts. AddPart appends to both, and OrderParts must
    // reorder both alike.
    std::vector<TPartSource> FSources;
};

bool TElfScan::ReadTable(TTable& table, const TField& offsetField, const TField& sizeField,
                         const TField& countField, uint64_t expectedSize, const char* subject) {
    table.offset = FInput.Field(FHeader, offsetField);
    // An offset or a count of zero means that the table is absent, which is no fault. The count is
    // forced to 0 so that later loops skip it and Entry is never asked for bytes that were not
    // read.
    if (table.offset == 0 || table.count == 0) {
        table.count = 0;
        return true;
    }
    table.entrySize = FInput.Field(FHeader, sizeField);
    // The fields are decoded at fixed offsets, so an entry of another size is refused. This also
    // keeps entrySize from being 0 in the division below.
    if (table.entrySize != expectedSize) {
        FReport.fault.value = table.entrySize;
        FReport.fault.limit = expectedSize;
        return Fail(TKind::BadEntrySize, sizeField.name, FInput.FieldOffset(0, sizeField), subject);
    }
    // The division comes first so that the product cannot overflow when a count is absurd. In a
    // 1000-byte file with entries of 40 bytes, any count over 25 fails here before it is
    // multiplied, and before memory is set aside for the table.
    if (table.count > FInput.Size() / table.entrySize ||
        !Within(table.offset, table.count * table.entrySize, 0, FInput.Size())) {
        FReport.fault.value = table.offset;
        FReport.fault.first = table.offset;
        // The table's last byte, held back from overflow for the message.
        FReport.fault.last = table.count > UINT64_MAX / table.entrySize ||
                                     table.count * table.entrySize - 1 > UINT64_MAX - table.offset
                                 ? UINT64_MAX
                                 : table.offset + table.count * table.entrySize - 1;
        FReport.fault.limit = FInput.Size();
        FReport.fault.sizeField = countField.name;
        FReport.fault.sizeFieldOffset = FInput.FieldOffset(0, countField);
        return Fail(TKind::PastEnd, offsetField.name, FInput.FieldOffset(0, offsetField), subject);
    }
    table.bytes.resize(table.count * table.entrySize);
    FInput.ReadAt(table.offset, table.bytes.data(), table.bytes.size());
    return true;
}

// SIZE must not be 0, or size - 1 in the fault's last byte would wrap; the callers leave out empty
// contents first. The fault names both the offset field and the size field, since either may be
// the wrong one.
bool TElfScan::CheckContents(uint64_t offset, uint64_t size, uint64_t headerOffset,
                             const TField& offsetField, const TField& sizeField,
                             const std::string& subject) {
    if (Within(offset, size, 0, FInput.Size())) return true;
    FReport.fault.value = offset;
    FReport.fault.first = offset;
    FReport.fault.last = size - 1 > UINT64_MAX - offset ? UINT64_MAX : offset + size - 1;
    FReport.fault.limit = FInput.Size();
    FReport.fault.sizeField = sizeField.name;
    FReport.fault.sizeFieldOffset = FInput.FieldOffset(headerOffset, sizeField);
    return Fail(TKind::PastEnd, offsetField.name, FInput.FieldOffset(headerOffset, offsetField),
                subject);
}

bool TElfScan::SectionName(uint64_t index, std::string& name) {
    // The caller reuses one string for all sections, so a name left from the section before must
    // not survive the early return below.
    name.clear();
    if (FNames.empty()) return true;
    namespace sh = elf::section_header;
    const uint64_t offset = FInput.Field(FSections.Entry(index), sh::kName);
    // The offset must point at a byte inside the name table, which also keeps the length given to
    // strnlen at 1 or more.
    if (offset >= FNames.size()) {
        FReport.fault.value = offset;
        FReport.fault.limit = FNames.size();
        return Fail(TKind::BadName, sh::kName.name,
                    FInput.FieldOffset(FSections.EntryOffset(index), sh::kName),
                    SectionSubject(index, ""));
    }
    const auto* first = reinterpret_cast<const char*>(FNames.data() + offset);
    // A name that runs to the table's end without its NUL ends there.
    name.assign(first, strnlen(first, FNames.size() - offset));
    return true;
}

// SIZE must not be 0, as the fault's last byte is derived from size - 1. ADDRESSFIELD and
// ADDRESSOFFSET serve only the fault, and should describe the field that the chosen address came
// from.
bool TElfScan::AddPart(std::string name, const std::string& subject, uint64_t fileOffset,
                       uint64_t size, uint64_t loadAddress, uint64_t runAddress,
                       const TField& addressField, int64_t addressOffset) {
    // Just one of the two addresses places the part in the image, and just that one has to fit
    // below 4 GiB. A part may end exactly at the top: address 0xFFFFFFF0 with size 0x10 passes,
    // with size 0x11 it fails.
    const uint64_t address = FOptions.elfRunAddresses ? runAddress : loadAddress;
    constexpr uint64_t kTop = uint64_t{1} << 32;
    if (!Within(address, size, 0, kTop)) {
        FReport.fault.value = address;
        FReport.fault.first = address;
        FReport.fault.last = size - 1 > UINT64_MAX - address ? UINT64_MAX : address + size - 1;
        return Fail(TKind::PastTop, addressField.name, addressOffset, subject);
    }
    FReport.parts.push_back({std::move(name), static_cast<int64_t>(loadAddress & (kTop - 1)),
                             static_cast<int64_t>(runAddress & (kTop - 1)),
                             static_cast<int64_t>(size)});
    // Only the address the image takes is sure to lie below the top.
    if (loadAddress >= kTop) FReport.parts.back().loadAddress = -1;
    if (runAddress >= kTop) FReport.parts.back().runAddress = -1;
    FSources.push_back({fileOffset, static_cast<int64_t>(address)});
    return true;
}

bool TElfScan::PartsFromSections() {
    namespace sh = elf::section_header;
    namespace ph = elf::program_header;
    // Linkers that leave every physical address 0 give no load address: the
    // contents then load where they run, or all of them would overlap at 0.
    bool physicalGiven = false;
    int loadSegments = 0;
    for (uint64_t i = 0; i < FSegments.count; ++i) {
        const uint8_t* segment = FSegments.Entry(i);
        physicalGiven = physicalGiven || FInput.Field(segment, ph::kPhysicalAddress) != 0;
        if (FInput.Field(segment, ph::kType) == elf::kLoadSegment &&
            FInput.Field(segment, ph::kMemorySize) != 0)
            ++loadSegments;
    }
    // With two or more loadable segments and every p_paddr 0, this is false and sections keep
    // their own address. With a single loadable segment a p_paddr of 0 is taken at its word, as
    // there is no second one to collide with.
    const bool physical = physicalGiven || loadSegments <= 1;
    std::string name;
    // Entry 0 describes no section; it is reserved, and may hold the extended counts that
    // ReadHeaderTables uses.
    for (uint64_t i = 1; i < FSections.count; ++i) {
        const uint8_t* section = FSections.Entry(i);
        const uint64_t flags = FInput.Field(section, sh::kFlags);
        const uint64_t size = FInput.Field(section, sh::kSize);
        // Leaves out sections that take no memory at run time, such as debug data, those with no
        // bytes in the file, such as .bss, and empty ones. The size is therefore at least 1 for
        // the checks that follow.
        if ((flags & elf::kAllocated) == 0 || FInput.Field(section, sh::kType) == elf::kNoBits ||
            size == 0)
            continue;
        if (!SectionName(i, name)) return false;
        const uint64_t offset = FInput.Field(section, sh::kOffset);
        const uint64_t headerOffset = FSections.EntryOffset(i);
        if (!CheckContents(offset, size, headerOffset, sh::kOffset, sh::kSize,
                           SectionSubject(i, name)))
            return false;
        const uint64_t runAddress = FInput.Field(section, sh::kAddress);
        // The load address follows from the segment that holds the section:
        // its place in the segment's file bytes from the segment's physical
        // address, so that data a segment packs after code lands there.
        uint64_t loadAddress = runAddress;
        // Stays with sh_addr when no segment matches, so that a fault points at the field that
        // really gave the address.
        TField addressField = sh::kAddress;
        int64_t addressOffset = FInput.FieldOffset(headerOffset, sh::kAddress);
        // The first segment that fits wins. When PHYSICAL is false the loop does not run at all
        // and the load address equals the run address.
        for (uint64_t k = 0; physical && k < FSegments.count; ++k) {
            const uint8_t* segment = FSegments.Entry(k);
            const uint64_t type = FInput.Field(segment, ph::kType);
            const bool threadLocal = (flags & elf::kThreadLocal) != 0;
            // A thread-local section is matched with a PT_TLS segment only, other sections with
            // either kind.
            if (!((type == elf::kLoadSegment && !threadLocal) || type == elf::kTlsSegment))
                continue;
            const uint64_t segmentOffset = FInput.Field(segment, ph::kOffset);
            // The section must lie in the segment both by file offset and by run address;
            // agreement in one alone could pair it with a segment that does not load it.
            if (!Within(offset, size, segmentOffset, FInput.Field(segment, ph::kFileSize)) ||
                !Within(runAddress, size, FInput.Field(segment, ph::kVirtualAddress),
                        FInput.Field(segment, ph::kMemorySize)))
                continue;
            // For example, .data at file offset 0x1100, in a segment with p_offset 0x1000, p_vaddr
            // 0x20000000 and p_paddr 0x08004000, loads at 0x08004000 + 0x100 = 0x08004100.
            loadAddress = FInput.Field(segment, ph::kPhysicalAddress) + (offset - segmentOffset);
            addressField = ph::kPhysicalAddress;
            addressOffset = FInput.FieldOffset(FSegments.EntryOffset(k), ph::kPhysicalAddress);
            break;
        }
        if (!AddPart(name.empty() ? SectionSubject(i, "") : name, SectionSubject(i, name), offset,
                     size, loadAddress, runAddress,
                     FOptions.elfRunAddresses ? sh::kAddress : addressField,
                     FOptions.elfRunAddresses ? FInput.FieldOffset(headerOffset, sh::kAddress)
                                              : addressOffset))
            return false;
    }
    return true;
}

// Serves files without a section table. The file ranges need no check here, because
// CheckSegmentContents has already gone through the same segments.
bool TElfScan::PartsFromSegments() {
    namespace ph = elf::program_header;
    FReport.fromSegments = true;
    for (uint64_t i = 0; i < FSegments.count; ++i) {
        const uint8_t* segment = FSegments.Entry(i);
        const uint64_t size = FInput.Field(segment, ph::kFileSize);
        // Only p_filesz bytes become a part. Memory that a segment claims beyond them has no
        // contents in the file and is left to whatever the image holds there.
        if (FInput.Field(segment, ph::kType) != elf::kLoadSegment || size == 0) continue;
        const uint64_t headerOffset = FSegments.EntryOffset(i);
        const TField& field = FOptions.elfRunAddresses ? ph::kVirtualAddress : ph::kPhysicalAddress;
        const std::string name = "segment " + std::to_string(i);
        if (!AddPart(name, name, FInput.Field(segment, ph::kOffset), size,
                     FInput.Field(segment, ph::kPhysicalAddress),
                     FInput.Field(segment, ph::kVirtualAddress), field,
                     FInput.FieldOffset(headerOffset, field)))
            return false;
    }
    return true;
}

bool TElfScan::Scan(std::vector<TPartSource>& sources) {
    namespace fh = elf::file_header;
    if (!ReadFileHeader() || !ReadHeaderTables() || !CheckSegmentContents() || !ReadSectionNames())
        return false;
    // Segments are used only when there is no section table at all. A file whose sections hold
    // nothing to load gives no parts, and that still counts as success.
    if (!(FSections.count > 0 ? PartsFromSections() : PartsFromSegments())) return false;

    // A 64-bit file can name an entry point beyond 32 bits. This is tested after the parts are
    // collected, so a fault in a part is reported first.
    if (FReport.entry > 0xFFFFFFFF) {
        FReport.fault.value = FReport.entry;
        return Fail(TKind::EntryPastTop, fh::kEntry.name, FInput.FieldOffset(0, fh::kEntry));
    }
    return OrderParts(sources);
}

bool TElfScan::ReadFileHeader() {
    namespace fh = elf::file_header;
    uint8_t* header = FHeader;
    const uint64_t size = FInput.Size();
    // Only the identification is read at first, since the class in it decides how long the header
    // is. A file shorter than 16 bytes is read as far as it goes, and the rest of the buffer stays
    // zero.
    FInput.ReadAt(0, header, static_cast<size_t>(std::min<uint64_t>(size, elf::kIdentSize)));
    if (size < sizeof elf::kSignature ||
        std::memcmp(header, elf::kSignature, sizeof elf::kSignature) != 0)
        return Fail(TKind::NoSignature, "e_ident", 0);
    // Tested after the signature, so that a short file that is not ELF is reported as having no
    // signature rather than as truncated.
    if (size < static_cast<uint64_t>(elf::kIdentSize)) {
        FReport.fault.limit = size;
        FReport.fault.value = elf::kIdentSize;
        return Fail(TKind::Truncated, "e_ident", 0, "the file header");
    }
    const uint8_t elfClass = header[elf::kClassIndex];
    if (elfClass != elf::kClass32 && elfClass != elf::kClass64) {
        FReport.fault.value = elfClass;
        return Fail(TKind::BadClass, "EI_CLASS", elf::kClassIndex);
    }
    FReport.bits = elfClass == elf::kClass64 ? 64 : 32;
    const uint8_t byteOrder = header[elf::kByteOrderIndex];
    if (byteOrder != elf::kLittleEndian && byteOrder != elf::kBigEndian) {
        FReport.fault.value = byteOrder;
        return Fail(TKind::BadByteOrder, "EI_DATA", elf::kByteOrderIndex);
    }
    FReport.bigEndian = byteOrder == elf::kBigEndian;
    // From here on Field decodes with the right offsets and byte order; the reads of header fields
    // below depend on it.
    FInput.SetLayout(elfClass == elf::kClass64, FReport.bigEndian);
    const int32_t headerSize = FInput.Is64() ? fh::kSize64 : fh::kSize32;
    if (size < static_cast<uint64_t>(headerSize)) {
        FReport.fault.limit = size;
        FReport.fault.value = static_cast<uint64_t>(headerSize);
        return Fail(TKind::Truncated, "e_ident", 0, "the file header");
    }
    // Reads what follows the identification: 52 - 16 = 36 bytes for a 32-bit file, 64 - 16 = 48
    // for a 64-bit one.
    FInput.ReadAt(elf::kIdentSize, header + elf::kIdentSize,
                  static_cast<size_t>(headerSize - elf::kIdentSize));
    FReport.type = static_cast<uint16_t>(FInput.Field(header, fh::kType));
    FReport.machine = static_cast<uint16_t>(FInput.Field(header, fh::kMachine));
    FReport.entry = FInput.Field(header, fh::kEntry);
    FReport.runAddresses = FOptions.elfRunAddresses;
    return true;
}

bool TElfScan::ReadHeaderTables() {
    namespace fh = elf::file_header;
    namespace sh = elf::section_header;
    namespace ph = elf::program_header;
    const uint8_t* header = FHeader;
    // The section header table first: its entry 0 holds the counts that do
    // not fit the file header's fields.
    const int32_t sectionSize = FInput.Is64() ? sh::kSize64 : sh::kSize32;
    FSections.count = FInput.Field(header, fh::kSectionHeaderCount);
    uint64_t segmentCount = FInput.Field(header, fh::kProgramHeaderCount);
    FNamesIndex = FInput.Field(header, fh::kSectionNames);
    // Entry 0 is fetched alone, because the number of entries may not be known until it has been
    // read. Without a section table there is nowhere to look, and the values of the file header
    // stand.
    if (FInput.Field(header, fh::kSectionHeaders) != 0 &&
        (FSections.count == 0 || segmentCount == elf::kExtended || FNamesIndex == elf::kExtended)) {
        TTable first;
        first.count = 1;
        if (!ReadTable(first, fh::kSectionHeaders, fh::kSectionHeaderSize, fh::kSectionHeaderCount,
                       static_cast<uint64_t>(sectionSize), "the section header table"))
            return false;
        if (first.count == 1) {
            // A file of 70000 sections has e_shnum 0 and 70000 in sh_size of entry 0. The program
            // header count comes from sh_info and the index of the name section from sh_link in
            // the same way, each only if its own field signals it.
            if (FSections.count == 0) FSections.count = FInput.Field(first.Entry(0), sh::kSize);
            if (segmentCount == elf::kExtended)
                segmentCount = FInput.Field(first.Entry(0), sh::kInfo);
            if (FNamesIndex == elf::kExtended)
                FNamesIndex = FInput.Field(first.Entry(0), sh::kLink);
        }
    }
    if (!ReadTable(FSections, fh::kSectionHeaders, fh::kSectionHeaderSize, fh::kSectionHeaderCount,
                   static_cast<uint64_t>(sectionSize), "the section header table"))
        return false;
    // Set only now because the count may have come from the section table. ReadTable checks it
    // against the file's size like any other count.
    FSegments.count = segmentCount;
    return ReadTable(FSegments, fh::kProgramHeaders, fh::kProgramHeaderSize,
                     fh::kProgramHeaderCount,
                     static_cast<uint64_t>(FInput.Is64() ? ph::kSize64 : ph::kSize32),
                     "the program header table");
}

bool TElfScan::CheckSegmentContents() {
    namespace ph = elf::program_header;
    // Every loadable segment's file bytes lie inside the file, whether
    // sections or the segments themselves give the parts.
    for (uint64_t i = 0; i < FSegments.count; ++i) {
        const uint8_t* segment = FSegments.Entry(i);
        if (FInput.Field(segment, ph::kType) != elf::kLoadSegment) continue;
        const uint64_t fileSize = FInput.Field(segment, ph::kFileSize);
        if (fileSize != 0 &&
            !CheckContents(FInput.Field(segment, ph::kOffset), fileSize, FSegments.EntryOffset(i),
                           ph::kOffset, ph::kFileSize, "segment " + std::to_string(i)))
            return false;
    }
    return true;
}

bool TElfScan::ReadSectionNames() {
    namespace sh = elf::section_header;
    // Index 0 means that the file has no section names. That, or an index beyond the table, leaves
    // FNames empty; SectionName then yields empty names and the parts are called by their index.
    if (FNamesIndex == 0 || FNamesIndex >= FSections.count) return true;
    const uint8_t* names = FSections.Entry(FNamesIndex);
    const uint64_t namesSize = FInput.Field(names, sh::kSize);
    if (FInput.Field(names, sh::kType) == elf::kNoBits || namesSize == 0) return true;
    const uint64_t namesOffset = FInput.Field(names, sh::kOffset);
    if (!CheckContents(namesOffset, namesSize, FSections.EntryOffset(FNamesIndex), sh::kOffset,
                       sh::kSize, SectionSubject(FNamesIndex, "the section name table")))
        return false;
    FNames.resize(namesSize);
    FInput.ReadAt(namesOffset, FNames.data(), FNames.size());
    return true;
}

bool TElfScan::OrderParts(std::vector<TPartSource>& sources) {
    // By address, and apart: two parts at one address are no image.
    std::vector<size_t> order(FSources.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts indices rather than the parts, so that one order can be applied to both FSources and
    // FReport.parts.
    std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
        return FSources[a].address < FSources[b].address;
    });
    std::vector<TElfPart> parts;
    sources.clear();
    for (size_t i : order) {
        if (!parts.empty()) {
            const TPartSource& before = sources.back();
            // Comparing with the part just before is enough, because those already taken are
            // sorted and apart, so it ends highest. Parts that merely touch are accepted. With
            // 0x20 bytes at 0x100 and 0x40 bytes at 0x110, the fault covers 0x110 to min(0x120,
            // 0x150) - 1 = 0x11F.
            if (FSources[i].address < before.address + parts.back().size) {
                TElfFault& fault = FReport.fault;
                fault.first = static_cast<uint64_t>(FSources[i].address);
                fault.last =
                    static_cast<uint64_t>(std::min(before.address + parts.back().size,
                                                   FSources[i].address + FReport.parts[i].size) -
                                          1);
                fault.other = parts.back().name;
                return Fail(TKind::Overlap, "", -1, FReport.parts[i].name);
            }
        }
        parts.push_back(std::move(FReport.parts[i]));
        sources.push_back(FSources[i]);
    }
    // The report now lists the parts in the same order as SOURCES, which ReadParts needs to pair
    // them by index.
    FReport.parts = std::move(parts);
    return true;
}

// The ELF step's work on one image: the layout scanned once, then, when
// the file can be read and PREPARE(end) agrees to hold the parts up to
// END, each part copied in address order into STORE(address, bytes,
// count).
template <class TPrepare, class TStore>
bool ReadParts(TStream& stream, const TLoadOptions& options, TElfReport* report, TPrepare prepare,
               TStore store) {
    TElfReport own;
    // The caller may pass no report, but the scan needs one to work in. Clearing it drops parts or
    // a fault left from an earlier load.
    TElfReport& found = report != nullptr ? *report : own;
    found = {};
    TElfInput input(stream);
    std::vector<TPartSource> sources;
    if (!TElfScan(input, found, options).Scan(sources)) return false;
    // The parts are sorted and apart: the last one ends highest.
    if (!prepare(found, sources.empty() ? 0 : sources.back().address + found.parts.back().size))
        return false;
    int64_t total = 0, done = 0;
    for (const TElfPart& part : found.parts) total += part.size;
    if (options.expectedData) options.expectedData(total, stream.Size());
    constexpr int64_t kPiece = 1 << 20;
    // No part is larger than the total, so every piece fits even when the buffer is smaller than 1
    // MiB.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(total, kPiece)));
    for (size_t i = 0; i < sources.size(); ++i) {
        for (int64_t at = 0; at < found.parts[i].size;) {
            // A part of 2.5 MiB goes in pieces of 1, 1 and 0.5 MiB. Pieces do not span parts, as
            // the next part may lie elsewhere both in the file and in memory.
            const int64_t count = std::min(kPiece, found.parts[i].size - at);
            input.ReadAt(sources[i].fileOffset + static_cast<uint64_t>(at), buffer.data(),
                         static_cast<size_t>(count));
            store(sources[i].address + at, buffer.data(), static_cast<int32_t>(count));
            at += count;
            done += count;
            // Reported after the piece has been stored, so the last call has done equal to total.
            // With no parts it is not called.
            if (options.progress) options.progress(done, total);
        }
    }
    return true;
}

}  // namespace

// Leaves the stream where it was, so that the same stream can then go to ReadElf, which takes the
// current position as the file's start. Fewer than four bytes read counts as no signature.
bool BeginsWithElfSignature(TStream& stream) {
    const int64_t position = stream.Position();
    uint8_t start[sizeof elf::kSignature] = {};
    const bool found = stream.Read(start, sizeof start) == static_cast<int32_t>(sizeof start) &&
                       std::memcmp(start, elf::kSignature, sizeof start) == 0;
    stream.SetPosition(position);
    return found;
}

bool ReadElf(TSparseImage& image, TStream& stream, const TLoadOptions& options,
             TElfReport* report) {
    // The sparse image needs no size in advance, so any set of parts that passed the scan is
    // accepted.
    const bool read = ReadParts(
        stream, options, report, [](const TElfReport&, int64_t) { return true; },
        [&image](int64_t address, const uint8_t* bytes, int32_t count) {
            image.Store(address, bytes, count);
        });
    // Runs whether or not the load succeeded, hence the result is kept in a variable first.
    image.Settle();
    return read;
}

bool ReadElf(TArrayOfByte& image, TStream& stream, const TLoadOptions& options,
             TElfReport* report) {
    // Sized once, from address 0, before the data come; only below 2 GiB.
    const auto prepare = [&image](TElfReport& found, int64_t end) {
        // A flat image reaches from address 0 to the end of the highest part, so one small part at
        // 0x80000000 is already too far. END exceeds the limit only if there is a part, which
        // makes back() valid.
        if (end > INT32_MAX) {
            const TElfPart& highest = found.parts.back();
            found.fault.kind = TKind::BeyondFlatImage;
            found.fault.subject = highest.name;
            found.fault.fieldOffset = -1;
            found.fault.first = static_cast<uint64_t>(end - highest.size);
            found.fault.last = static_cast<uint64_t>(end - 1);
            return false;
        }
        image.SetLength(static_cast<int32_t>(end));
        // Bytes that no part covers, below the first part and in the gaps between parts, keep the
        // value 0xFF.
        if (end > 0) std::memset(image.Data(), 0xFF, static_cast<size_t>(end));
        return true;
    };
    return ReadParts(stream, options, report, prepare,
                     [&image](int64_t address, const uint8_t* bytes, int32_t count) {
                         // Needs no bounds check: the array was sized to the end of the highest
                         // part, and each piece lies within its part.
                         std::memcpy(image.Data() + address, bytes, static_cast<size_t>(count));
                     });
}

}  // namespace bq
