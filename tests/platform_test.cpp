/*
 * Checks integer parsing, path expansion and the file, handle and string streams by comparing
 * results with exact values, error texts and bytes read back from disk. The stream tests share one
 * pattern: write known content into a scratch folder, move through it in awkward steps, then
 * compare both the bytes and the position the stream reports. Sizes of several MiB are used so
 * that data has to pass through the streams' buffers many times. Failure paths are driven by Linux
 * devices and pipes, so those tests are compiled out on Windows.
 */
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <thread>

#include "fuzz/fuzz_support.h"
#include "platform/sysutils.h"
#include "tests/test_support.h"

namespace bq {
namespace {

using test::ScratchFolder;

// Hex may be marked by $, x, 0x or 0X, and a sign goes before the mark: "-$10" is minus 16.
// Leading spaces are skipped and leading zeros do not switch the base, so "007" is 7.
TEST(StrToInt, AcceptsDecimalAndHexForms) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {{"32", 32},
                 {"-5", -5},
                 {"+7", 7},
                 {"  12", 12},
                 {"$1F", 31},
                 {"0x1F", 31},
                 {"0X1f", 31},
                 {"x10", 16},
                 {"-$10", -16},
                 {"2147483647", INT32_MAX},
                 {"-2147483648", INT32_MIN},
                 {"$7FFFFFFF", INT32_MAX},
                 {"007", 7},
                 {"0", 0}};
    for (const auto& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
}

TEST(StrToInt, RefusesEverythingElseWithTheTextInTheMessage) {
    // The limits are tested one step outside: 2147483648 is INT32_MAX + 1, and "$80000000" is the
    // same number, so it is refused and not wrapped to INT32_MIN. Spaces are accepted only in
    // front, hence "12 " fails, and a leading tab does not count as a space.
    for (const char* text : {"", " ", "abc", "12 ", "1.5", "-", "$", "0x", "2147483648",
                             "-2147483649", "$80000000", "99999999999999999999", "1e3", "\t5"}) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const EConvertError& error) {
            // The message must quote the text untrimmed, so a blank or empty input still shows
            // between the quotes.
            EXPECT_EQ(error.Message(), "'" + std::string(text) + "' is not a valid integer value");
        }
    }
}

// Names and system errors as Linux has them; Windows has a file of its own.
#if !defined(_WIN32)
TEST(ExpandFileName, MakesRelativePathsAbsolute) {
    // The expected path is built from the current folder at run time, because the test may be
    // started from anywhere.
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(ExpandFileName("a/./b/../c.hex"), cwd + "/a/c.hex");
    EXPECT_EQ(ExpandFileName("/x/y"), "/x/y");
    // An empty name stays empty and does not turn into the current folder.
    EXPECT_EQ(ExpandFileName(""), "");
}

TEST(TFileStream, OpenErrorsNameTheFullPathAndTheReason) {
    ScratchFolder folder;
    const std::string missing = (folder / "missing.hex").string();
    try {
        TFileStream stream(missing, TFileMode::OpenRead);
        FAIL();
    } catch (const EFOpenError& error) {
        EXPECT_EQ(error.Message(),
                  "Cannot open file \"" + missing + "\". No such file or directory");
    }
    try {
        TFileStream stream(folder.Path().string(), TFileMode::OpenRead);
        FAIL();
    } catch (const EFOpenError& error) {
        // Linux lets a directory be opened read-only, so a successful open call alone is not
        // enough for the constructor to accept the path.
        EXPECT_NE(error.Message().find("Is a directory"), std::string::npos) << error.Message();
    }
    const std::string fifo = (folder / "pipe").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Would block forever if the open waited for a writer.
    EXPECT_THROW(TFileStream(fifo, TFileMode::OpenRead), EFOpenError);
    // A character device with no end is refused at opening as well, though reading it would work.
    EXPECT_THROW(TFileStream("/dev/zero", TFileMode::OpenRead), EFOpenError);
    // Failing to create has its own exception type, distinct from the one for failing to open.
    EXPECT_THROW(TFileStream((folder / "no/such/folder").string(), TFileMode::Create),
                 EFCreateError);
}

#endif

