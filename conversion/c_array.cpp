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

// Plain ranges are compared, so the locale has no say and a byte above 0x7F is never a letter. A
// name in UTF-8 thus fails IsCIdentifier, and CIdentifierOf turns it into one underscore a byte.
bool IsIdentifierStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsIdentifierPart(char c) {
    return IsIdentifierStart(c) || (c >= '0' && c <= '9');
}

// TEXT is a copy, so the caller keeps its spelling: "fw" names the arrays while "FW" goes into the
// macros. Digits and underscores pass through unchanged.
std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Used for the addresses in the #define lines. The 17 characters hold the 16 digits that a 64-bit
// value can need, and the string is built from an explicit length, so no terminator is relied on.
std::string HexText(uint64_t value, int minimum) {
    char text[17];
    const int digits = text_out::HexDigitsOf(value, minimum);
    text_out::EncodeHex64(text, value, digits);
    return "0x" + std::string(text, static_cast<size_t>(digits));
}

}  // namespace

bool IsCIdentifier(std::string_view name) {
    // The test for an empty name has to come first, as name[0] is read in the same condition. The
    // limit of 200 is the length that CIdentifierOf cuts to, so the two must change together.
    if (name.empty() || name.size() > 200 || !IsIdentifierStart(name[0])) return false;
    for (char c : name)
        if (!IsIdentifierPart(c)) return false;
    // The comparison is exact in case: "int" is refused and "Int" passes.
    for (std::string_view keyword : kKeywords)
        if (name == keyword) return false;
    return true;
}

// Makes a name from any text, such that IsCIdentifier holds for the result: "2nd-boot" gives
// "_2nd_boot". Different texts may give one name, as "a-b" and "a.b" both give "a_b".
std::string CIdentifierOf(std::string_view text) {
    // A leading digit gets an underscore before it; what is not part of a
    // name becomes one.
    std::string name =
        !text.empty() && IsIdentifierPart(text[0]) && !IsIdentifierStart(text[0]) ? "_" : "";
    for (char c : text) name.push_back(IsIdentifierPart(c) ? c : '_');
    // The cut comes after the leading underscore was added, so that it counts too. Without the
    // cut, a long text would fail the check below and lose its name altogether.
    if (name.size() > 200) name.resize(200);
    // After the steps above only two cases still fail: an empty text and a keyword such as "int".
    // Both become "image", the name that WriteCArray falls back on as well.
    return IsCIdentifier(name) ? name : std::string("image");
}

