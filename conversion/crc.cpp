/*
 * Computes CRCs of 8 to 64 bits for models found in a built-in catalogue or parsed from text such
 * as "width=16,poly=0x1021". A TCrc builds its look-up tables from the model once, takes data in
 * pieces through Update or UpdateRepeated, and gives the result through Value, which leaves the
 * register alone so that more data may follow. The register and the tables have one layout for
 * reflected input and another for the rest. Long reflected input may first be folded by carry-less
 * multiplication to 16 bytes, which the same tables then reduce.
 */
#include "bytequill/crc.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define BYTEQUILL_CRC_FOLDING 1
#endif

namespace bq {

namespace {

struct TCatalogueEntry {
    TCrcModel model;
    std::array<const char*, 3> otherNames;
};

// The last number of each model is its CRC of the nine digits "123456789", the same value that
// ParseCrcModel computes for a model given by parameters. Unused places in otherNames are null,
// which FindCrcModel must pass over before it makes a string_view of them.
const std::vector<TCatalogueEntry>& Catalogue() {
    static const std::vector<TCatalogueEntry> entries = {
        {{"CRC-32/ISO-HDLC", 32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0xFFFFFFFF, 0xCBF43926},
         {"CRC-32", "CRC-32/ADCCP", nullptr}},
        {{"CRC-32/MPEG-2", 32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0, 0x0376E6E7}, {}},
        {{"CRC-32/BZIP2", 32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0xFFFFFFFF, 0xFC891918},
         {"CRC-32/AAL5", nullptr, nullptr}},
        {{"CRC-32/ISCSI", 32, 0x1EDC6F41, 0xFFFFFFFF, true, true, 0xFFFFFFFF, 0xE3069283},
         {"CRC-32C", "CRC-32/CASTAGNOLI", nullptr}},
        {{"CRC-16/MODBUS", 16, 0x8005, 0xFFFF, true, true, 0, 0x4B37}, {}},
        {{"CRC-16/IBM-3740", 16, 0x1021, 0xFFFF, false, false, 0, 0x29B1},
         {"CRC-16/CCITT-FALSE", "CRC-16/AUTOSAR", nullptr}},
        {{"CRC-16/XMODEM", 16, 0x1021, 0, false, false, 0, 0x31C3},
         {"CRC-16/ZMODEM", nullptr, nullptr}},
        {{"CRC-16/KERMIT", 16, 0x1021, 0, true, true, 0, 0x2189},
         {"CRC-16/CCITT", "CRC-16/CCITT-TRUE", nullptr}},
        {{"CRC-16/ARC", 16, 0x8005, 0, true, true, 0, 0xBB3D}, {"CRC-16/LHA", nullptr, nullptr}},
        {{"CRC-8/SMBUS", 8, 0x07, 0, false, false, 0, 0xF4}, {}},
        {{"CRC-64/XZ", 64, 0x42F0E1EBA9EA3693, ~uint64_t{0}, true, true, ~uint64_t{0},
          0x995DC9BBDF1939FA},
         {"CRC-64/GO-ECMA", nullptr, nullptr}},
    };
    return entries;
}

// Compares without regard to case for ASCII letters only, and independently of the locale.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

// A width of 64 is apart because shifting a 64-bit value by 64 is undefined.
uint64_t Mask(int32_t width) {
    return width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
}

// Reverses the low WIDTH bits and drops those above: 0x07 at width 8 becomes 0xE0.
uint64_t Reflect(uint64_t value, int32_t width) {
    uint64_t reflected = 0;
    for (int32_t i = 0; i < width; ++i) reflected |= ((value >> i) & 1) << (width - 1 - i);
    return reflected;
}

// x^POWER mod (x^WIDTH + POLY), the polynomial with bit d for x^d.
uint64_t PowerOfX(int32_t power, uint64_t poly, int32_t width) {
    // Each step multiplies by x and, where x^WIDTH would come out, replaces it by POLY. With width
    // 8 and poly 0x07, seven steps give 0x80 and the eighth gives 0x07.
    uint64_t r = 1;
    for (int32_t i = 0; i < power; ++i) {
        const bool carry = ((r >> (width - 1)) & 1) != 0;
        r = (r << 1) & Mask(width);
        if (carry) r ^= poly;
    }
    return r;
}

#ifdef BYTEQUILL_CRC_FOLDING
// Folding, for the reflected register: 16 bytes loaded little-endian hold
// the message's coefficients from the highest degree (bit 0) down. A block
// moved F bits on is its low half times x^(64+F) plus its high half times
// x^F, each as x times a remainder of degree below 64 mod P, so that the
// carry-less product lands on the block's own bit positions. What is left
// is one block with the same remainder as all that was folded, which the
// tables finish.
__attribute__((target("pclmul,sse2"))) inline __m128i FoldBlock(__m128i block, __m128i constants) {
    // The low half holds the higher degrees, so it takes the low constant, the one with 64 more in
    // its power; 0x00 and 0x11 choose low by low and high by high.
    return _mm_xor_si128(_mm_clmulepi64_si128(block, constants, 0x00),
                         _mm_clmulepi64_si128(block, constants, 0x11));
}

// Folds BLOCKS blocks of 16 bytes into OUT. BLOCKS must be at least 1, since the first is loaded
// unconditionally, and the CPU must have the carry-less multiply, which the TCrc constructor
// checks before it fills FFold.
__attribute__((target("pclmul,sse2"))) void FoldBlocks(const uint8_t* bytes, size_t blocks,
                                                       uint64_t reg, const uint64_t* fold,
                                                       uint8_t out[16]) {
    const auto load = [](const uint8_t* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    const __m128i by4 =
        _mm_set_epi64x(static_cast<int64_t>(fold[1]), static_cast<int64_t>(fold[0]));
    const __m128i by1 =
        _mm_set_epi64x(static_cast<int64_t>(fold[3]), static_cast<int64_t>(fold[2]));
    // XOR of the register into the first bytes stands for having started with it. It is at most 64
    // bits wide, so it fits the low half.
    __m128i x0 = _mm_xor_si128(load(bytes), _mm_cvtsi64_si128(static_cast<int64_t>(reg)));
    size_t next = 1;
    // Four lanes run side by side, each moved 64 bytes on a step. With 10 blocks, the lanes start
    // with blocks 0 to 3, one step takes 4 to 7, and blocks 8 and 9 are left for the single loop
    // below.
    if (blocks >= 8) {
        __m128i x1 = load(bytes + 16), x2 = load(bytes + 32), x3 = load(bytes + 48);
        for (next = 4; next + 4 <= blocks; next += 4) {
            const uint8_t* at = bytes + 16 * next;
            x0 = _mm_xor_si128(FoldBlock(x0, by4), load(at));
            x1 = _mm_xor_si128(FoldBlock(x1, by4), load(at + 16));
            x2 = _mm_xor_si128(FoldBlock(x2, by4), load(at + 32));
            x3 = _mm_xor_si128(FoldBlock(x3, by4), load(at + 48));
        }
        // The lanes lie 16 bytes apart, so the earliest is moved on by 16 and joined to the next,
        // in this order, until x0 stands for all blocks before NEXT.
        x0 = _mm_xor_si128(FoldBlock(x0, by1), x1);
        x0 = _mm_xor_si128(FoldBlock(x0, by1), x2);
        x0 = _mm_xor_si128(FoldBlock(x0, by1), x3);
    }
    for (; next < blocks; ++next) x0 = _mm_xor_si128(FoldBlock(x0, by1), load(bytes + 16 * next));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x0);
}

uint64_t BitReversed64(uint64_t value) {
    return Reflect(value, 64);
}
#endif

}  // namespace

// The list is built on the first call and never changed, so the span stays valid for later use.
std::span<const TCrcModel> CrcCatalogue() {
    static const std::vector<TCrcModel> models = [] {
        std::vector<TCrcModel> list;
        for (const TCatalogueEntry& entry : Catalogue()) list.push_back(entry.model);
        return list;
    }();
    return models;
}

std::optional<TCrcModel> FindCrcModel(std::string_view name) {
    for (const TCatalogueEntry& entry : Catalogue()) {
        if (SameName(name, entry.model.name)) return entry.model;
        for (const char* other : entry.otherNames)
            if (other != nullptr && SameName(name, other)) return entry.model;
    }
    return std::nullopt;
}

namespace {

// The order is what ParseCrcModel indexes its values by: 0 is width, 1 poly, 3 and 4 the two
// flags, 5 xorout. A change here must be made there too.
constexpr std::string_view kParameterNames[6] = {"width", "poly",   "init",
                                                 "refin", "refout", "xorout"};

}  // namespace

// A part without "=" passes, as it may be a catalogue name; one with "=" passes only if its key is
// a known parameter. The value is not looked at.
bool IsCrcModelPart(std::string_view part) {
    const size_t equals = part.find('=');
    if (equals == std::string_view::npos) return true;
    for (const std::string_view name : kParameterNames)
        if (SameName(part.substr(0, equals), name)) return true;
    return false;
}

// Text without "=" is looked up as a name; any other is a list of key=value parts apart by commas,
// in any order. Width and poly are required, the others default to 0 or false. On a fault the
// result carries the text or the part at fault.
TParsedCrcModel ParseCrcModel(std::string_view text) {
    if (text.find('=') == std::string_view::npos) {
        if (const auto model = FindCrcModel(text)) return {*model, TCrcModelFault::None, {}};
        return {{}, TCrcModelFault::UnknownName, std::string(text)};
    }
    TCrcModel model;
    model.name.clear();
    std::optional<uint64_t> values[6];
    const auto& kNames = kParameterNames;
    // START may equal the size, so a comma at the end yields one more, empty part, which is
    // refused as a bad parameter: "width=16," fails.
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find(',', start), text.size());
        const std::string_view part = text.substr(start, end - start);
        start = end + 1;
        const size_t equals = part.find('=');
        const std::string_view key = part.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view{} : part.substr(equals + 1);
        size_t which = 0;
        while (which < 6 && !SameName(key, kNames[which])) ++which;
        // A key given twice is refused just as an unknown one is.
        if (which == 6 || values[which])
            return {{}, TCrcModelFault::BadParameter, std::string(part)};
        if (which == 3 || which == 4) {
            if (SameName(value, "true")) {
                values[which] = 1;
            } else if (SameName(value, "false")) {
                values[which] = 0;
            } else {
                return {{}, TCrcModelFault::BadValue, std::string(part)};
            }
            continue;
        }
        // Hex digits of up to 64 bits after 0x or $, as addresses take
        // them, or a decimal number.
        std::string_view digits = value;
        const bool hex =
            digits.starts_with("0x") || digits.starts_with("0X") || digits.starts_with('$');
        if (hex) digits.remove_prefix(digits.starts_with('$') ? 1 : 2);
        uint64_t number = 0;
        // 16 hex digits are exactly 64 bits and cannot overflow; 20 decimal digits may, which the
        // loop checks. A bare "0x" or "$" leaves no digits and is refused.
        bool good = !digits.empty() && digits.size() <= (hex ? 16u : 20u);
        for (const char c : digits) {
            const int digit = c >= '0' && c <= '9'          ? c - '0'
                              : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                            : -1;
            // Tests before multiplying, so nothing wraps: after 1844674407370955161 a last digit
            // of 5 gives the largest 64-bit value and passes, while 6 is refused.
            if (digit < 0 || (!hex && number > (~uint64_t{0} - uint64_t(digit)) / 10)) {
                good = false;
                break;
            }
            number = number * (hex ? 16 : 10) + uint64_t(digit);
        }
        if (!good) return {{}, TCrcModelFault::BadValue, std::string(part)};
        values[which] = number;
    }
    if (!values[0] || !values[1]) return {{}, TCrcModelFault::MissingWidth, std::string(text)};
    if (*values[0] < 8 || *values[0] > 64)
        return {{}, TCrcModelFault::WidthOutOfRange, std::string(text)};
    model.width = static_cast<int32_t>(*values[0]);
    // Poly, init and xorout can be held against the width only now, because width may come after
    // them in the text.
    for (const size_t which : {size_t{1}, size_t{2}, size_t{5}})
        if (values[which] && (*values[which] & ~Mask(model.width)) != 0)
            return {{}, TCrcModelFault::BadValue, std::string(kNames[which])};
    model.poly = *values[1];
    model.init = values[2].value_or(0);
    model.refin = values[3].value_or(0) != 0;
    model.refout = values[4].value_or(0) != 0;
    model.xorout = values[5].value_or(0);
    // The model must be complete by this point, since the check value is computed from it.
    const char* check = "123456789";
    model.check = ComputeCrc(model, {reinterpret_cast<const uint8_t*>(check), 9});
    return {model, TCrcModelFault::None, {}};
}

