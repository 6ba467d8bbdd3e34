// The conversion core: the byte image, the Intel HEX writer, the Intel HEX
// and S-record readers, format detection and loading.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "conversion/en_de_hex.h"
#include "platform/dynarray.h"
#include "platform/errors.h"
#include "platform/streams.h"

namespace bq {

// A byte image: the index is the address, from 0; bytes that no record wrote
// hold 0xFF.
using TArrayOfByte = DynamicByteArray;

// How far past an address that does not fit ReserveByte grows the image.
inline constexpr int32_t kGrowthSlack = 0x4000;
// The highest address whose growth still fits a signed 32-bit length.
inline constexpr int32_t kHighestReservableAddress = INT32_MAX - kGrowthSlack;

// The value of DIGITS (1 to 8) hex digits at SOURCE, either case, or -1 at
// the first character that is no hex digit. Eight digits are taken as a
// signed 32-bit value, so FFFFFFFF also gives -1.
inline int32_t DecodeHex(const char* source, int digits) {
    uint32_t result = 0;
    for (int i = 0; i < digits; ++i) {
        const uint8_t value = hex_tables::kDigitValues[static_cast<uint8_t>(source[i])];
        if (value == 0xFF) return -1;
        result = result << 4 | value;
    }
    return static_cast<int32_t>(result);
}

[[noreturn]] void RaiseAddressRange(int32_t address);
void GrowImage(TArrayOfByte& image, int32_t address);

// Makes ADDRESS of IMAGE writable and raises EXTENT past it. An address that
// does not fit grows the image to address + kGrowthSlack, the new bytes
// 0xFF. A negative address or one above kHighestReservableAddress raises
// ERangeError; memory that runs out raises EOutOfMemory. Stores nothing else.
inline void ReserveByte(TArrayOfByte& image, int32_t address, int32_t& extent) {
    if (address < 0 || address > kHighestReservableAddress) RaiseAddressRange(address);
    if (address >= extent) extent = address + 1;
    if (address >= image.Length()) GrowImage(image, address);
}

// The checksum prompt: shown with its caption and its text of three lines;
// true for OK, false for every other answer. An empty prompt answers false.
using TChecksumPrompt = std::function<bool(std::string_view caption, std::string_view text)>;

inline constexpr std::string_view kChecksumCaption = "HEX loader";
inline constexpr std::string_view kIntelHexChecksumText =
    "A checksum error was encountered.\npress OK to ignore errors, CANCEL to stop now.\n"
    "loader mode = intel/8";
inline constexpr std::string_view kSRecordChecksumText =
    "A checksum error was encountered.\npress OK to ignore errors, CANCEL to stop now.\n"
    "loader mode = motorola/";

// Read Intel HEX or S-record text from the stream's position into IMAGE.
// True when the format's end record was read and accepted; IMAGE is then
// cut to its extent and the stream stands right after that record. False
// for anything else; IMAGE is then of no use. Errors of the stream and of
// the image's growth pass through.
bool ReadIntelHex(TArrayOfByte& image, TStream& stream, const TChecksumPrompt& prompt);
bool ReadSRecords(TArrayOfByte& image, TStream& stream, const TChecksumPrompt& prompt);

enum class TImageFormat { IntelHex, SRecords, Binary };

// A source whose bytes cannot be held by one image (2 GiB or more).
class ESourceTooLarge : public Exception {
    using Exception::Exception;
};

// Raises ESourceTooLarge, naming the source as DESCRIPTION, when SIZE bytes
// do not fit an image.
void CheckSourceSize(int64_t size, std::string_view description);

// Detection: Intel HEX, then S-records, then the stream's bytes as they
// stand, each from the stream's position on entry. IMAGE is empty when the
// binary read came up short. FORMAT, when given, tells which step took it.
void ReadImage(TArrayOfByte& image, TStream& stream, const TChecksumPrompt& prompt,
               TImageFormat* format = nullptr);

// Loads SOURCE: the content itself after "DATA:", otherwise a file path
// (EFOpenError when it cannot be opened). The file is closed again on every
// way out.
void LoadImage(const std::string& source, TArrayOfByte& image, const TChecksumPrompt& prompt,
               TImageFormat* format = nullptr);

// LoadImage, with the image handed back as a byte string.
std::string LoadFileImage(const std::string& source, const TChecksumPrompt& prompt,
                          TImageFormat* format = nullptr);

// Which address records carry the image past 64 KiB: Auto writes extended
// segment records (02) up to 1 MiB and extended linear ones (04) above,
// Linear always writes 04 records.
enum class TAddressRecords { Auto, Linear };

// Writes IMAGE as Intel HEX records of DATASIZE data bytes (limited to 1 to
// 255), one write call per line, then the end-of-file record. 0 when every
// line was written in full; -1 when a write fell short, writing stopped there.
int32_t WriteIntelHex(TStream& stream, std::span<const uint8_t> image, int32_t dataSize,
                      TAddressRecords addressRecords = TAddressRecords::Auto);

// How many records, the end-of-file record included, WriteIntelHex writes
// for an image of LENGTH bytes.
int64_t IntelHexRecordCount(int64_t length, int32_t dataSize);

// Writes IMAGE to the file FILENAME as WriteIntelHex does. The text goes to
// a new file beside the target that replaces it only once all of it was
// written, so a failed write leaves the target as it was. 0 or -1 as
// WriteIntelHex; ERROR, when given, receives the system's errno of the write
// that fell short (0 on success). A file that cannot be created raises
// EFCreateError naming FILENAME.
int32_t SaveIntelHexImage(const std::string& fileName, std::span<const uint8_t> image,
                          int32_t dataSize, TAddressRecords addressRecords = TAddressRecords::Auto,
                          int* error = nullptr);

// SaveIntelHexImage for the content as a byte string. The bytes are written
// straight from the string: it is not changed while the call runs, so a
// copy of it would only cost time and memory.
int32_t SaveIntelHexFile(const std::string& fileName, const std::string& content, int32_t dataSize,
                         int* error = nullptr);

}  // namespace bq
