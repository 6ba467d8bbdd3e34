// An image as C (and C++) source, to be compiled into another program:
//
//   #include <stdint.h>
//   #define FW_RUN0_ADDRESS 0x08000000u
//   #define FW_RUN0_LENGTH 4u
//   extern const uint8_t fw_run0[4];
//   const uint8_t fw_run0[4] = {
//       0x01, 0x02, 0x03, 0x04,
//   };
//
// Each array is declared extern before it is defined, so that it has
// external linkage in C++ too, where a const object otherwise has none.
#include <array>
#include <string>

#include "bytequill/memory_text.h"
#include "conversion/text_out.h"

namespace bq {

namespace {

// The words of C and C++ that no identifier may be.
constexpr std::string_view kKeywords[] = {"alignas",
                                          "alignof",
                                          "and",
                                          "and_eq",
                                          "asm",
                                          "auto",
                                          "bitand",
                                          "bitor",
                                          "bool",
                                          "break",
                                          "case",
                                          "catch",
                                          "char",
                                          "char8_t",
                                          "char16_t",
                                          "char32_t",
                                          "class",
                                          "co_await",
                                          "co_return",
                                          "co_yield",
                                          "compl",
                                          "concept",
                                          "const",
                                          "const_cast",
                                          "consteval",
                                          "constexpr",
                                          "constinit",
                                          "continue",
                                          "decltype",
                                          "default",
                                          "delete",
                                          "do",
                                          "double",
                                          "dynamic_cast",
                                          "else",
                                          "enum",
                                          "explicit",
                                          "export",
                                          "extern",
                                          "false",
                                          "float",
                                          "for",
                                          "friend",
                                          "goto",
                                          "if",
                                          "inline",
                                          "int",
                                          "long",
                                          "mutable",
                                          "namespace",
                                          "new",
                                          "noexcept",
                                          "not",
                                          "not_eq",
                                          "nullptr",
                                          "operator",
                                          "or",
                                          "or_eq",
                                          "private",
                                          "protected",
                                          "public",
                                          "register",
                                          "reinterpret_cast",
                                          "requires",
                                          "restrict",
                                          "return",
                                          "short",
                                          "signed",
                                          "sizeof",
                                          "static",
                                          "static_assert",
                                          "static_cast",
                                          "struct",
                                          "switch",
                                          "template",
                                          "this",
                                          "thread_local",
                                          "throw",
                                          "true",
                                          "try",
                                          "typedef",
                                          "typeid",
                                          "typename",
                                          "typeof",
                                          "union",
                                          "unsigned",
                                          "using",
                                          "virtual",
                                          "void",
                                          "volatile",
                                          "wchar_t",
                                          "while",
                                          "xor",
                                          "xor_eq",
                                          "_Alignas",
                                          "_Alignof",
                                          "_Atomic",
                                          "_BitInt",
                                          "_Bool",
                                          "_Complex",
                                          "_Decimal128",
                                          "_Decimal32",
                                          "_Decimal64",
                                          "_Generic",
                                          "_Imaginary",
                                          "_Noreturn",
                                          "_Static_assert",
                                          "_Thread_local"};

bool IsIdentifierStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsIdentifierPart(char c) {
    return IsIdentifierStart(c) || (c >= '0' && c <= '9');
}

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string HexText(uint64_t value, int minimum) {
    char text[17];
    const int digits = text_out::HexDigitsOf(value, minimum);
    text_out::EncodeHex64(text, value, digits);
    return "0x" + std::string(text, static_cast<size_t>(digits));
}

}  // namespace

bool IsCIdentifier(std::string_view name) {
    if (name.empty() || name.size() > 200 || !IsIdentifierStart(name[0])) return false;
    for (char c : name)
        if (!IsIdentifierPart(c)) return false;
    for (std::string_view keyword : kKeywords)
        if (name == keyword) return false;
    return true;
}

std::string CIdentifierOf(std::string_view text) {
    std::string name;
    for (char c : text) name += IsIdentifierPart(c) ? c : '_';
    if (!name.empty() && !IsIdentifierStart(name[0])) name.insert(0, "_");
    if (name.size() > 200) name.resize(200);
    return IsCIdentifier(name) ? name : std::string("image");
}

int32_t WriteCArray(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                    int64_t* lines) {
    int64_t written = 0;
    const int32_t bytes = IsWordBytes(options.wordBytes) ? options.wordBytes : 1;
    const int32_t digits = 2 * bytes;
    const std::string name = IsCIdentifier(options.cName) ? options.cName : "image";
    const std::string macro = Upper(name);
    const std::string type = "uint" + std::to_string(8 * bytes) + "_t";
    const int32_t lineWords = std::max(1, std::clamp(options.dataSize, 1, 255) / bytes);
    const int32_t lineBytes = lineWords * bytes;
    // One array of the whole image, its gaps filled, or one for each run.
    const bool perRun = options.fill == TFillMode::None;
    std::vector<TAddressRun> runs;
    if (perRun) {
        runs = text_out::WordRuns(image, options.fill, bytes);
    } else if (!image.Empty()) {
        const int64_t origin = BinaryOrigin(image, options.fill);
        runs.push_back({origin, origin + (image.End() - origin + bytes - 1) / bytes * bytes});
    }

    text_out::TTextOut out(stream);
    std::string head = "/* " + name + ": " + std::to_string(runs.size()) +
                       (runs.size() == 1 ? " array" : " arrays") + " of " + type + " */\n";
    if (options.cHeader) head += "#ifndef " + macro + "_H\n#define " + macro + "_H\n\n";
    head += "#include <stdint.h>\n\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n";
    if (perRun) head += "\n#define " + macro + "_RUNS " + std::to_string(runs.size()) + "u\n";
    out.Put(head);

    // "0xAB, " for every byte value; eight characters each, so that one
    // copy lays one out.
    static constexpr auto kBytes = [] {
        std::array<std::array<char, 8>, 256> texts{};
        for (size_t value = 0; value < 256; ++value)
            texts[value] = {'0',
                            'x',
                            hex_tables::kDigitPairs[value][0],
                            hex_tables::kDigitPairs[value][1],
                            ',',
                            ' ',
                            ' ',
                            ' '};
        return texts;
    }();
    std::vector<uint8_t> buffer;
    const int64_t chunkSize = lineBytes * std::max<int64_t>(1, 16384 / lineBytes);
    for (size_t k = 0; k < runs.size(); ++k) {
        const TAddressRun& run = runs[k];
        const std::string array = perRun ? name + "_run" + std::to_string(k) : name;
        const std::string constants = perRun ? macro + "_RUN" + std::to_string(k) : macro;
        const std::string count = std::to_string((run.end - run.first) / bytes);
        out.Put("\n#define " + constants + "_ADDRESS " +
                HexText(static_cast<uint64_t>(run.first), 8) + "u\n#define " + constants +
                "_LENGTH " + std::to_string(run.end - run.first) + "u\nextern const " + type + " " +
                array + "[" + count + "];\nconst " + type + " " + array + "[" + count + "] = {\n");
        const bool laidOut = text_out::ForEachChunk(
            image, run.first, run.end, options.fillByte, chunkSize, buffer,
            [&](int64_t, const uint8_t* chunk, int32_t size) {
                char* const begin =
                    out.Room(static_cast<size_t>(size / bytes) * static_cast<size_t>(digits + 4) +
                             static_cast<size_t>(size / lineBytes + 1) * 4 + 8);
                char* p = begin;
                for (int32_t done = 0; done < size; done += lineBytes) {
                    const int32_t n = std::min(lineBytes, size - done);
                    std::memcpy(p, "    ", 4);
                    p += 4;
                    if (bytes == 1) {
                        for (int32_t i = 0; i < n; ++i, p += 6)
                            std::memcpy(p, kBytes[chunk[done + i]].data(), 8);
                    } else {
                        for (int32_t i = 0; i < n; i += bytes, p += digits + 4) {
                            p[0] = '0';
                            p[1] = 'x';
                            text_out::EncodeWord(p + 2, chunk + done + i, bytes,
                                                 options.wordBigEndian);
                            p[digits + 2] = ',';
                            p[digits + 3] = ' ';
                        }
                    }
                    p[-1] = '\n';
                }
                out.Wrote(static_cast<size_t>(p - begin));
                return !out.Failed();
            });
        if (!laidOut) return -1;
        written += (run.end - run.first + lineBytes - 1) / lineBytes;
        out.Put("};\n");
    }
    if (lines != nullptr) *lines = written;
    out.Put(options.cHeader ? "\n#ifdef __cplusplus\n}\n#endif\n\n#endif\n"
                            : "\n#ifdef __cplusplus\n}\n#endif\n");
    return out.Finish();
}

}  // namespace bq