TEST(TFileStream, ReadsThroughItsBufferAndSeeksInsideIt) {
    ScratchFolder folder;
    std::string bytes(3 << 20, '\0');
    // Since 7 is odd, the values run through 256 different bytes before repeating, so a seek or
    // read that lands a few bytes off gives a mismatch.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    test::WriteWholeFile(folder / "data", bytes);

    TFileStream stream((folder / "data").string(), TFileMode::OpenRead);
    EXPECT_EQ(stream.Size(), static_cast<int64_t>(bytes.size()));
    std::string got;
    char byte;
    for (int i = 0; i < 1000; ++i) {
        stream.ReadBuffer(&byte, 1);
        got += byte;
    }
    // Goes back behind the 1000 bytes already consumed; the next read must return byte 10 and
    // leave the position at 11.
    stream.SetPosition(10);
    stream.ReadBuffer(&byte, 1);
    EXPECT_EQ(byte, bytes[10]);
    EXPECT_EQ(stream.Position(), 11);
    // A large read is served partly from the buffer, partly directly.
    std::string rest(bytes.size() - 11, '\0');
    EXPECT_EQ(stream.Read(rest.data(), static_cast<int32_t>(rest.size())),
              static_cast<int32_t>(rest.size()));
    // The first loop holds bytes 0 to 999 and rest starts at byte 11, so its first 989 bytes are a
    // repeat: 11 + 989 = 1000 is where the two join.
    EXPECT_EQ(got + rest.substr(989), bytes);
    // At the end Read reports 0 bytes, while ReadBuffer, which must fill the whole request,
    // throws. Neither stops a later seek from making the stream readable again.
    EXPECT_EQ(stream.Read(&byte, 1), 0);
    EXPECT_THROW(stream.ReadBuffer(&byte, 1), EReadError);
    stream.SetPosition(0);
    EXPECT_EQ(stream.Read(&byte, 1), 1);
    EXPECT_EQ(byte, bytes[0]);
}

#if !defined(_WIN32)
TEST(THandleStream, AFailedFlushIsAShortWriteAndKeepsTheReason) {
    // Linux refuses writes to this device with ENOSPC, which imitates a full disk without filling
    // one.
    const int handle = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(handle, 0);
    THandleStream stream(handle, true);
    const std::string line(100, 'x');
    // The first lines fit the buffer; the one that makes it flush comes up short.
    int32_t written = 100;
    int lines = 0;
    // The cap of 100000 lines, 10 MB in total, ends the loop even if no flush ever reports the
    // failure.
    while (written == 100 && lines < 100000) {
        written = stream.Write(line.data(), 100);
        ++lines;
    }
    EXPECT_LT(written, 100);
    EXPECT_EQ(stream.LastError(), ENOSPC);
    EXPECT_EQ(stream.Write(line.data(), 1), 0) << "writes after a failure must fail too";
    EXPECT_TRUE(stream.WriteRoom(1).empty()) << "nor is there room after a failure";
    EXPECT_FALSE(stream.Close());
}

#endif

TEST(THandleStream, BuffersWrittenBehindArriveInOrderBeforeTheNextRead) {
    test::ScratchFolder folder;
    const int handle = test::CreateReadWrite(folder / "out");
    ASSERT_GE(handle, 0);
    THandleStream stream(handle, true);
    // Many buffers' worth, in pieces that straddle every buffer boundary.
    std::string written;
    for (int32_t i = 0; written.size() < (5u << 20); ++i) {
        // Piece lengths run from 1 to 4093 and start over, so piece ends drift against buffers of
        // a round size; the letter changes with each piece, which makes swapped pieces visible.
        const std::string piece(static_cast<size_t>(1 + i % 4093), static_cast<char>('a' + i % 26));
        ASSERT_EQ(stream.Write(piece.data(), static_cast<int32_t>(piece.size())),
                  static_cast<int32_t>(piece.size()));
        written += piece;
        // The position counts bytes the stream has accepted, whether or not they have reached the
        // file yet.
        ASSERT_EQ(stream.Position(), static_cast<int64_t>(written.size()));
    }
    EXPECT_EQ(stream.Size(), static_cast<int64_t>(written.size()));
    stream.SetPosition(0);
    std::string back(written.size(), '\0');
    ASSERT_EQ(stream.Read(back.data(), static_cast<int32_t>(back.size())),
              static_cast<int32_t>(back.size()));
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(back == written);
    // And a write after reading goes where the caller stands.
    stream.SetPosition(3);
    EXPECT_EQ(stream.Write("XYZ", 3), 3);
    EXPECT_TRUE(stream.Close());
    written.replace(3, 3, "XYZ");
    EXPECT_TRUE(test::ReadWholeFile(folder / "out") == written);
}