// The register is kept as the reflected algorithm keeps it (least
// significant bit first, in the low WIDTH bits) when the input is
// reflected, else at the top of 64 bits; either way eight bytes are one
// XOR and eight look-ups.
TCrc::TCrc(const TCrcModel& model)
    : FReflected(model.refin),
      FShift(64 - model.width),
      FReflectOut(model.refin != model.refout),
      FXorOut(model.xorout),
      FMask(Mask(model.width)),
      FTables(kSlices * 256) {
    // Table 0 holds what eight shifts make of each byte. Table t holds the same after t further
    // zero bytes, each made from the table before it by one more byte step, so that bytes at
    // different distances can be looked up at once and joined by XOR.
    if (FReflected) {
        const uint64_t poly = Reflect(model.poly, model.width);
        for (uint64_t b = 0; b < 256; ++b) {
            uint64_t r = b;
            for (int k = 0; k < 8; ++k) r = (r & 1) != 0 ? (r >> 1) ^ poly : r >> 1;
            FTables[b] = r;
        }
        for (size_t t = 1; t < kSlices; ++t)
            for (size_t b = 0; b < 256; ++b) {
                const uint64_t previous = FTables[(t - 1) * 256 + b];
                FTables[t * 256 + b] = (previous >> 8) ^ FTables[previous & 0xFF];
            }
        FRegister = Reflect(model.init, model.width);
#ifdef BYTEQUILL_CRC_FOLDING
        // The order of the powers is what FoldBlocks expects: fold[0] and fold[1] for 64 bytes,
        // fold[2] and fold[3] for 16. The 1 taken off each makes up for the product of two
        // bit-reversed halves, whose 127 bits read as x times too much. Where the CPU lacks the
        // instruction, FFold stays empty and Update uses the tables alone.
        if (__builtin_cpu_supports("pclmul")) {
            // By 64 bytes: x^(64+512-1) and x^(512-1); by 16: x^(64+128-1) and x^(128-1).
            for (const int32_t power : {575, 511, 191, 127})
                FFold.push_back(BitReversed64(PowerOfX(power, model.poly, model.width)));
        }
#endif
    } else {
        // With the polynomial at the top of 64 bits the same code serves every width: 0x1021 at
        // width 16 becomes 0x1021000000000000, and the low 48 bits of the register stay 0.
        const uint64_t poly = model.poly << FShift;
        for (uint64_t b = 0; b < 256; ++b) {
            uint64_t r = b << 56;
            for (int k = 0; k < 8; ++k) r = (r >> 63) != 0 ? (r << 1) ^ poly : r << 1;
            FTables[b] = r;
        }
        for (size_t t = 1; t < kSlices; ++t)
            for (size_t b = 0; b < 256; ++b) {
                const uint64_t previous = FTables[(t - 1) * 256 + b];
                FTables[t * 256 + b] = (previous << 8) ^ FTables[previous >> 56];
            }
        FRegister = model.init << FShift;
    }
}

