// The platform layer on Windows: names in UTF-8 and of any length, the
// system's own error texts, and a save path that leaves the target as it
// was, and no file of its own, whenever it cannot finish.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/replacing_file_stream.h"
#include "platform/sysutils.h"
#include "tests/test_support.h"

namespace bq {
namespace {

using test::ReadWholeFile;
using test::ScratchFolder;
using test::ScriptedPrompt;
using test::WriteWholeFile;

// The program's strings are UTF-8; std::filesystem on Windows takes the
// system's own UTF-16.
std::string Utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path PathOf(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string SystemText(DWORD error) {
    return SysErrorMessage(static_cast<int>(error));
}

// An open handle on PATH that lets other programs do only what SHARE says,
// as an editor or a programmer's tool that holds the file.
class THeldOpen {
  public:
    THeldOpen(const std::filesystem::path& path, DWORD share)
        : FHandle(CreateFileW(path.wstring().c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~THeldOpen() {
        if (FHandle != INVALID_HANDLE_VALUE) CloseHandle(FHandle);
    }
    THeldOpen(const THeldOpen&) = delete;
    THeldOpen& operator=(const THeldOpen&) = delete;
    bool Held() const { return FHandle != INVALID_HANDLE_VALUE; }

  private:
    HANDLE FHandle;
};

TEST(WindowsNames, FullPathsAndLastPartsUseTheSystemsSeparators) {
    const std::string cwd = Utf8Of(std::filesystem::current_path());
    EXPECT_EQ(ExpandFileName("a/./b/../c.hex"), cwd + "\\a\\c.hex");
    EXPECT_EQ(ExpandFileName("C:/x/y"), "C:\\x\\y");
    EXPECT_EQ(ExpandFileName(""), "");
    EXPECT_EQ(ExtractFileName("C:\\work\\out.hex"), "out.hex");
    EXPECT_EQ(ExtractFileName("C:out.hex"), "out.hex");
    EXPECT_EQ(ExtractFileName("sub/out.hex"), "out.hex");
}

TEST(WindowsErrors, AreWordedByTheSystemAsOneLine) {
    const std::string text = SystemText(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
}

TEST(WindowsFiles, OpenErrorsNameTheFullPathAndTheSystemsReason) {
    ScratchFolder folder;
    const std::string missing = Utf8Of(folder / "missing.hex");
    try {
        TFileStream stream(missing, TFileMode::OpenRead);
        FAIL();
    } catch (const EFOpenError& error) {
        EXPECT_EQ(error.Message(),
                  "Cannot open file \"" + missing + "\". " + SystemText(ERROR_FILE_NOT_FOUND));
    }
    EXPECT_THROW(TFileStream(Utf8Of(folder.Path()), TFileMode::OpenRead), EFOpenError);
    // A device never ends: refused as a source, as on Linux.
    EXPECT_THROW(TFileStream("NUL", TFileMode::OpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(Utf8Of(folder / "no" / "folder"), TFileMode::Create), EFCreateError);
}

TEST(WindowsFiles, NamesOutsideTheCodePageAndLongerThan260CharactersWork) {
    ScratchFolder folder;
    // A folder path of about 300 characters, made with the long form that
    // the system needs for it.
    std::wstring deep = L"\\\\?\\" + std::filesystem::absolute(folder.Path()).wstring();
    std::string deepName = Utf8Of(folder.Path());
    for (int i = 0; i < 6; ++i) {
        const std::wstring part = L"\\" + std::wstring(45, static_cast<wchar_t>(L'a' + i));
        deep += part;
        deepName += "\\" + std::string(45, static_cast<char>('a' + i));
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << GetLastError();
    }
    ASSERT_GT(deepName.size(), 300u);
    const std::vector<std::string> names = {Utf8Of(folder.Path() / PathOf("prüfung-äöü.hex")),
                                            deepName + "\\prüfung-äöü.hex"};
    for (const std::string& name : names) {
        ASSERT_EQ(SaveIntelHexFile(name, std::string("\x01\x02\x03", 3), {.dataSize = 16}), 0)
            << name;
        ScriptedPrompt prompt;
        EXPECT_EQ(LoadFileImage(name, prompt.Options()), std::string("\x01\x02\x03", 3)) << name;
        // Written again over the file it made.
        EXPECT_EQ(SaveIntelHexFile(name, std::string("\x04", 1), {.dataSize = 16}), 0);
        EXPECT_EQ(LoadFileImage(name, prompt.Options()), "\x04");
    }
    EXPECT_TRUE(std::filesystem::exists(folder.Path() / PathOf("prüfung-äöü.hex")));
    EXPECT_NE(GetFileAttributesW((deep + L"\\prüfung-äöü.hex").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(WindowsSave, ATargetThatCannotBeReplacedStaysAsItWasWithNothingLeftBeside) {
    ScratchFolder folder;
    const auto target = folder / "out.hex";
    const std::string image("\x01\x02", 2);
    {
        WriteWholeFile(target, "read-only");
        ASSERT_TRUE(SetFileAttributesW(target.wstring().c_str(), FILE_ATTRIBUTE_READONLY));
        try {
            SaveIntelHexFile(Utf8Of(target), image, {.dataSize = 16});
            FAIL();
        } catch (const EFCreateError& error) {
            EXPECT_EQ(error.Reason(), SystemText(ERROR_ACCESS_DENIED) + ": the file is read-only");
        }
        EXPECT_EQ(ReadWholeFile(target), "read-only");
        SetFileAttributesW(target.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    {
        // Open in another program that lets nobody change it.
        WriteWholeFile(target, "held");
        const THeldOpen held(target, FILE_SHARE_READ);
        ASSERT_TRUE(held.Held());
        try {
            SaveIntelHexFile(Utf8Of(target), image, {.dataSize = 16});
            FAIL();
        } catch (const EFCreateError& error) {
            EXPECT_EQ(error.Reason(), SystemText(ERROR_SHARING_VIOLATION));
        }
        EXPECT_EQ(ReadWholeFile(target), "held");
    }
    EXPECT_THROW(SaveIntelHexFile(Utf8Of(folder / "missing" / "out.hex"), image, {.dataSize = 16}),
                 EFCreateError);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"out.hex"});
}

TEST(WindowsSave, AReplaceThatFailsAtTheEndKeepsTheTargetAndRemovesTheNewContent) {
    ScratchFolder folder;
    const auto target = folder / "out.hex";
    WriteWholeFile(target, "the user's file");
    {
        TReplacingFileStream stream(Utf8Of(target));
        ASSERT_EQ(stream.Write("new content", 11), 11);
        // Another program takes the file between the check and the end.
        const THeldOpen held(target, FILE_SHARE_READ);
        ASSERT_TRUE(held.Held());
        EXPECT_FALSE(stream.Commit());
        EXPECT_NE(stream.Failure().error, 0);
        EXPECT_FALSE(SysErrorMessage(stream.Failure().error).empty());
    }
    EXPECT_EQ(ReadWholeFile(target), "the user's file");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"out.hex"});
    {
        // A stream that goes without Commit leaves nothing of its own.
        TReplacingFileStream stream(Utf8Of(folder / "new.hex"));
        ASSERT_EQ(stream.Write("abandoned", 9), 9);
    }
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"out.hex"});
    {
        TReplacingFileStream stream(Utf8Of(target));
        ASSERT_EQ(stream.Write("replaced", 8), 8);
        EXPECT_TRUE(stream.Commit());
    }
    EXPECT_EQ(ReadWholeFile(target), "replaced");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"out.hex"});
}

TEST(WindowsSave, OnlyALeftoverThatNoLiveWriterHoldsIsRemoved) {
    ScratchFolder folder;
    // Gone: its pid says nothing, whoever has it now.
    const auto stale =
        folder / (".bytequill-" + std::to_string(GetCurrentProcessId()) + "-abcdef.tmp");
    WriteWholeFile(stale, "half");
    // Held by a live writer: open, and locked as a writer locks its own.
    const auto live = folder / ".bytequill-999999-ghijkl.tmp";
    WriteWholeFile(live, "busy");
    const HANDLE held =
        CreateFileW(live.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    OVERLAPPED at{};
    at.OffsetHigh = 0x40000000;
    ASSERT_TRUE(
        LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
    TSaveReport saved;
    ASSERT_EQ(SaveIntelHexFile(Utf8Of(folder / "out.hex"), std::string("\x01", 1), {.dataSize = 16},
                               &saved),
              0);
    CloseHandle(held);
    ASSERT_EQ(saved.leftovers.size(), 1u);
    EXPECT_EQ(saved.leftovers[0].name, Utf8Of(stale));
    EXPECT_TRUE(saved.leftovers[0].removed);
    EXPECT_EQ(folder.Names(),
              (std::vector<std::string>{".bytequill-999999-ghijkl.tmp", "out.hex"}));
}

}  // namespace
}  // namespace bq
