// DfuSe: the file an STM32's USB DFU boot loader takes. A prefix ("DfuSe",
// its version, the size of the images, the number of targets), each target
// (an alternate setting of the device, its name, its elements, each an
// address and its bytes), and the DFU suffix (device, product, vendor, the
// DFU version, "UFD", its length and a CRC-32 of everything before it).
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "bytequill/crc.h"
#include "bytequill/formats.h"
#include "bytequill/write.h"
#include "conversion/address_text.h"
#include "conversion/container_support.h"
#include "conversion/format_units.h"
#include "conversion/wording.h"

namespace bq {

namespace {

using container::Hex32;
using container::Le16;
using container::Le32;
using container::PutLe16;
using container::PutLe32;

// 5 bytes of signature, 1 of version, 4 of size and 1 of target count make the 11.
constexpr int64_t kPrefixSize = 11;
// 6 bytes of signature, 1 of alternate setting, 4 of named flag, 255 of name, 4 of size and 4 of
// element count make the 274.
constexpr int64_t kTargetPrefixSize = 274;
constexpr int64_t kElementHeaderSize = 8;
constexpr int64_t kSuffixSize = 16;
// Holds the terminating zero too, so ParseName and the writer let a name have at most 254 bytes.
constexpr int64_t kNameSize = 255;
constexpr uint16_t kDfuSeVersion = 0x011A;  // bcdDFU of DfuSe files
constexpr uint16_t kAnyId = 0xFFFF;         // a vendor, product or device not given
constexpr size_t kElementsListed = 16;      // by --info, the rest counted

// Where the fields lie: in the prefix, in a target's prefix, in the suffix.
constexpr int32_t kVersionAt = 5, kImageSizeAt = 6, kTargetsAt = 10;
// The name's 255 bytes begin at 11, so the size field follows at 11 + 255 = 266 and the element
// count at 270.
constexpr int32_t kAlternateAt = 6, kNamedAt = 7, kNameAt = 11, kTargetSizeAt = 266,
                  kElementsAt = 270;
// Counted from the suffix's last 16 bytes, not from its start: a longer suffix has its additional
// bytes ahead of these fields.
constexpr int32_t kDeviceAt = 0, kProductAt = 2, kVendorAt = 4, kDfuVersionAt = 6, kSignatureAt = 8,
                  kLengthAt = 11, kCrcAt = 12;

// The DFU suffix's CRC: CRC-32's, without the final inversion.
const TCrcModel kDfuCrc{"", 32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0, 0x340BC6D9};

constexpr std::string_view kTargetOption = "dfu-target";
constexpr std::string_view kAltOption = "dfu-alt";
constexpr std::string_view kNameOption = "dfu-name";
constexpr std::string_view kVendorOption = "dfu-vid";
constexpr std::string_view kProductOption = "dfu-pid";
constexpr std::string_view kDeviceOption = "dfu-device";

std::string Hex16(uint32_t value) {
    return HexValue(value, 2);
}

// Gives nullopt both for text that is no number and for a number above LAST, so a caller needs a
// single test. LAST itself is accepted.
std::optional<int64_t> NumberUpTo(std::string_view text, int64_t last) {
    const std::optional<int64_t> number = ParseAddressNumber(text);
    if (!number || *number > last) return std::nullopt;
    return number;
}

// --dfu-alt=RANGE:N: the range and the alternate setting.
struct TAltRange {
    TAddressRun range;
    int32_t alternate = 0;
};
// Splits at the last colon and hands all before it to ParseAddressRange. For example,
// 0x1FFF7800+16:1 means the 16 bytes from 0x1FFF7800 in alternate setting 1. The range's end is
// exclusive, as TargetsOf compares it.
std::optional<TAltRange> ParseAltRange(std::string_view text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const TParsedRange range = ParseAddressRange(text.substr(0, colon));
    const std::optional<int64_t> alternate = NumberUpTo(text.substr(colon + 1), 255);
    if (range.fault != TRangeFault::None || !alternate) return std::nullopt;
    return TAltRange{range.range, static_cast<int32_t>(*alternate)};
}

// --dfu-name=N:NAME.
std::optional<std::pair<int32_t, std::string>> ParseName(std::string_view text) {
    // The first colon splits, so the name may have colons of its own: 1:A:B names alternate
    // setting 1 "A:B".
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::optional<int64_t> alternate = NumberUpTo(text.substr(0, colon), 255);
    const std::string_view name = text.substr(colon + 1);
    // A name of 255 bytes would leave no room for the terminating zero, and a zero inside it would
    // cut it short when read, as ReadTarget stops at the first one. An empty name passes; the
    // writer then stores 0 in the named field.
    if (!alternate || name.size() >= kNameSize || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    return std::pair{static_cast<int32_t>(*alternate), std::string(name)};
}

// Returns an empty text for a value that is accepted, or else what was expected. The limits are
// those that the reader and the writer apply when they parse the value again, so the two places
// must change together.
std::string CheckDfuSeOption(std::string_view name, std::string_view value) {
    if (name == kTargetOption)
        return value == "all" || NumberUpTo(value, 255) ? ""
                                                        : "expected an alternate setting, 0 to "
                                                          "255, or all";
    if (name == kAltOption)
        return ParseAltRange(value) ? ""
                                    : "expected RANGE:N, a range as for --crop and an alternate "
                                      "setting N from 0 to 255";
    if (name == kNameOption)
        return ParseName(value) ? ""
                                : "expected N:NAME, N from 0 to 255, NAME of 254 bytes at most";
    // The vendor, product and device options share this check, as each fills a 16-bit field of the
    // suffix.
    return NumberUpTo(value, 0xFFFF) ? "" : "expected a number from 0 to 0xFFFF";
}

// A --dfu-alt range a read handed on, moved with the image by OFFSET: the
// part that stays inside the address space, none when nothing does.
std::string MoveDfuSeOption(std::string_view name, std::string_view value, int64_t offset) {
    // The other options hold no addresses, so they stay as they are when the image moves.
    if (name != kAltOption) return std::string(value);
    const std::optional<TAltRange> given = ParseAltRange(value);
    if (!given) return std::string(value);
    // With the range 0x100 to 0x200 and an offset of -0x180, first becomes 0 rather than -0x80 and
    // end 0x80, so 128 bytes remain.
    const int64_t first = std::max<int64_t>(given->range.first + offset, 0);
    const int64_t end = std::min(given->range.end + offset, TSparseImage::kAddressLimit);
    if (first >= end) return "";
    // Start, plus sign, count, colon, alternate setting: the same form that ReadTarget builds for
    // its own ranges, and one that ParseAltRange has to read back.
    return HexAddress(first) + "+" + std::to_string(end - first) + ":" +
           std::to_string(given->alternate);
}

// An ID not given becomes 0xFFFF, but one given and malformed throws, so that a typing error does
// not end up in the file as "any".
uint16_t IdOf(const TFormatOptionValues& options, std::string_view name) {
    const std::optional<std::string> given = FormatOptionValue(options, name);
    if (!given) return kAnyId;
    const std::optional<int64_t> number = NumberUpTo(*given, 0xFFFF);
    if (!number) throw Exception("invalid --" + std::string(name) + "=" + *given);
    return static_cast<uint16_t>(*number);
}

// ---- Reading

// A target as the file gives it.
struct TTargetFound {
    int32_t alternate = 0;
    std::string name;
    // Counts empty elements too, unlike the ranges kept in FAltRanges.
    int64_t elements = 0;
    int64_t bytes = 0;
    // Whether its bytes went into the image. Targets passed over are still read and listed.
    bool taken = false;
};

// Reads one file in a single call of Run. The suffix is looked at first, since it tells where the
// images end; then everything is read forward through Take, which keeps FOffset and FCrc in step.
// A check that fails writes its reason into the report and ends the read with false. Bytes are
// stored before the CRC is known, so after a false result the image may already hold some of them.
class TDfuSeRead {
  public:
    TDfuSeRead(TSparseImage& image, TStream& stream, const TLoadOptions& options,
               TLoadReport& report)
        : FImage(image), FStream(stream), FReport(report), FCrc(kDfuCrc) {
        // Three cases come out of this: no option (FAll false, FChosen empty), "all" (FAll true),
        // or one alternate setting (FChosen set). CheckChoice needs the first kept apart from the
        // second.
        const std::optional<std::string> chosen =
            FormatOptionValue(options.formatOptions, kTargetOption);
        FAll = chosen == "all";
        if (chosen && !FAll) {
            const std::optional<int64_t> alternate = NumberUpTo(*chosen, 255);
            if (!alternate) throw Exception("invalid --dfu-target=" + *chosen);
            FChosen = static_cast<int32_t>(*alternate);
        }
    }

    bool Run();

  private:
    // Returns the result of container::Refuse, so that a check can report and leave in one
    // statement.
    bool Refuse(std::string place, std::string field, int64_t offset, std::string text) {
        return container::Refuse(FReport, std::move(place), std::move(field), offset,
                                 std::move(text));
    }
    // Reads COUNT bytes at the next offset, counted into the CRC.
    bool Take(uint8_t* bytes, int64_t count) {
        // A short read changes neither the CRC nor FOffset.
        if (!container::ReadExactly(FStream, bytes, count)) return false;
        FCrc.Update(bytes, static_cast<size_t>(count));
        FOffset += count;
        return true;
    }
    // The suffix at the end of the SIZE bytes from START, into FSuffix.
    bool ReadSuffix(int64_t start, int64_t size);
    // The prefix and the targets after it, up to the suffix.
    bool ReadImages();
    // The rest of a longer suffix, and the CRC of all before its field.
    bool CheckCrc();
    // Whether the targets and the one chosen make one memory.
    bool CheckChoice();
    bool ReadTarget(int64_t index);
    void Describe(uint16_t device, uint16_t product, uint16_t vendor, uint16_t version,
                  uint32_t crc);

    // The image, the stream and the report belong to the caller and must outlive this object.
    TSparseImage& FImage;
    TStream& FStream;
    TLoadReport& FReport;
    // Has to see the bytes in file order: prefix, targets, the additional bytes of a longer
    // suffix, then the first 12 of the suffix's fields.
    TCrc FCrc;
    // Empty both without the option and with "all"; FAll tells the two apart.
    std::optional<int32_t> FChosen;
    bool FAll = false;
    int64_t FOffset = 0;  // from the start of the file
    uint8_t FSuffix[kSuffixSize] = {};
    int64_t FFieldsAt = 0;  // where the suffix's fields begin
    // Where the suffix begins, counted from the start of the file, and so also the size that the
    // prefix has to state. ReadSuffix sets it and the bounds checks of ReadTarget rest on it.
    int64_t FImagesEnd = 0;
    int64_t FSuffixLength = kSuffixSize;
    std::vector<TTargetFound> FTargets;
    // Holds kElementsListed lines at most, over all targets together.
    std::vector<std::string> FElementLines;
    TFormatOptionValues FAltRanges;  // of the targets other than alternate setting 0
};

bool TDfuSeRead::Run() {
    // The file may begin in the middle of the stream. Offsets in the messages count from this
    // position.
    const int64_t start = FStream.Position();
    const int64_t size = FStream.Size() - start;
    // The least is 11 + 16 = 27 bytes. With fewer, the offset of the suffix worked out next could
    // be negative or fall inside the prefix.
    if (size < kPrefixSize + kSuffixSize)
        return Refuse(
            "prefix", "", 0,
            "the file holds " + Counted(size, "byte") + ", fewer than a prefix and a suffix take");
    // The order matters: ReadImages needs the end that ReadSuffix finds, and CheckCrc goes on from
    // the byte where ReadImages stopped. The choice comes last, so a damaged file is reported as
    // damaged before the user is asked to choose a target.
    if (!ReadSuffix(start, size) || !ReadImages() || !CheckCrc() || !CheckChoice()) return false;
    Describe(Le16(FSuffix + kDeviceAt), Le16(FSuffix + kProductAt), Le16(FSuffix + kVendorAt),
             Le16(FSuffix + kDfuVersionAt), Le32(FSuffix + kCrcAt));
    return true;
}

bool TDfuSeRead::ReadSuffix(int64_t start, int64_t size) {
    // The suffix's fields are its last 16 bytes; a longer suffix, as its
    // length allows, has more bytes before them, which its CRC covers too.
    FFieldsAt = size - kSuffixSize;
    FStream.SetPosition(start + FFieldsAt);
    // Not read through Take: the CRC would get these bytes ahead of the ones that stand before
    // them.
    if (!container::ReadExactly(FStream, FSuffix, kSuffixSize))
        return Refuse("suffix", "", FFieldsAt, "the file ended while it was read");
    // Back to the prefix, where the first Take has to begin, with FOffset still 0.
    FStream.SetPosition(start);
    if (std::memcmp(FSuffix + kSignatureAt, "UFD", 3) != 0)
        return Refuse("suffix", "ucDfuSignature", FFieldsAt + kSignatureAt,
                      "is not \"UFD\": the file has no DFU suffix");
    // A single byte, so a suffix can be 255 bytes long at most.
    FSuffixLength = FSuffix[kLengthAt];
    if (FSuffixLength < kSuffixSize)
        return Refuse("suffix", "bLength", FFieldsAt + kLengthAt,
                      "is " + std::to_string(FSuffixLength) +
                          ", fewer than the 16 bytes of the suffix's fields");
    // At least the 11 bytes of the prefix must remain in front, or ReadImages would read bytes of
    // the suffix as the prefix.
    if (FSuffixLength > size - kPrefixSize)
        return Refuse("suffix", "bLength", FFieldsAt + kLengthAt,
                      "is " + std::to_string(FSuffixLength) + ": the suffix would reach into the " +
                          "prefix of a file of " + Counted(size, "byte"));
    // A file of 317 bytes with a plain suffix gives 301: the prefix's 11, one target prefix of
    // 274, one element header of 8 and 8 bytes of data.
    FImagesEnd = size - FSuffixLength;
    return true;
}

bool TDfuSeRead::ReadImages() {
    uint8_t prefix[kPrefixSize];
    if (!Take(prefix, kPrefixSize)) return Refuse("prefix", "", 0, "the file ended");
    if (prefix[kVersionAt] != 1)
        return Refuse("prefix", "bVersion", kVersionAt,
                      "is " + std::to_string(prefix[kVersionAt]) + ", not 1");
    // The field counts the prefix and the targets but not the suffix, so it must equal FImagesEnd
    // exactly.
    if (Le32(prefix + kImageSizeAt) != FImagesEnd)
        return Refuse("prefix", "DFUImageSize", kImageSizeAt,
                      "is " + std::to_string(Le32(prefix + kImageSizeAt)) +
                          ", but the file holds " + Counted(FImagesEnd, "byte") +
                          " before its suffix");
    const int32_t targets = prefix[kTargetsAt];
    for (int32_t t = 0; t < targets; ++t)
        if (!ReadTarget(t)) return false;
    // ReadTarget lets no target pass FImagesEnd, so a difference here can only be bytes left over.
    if (FOffset != FImagesEnd)
        return Refuse("prefix", "bTargets", kTargetsAt,
                      "is " + std::to_string(targets) + ", but " +
                          Counted(FImagesEnd - FOffset, "byte") +
                          " follow the last target before the suffix");
    return true;
}

bool TDfuSeRead::CheckCrc() {
    // The bytes between the images and the suffix's 16 fields, from 0 to 255 - 16 = 239 of them.
    // Take reads them from where the last target ended.
    std::vector<uint8_t> extension(static_cast<size_t>(FSuffixLength - kSuffixSize));
    if (!extension.empty() && !Take(extension.data(), static_cast<int64_t>(extension.size())))
        return Refuse("suffix", "", FImagesEnd, "the file ended while it was read");
    // ReadSuffix already has these bytes. Just the first 12 count, because the last 4 are the CRC
    // itself.
    FCrc.Update(FSuffix, kCrcAt);
    const auto expected = static_cast<uint32_t>(FCrc.Value());
    const uint32_t crc = Le32(FSuffix + kCrcAt);
    if (crc != expected)
        return Refuse("suffix", "dwCRC", FFieldsAt + kCrcAt,
                      "is " + Hex32(crc) + ", but the file's bytes call for " + Hex32(expected));
    return true;
}

bool TDfuSeRead::CheckChoice() {
    // Several alternate settings are several memories: one is chosen.
    std::vector<int32_t> alternates;
    // Several targets may share one alternate setting. They count once here, as they describe the
    // same memory.
    for (const TTargetFound& target : FTargets)
        if (std::find(alternates.begin(), alternates.end(), target.alternate) == alternates.end())
            alternates.push_back(target.alternate);
    const auto list = [this] {
        std::string text;
        for (const TTargetFound& target : FTargets)
            text += (text.empty() ? "" : ", ") + std::to_string(target.alternate) + " (\"" +
                    target.name + "\")";
        return text;
    };
    // Without a choice ReadTarget has loaded all targets into one image, where equal addresses of
    // different memories would mix. This refusal keeps such an image from being taken as the
    // result. Several targets for a single alternate setting pass.
    if (!FChosen && !FAll && alternates.size() > 1)
        return Refuse("", "", 0,
                      "the file holds targets for the alternate settings " + list() +
                          "; --dfu-target=N chooses one, --dfu-target=all takes them all");
    // A file without targets gets here too, as none_of is true for an empty list; the message then
    // says "none". Without --dfu-target=N such a file is read as an empty image.
    if (FChosen && std::none_of(FTargets.begin(), FTargets.end(),
                                [this](const TTargetFound& t) { return t.alternate == *FChosen; }))
        return Refuse("", "", 0,
                      "no target is for the alternate setting " + std::to_string(*FChosen) +
                          "; the file holds " + (FTargets.empty() ? "none" : list()));
    return true;
}

// Reads the target prefix and then its elements, checking each size against the bounds around it
// before using it: elements against the target's end, the target against FImagesEnd. Only a target
// read to its end without a fault joins FTargets.
bool TDfuSeRead::ReadTarget(int64_t index) {
    const std::string place = "target " + std::to_string(index);
    // Kept for the messages, since FOffset moves on while the fields they point at lie behind it.
    const int64_t at = FOffset;
    if (at + kTargetPrefixSize > FImagesEnd)
        return Refuse(place, "", at, "its prefix reaches past the images, into the suffix");
    uint8_t head[kTargetPrefixSize];
    if (!Take(head, kTargetPrefixSize))
        return Refuse(place, "", at, "the file ended while it was read");
    if (std::memcmp(head, "Target", 6) != 0)
        return Refuse(place, "szSignature", at, "is not \"Target\"");
    TTargetFound target;
    target.alternate = head[kAlternateAt];
    // With 0 in this field the name's bytes are ignored, whatever they are. Otherwise strnlen
    // stops at the field's end when no zero terminates the name.
    if (Le32(head + kNamedAt) != 0) {
        const auto* name = reinterpret_cast<const char*>(head + kNameAt);
        target.name.assign(name, strnlen(name, kNameSize));
    }
    const uint32_t size = Le32(head + kTargetSizeAt);
    const uint32_t elements = Le32(head + kElementsAt);
    // The size counts the elements with their headers but not the 274 bytes already read. The sum
    // is in 64 bits, so a size near 4 GiB cannot wrap past the check below.
    const int64_t end = FOffset + size;
    if (end > FImagesEnd)
        return Refuse(place, "dwTargetSize", at + kTargetSizeAt,
                      "is " + std::to_string(size) + ": the target would reach past the images " +
                          "by " + Counted(end - FImagesEnd, "byte"));
    // With no option each target is taken, and CheckChoice decides later whether that was allowed.
    target.taken = FAll || !FChosen || *FChosen == target.alternate;
    std::vector<uint8_t> piece;
    // The count comes from the file and may be huge, but each turn needs 8 more bytes before the
    // target's end, so the bytes present limit the loop.
    for (uint32_t e = 0; e < elements; ++e) {
        const std::string element = place + " element " + std::to_string(e);
        const int64_t headAt = FOffset;
        if (headAt + kElementHeaderSize > end)
            return Refuse(element, "", headAt,
                          "lies past the target's end: dwNbElements is " +
                              std::to_string(elements) + ", dwTargetSize " + std::to_string(size));
        uint8_t header[kElementHeaderSize];
        if (!Take(header, kElementHeaderSize))
            return Refuse(element, "", headAt, "the file ended while it was read");
        const uint32_t address = Le32(header);
        const uint32_t count = Le32(header + 4);
        if (FOffset + count > end)
            return Refuse(element, "dwElementSize", headAt + 4,
                          "is " + std::to_string(count) + ": the element would reach " +
                              Counted(FOffset + count - end, "byte") +
                              " past the end of its target" +
                              (FOffset + count > FImagesEnd ? " and of the file's images" : ""));
        // Widened before adding, as two 32-bit values could wrap. An element that ends exactly at
        // the limit passes.
        if (int64_t{address} + count > TSparseImage::kAddressLimit)
            return Refuse(element, "dwElementAddress", headAt,
                          "is " + Hex32(address) + ": its " + Counted(count, "byte") +
                              " reach past 0xFFFFFFFF");
        // The size in the file may be large, so the data goes through a buffer of kPiece bytes at
        // most. An empty element leaves the buffer empty and skips the loop.
        piece.resize(static_cast<size_t>(std::min<int64_t>(count, container::kPiece)));
        for (int64_t done = 0; done < count;) {
            const int64_t n = std::min<int64_t>(container::kPiece, count - done);
            if (!Take(piece.data(), n))
                return Refuse(element, "", FOffset, "the file ended while it was read");
            // A target that was not chosen is read all the same, because the CRC covers its bytes;
            // just the storing is left out.
            if (target.taken) FImage.Store(address + done, piece.data(), static_cast<int32_t>(n));
            done += n;
        }
        ++target.elements;
        target.bytes += count;
        // An empty element has no last address, as address + count - 1 would lie before its start,
        // so it gets its own wording.
        if (FElementLines.size() < kElementsListed)
            FElementLines.push_back(element + ": " +
                                    (count == 0
                                         ? HexAddress(address) + ", empty"
                                         : DescribeRange(address, int64_t{address} + count - 1)) +
                                    ", " + Counted(count, "byte"));
        // Alternate setting 0 needs no range, since TargetsOf puts there whatever no range covers.
        // An empty element has no addresses to assign, and ranges of targets not loaded would name
        // bytes missing from the image.
        if (target.taken && target.alternate != 0 && count > 0)
            FAltRanges.push_back({std::string(kAltOption), HexAddress(address) + "+" +
                                                               std::to_string(count) + ":" +
                                                               std::to_string(target.alternate)});
    }
    // The elements ended early: no element can pass the end, so the target claims more bytes than
    // its elements fill. The message gives what they took, without the target prefix.
    if (FOffset != end)
        return Refuse(place, "dwTargetSize", at + kTargetSizeAt,
                      "is " + std::to_string(size) + ", but its " + Counted(elements, "element") +
                          " take " + std::to_string(FOffset - at - kTargetPrefixSize));
    FTargets.push_back(std::move(target));
    return true;
}

// Called only after all checks have passed, which is why the CRC can be called right. Besides the
// facts to show, it fills writtenWith with the options that carry the IDs, names and ranges on to
// a later write.
void TDfuSeRead::Describe(uint16_t device, uint16_t product, uint16_t vendor, uint16_t version,
                          uint32_t crc) {
    container::NoteImage(FReport, FImage);
    for (const TTargetFound& target : FTargets)
        FReport.facts.push_back(
            {"target", "alternate setting " + std::to_string(target.alternate) + ", \"" +
                           target.name + "\", " + Counted(target.elements, "element") + ", " +
                           Counted(target.bytes, "byte") + (target.taken ? "" : "; not loaded")});
    for (const std::string& line : FElementLines) FReport.facts.push_back({"element", line});
    // A file of many elements: the first few tell its layout.
    int64_t elements = 0;
    for (const TTargetFound& target : FTargets) elements += target.elements;
    // The count covers targets not loaded as well. With 20 elements, 16 have a line and this one
    // speaks of 4 more.
    if (elements > static_cast<int64_t>(FElementLines.size()))
        FReport.facts.push_back(
            {"element", "and " + Counted(elements - static_cast<int64_t>(FElementLines.size()),
                                         "more element")});
    FReport.facts.push_back(
        {"suffix",
         "device " + Hex16(device) + ", product " + Hex16(product) + ", vendor " + Hex16(vendor) +
             ", DFU " + Hex16(version) + ", CRC " + Hex32(crc) + " (right)" +
             (FSuffixLength == kSuffixSize ? ""
                                           : ", " + Counted(FSuffixLength, "byte") + " long")});
    // Replaces the list, so the names and ranges must be added after it.
    FReport.writtenWith = {{std::string(kVendorOption), Hex16(vendor)},
                           {std::string(kProductOption), Hex16(product)},
                           {std::string(kDeviceOption), Hex16(device)}};
    // Names of targets left out would have no bytes to go with, and an unnamed target has nothing
    // to carry on.
    for (const TTargetFound& target : FTargets)
        if (target.taken && !target.name.empty())
            FReport.writtenWith.push_back(
                {std::string(kNameOption), std::to_string(target.alternate) + ":" + target.name});
    FReport.writtenWith.insert(FReport.writtenWith.end(), FAltRanges.begin(), FAltRanges.end());
}

bool ReadDfuSe(TSparseImage& image, TStream& stream, const TLoadOptions& options,
               TLoadReport& report) {
    return TDfuSeRead(image, stream, options, report).Run();
}

// ---- Writing

struct TElement {
    // The addresses from first up to, but not including, end.
    int64_t first = 0, end = 0;
};
struct TTarget {
    int32_t alternate = 0;
    std::string name;
    std::vector<TElement> elements;
    // What dwTargetSize holds: each element's header and bytes, without the target prefix.
    // Elements of 16 and 4 bytes give 2 * 8 + 20 = 36.
    int64_t Size() const {
        int64_t size = 0;
        for (const TElement& element : elements)
            size += kElementHeaderSize + element.end - element.first;
        return size;
    }
};

// Stands in where no --dfu-name was given. The help text of that option quotes the name for 0, so
// the two must agree.
std::string DefaultName(int32_t alternate) {
    return alternate == 0 ? "Internal Flash" : "Alternate setting " + std::to_string(alternate);
}

// The targets that OPTIONS make of RUNS: each run one element, in alternate
// setting 0 but for its parts inside a --dfu-alt range (the later range
// where two cover one address), cut at the ranges' ends.
std::vector<TTarget> TargetsOf(std::span<const TAddressRun> runs, const TSaveOptions& options) {
    // Kept in the order given, because the search below lets later ranges win.
    std::vector<TAltRange> ranges;
    for (const std::string& given : FormatOptionValues(options.formatOptions, kAltOption)) {
        const std::optional<TAltRange> range = ParseAltRange(given);
        if (!range) throw Exception("invalid --dfu-alt=" + given);
        ranges.push_back(*range);
    }
    // A second name for the same alternate setting replaces the first. A name whose setting
    // receives no bytes is not used.
    std::map<int32_t, std::string> names;
    for (const std::string& given : FormatOptionValues(options.formatOptions, kNameOption)) {
        const auto name = ParseName(given);
        if (!name) throw Exception("invalid --dfu-name=" + given);
        names[name->first] = name->second;
    }
    // Searched from the back, so the last range given that covers the address decides. An address
    // outside them all belongs to alternate setting 0.
    const auto alternateAt = [&ranges](int64_t address) {
        for (auto range = ranges.rbegin(); range != ranges.rend(); ++range)
            if (address >= range->range.first && address < range->range.end)
                return range->alternate;
        return 0;
    };
    // Where the alternate setting may change within a run.
    std::vector<int64_t> bounds;
    for (const TAltRange& range : ranges) {
        bounds.push_back(range.range.first);
        bounds.push_back(range.range.end);
    }
    std::sort(bounds.begin(), bounds.end());
    // Ordered by alternate setting, which gives the targets their order in the file.
    std::map<int32_t, TTarget> targets;
    for (const TAddressRun& run : runs) {
        for (int64_t at = run.first; at < run.end;) {
            // The first bound strictly above at, so each step moves forward even where bounds
            // repeat. A run from 0x100 to 0x200 with the range 0x180 to 0x1C0 for setting 1 is cut
            // in three: 0x100 to 0x180 and 0x1C0 to 0x200 go to setting 0, the middle to setting
            // 1.
            const auto bound = std::upper_bound(bounds.begin(), bounds.end(), at);
            const int64_t end = bound == bounds.end() ? run.end : std::min(run.end, *bound);
            const int32_t alternate = alternateAt(at);
            TTarget& target = targets[alternate];
            target.alternate = alternate;
            // A bound need not change the setting, for instance where two ranges for the same N
            // overlap. Pieces that touch within one target are joined again, so no needless
            // headers are written.
            if (!target.elements.empty() && target.elements.back().end == at)
                target.elements.back().end = end;
            else
                target.elements.push_back({at, end});
            at = end;
        }
    }
    std::vector<TTarget> ordered;
    for (auto& [alternate, target] : targets) {
        const auto named = names.find(alternate);
        target.name = named != names.end() ? named->second : DefaultName(alternate);
        ordered.push_back(std::move(target));
    }
    return ordered;
}

// Writes the file, with its CRC computed as it goes; COMPARING, for a
// read-back, hears the address of the bytes that come next.
int32_t WriteDfuSeFile(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                       int64_t* records, container::TComparingStream* comparing = nullptr) {
    // The sizes of all targets are worked out before anything is written, because the prefix
    // states the total ahead of them.
    const std::vector<TTarget> targets = TargetsOf(RunsToWrite(image, options.fill), options);
    // The count is one byte, while alternate settings from 0 to 255 could make 256 targets.
    if (targets.size() > 255) throw Exception("a DfuSe file holds 255 targets at most");
    int64_t imagesSize = kPrefixSize;
    int64_t elements = 0, dataBytes = 0;
    for (const TTarget& target : targets) {
        const int64_t size = target.Size();
        // Sizes are added up in 64 bits and checked here, since the casts to 32-bit fields below
        // would cut them silently.
        if (size > 0xFFFFFFFF) throw Exception("a DfuSe target holds less than 4 GiB");
        imagesSize += kTargetPrefixSize + size;
        elements += static_cast<int64_t>(target.elements.size());
        // The data alone, without headers: the total that the progress calls count towards.
        dataBytes += size - kElementHeaderSize * static_cast<int64_t>(target.elements.size());
    }
    if (imagesSize > 0xFFFFFFFF) throw Exception("a DfuSe file holds less than 4 GiB");
    TCrc crc(kDfuCrc);
    // Writing and CRC go together, so whatever stands before the suffix must go through here.
    const auto put = [&](const uint8_t* bytes, int64_t count) {
        crc.Update(bytes, static_cast<size_t>(count));
        return container::WriteAll(stream, bytes, count);
    };
    uint8_t prefix[kPrefixSize] = {'D', 'f', 'u', 'S', 'e', 1};
    // Without the suffix, as ReadImages expects it.
    PutLe32(prefix + kImageSizeAt, static_cast<uint32_t>(imagesSize));
    prefix[kTargetsAt] = static_cast<uint8_t>(targets.size());
    if (!put(prefix, kPrefixSize)) return -1;
    std::vector<uint8_t> piece;
    int64_t written = 0;
    for (const TTarget& target : targets) {
        uint8_t head[kTargetPrefixSize] = {'T', 'a', 'r', 'g', 'e', 't'};
        head[kAlternateAt] = static_cast<uint8_t>(target.alternate);
        PutLe32(head + kNamedAt, target.name.empty() ? 0 : 1);
        // The array starts out as zeros and 254 bytes at most are copied, so the name stays
        // terminated.
        std::memcpy(head + kNameAt, target.name.data(), std::min<size_t>(target.name.size(), 254));
        PutLe32(head + kTargetSizeAt, static_cast<uint32_t>(target.Size()));
        PutLe32(head + kElementsAt, static_cast<uint32_t>(target.elements.size()));
        if (!put(head, kTargetPrefixSize)) return -1;
        for (const TElement& element : target.elements) {
            uint8_t header[kElementHeaderSize];
            PutLe32(header, static_cast<uint32_t>(element.first));
            PutLe32(header + 4, static_cast<uint32_t>(element.end - element.first));
            // A header has no address of its own in the image, so a difference found in it is
            // reported at the element's first address.
            if (comparing != nullptr) comparing->NoteAddress(element.first);
            if (!put(header, kElementHeaderSize)) return -1;
            for (int64_t at = element.first; at < element.end;) {
                const int64_t n = std::min<int64_t>(container::kPiece, element.end - at);
                piece.resize(static_cast<size_t>(n));
                image.Read(at, piece, options.fillByte);
                if (comparing != nullptr) comparing->NoteAddress(at);
                if (!put(piece.data(), n)) return -1;
                at += n;
                written += n;
                // Called after each piece, with bytes of data written so far across all targets.
                if (options.progress) options.progress(written, dataBytes);
            }
        }
    }
    uint8_t suffix[kSuffixSize] = {};
    PutLe16(suffix + kDeviceAt, IdOf(options.formatOptions, kDeviceOption));
    PutLe16(suffix + kProductAt, IdOf(options.formatOptions, kProductOption));
    PutLe16(suffix + kVendorAt, IdOf(options.formatOptions, kVendorOption));
    PutLe16(suffix + kDfuVersionAt, kDfuSeVersion);
    std::memcpy(suffix + kSignatureAt, "UFD", 3);
    // The writer adds no extra bytes, so the length is the plain 16.
    suffix[kLengthAt] = kSuffixSize;
    // Covers the fields before the CRC, which must all be filled in by now; the CRC then takes the
    // last 4 bytes.
    crc.Update(suffix, kCrcAt);
    PutLe32(suffix + kCrcAt, static_cast<uint32_t>(crc.Value()));
    // The suffix belongs to no address, so a difference in it is noted at the image's end.
    if (comparing != nullptr) comparing->NoteAddress(image.End());
    // Written directly rather than with put, since the CRC is finished and must not take in its
    // own field.
    if (!container::WriteAll(stream, suffix, kSuffixSize)) return -1;
    // Set only when the whole file was written; after a failed write, which returns -1, the
    // caller's value is untouched.
    if (records != nullptr) *records = elements;
    return 0;
}

int32_t WriteDfuSe(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                   int64_t* records) {
    return WriteDfuSeFile(stream, image, options, records);
}

// Produces the file a second time from the image and lets the comparing stream hold it against
// what STREAM has. Image and options must be those of the write, or equal files would seem to
// differ. The answer comes from that stream, not from the writer's return value.
TReadBackComparison ReadBackDfuSe(TStream& stream, const TSparseImage& image,
                                  const TSaveOptions& options) {
    container::TComparingStream comparing(stream);
    // A copy without the progress call, so that the comparison does not report the writing a
    // second time.
    TSaveOptions quiet = options;
    quiet.progress = nullptr;
    WriteDfuSeFile(comparing, image, quiet, nullptr, &comparing);
    if (!comparing.Same()) return {TReadBackOutcome::Differs, comparing.DifferenceAddress()};
    // The bytes agreed as far as both went, but one side is longer.
    if (!comparing.EndsTogether())
        return {TReadBackOutcome::OtherAddresses, comparing.DifferenceAddress()};
    return {};
}

// Elements follow the runs of the image, so there is no record size to work out, whatever the
// arguments.
int32_t NoRecordSize(const TSparseImage&, const TSaveOptions&) {
    return 0;
}

constexpr std::string_view kDfuSeExtensions[] = {"dfu"};
// The same five bytes that WriteDfuSeFile puts at the start of the prefix.
constexpr TSignatureByte kDfuSeSignature[] = {{0, 'D'}, {1, 'f'}, {2, 'u'}, {3, 'S'}, {4, 'e'}};
// Common values only; CheckDfuSeOption accepts any number from 0 to 255.
constexpr std::string_view kTargetWords[] = {"0", "1", "all"};
// The names are the constants that the reader and the writer look up. The two repeatable options
// are the ones TargetsOf fetches as lists.
constexpr TFormatOption kDfuSeOptions[] = {
    {.name = kTargetOption,
     .argument = "N",
     .help = "DfuSe: read only the target of alternate setting\nN (all: every target) from a file "
             "of several",
     .words = kTargetWords},
    {.name = kAltOption,
     .argument = "RANGE:N",
     .help = "DfuSe: write the bytes inside RANGE to the target\nof alternate setting N (option "
             "bytes to 1); the\nrest go to 0; may be given several times",
     .repeatable = true},
    {.name = kNameOption,
     .argument = "N:NAME",
     .help =
         "DfuSe: the name of the target of alternate\nsetting N (default \"Internal Flash\" for "
         "0)",
     .repeatable = true},
    {.name = kVendorOption,
     .argument = "ID",
     .help = "DfuSe: the USB vendor ID of the suffix (default\n0xFFFF: any; 0x0483 is ST's)"},
    {.name = kProductOption, .argument = "ID", .help = "DfuSe: the product ID (default 0xFFFF)"},
    {.name = kDeviceOption,
     .argument = "BCD",
     .help = "DfuSe: the device release (default 0xFFFF)"},
};

// The noun fits the number that WriteDfuSeFile stores in records, which counts elements.
const TFormatWriter kDfuSeWriter{.write = WriteDfuSe,
                                 .readBack = ReadBackDfuSe,
                                 .dataSize = NoRecordSize,
                                 .countNoun = "element",
                                 .defaultFill = TFillMode::None};

}  // namespace

// Joins the pieces above for the rest of the program. checkOption judges a value when it is given,
// and moveOption adapts the ranges that a read put into writtenWith when the image is moved.
const TFormatDescription kDfuSeFormat{
    .format = TImageFormat::DfuSe,
    .name = "dfuse",
    .title = "DfuSe",
    .readerName = "DfuSe",
    .extensions = kDfuSeExtensions,
    .mimeType = "application/x-dfuse",
    .mimeComment = "DfuSe firmware image",
    .mimeDefinedHere = true,
    .detection = TDetection::Signature,
    .signature = kDfuSeSignature,
    .read = ReadDfuSe,
    .writer = &kDfuSeWriter,
    .options = kDfuSeOptions,
    .checkOption = CheckDfuSeOption,
    .moveOption = MoveDfuSeOption,
};

}  // namespace bq
