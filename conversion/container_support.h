// What the readers and writers of the binary containers (UF2, DfuSe) share:
// little-endian fields, the refusal that names the place and the field,
// and the pieces they read and write a file in.
#pragma once

#include <cstdint>
#include <string>

#include "bytequill/load_report.h"
#include "bytequill/sparse_image.h"
#include "bytequill/stream.h"

namespace bq::container {

// Files are read and written in pieces of this size.
inline constexpr int32_t kPiece = 1 << 20;

inline uint32_t Le32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}
inline uint16_t Le16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}
inline void PutLe32(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void PutLe16(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

// "0x0A324655".
std::string Hex32(uint32_t value);

// Records in REPORT that the reader refuses its input: at PLACE ("block
// 3"), the field FIELD that lies at OFFSET of the file, for TEXT. False,
// for the reader to return.
bool Refuse(TLoadReport& report, std::string place, std::string field, int64_t offset,
            std::string text);

// Settles IMAGE once a reader has stored every byte, its spare memory
// given back, and notes in REPORT what it holds: its runs, its length and
// the bytes stored twice.
void NoteImage(TLoadReport& report, TSparseImage& image);

// Reads COUNT bytes at the stream's position into BYTES; false when the
// stream ends first.
bool ReadExactly(TStream& stream, uint8_t* bytes, int64_t count);
// Writes COUNT bytes; false when a write fell short.
bool WriteAll(TStream& stream, const uint8_t* bytes, int64_t count);

// The bytes that a writer would write, compared as they come with the
// bytes of a file: a stream that a writer writes into for a read-back, so
// that the file is checked without being held. NOTEADDRESS tells the
// address the bytes about to be written belong to, for the place of a
// difference.
class TComparingStream final : public TStream {
  public:
    explicit TComparingStream(TStream& file) : FFile(file) {}

    int64_t Size() override { return FWritten; }
    int64_t Position() override { return FWritten; }
    void SetPosition(int64_t) override {}
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override;

    void NoteAddress(int64_t address) { FAddress = address; }
    // Whether every byte matched so far, and the file ends where the
    // writes did.
    bool Same() const { return !FDiffers; }
    bool EndsTogether() { return !FDiffers && !FShort && FFile.Read(&FProbe, 1) == 0; }
    int64_t DifferenceAddress() const { return FDifferenceAddress; }
    bool FileShorter() const { return FShort; }

  private:
    TStream& FFile;
    int64_t FWritten = 0;
    int64_t FAddress = 0;
    int64_t FDifferenceAddress = 0;
    bool FDiffers = false;
    bool FShort = false;
    uint8_t FProbe = 0;
    std::string FBuffer;
};

}  // namespace bq::container