namespace {

// "0xAB, " for every byte value; eight characters each, so that one copy
// lays one out.
constexpr auto kByteTexts = [] {
    // Filled at compile time and indexed by the byte itself. Six characters of an entry are text;
    // the two spaces after them only pad it to the eight that LayOutElements copies at once.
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

// How the arrays' elements are laid out.
struct TArrayLayout {
    int32_t bytes = 1;  // an element's
    // A whole multiple of the element's size, so that no element is split between two lines.
    int32_t lineBytes = 1;
    // Matters only for elements of more than one byte; single bytes come from kByteTexts, which
    // has no order to choose.
    bool bigEndian = true;
};

// One array of the whole image, its gaps filled, or one for each run
// where nothing is filled.
std::vector<TAddressRun> ArrayRuns(const TSparseImage& image, TFillMode fill, int32_t bytes) {
    if (fill == TFillMode::None) return text_out::WordRuns(image, fill, bytes);
    // Tested before the origin and the end are asked for. An empty image gives no array, and the
    // output is then only the head and its closing lines.
    if (image.Empty()) return {};
    const int64_t origin = BinaryOrigin(image, fill);
    // The length is rounded up to whole elements, counted from the origin and not from address 0.
    // With an origin of 0x100, an end of 0x10A and 4-byte elements, (10 + 3) / 4 * 4 = 12, so the
    // run ends at 0x10C.
    return {{origin, origin + (image.End() - origin + bytes - 1) / bytes * bytes}};
}

// The text before the arrays: what they are, the header guard, the
// includes and the count of runs.
std::string Head(const std::string& name, const std::string& type, size_t arrays, bool header,
                 bool perRun) {
    const std::string macro = Upper(name);
    std::string head = "/* " + name + ": " + std::to_string(arrays) +
                       (arrays == 1 ? " array" : " arrays") + " of " + type + " */\n";
    if (header) head += "#ifndef " + macro + "_H\n#define " + macro + "_H\n\n";
    // The extern "C" block opened here stays open over all the arrays; the last text that
    // WriteCArray puts out closes it, and the header guard after it.
    head += "#include <stdint.h>\n\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n";
    // Only numbered arrays need a count: it tells the including program how far the _RUN0, _RUN1
    // names go.
    if (perRun) head += "\n#define " + macro + "_RUNS " + std::to_string(arrays) + "u\n";
    return head;
}

// An array's constants and its opening, up to its first element.
std::string ArrayOpening(const std::string& array, const std::string& constants,
                         const std::string& type, const TAddressRun& run, int32_t bytes) {
    // The brackets hold elements while _LENGTH holds bytes: a run of 12 bytes in 4-byte elements
    // gives [3] and 12u. The run must be a multiple of BYTES long, or the division would drop its
    // last bytes from the count.
    const std::string count = std::to_string((run.end - run.first) / bytes);
    return "\n#define " + constants + "_ADDRESS " + HexText(static_cast<uint64_t>(run.first), 8) +
           "u\n#define " + constants + "_LENGTH " + std::to_string(run.end - run.first) +
           "u\nextern const " + type + " " + array + "[" + count + "];\nconst " + type + " " +
           array + "[" + count + "] = {\n";
}

// The SIZE bytes at CHUNK as elements at P, a line every LAYOUT.lineBytes;
// where the text ends.
char* LayOutElements(char* p, const uint8_t* chunk, int32_t size, const TArrayLayout& layout) {
    // Nothing here checks for space: the caller must have made room for the whole text and the
    // spare characters after it. SIZE has to be whole elements.
    const int32_t bytes = layout.bytes;
    const int32_t digits = 2 * bytes;
    for (int32_t done = 0; done < size; done += layout.lineBytes) {
        // The last line may be shorter: 20 bytes at 16 a line give lines of 16 and 4.
        const int32_t n = std::min(layout.lineBytes, size - done);
        std::memcpy(p, "    ", 4);
        p += 4;
        if (bytes == 1) {
            // Eight characters are copied but P moves by six, so each copy overwrites the padding
            // of the one before. The last copy of the chunk leaves two characters past the end
            // returned, which the caller's spare room must take.
            for (int32_t i = 0; i < n; ++i, p += 6)
                std::memcpy(p, kByteTexts[chunk[done + i]].data(), 8);
        } else {
            // An element takes its digits and four characters more, "0x" before them and a comma
            // and a space after: 12 for a 4-byte element.
            for (int32_t i = 0; i < n; i += bytes, p += digits + 4) {
                p[0] = '0';
                p[1] = 'x';
                text_out::EncodeWord(p + 2, chunk + done + i, bytes, layout.bigEndian);
                p[digits + 2] = ',';
                p[digits + 3] = ' ';
            }
        }
        // The line break replaces the space after the last comma, so it takes no room of its own.
        // A line has at least one element here, since the loop runs only while done < size. The
        // comma that stays is allowed before the closing brace.
        p[-1] = '\n';
    }
    return p;
}

}  // namespace

// Puts out the head, then for each run its opening, its elements and its closing brace, then the
// tail. The result is -1 when a run could not be laid out, otherwise what Finish gives. LINES may
// be null, and it is left untouched on that early -1.
int32_t WriteCArray(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                    int64_t* lines) {
    int64_t written = 0;
    TArrayLayout layout;
    // An element size that IsWordBytes does not accept falls back to single bytes, so the
    // divisions by it further on never meet a zero from the options.
    layout.bytes = IsWordBytes(options.wordBytes) ? options.wordBytes : 1;
    const int32_t bytes = layout.bytes;
    layout.lineBytes = text_out::LineWords(options.dataSize, bytes) * bytes;
    layout.bigEndian = options.wordBigEndian;
    // A name that is no identifier is replaced as a whole, not repaired; CIdentifierOf is there
    // for callers that want it adapted.
    const std::string name = IsCIdentifier(options.cName) ? options.cName : "image";
    const std::string macro = Upper(name);
    const std::string type = "uint" + std::to_string(8 * bytes) + "_t";
    // Has to be the same test that ArrayRuns branches on: where it can return several runs, the
    // arrays need numbered names, or they would all be defined under one.
    const bool perRun = options.fill == TFillMode::None;
    const std::vector<TAddressRun> runs = ArrayRuns(image, options.fill, bytes);

    text_out::TTextOut out(stream);
    out.Put(Head(name, type, runs.size(), options.cHeader, perRun));
    std::vector<uint8_t> buffer;
    // LayOutElements starts a new line with each chunk, so a chunk has to be whole lines.
    // Otherwise lines would break off inside a run and the count of lines below would be too low.
    const int64_t chunkSize = text_out::ChunkOfLines(layout.lineBytes);
    for (size_t k = 0; k < runs.size(); ++k) {
        const TAddressRun& run = runs[k];
        out.Put(ArrayOpening(perRun ? name + "_run" + std::to_string(k) : name,
                             perRun ? macro + "_RUN" + std::to_string(k) : macro, type, run,
                             bytes));
        const bool laidOut = text_out::ForEachChunk(
            image, run.first, run.end, options.fillByte, chunkSize, buffer,
            [&](int64_t, const uint8_t* chunk, int32_t size) {
                // Room for the elements, for an indent of four on each line, counting one line
                // more for a short last one, and for eight spare characters that the wide copies
                // may touch. For 20 single bytes at 16 a line: 20 * 6 + 2 * 4 + 8 = 136, of which
                // 128 are text.
                char* const begin = out.Room(
                    static_cast<size_t>(size / bytes) * static_cast<size_t>(2 * bytes + 4) +
                    static_cast<size_t>(size / layout.lineBytes + 1) * 4 + 8);
                out.Wrote(static_cast<size_t>(LayOutElements(begin, chunk, size, layout) - begin));
                // A failed output ends the walk over the run at this chunk, rather than laying out
                // the rest of a large image for nothing.
                return !out.Failed();
            });
        if (!laidOut) return -1;
        // Lines of elements only, a short last one counted as whole: 20 bytes at 16 a line add 2.
        // The #define lines, the declarations and the braces are not in the count.
        written += (run.end - run.first + layout.lineBytes - 1) / layout.lineBytes;
        out.Put("};\n");
    }
    if (lines != nullptr) *lines = written;
    // Closes what Head opened, in reverse order: the extern "C" block first, then the header
    // guard, whose #endif may appear only where Head wrote its #ifndef.
    out.Put(options.cHeader ? "\n#ifdef __cplusplus\n}\n#endif\n\n#endif\n"
                            : "\n#ifdef __cplusplus\n}\n#endif\n");
    return out.Finish();
}

}  // namespace bq
