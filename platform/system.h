// What the platform layer's portable units (the buffered streams, the
// dynamic array, the run-time helpers) ask of the operating system. Each system has its own
// implementation: posix/system.cpp or windows/system.cpp. Error numbers
// are the system's own (errno, or a Windows error code), for
// SysErrorMessage to word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <string_view>

namespace bq {

// How a file stream opens its file (the run-time's mode numbers).
enum class TFileMode : uint16_t {
    OpenRead = 0x0000,  // read only; the file must exist and be a regular file
    Create = 0xFFFF,    // write only; an existing file is emptied first
};

// The absolute form of PATH, relative to the working folder, with "." and
// ".." folded; the empty path stays empty.
std::string ExpandFileName(std::string_view path);

// The name of the system's device that takes every write and keeps
// nothing ("/dev/null", "NUL").
std::string_view NullDeviceName();

// The last part of FILENAME, after its last folder separator.
std::string ExtractFileName(std::string_view fileName);

// The system's description of one of its error numbers ("No space left on
// device"), as one line with no full stop.
std::string SysErrorMessage(int error);

}  // namespace bq

namespace bq::os {

// Opens FILENAME as TFileStream does, and returns its descriptor; raises
// EFOpenError or EFCreateError with the system's reason.
int OpenFile(const std::string& fileName, TFileMode mode);

// Whether FILENAME, links followed, is a file that is read from start to
// end and has no size of its own: a FIFO, a pipe from a process
// substitution (/dev/fd/63), a character device. False for anything else,
// a file that does not exist included.
bool IsStreamFile(const std::string& fileName);
// Opens such a file for reading, waiting as a reader of a FIFO does for
// its writer; the descriptor, or EFOpenError with the system's reason.
int OpenStreamFile(const std::string& fileName);

// The descriptor's position, or -1.
int64_t Position(int handle);
// Moves it; 0 or the error.
int Seek(int handle, int64_t position);
// The size of a regular file; -1 for anything else (a pipe, a terminal).
int64_t RegularFileSize(int handle);
// Reads at most COUNT bytes at the descriptor's position: how many came (0
// at the end), or -1 with ERROR set.
int64_t Read(int handle, void* buffer, size_t count, int& error);
// The same at OFFSET in a regular file, which several threads may do at
// once. Where the system moves the descriptor's position too (Windows),
// the caller puts it back before reading from its position again.
int64_t ReadAt(int handle, void* buffer, size_t count, int64_t offset, int& error);
// Writes all COUNT bytes: 0, or the error of the write that failed (the
// disk-full error for one that took nothing).
int WriteAll(int handle, const uint8_t* bytes, size_t count);
// Closes the descriptor: 0 or the error.
int Close(int handle);

// The most memory that images may take: the machine's physical memory less
// 1 GiB for everything else, and at most what this process's address space
// allows.
int64_t MemoryForImages();

// Memory of its own, in whole pages, that only costs what is written.
size_t PageSize();
// CAPACITY bytes of new pages, or nullptr.
uint8_t* MapPages(size_t capacity);
// Moves or grows pages from MapPages to CAPACITY bytes, keeping the first
// KEEP bytes; nullptr when it cannot, and the old pages stay.
uint8_t* RemapPages(uint8_t* data, size_t oldCapacity, size_t capacity, size_t keep);
void UnmapPages(uint8_t* data, size_t capacity);
// Makes the pages of [FROM, FROM + LENGTH) present in one call, where the
// system can; only a hint.
void PopulatePages(uint8_t* from, size_t length);
// Pages from MapPages that are to stay small pages, where the system would
// make huge ones: memory that may be written only in part. Only a hint.
void UseSmallPages(uint8_t* from, size_t length);
// Gives the whole pages of [FROM, FROM + LENGTH), pages from MapPages,
// back to the system while keeping them mapped: what they hold is
// undefined afterwards, and they cost memory again only once written.
// Only a hint.
void DiscardPages(uint8_t* from, size_t length);

}  // namespace bq::os
