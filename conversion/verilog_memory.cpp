// Verilog memory files, as $readmemh reads them into a memory of words:
//
//   @00000400
//   DEADBEEF 00000013
//   // a comment
//   0000_0067 /* another */
//
// An "@" gives the address of the next word, counted in words; words are
// hex numbers apart, "_" allowed between their digits. The bytes of a
// word lie at consecutive addresses, the most significant first for
// big-endian words, last for little-endian ones.
#include <bit>

#include "bytequill/memory_text.h"
#include "conversion/text_out.h"
#include "conversion/text_scan.h"
#include "conversion/text_sections.h"

namespace bq {

namespace {

// Passes over blanks and comments; false for a "/" that begins neither
// kind of comment, or a block comment that the input ends inside.
bool SkipBlanksAndComments(text_scan::TTextScan& scan) {
    for (;;) {
        scan.SkipBlanks();
        if (scan.Peek() != '/') return true;
        if (scan.Ensure(2) < 2) return scan.Unexpected("a comment");
        const char second = scan.At()[1];
        if (second == '/') {
            scan.SkipLine();
        } else if (second == '*') {
            const int64_t at = scan.Offset();
            scan.MoveTo(scan.At() + 2);
            if (!scan.SkipPast("*/")) {
                scan.Report().expected = "the end of the comment that begins here";
                scan.Report().atEnd = true;
                return scan.Decline(TDeclineReason::Unexpected, at);
            }
        } else {
            scan.Skip();
            return scan.Unexpected("a comment");
        }
    }
}

}  // namespace

namespace {

// The words from the scan's place on, the next one at ADDRESS.
bool ReadWords(text_scan::TTextScan& scan, int64_t address, int32_t bytes, bool bigEndian) {
    const int32_t bits = 8 * bytes;
    for (;;) {
        text_scan::TakeHexWords(scan, address, TSparseImage::kAddressLimit, bytes, bigEndian,
                                text_scan::TWordEnd::Blank, text_scan::TRunGoesOn::At);
        scan.TellProgress();
        if (!SkipBlanksAndComments(scan)) return false;
        const int c = scan.Peek();
        if (c < 0) return scan.Taken();
        const int64_t at = scan.Offset();
        uint64_t value = 0;
        if (c == '@') {
            scan.Skip();
            if (!scan.ReadValue(16, true, value)) return false;
            if (value >= static_cast<uint64_t>(TSparseImage::kAddressLimit / bytes))
                return scan.AddressPastTop(at);
            address = static_cast<int64_t>(value) * bytes;
        } else {
            if (!scan.ReadValue(16, true, value)) return false;
            if (bits < 64 && (value >> bits) != 0) return scan.ValueTooWide(bits, at);
            if (address + bytes > TSparseImage::kAddressLimit) return scan.AddressPastTop(at);
            scan.PutWord(address, value, bytes, bigEndian);
            address += bytes;
            scan.Record();
        }
        // A value ends at a blank, a comment or the end.
        const int next = scan.Peek();
        if (next > 0x20 && next != '/') return scan.NotDigit(16);
    }
}

// Counts the words of text that holds words and blanks alone from I on,
// sixteen characters at a time, up to GOT: a word begins at each digit
// after a blank. INWORD tells whether I follows a word's digit, as it
// tells after; where the count stopped.
int32_t CountPlainWords(const char* text, int32_t i, int32_t got, bool& inWord, int64_t& words) {
    while (got - i >= 16) {
        const text_scan::TBlockClasses block = text_scan::ClassifyBlock(text + i);
        const int plain = std::countr_one(block.digits | block.blanks);
        if (plain == 0) break;
        const uint32_t kept = plain == 16 ? 0xFFFF : (1u << plain) - 1;
        const uint32_t digits = block.digits & kept;
        words += std::popcount(digits & ~(digits << 1 | (inWord ? 1u : 0u)));
        inWord = (digits >> (plain - 1) & 1) != 0;
        i += plain;
    }
    return i;
}

// One pass over a section: its last "@" and the words after it, through
// comments of both kinds; false for anything else, which the one read
// then reads and names.
bool CountWords(TStream& stream, int32_t bytes, text_scan::TSectionCount& found) {
    std::vector<char> buffer(size_t{1} << 18);
    enum class TState { Blank, Word, Address, Slash, Line, Block, BlockStar } state = TState::Blank;
    uint64_t address = 0;
    int64_t words = 0;
    const auto addressEnds = [&] {
        if (address >= static_cast<uint64_t>(TSparseImage::kAddressLimit / bytes)) return false;
        found.addressed = true;
        found.address = static_cast<int64_t>(address) * bytes;
        words = 0;
        return true;
    };
    for (;;) {
        const int32_t got = stream.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
        if (got <= 0) break;
        for (int32_t i = 0; i < got; ++i) {
            if (state == TState::Blank || state == TState::Word) {
                bool inWord = state == TState::Word;
                i = CountPlainWords(buffer.data(), i, got, inWord, words);
                state = inWord ? TState::Word : TState::Blank;
                if (i == got) break;
            }
            const auto c = static_cast<uint8_t>(buffer[static_cast<size_t>(i)]);
            const bool digit = text_scan::DigitValue(c, 16) >= 0 || c == '_';
            switch (state) {
                case TState::Line:
                    if (c == '\n') state = TState::Blank;
                    continue;
                case TState::Block:
                    if (c == '*') state = TState::BlockStar;
                    continue;
                case TState::BlockStar:
                    state = c == '/' ? TState::Blank : c == '*' ? TState::BlockStar : TState::Block;
                    continue;
                case TState::Slash:
                    if (c == '/')
                        state = TState::Line;
                    else if (c == '*')
                        state = TState::Block;
                    else
                        return false;
                    continue;
                case TState::Address:
                    if (digit) {
                        if (c != '_')
                            address =
                                address << 4 | static_cast<uint64_t>(text_scan::DigitValue(c, 16));
                        if (address >> 40 != 0) return false;
                        continue;
                    }
                    if (!addressEnds()) return false;
                    state = TState::Blank;
                    break;
                case TState::Word:
                    if (digit) continue;
                    state = TState::Blank;
                    break;
                case TState::Blank:
                    break;
            }
            // Between values.
            if (c <= 0x20) continue;
            if (c == '/') {
                state = TState::Slash;
            } else if (c == '@') {
                state = TState::Address;
                address = 0;
            } else if (digit) {
                state = TState::Word;
                ++words;
            } else {
                return false;
            }
        }
    }
    if (state == TState::Address && !addressEnds()) return false;
    found.bytes = words * bytes;
    found.open = state == TState::Block || state == TState::BlockStar || state == TState::Slash;
    return true;
}

}  // namespace

bool ReadVerilogMemory(TSparseImage& image, TStream& stream, const TLoadOptions& options,
                       TReaderReport* report) {
    const int32_t bytes = IsWordBytes(options.wordBytes) ? options.wordBytes : 1;
    const bool bigEndian = options.wordBigEndian;
    const int64_t start = stream.Position();
    // A large file is read in sections: a section's first word is the last
    // "@" before it plus the words after that.
    const std::optional<bool> inSections = text_scan::ReadInSections(
        image, stream, options, report, false, false,
        [bytes](TStream& section, text_scan::TSectionCount& found) {
            return CountWords(section, bytes, found);
        },
        [bytes, bigEndian](text_scan::TTextScan& scan, int64_t, int64_t first, bool) {
            return ReadWords(scan, first, bytes, bigEndian);
        });
    if (inSections) return *inSections;
    stream.SetPosition(start);
    text_scan::TTextScan scan(image, stream, options, report);
    return ReadWords(scan, 0, bytes, bigEndian);
}

int32_t WriteVerilogMemory(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                           int64_t* lines) {
    const int32_t bytes = IsWordBytes(options.wordBytes) ? options.wordBytes : 1;
    const int32_t digits = 2 * bytes;
    const int32_t lineWords = text_out::LineWords(options.dataSize, bytes);
    const int32_t lineBytes = lineWords * bytes;
    const int64_t chunkSize = text_out::ChunkOfLines(lineBytes);
    const std::vector<TAddressRun> runs = text_out::WordRuns(image, options.fill, bytes);
    int64_t written = 0;
    for (const TAddressRun& run : runs)
        written += 1 + (run.end - run.first + lineBytes - 1) / lineBytes;
    if (lines != nullptr) *lines = written;
    const auto layout = [&](text_out::TTextOut& out, const TAddressRun& run, int64_t first,
                            int64_t end) {
        if (first == run.first) {
            char* line = out.Room(16);
            line[0] = '@';
            text_out::EncodeHex64(line + 1, static_cast<uint64_t>(run.first / bytes), 8);
            line[9] = '\n';
            out.Wrote(10);
        }
        std::vector<uint8_t> buffer;
        return text_out::ForEachChunk(
            image, first, end, options.fillByte, chunkSize, buffer,
            [&](int64_t, const uint8_t* chunk, int32_t count) {
                char* const begin =
                    out.Room(static_cast<size_t>(count / bytes) * static_cast<size_t>(digits + 1));
                char* p = begin;
                for (int32_t done = 0; done < count; done += lineBytes) {
                    const int32_t n = std::min(lineBytes, count - done);
                    if (bytes == 1) {
                        for (int32_t i = 0; i < n; ++i, p += 3) {
                            std::memcpy(p, hex_tables::kDigitPairs[chunk[done + i]].data(), 2);
                            p[2] = ' ';
                        }
                    } else {
                        for (int32_t i = 0; i < n; i += bytes, p += digits + 1) {
                            text_out::EncodeWord(p, chunk + done + i, bytes, options.wordBigEndian);
                            p[digits] = ' ';
                        }
                    }
                    p[-1] = '\n';
                }
                out.Wrote(static_cast<size_t>(p - begin));
                return !out.Failed();
            });
    };
    return text_out::WriteRunsInParts(stream, image, runs, chunkSize, digits + 1, bytes,
                                      options.progress, layout)
               ? 0
               : -1;
}

}  // namespace bq
