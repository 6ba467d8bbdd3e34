// Intel (Altera) Memory Initialization Files, as Quartus reads them:
//
//   -- a comment, or % one over lines %
//   WIDTH = 16;
//   DEPTH = 256;
//   ADDRESS_RADIX = HEX;
//   DATA_RADIX = HEX;
//   CONTENT BEGIN
//       0 : 1234;
//       1 : 0001 0002 0003;
//       [4..FF] : FFFF;
//   END;
//
// Addresses count words of WIDTH bits; several values after one address
// go to the words that follow it; a range takes its values over and over.
// A word takes the fewest bytes that hold WIDTH bits.
#include <atomic>
#include <bit>
#include <cctype>
#include <string>

#include "bytequill/memory_text.h"
#include "conversion/text_out.h"
#include "conversion/text_scan.h"
#include "conversion/text_sections.h"

namespace bq {

namespace {

using text_scan::TTextScan;

// Passes over blanks and both kinds of comment; false for a "%" comment
// that the input ends inside.
bool SkipBlanksAndComments(TTextScan& scan) {
    for (;;) {
        scan.SkipBlanks();
        const int c = scan.Peek();
        if (c == '%') {
            const int64_t at = scan.Offset();
            scan.Skip();
            if (!scan.SkipPast("%")) {
                scan.Report().expected = "the '%' that ends the comment that begins here";
                scan.Report().atEnd = true;
                return scan.Decline(TDeclineReason::Unexpected, at);
            }
        } else if (c == '-' && scan.Ensure(2) >= 2 && scan.At()[1] == '-') {
            scan.SkipLine();
        } else {
            return true;
        }
    }
}

// A word of letters, digits and "_" at the reading place, in upper case.
std::string ReadKeyword(TTextScan& scan) {
    return text_scan::ReadKeyword(scan, 32);
}

// Blanks and comments, then CHARACTER.
bool Expect(TTextScan& scan, char character, const char* expected) {
    if (!SkipBlanksAndComments(scan)) return false;
    if (scan.Peek() != character) return scan.Unexpected(expected);
    scan.Skip();
    return true;
}

// Whether END (any case), and no longer word, stands at the reading
// place: E0 is a hex address.
bool IsEnd(TTextScan& scan) {
    if (scan.Ensure(4) < 3) return false;
    const char* p = scan.At();
    const bool word = std::toupper(static_cast<uint8_t>(p[0])) == 'E' &&
                      std::toupper(static_cast<uint8_t>(p[1])) == 'N' &&
                      std::toupper(static_cast<uint8_t>(p[2])) == 'D';
    return word &&
           (scan.End() - p == 3 || (std::isalnum(static_cast<uint8_t>(p[3])) == 0 && p[3] != '_'));
}

int RadixOf(const std::string& name) {
    if (name == "HEX") return 16;
    if (name == "DEC" || name == "UNS") return 10;
    if (name == "OCT") return 8;
    if (name == "BIN") return 2;
    return 0;
}

constexpr const char* kRadixes = "a radix (BIN, OCT, DEC, UNS or HEX)";

struct THeader {
    int64_t width = 0, depth = 0;
    int addressRadix = 16, dataRadix = 16;
};

// The statements before CONTENT BEGIN.
bool ReadHeader(TTextScan& scan, THeader& header) {
    for (;;) {
        if (!SkipBlanksAndComments(scan)) return false;
        if (scan.Peek() < 0) {
            if (header.width == 0 && header.depth == 0)
                return scan.Decline(TDeclineReason::NoRecords, scan.Offset());
            return scan.Unexpected("CONTENT BEGIN");
        }
        const int64_t at = scan.Offset();
        const std::string keyword = ReadKeyword(scan);
        if (keyword == "CONTENT") {
            if (!SkipBlanksAndComments(scan)) return false;
            if (ReadKeyword(scan) != "BEGIN") return scan.Unexpected("BEGIN");
            const char* missing = header.width == 0   ? "WIDTH"
                                  : header.depth == 0 ? "DEPTH"
                                                      : nullptr;
            if (missing == nullptr) return true;
            scan.Report().expected = missing;
            return scan.Decline(TDeclineReason::MissingHeader, at);
        }
        const bool number = keyword == "WIDTH" || keyword == "DEPTH";
        if (!number && keyword != "ADDRESS_RADIX" && keyword != "DATA_RADIX") {
            scan.Report().expected = "WIDTH, DEPTH, ADDRESS_RADIX, DATA_RADIX or CONTENT";
            scan.Report().atEnd = keyword.empty() && scan.Peek() < 0;
            scan.Report().character =
                static_cast<uint8_t>(keyword.empty() ? std::max(scan.Peek(), 0) : keyword[0]);
            return scan.Decline(TDeclineReason::Unexpected, at);
        }
        if (!Expect(scan, '=', "'='") || !SkipBlanksAndComments(scan)) return false;
        const int64_t valueAt = scan.Offset();
        if (number) {
            uint64_t value = 0;
            const int c = scan.Peek();
            if (!scan.ReadValue(10, false, value)) return false;
            const uint64_t highest = keyword == "WIDTH" ? 64 : uint64_t{1} << 32;
            if (value == 0 || value > highest) {
                scan.Report().expected =
                    keyword == "WIDTH" ? "a width of 1 to 64 bits" : "a depth of 1 to 2^32 words";
                scan.Report().character = static_cast<uint8_t>(c);
                return scan.Decline(TDeclineReason::Unexpected, valueAt);
            }
            (keyword == "WIDTH" ? header.width : header.depth) = static_cast<int64_t>(value);
        } else {
            const int c = scan.Peek();
            const std::string name = ReadKeyword(scan);
            const int radix = RadixOf(name);
            if (radix == 0) {
                scan.Report().expected = kRadixes;
                scan.Report().atEnd = c < 0;
                scan.Report().character =
                    static_cast<uint8_t>(name.empty() ? std::max(c, 0) : name[0]);
                return scan.Decline(TDeclineReason::Unexpected, valueAt);
            }
            (keyword == "ADDRESS_RADIX" ? header.addressRadix : header.dataRadix) = radix;
        }
        if (!Expect(scan, ';', "';'")) return false;
    }
}

}  // namespace

namespace {

// How the entries are read: the header's and the load's.
struct TEntries {
    const THeader& header;
    int32_t bits = 0;
    int32_t bytes = 0;  // a word's
    bool bigEndian = true;
    // Hex words of whole bytes are taken many at a time where they lie.
    bool fastWords = false;
    // Entries that follow each other are taken with their words.
    text_scan::TRunGoesOn goesOn = text_scan::TRunGoesOn::No;
};

// An entry's address, or its range [FIRST..LAST], up to its ":"; AT is
// where the entry begins.
bool ReadAddress(TTextScan& scan, const THeader& header, int64_t at, uint64_t& first,
                 uint64_t& last, bool& range) {
    range = scan.Peek() == '[';
    if (range) {
        scan.Skip();
        if (!SkipBlanksAndComments(scan) || !scan.ReadValue(header.addressRadix, false, first))
            return false;
        if (!Expect(scan, '.', "'..'") || !Expect(scan, '.', "'..'") ||
            !SkipBlanksAndComments(scan) || !scan.ReadValue(header.addressRadix, false, last))
            return false;
        if (!Expect(scan, ']', "']'")) return false;
        if (last < first) {
            scan.Report().expected = "a range whose end is not below its start";
            scan.Report().character = '[';
            return scan.Decline(TDeclineReason::Unexpected, at);
        }
    } else if (text_scan::DigitValue(scan.Peek(), header.addressRadix) >= 0) {
        if (!scan.ReadValue(header.addressRadix, false, first)) return false;
        last = first;
    } else {
        return scan.Unexpected("an address or END");
    }
    if (last >= static_cast<uint64_t>(header.depth))
        return scan.Decline(TDeclineReason::PastDepth, at);
    return Expect(scan, ':', "':'");
}

// The values of an entry from FIRST on, up to its ";": to the image, or
// for a RANGE to VALUES.
bool ReadValues(TTextScan& scan, const TEntries& entries, uint64_t first, bool range,
                std::vector<uint64_t>& values) {
    const THeader& header = entries.header;
    const int32_t bits = entries.bits, bytes = entries.bytes;
    values.clear();
    uint64_t words = 0;  // of an address's entry
    for (;;) {
        if (!range && entries.fastWords) {
            const int64_t limit =
                std::min<int64_t>(header.depth, TSparseImage::kAddressLimit / bytes);
            int64_t address = static_cast<int64_t>(first + words) * bytes;
            words += static_cast<uint64_t>(
                text_scan::TakeHexWords(scan, address, limit * bytes, bytes, entries.bigEndian,
                                        text_scan::TWordEnd::BlankOrSemicolon, entries.goesOn) /
                bytes);
        }
        if (!SkipBlanksAndComments(scan)) return false;
        if (scan.Peek() == ';' && (words > 0 || !values.empty())) return true;
        const int64_t valueAt = scan.Offset();
        uint64_t value = 0;
        if (!scan.ReadValue(header.dataRadix, false, value)) return false;
        if (bits < 64 && (value >> bits) != 0) return scan.ValueTooWide(bits, valueAt);
        if (!range) {
            if (first + words >= static_cast<uint64_t>(header.depth))
                return scan.Decline(TDeclineReason::PastDepth, valueAt);
            const int64_t address = static_cast<int64_t>(first + words) * bytes;
            if (address + bytes > TSparseImage::kAddressLimit) return scan.AddressPastTop(valueAt);
            scan.PutWord(address, value, bytes, entries.bigEndian);
            ++words;
        } else {
            values.push_back(value);
        }
        scan.Record();
        const int next = scan.Peek();
        if (next > 0x20 && next != ';' && next != '-' && next != '%')
            return scan.NotDigit(header.dataRadix);
    }
}

// The entries from the scan's place on, up to END (or the end of a
// SECTION that is not the last).
bool ReadEntries(TTextScan& scan, const THeader& header, bool bigEndian, bool section) {
    TEntries entries{header};
    entries.bits = static_cast<int32_t>(header.width);
    entries.bytes = (entries.bits + 7) / 8;
    entries.bigEndian = bigEndian;
    entries.fastWords = header.dataRadix == 16 && entries.bits == 8 * entries.bytes;
    if (header.addressRadix == 16) entries.goesOn = text_scan::TRunGoesOn::Entry;
    const int32_t bytes = entries.bytes;
    scan.Report().depth = header.depth;
    // The values of one entry, for a range that repeats them.
    std::vector<uint64_t> values;
    for (;;) {
        scan.TellProgress();
        if (!SkipBlanksAndComments(scan)) return false;
        const int64_t at = scan.Offset();
        if (scan.Peek() < 0) return section ? scan.Taken() : scan.Unexpected("an address or END");
        if (IsEnd(scan)) {
            ReadKeyword(scan);
            if (!Expect(scan, ';', "';'")) return false;
            return scan.Taken();
        }
        uint64_t first = 0, last = 0;
        bool range = false;
        if (!ReadAddress(scan, header, at, first, last, range) ||
            !ReadValues(scan, entries, first, range, values))
            return false;
        scan.Skip();  // the ';'
        if (!range) continue;
        if (static_cast<int64_t>(last + 1) * bytes > TSparseImage::kAddressLimit)
            return scan.AddressPastTop(at);
        for (uint64_t word = first, k = 0; word <= last; ++word) {
            scan.PutWord(static_cast<int64_t>(word) * bytes, values[k], bytes, bigEndian);
            if (++k == values.size()) k = 0;
        }
    }
}

// One pass over a section: nothing to count, as every entry gives its
// address, but a comment that runs on past it, or END, must be seen; the
// first section's header is read for the others.
bool CountEntries(TStream& stream, bool first, THeader& header, text_scan::TSectionCount& found) {
    found.addressed = true;  // entries give their own addresses
    enum class TState { Text, Dash, Line, Block } state = TState::Text;
    const auto isWord = [](char c) {
        const auto letter = static_cast<uint8_t>(c & ~0x20);
        return (letter >= 'A' && letter <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    // Looks through [BEGIN, END) for comments and END; false at END. An
    // END cut by the end of what was read is not seen, and an E that looks
    // like one ends a section early: either way the file goes to the one
    // read, never astray.
    const auto look = [&](const char* begin, const char* end) {
        for (const char* p = begin; p < end; ++p) {
            // Past text with no comment and no END in it, sixteen characters
            // at a time, to the character before the first that may begin
            // one (an END's E stands before its N).
            while (state == TState::Text && end - p >= 16) {
                const uint32_t special = text_scan::FindInBlock(p, {'%', '-', 'N', 'n'});
                const int clear = special == 0 ? 15 : std::countr_zero(special) - 1;
                if (clear <= 0) break;
                p += clear;
            }
            if (state == TState::Block || state == TState::Line) {
                const char closing = state == TState::Block ? '%' : '\n';
                const void* closed = std::memchr(p, closing, static_cast<size_t>(end - p));
                if (closed == nullptr) return true;
                p = static_cast<const char*>(closed);
                state = TState::Text;
                continue;
            }
            const char c = *p;
            if (state == TState::Dash) {
                state = c == '-' ? TState::Line : TState::Text;
                if (state == TState::Line) continue;
            }
            if (c == '%') {
                state = TState::Block;
            } else if (c == '-') {
                state = TState::Dash;
            } else if ((c | 0x20) == 'e' && end - p >= 4 && (p[1] | 0x20) == 'n' &&
                       (p[2] | 0x20) == 'd' && !isWord(p[3]) && (p == begin || !isWord(p[-1]))) {
                return false;
            }
        }
        return true;
    };
    const bool looked = text_scan::LookThroughSection(
        stream, first, [&](TTextScan& scan) { return ReadHeader(scan, header); },
        [&](const char* begin, const char* end) {
            found.ended = !look(begin, end);
            return !found.ended;
        });
    found.open = state == TState::Block;
    return looked;
}

}  // namespace

bool ReadMif(TSparseImage& image, TStream& stream, const TLoadOptions& options,
             TReaderReport* report) {
    const bool bigEndian = options.wordBigEndian;
    const int64_t start = stream.Position();
    // A large file is read in sections: each entry gives its own address,
    // and the first section's header holds for the others.
    THeader header;
    const std::optional<bool> inSections = text_scan::ReadInSections(
        image, stream, options, report, false, true,
        [&](TStream& section, text_scan::TSectionCount& found) {
            THeader own;
            const bool first = section.Position() == start;
            if (!CountEntries(section, first, own, found)) return false;
            if (first) header = own;
            return true;
        },
        [&](TTextScan& scan, int64_t k, int64_t, bool last) {
            if (k == 0) {
                THeader given;
                return ReadHeader(scan, given) && ReadEntries(scan, given, bigEndian, !last);
            }
            return ReadEntries(scan, header, bigEndian, !last);
        });
    if (inSections) return *inSections;
    stream.SetPosition(start);
    TTextScan scan(image, stream, options, report);
    THeader given;
    return ReadHeader(scan, given) && ReadEntries(scan, given, bigEndian, false);
}

namespace {

// How the entries are laid out.
struct TMifLayout {
    int32_t bytes = 1;  // a word's
    int32_t lineWords = 1;
    int addressDigits = 1;
    // A stretch of one value this long or longer becomes a range.
    int64_t rangeWords = 8;
    // Enough room for a line of LINEWORDS words or a range.
    size_t lineRoom = 0;
    bool bigEndian = true;
};

char* PutAddress(char* p, int64_t word, const TMifLayout& layout) {
    text_out::EncodeHex64(p, static_cast<uint64_t>(word), layout.addressDigits);
    return p + layout.addressDigits;
}

// The COUNT bytes at CHUNK, the first at AT, as entries into OUT; how
// many entries.
int64_t LayOutEntries(text_out::TTextOut& out, int64_t at, const uint8_t* chunk, int32_t count,
                      const TMifLayout& layout) {
    const int32_t bytes = layout.bytes;
    const int32_t digits = 2 * bytes;
    const int32_t words = count / bytes;
    int64_t entries = 0;
    for (int32_t i = 0; i < words; ++entries) {
        const uint8_t* word = chunk + static_cast<ptrdiff_t>(i) * bytes;
        int32_t same = 1;
        while (i + same < words && std::memcmp(word, word + static_cast<ptrdiff_t>(same) * bytes,
                                               static_cast<size_t>(bytes)) == 0)
            ++same;
        char* const begin = out.Room(layout.lineRoom);
        char* p = begin;
        const int64_t wordAddress = at / bytes + i;
        *p++ = '\t';
        if (same >= layout.rangeWords) {
            *p++ = '[';
            p = PutAddress(p, wordAddress, layout);
            *p++ = '.';
            *p++ = '.';
            p = PutAddress(p, wordAddress + same - 1, layout);
            *p++ = ']';
            std::memcpy(p, " : ", 3);
            p += 3;
            text_out::EncodeWord(p, word, bytes, layout.bigEndian);
            p += digits;
            i += same;
        } else {
            p = PutAddress(p, wordAddress, layout);
            std::memcpy(p, " :", 2);
            p += 2;
            const int32_t n = std::min(layout.lineWords, words - i);
            for (int32_t k = 0; k < n; ++k, p += digits + 1) {
                *p = ' ';
                text_out::EncodeWord(p + 1, word + static_cast<ptrdiff_t>(k) * bytes, bytes,
                                     layout.bigEndian);
            }
            i += n;
        }
        *p++ = ';';
        *p++ = '\n';
        out.Wrote(static_cast<size_t>(p - begin));
    }
    return entries;
}

}  // namespace

int32_t WriteMif(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                 int64_t* lines) {
    // The header's and END's lines, then one an entry; parts count theirs
    // at once.
    std::atomic<int64_t> written = 9;
    TMifLayout layout;
    layout.bytes = IsWordBytes(options.wordBytes) ? options.wordBytes : 1;
    const int32_t bytes = layout.bytes;
    const int32_t digits = 2 * bytes;
    layout.lineWords = text_out::LineWords(options.dataSize, bytes);
    layout.bigEndian = options.wordBigEndian;
    const std::vector<TAddressRun> runs = text_out::WordRuns(image, options.fill, bytes);
    const int64_t depth = runs.empty() ? 1 : runs.back().end / bytes;
    // Addresses begin with a decimal digit, so that none reads as a word
    // (E00000 as END).
    layout.addressDigits = text_out::HexDigitsOf(static_cast<uint64_t>(depth - 1), 1);
    if ((static_cast<uint64_t>(depth - 1) >> (4 * (layout.addressDigits - 1))) >= 10)
        ++layout.addressDigits;
    {
        text_out::TTextOut out(stream);
        out.Put("WIDTH=" + std::to_string(8 * bytes) + ";\nDEPTH=" + std::to_string(depth) +
                ";\n\nADDRESS_RADIX=HEX;\nDATA_RADIX=HEX;\n\nCONTENT BEGIN\n");
        if (out.Finish() != 0) return -1;
    }
    layout.rangeWords = std::max<int64_t>(layout.lineWords, 8);
    const int64_t chunkWords =
        layout.lineWords * std::max<int64_t>(1, 16384 / (layout.lineWords * bytes));
    layout.lineRoom = 2 * static_cast<size_t>(layout.addressDigits) + 16 +
                      static_cast<size_t>(layout.lineWords) * static_cast<size_t>(digits + 1);
    const auto lay = [&](text_out::TTextOut& out, const TAddressRun&, int64_t first, int64_t end) {
        std::vector<uint8_t> buffer;
        int64_t entries = 0;
        const bool laidOut =
            text_out::ForEachChunk(image, first, end, options.fillByte, chunkWords * bytes, buffer,
                                   [&](int64_t at, const uint8_t* chunk, int32_t count) {
                                       entries += LayOutEntries(out, at, chunk, count, layout);
                                       return !out.Failed();
                                   });
        written += entries;
        return laidOut;
    };
    if (!text_out::WriteRunsInParts(stream, image, runs, chunkWords * bytes, digits + 1, bytes,
                                    options.progress, lay))
        return -1;
    if (lines != nullptr) *lines = written;
    text_out::TTextOut out(stream);
    out.Put("END;\n");
    return out.Finish();
}

}  // namespace bq
