// Cyclic redundancy checks in the parameter model of the CRC catalogue
// (width, poly, init, refin, refout, xorout), for any width from 8 to 64,
// with the catalogue's common models by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bq {

struct TCrcModel {
    std::string name;  // the catalogue's name; empty for one given by its parameters
    int32_t width = 32;
    uint64_t poly = 0;  // without the top bit, as the catalogue writes it
    uint64_t init = 0;
    bool refin = false;   // each input byte taken least significant bit first
    bool refout = false;  // the register reflected before XOROUT
    uint64_t xorout = 0;
    uint64_t check = 0;  // the CRC of the bytes of "123456789"
};

// The models known by name, each with its catalogue name first.
std::span<const TCrcModel> CrcCatalogue();

// The catalogue model named NAME, or one of its other names
// (CRC-16/CCITT-FALSE), without regard to case.
std::optional<TCrcModel> FindCrcModel(std::string_view name);

// Why a text names no model.
enum class TCrcModelFault {
    None,
    UnknownName,     // no catalogue model of that name
    BadParameter,    // a parameter that is not one of the six, or given twice
    BadValue,        // a value that is no number, or too wide for the width
    MissingWidth,    // width or poly not given
    WidthOutOfRange  // a width below 8 or above 64
};

struct TParsedCrcModel {
    TCrcModel model;
    TCrcModelFault fault = TCrcModelFault::None;
    std::string part;  // the parameter or name at fault
};

// Whether PART of a longer list belongs to a model: a name, or one of the
// six parameters ("poly=0x1021").
bool IsCrcModelPart(std::string_view part);

// A model by name, or by its parameters:
// "width=16,poly=0x8005,init=0xFFFF,refin=true,refout=true,xorout=0"; init,
// refin, refout and xorout default to 0 and false. The check value of a
// parameter list is computed.
TParsedCrcModel ParseCrcModel(std::string_view text);

// A CRC being computed, fed in as many pieces as the caller likes: eight
// bytes a step through sixteen tables (slicing by 16), for every width;
// reflected models fold long inputs with carry-less multiplication where
// the processor has it.
class TCrc {
  public:
    explicit TCrc(const TCrcModel& model);

    void Update(const uint8_t* bytes, size_t count);
    void Update(std::span<const uint8_t> bytes) { Update(bytes.data(), bytes.size()); }
    // The same byte COUNT times, as the gaps of an image are counted.
    void UpdateRepeated(uint8_t byte, uint64_t count);
    // The CRC of all the bytes fed in so far.
    uint64_t Value() const;

  private:
    bool FReflected;
    int32_t FShift;  // 64 - width: where the register lies in 64 bits unreflected
    bool FReflectOut;
    uint64_t FXorOut;
    uint64_t FMask;
    uint64_t FRegister;
    static constexpr size_t kSlices = 16;
    static constexpr size_t kFoldFrom = 256;  // shorter inputs take the tables
    std::vector<uint64_t> FTables;            // kSlices x 256
    // Reflected models on a processor with carry-less multiplication: the
    // constants that fold 64 and 16 bytes forward; empty elsewhere.
    std::vector<uint64_t> FFold;
};

// The CRC of BYTES by MODEL.
uint64_t ComputeCrc(const TCrcModel& model, std::span<const uint8_t> bytes);

}  // namespace bq