namespace {

// The eight bytes of X, least significant first, through tables FIRST + 7
// down to FIRST: each byte's effect on the register with the bytes after it.
inline uint64_t SliceReflected(const uint64_t* t, size_t first, uint64_t x) {
    return t[(first + 7) * 256 + (x & 0xFF)] ^ t[(first + 6) * 256 + ((x >> 8) & 0xFF)] ^
           t[(first + 5) * 256 + ((x >> 16) & 0xFF)] ^ t[(first + 4) * 256 + ((x >> 24) & 0xFF)] ^
           t[(first + 3) * 256 + ((x >> 32) & 0xFF)] ^ t[(first + 2) * 256 + ((x >> 40) & 0xFF)] ^
           t[(first + 1) * 256 + ((x >> 48) & 0xFF)] ^ t[first * 256 + (x >> 56)];
}
// The same, most significant byte first.
inline uint64_t SliceNormal(const uint64_t* t, size_t first, uint64_t x) {
    return t[(first + 7) * 256 + (x >> 56)] ^ t[(first + 6) * 256 + ((x >> 48) & 0xFF)] ^
           t[(first + 5) * 256 + ((x >> 40) & 0xFF)] ^ t[(first + 4) * 256 + ((x >> 32) & 0xFF)] ^
           t[(first + 3) * 256 + ((x >> 24) & 0xFF)] ^ t[(first + 2) * 256 + ((x >> 16) & 0xFF)] ^
           t[(first + 1) * 256 + ((x >> 8) & 0xFF)] ^ t[first * 256 + (x & 0xFF)];
}

// The copy through memcpy allows any alignment, and the swap makes the first byte the lowest on
// either kind of machine, as the reflected register needs it.
inline uint64_t LoadLittle(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}
// Here the first byte ends up highest, next to the top bits of the unreflected register.
inline uint64_t LoadBig(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
}

}  // namespace