// Sections read their own part of the file, each on its own thread, and
// the stream they came from goes on from where it stood: reading past its
// buffer and then writing, both where its position says. A stream that
// writes, or one over no regular file, gives none.
TEST(THandleStream, SectionsReadTheirPartAndLeaveTheStreamWhereItStood) {
    test::ScratchFolder folder;
    const int handle = test::CreateReadWrite(folder / "file");
    ASSERT_GE(handle, 0);
    THandleStream stream(handle, true);
    std::string content;
    for (int32_t i = 0; content.size() < (3u << 20); ++i) content += std::to_string(i) + ",";
    ASSERT_EQ(stream.Write(content.data(), static_cast<int32_t>(content.size())),
              static_cast<int32_t>(content.size()));
    // The stream has just been written to, so it gives no section; the seek and read that follow
    // put it into reading.
    EXPECT_EQ(stream.Section(0, 10), nullptr);
    stream.SetPosition(100);
    char first[10];
    ASSERT_EQ(stream.Read(first, 10), 10);

    const int64_t size = static_cast<int64_t>(content.size());
    std::vector<std::string> parts(4);
    std::vector<std::thread> readers;
    for (size_t i = 0; i < parts.size(); ++i) {
        // Each section spans 1 MiB but starts only a quarter of some 3 MiB after the one before,
        // so neighbours overlap. The last one reaches past the end of the file, where both the
        // read and substr stop early, although Size still reports the requested end.
        const int64_t from = size / 4 * static_cast<int64_t>(i) + 7;
        std::shared_ptr<TStream> section = stream.Section(from, from + (1 << 20));
        ASSERT_NE(section, nullptr);
        EXPECT_EQ(section->Position(), from);
        EXPECT_EQ(section->Size(), from + (1 << 20));
        // The lambda's copy of the pointer keeps the section alive in its thread. The reference to
        // the result stays valid because parts is not resized after its creation, and each thread
        // has an element of its own.
        readers.emplace_back([section, &part = parts[i]] {
            // Asks for twice the section's length, so the read has to stop at the section's end by
            // itself.
            part.resize(2 << 20);
            part.resize(static_cast<size_t>(section->Read(part.data(), 2 << 20)));
        });
    }
    for (std::thread& reader : readers) reader.join();
    for (size_t i = 0; i < parts.size(); ++i)
        EXPECT_TRUE(parts[i] == content.substr(size / 4 * i + 7, 1 << 20)) << i;

    // The ten bytes read from 100 left the stream at 110, and the sections must not have moved it.
    std::string rest(1 << 20, '\0');
    ASSERT_EQ(stream.Read(rest.data(), static_cast<int32_t>(rest.size())), 1 << 20);
    EXPECT_TRUE(rest == content.substr(110, 1 << 20));
    // The result is dropped on purpose: asking for a section between a read and a write must not
    // shift where the write lands, which is 110 + 1 MiB.
    stream.Section(0, 10);
    EXPECT_EQ(stream.Write("XYZ", 3), 3);
    EXPECT_TRUE(stream.Close());
    content.replace(110 + (1 << 20), 3, "XYZ");
    EXPECT_TRUE(test::ReadWholeFile(folder / "file") == content);

#if !defined(_WIN32)
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    THandleStream reading(pipe[0], true);
    EXPECT_EQ(reading.Section(0, 10), nullptr);
    close(pipe[1]);
#endif
}