// Sixteen bytes a step: the register meets the first eight, the tables of
// sixteen down to nine take them, those of eight down to one the next eight.
void TCrc::Update(const uint8_t* bytes, size_t count) {
    // The register is carried from call to call, so data split in any way gives the same CRC as in
    // one piece, and a count of 0 changes nothing.
    const uint64_t* t = FTables.data();
    uint64_t r = FRegister;
    if (FReflected) {
#ifdef BYTEQUILL_CRC_FOLDING
        if (!FFold.empty() && count >= kFoldFrom) {
            // The register goes into the first bytes; the folded block is
            // then the whole input so far, read from a register of 0.
            uint8_t folded[16];
            const size_t blocks = count / 16;
            FoldBlocks(bytes, blocks, r, FFold.data(), folded);
            // The register is not mixed in again: FoldBlocks has already put it into the first
            // block.
            r = SliceReflected(t, 8, LoadLittle(folded)) ^
                SliceReflected(t, 0, LoadLittle(folded + 8));
            bytes += 16 * blocks;
            count -= 16 * blocks;
        }
#endif
        // The old register is wholly used up by the first eight bytes, so the next eight are
        // looked up without it. The first byte goes to table 15, as 15 bytes follow it in the
        // step, and the last to table 0.
        for (; count >= 16; bytes += 16, count -= 16)
            r = SliceReflected(t, 8, r ^ LoadLittle(bytes)) ^
                SliceReflected(t, 0, LoadLittle(bytes + 8));
        // Up to 15 bytes are left for single steps through table 0.
        for (; count > 0; ++bytes, --count) r = t[(r ^ *bytes) & 0xFF] ^ (r >> 8);
    } else {
        for (; count >= 16; bytes += 16, count -= 16)
            r = SliceNormal(t, 8, r ^ LoadBig(bytes)) ^ SliceNormal(t, 0, LoadBig(bytes + 8));
        for (; count > 0; ++bytes, --count) r = t[(r >> 56) ^ *bytes] ^ (r << 8);
    }
    FRegister = r;
}

// Gives the CRC of COUNT equal bytes without the caller holding them: 10000 bytes go as 4096, 4096
// and 1808.
void TCrc::UpdateRepeated(uint8_t byte, uint64_t count) {
    uint8_t block[4096];
    std::memset(block, byte, sizeof block);
    for (; count > 0;) {
        const auto n = static_cast<size_t>(std::min<uint64_t>(count, sizeof block));
        Update(block, n);
        count -= n;
    }
}

uint64_t TCrc::Value() const {
    // The unreflected register is brought down from the top of its 64 bits first, as Reflect and
    // FXorOut work on the low WIDTH bits.
    uint64_t value = FReflected ? FRegister : FRegister >> FShift;
    const int32_t width = 64 - FShift;
    // A reflected register already reads as reflected output, and an unreflected one as plain
    // output, so it is reversed only where refin and refout differ.
    if (FReflectOut) value = Reflect(value, width);
    return (value ^ FXorOut) & FMask;
}

// For empty input the result is the initial register after the final steps: 0 for CRC-32/ISO-HDLC,
// whose init and xorout cancel.
uint64_t ComputeCrc(const TCrcModel& model, std::span<const uint8_t> bytes) {
    TCrc crc(model);
    crc.Update(bytes);
    return crc.Value();
}

}  // namespace bq