// The record writers lay lines out in the stream's own buffer where it
// offers room: mixed with plain writes, across every buffer boundary and
// past the point where buffers go to the writing thread (8 MiB), the file
// holds what was laid out, in order.
TEST(THandleStream, TextLaidOutInItsBufferArrivesAsWritesWould) {
    test::ScratchFolder folder;
    const int handle = test::CreateReadWrite(folder / "out");
    ASSERT_GE(handle, 0);
    THandleStream stream(handle, true);
    std::string written;
    for (int32_t i = 0; written.size() < (12u << 20); ++i) {
        // 521 is prime, so the lengths step through every value from 1 to 521 before they repeat.
        const std::string piece(static_cast<size_t>(1 + i * 7 % 521),
                                static_cast<char>('a' + i % 26));
        const auto size = static_cast<int32_t>(piece.size());
        if (i % 3 == 0) {
            ASSERT_EQ(stream.Write(piece.data(), size), size);
        } else {
            // Asks for the longest possible piece each time, then Wrote counts only the bytes
            // really laid out; the unused rest of the room does not become part of the file.
            const std::span<uint8_t> room = stream.WriteRoom(521);
            ASSERT_GE(room.size(), 521u);
            std::memcpy(room.data(), piece.data(), piece.size());
            stream.Wrote(size);
        }
        written += piece;
        ASSERT_EQ(stream.Position(), static_cast<int64_t>(written.size()));
    }
    EXPECT_TRUE(stream.Close());
    EXPECT_TRUE(test::ReadWholeFile(folder / "out") == written);
}

#if !defined(_WIN32)
TEST(THandleStream, ALostFinalFlushIsReportedByClose) {
    const int handle = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(handle, 0);
    THandleStream stream(handle, true);
    EXPECT_EQ(stream.Write("abc", 3), 3);  // still in the buffer
    // The write above was reported as a success, so Close is the last chance for the caller to
    // learn that the bytes were lost.
    EXPECT_FALSE(stream.Close());
    EXPECT_EQ(stream.LastError(), ENOSPC);
}
#endif

// A stream that only forwards, so the plain byte-at-a-time loop runs.
using TPlainStream = fuzz::TForwardingStream;

TEST(TStream, ReadNextAbovePassesOverBlanksLikeTheByteLoop) {
    // Two MiB of zero bytes count as blanks too, since what matters is being above 0x20 and not
    // being a space.
    const std::string twoMiB(2 << 20, '\0');
    const struct {
        std::string bytes;
        int expected;
        int64_t position;
    } cases[] = {{"", -1, 0},
                 {" \t\r\n", -1, 4},
                 {"  :x", ':', 3},
                 {"\x20\x21", 0x21, 2},
                 {"\x01\x80", 0x80, 2},
                 {"\x7F", 0x7F, 1},
                 {"S", 'S', 1},
                 {std::string(13, ' ') + "\xFF", 0xFF, 14},
                 {twoMiB + ":", ':', (2 << 20) + 1},  // across the file stream's buffer
                 {twoMiB, -1, 2 << 20}};
    ScratchFolder folder;
    // 0x20 itself is passed over and 0x21 is returned. Bytes from 0x80 up must come back unsigned:
    // 0xFF is 255, where a signed value would be -1 and look like the end of the stream. The
    // position ends just behind the byte returned, so 13 spaces and 0xFF give 14.
    for (const auto& c : cases) {
        test::WriteWholeFile(folder / "f", c.bytes);
        TFileStream file((folder / "f").string(), TFileMode::OpenRead);
        TStringStream text(c.bytes);
        TStringStream inner(c.bytes);
        TPlainStream plain(inner);
        // The same expectations run over the file stream, the string stream and the forwarding
        // one; the last wraps a string stream of its own, so no two share a position.
        for (TStream* stream : std::initializer_list<TStream*>{&file, &text, &plain}) {
            EXPECT_EQ(stream->ReadNextAbove(0x20), c.expected) << c.bytes.size();
            EXPECT_EQ(stream->Position(), c.position) << c.bytes.size();
        }
    }
}

TEST(TStringStream, ReadsWritesAndExtends) {
    TStringStream stream("hello");
    char buffer[8];
    // Asking for 8 bytes gives the 5 there are and leaves the position at the end, so "!!" extends
    // the text to 7 bytes. The later "J" overwrites one byte and must not cut off the rest.
    EXPECT_EQ(stream.Read(buffer, 8), 5);
    EXPECT_EQ(stream.Write("!!", 2), 2);
    stream.SetPosition(0);
    EXPECT_EQ(stream.Write("J", 1), 1);
    EXPECT_EQ(stream.DataString(), "Jello!!");
    EXPECT_EQ(stream.Size(), 7);
}

}  // namespace
}  // namespace bq
