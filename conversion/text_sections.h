// A large text file read in sections at once, for the text formats whose
// sections can be read alone once the address at each one's start is
// known: a first pass counts what each section holds, the addresses follow
// from the counts in order, and a second pass reads the sections on
// threads of their own into images of their own, joined in order.
#pragma once

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "conversion/text_scan.h"

namespace bq::text_scan {

// What a first pass over a section found: the last address given in it
// (in bytes) and the bytes after that, or after the section's start where
// it gives none; whether it holds the format's end, and whether something
// it opens (a comment) runs on past it.
struct TSectionCount {
    bool addressed = false;
    int64_t address = 0;
    int64_t bytes = 0;
    bool ended = false;
    bool open = false;
};

// Hands the text of a section to LOOK(begin, end), piece by piece, until
// it answers false: for the first section (FIRST) only what follows the
// header that READHEADER(scan) reads, false where that fails.
template <class TReadHeader, class TLook>
bool LookThroughSection(TStream& stream, bool first, const TReadHeader& readHeader,
                        const TLook& look) {
    if (first) {
        TSparseImage none;
        TTextScan scan(none, stream, {}, nullptr);
        if (!readHeader(scan)) return false;
        while (scan.Ensure(1) > 0) {
            const bool more = look(scan.At(), scan.End());
            scan.MoveTo(scan.End());
            if (!more) break;
        }
        return true;
    }
    std::vector<char> buffer(size_t{1} << 18);
    for (int32_t got; (got = stream.Read(buffer.data(), static_cast<int32_t>(buffer.size()))) > 0;)
        if (!look(buffer.data(), buffer.data() + got)) break;
    return true;
}

// Sections of at least this much text, each read on a thread of its own.
inline constexpr int64_t kSectionText = int64_t{2} << 20;

// Where COUNT sections of the SIZE bytes from START begin, each at a line,
// and their end; empty where they cannot begin so.
inline std::vector<int64_t> LineBounds(TStream& stream, int64_t start, int64_t size,
                                       int64_t count) {
    std::vector<int64_t> bounds{start};
    for (int64_t k = 1; k < count; ++k) {
        const int64_t nominal = start + size * k / count;
        const std::unique_ptr<TStream> probe =
            stream.Section(nominal, std::min(start + size, nominal + 4096));
        if (!probe) return {};
        char text[4096];
        const int32_t got = probe->Read(text, sizeof text);
        const void* line = got > 0 ? std::memchr(text, '\n', static_cast<size_t>(got)) : nullptr;
        if (line == nullptr) return {};
        bounds.push_back(nominal + (static_cast<const char*>(line) - text) + 1);
        if (bounds.back() <= bounds[bounds.size() - 2]) return {};
    }
    bounds.push_back(start + size);
    return bounds;
}

// WORK(k) for each K below COUNT, each on a thread of its own where the
// system gives one, else here; what one raises is raised here once all
// are done.
template <class TWork>
void OnThreads(int64_t count, const TWork& work) {
    std::vector<std::thread> running;
    std::vector<std::exception_ptr> raised(static_cast<size_t>(count));
    for (int64_t k = 0; k < count; ++k) {
        const auto run = [&, k] {
            try {
                work(k);
            } catch (...) {
                raised[static_cast<size_t>(k)] = std::current_exception();
            }
        };
        try {
            running.emplace_back(run);
        } catch (const std::system_error&) {
            // No thread to spare: the threads started must still be joined.
            run();
        }
    }
    for (std::thread& thread : running) thread.join();
    for (const std::exception_ptr& error : raised)
        if (error) std::rethrow_exception(error);
}

// Where each section's bytes begin, by what the first pass FOUND; nothing
// where a section could not be counted (COUNTED), leaves something open,
// ends the file before the last, or where the first gives no address
// though FIRSTNEEDSADDRESS.
inline std::optional<std::vector<int64_t>> SectionFirsts(const std::vector<TSectionCount>& found,
                                                         const std::vector<char>& counted,
                                                         bool firstNeedsAddress) {
    std::vector<int64_t> firsts(found.size(), 0);
    int64_t next = 0;
    for (size_t k = 0; k < found.size(); ++k) {
        const TSectionCount& section = found[k];
        if (!counted[k] || section.open || (k == 0 && firstNeedsAddress && !section.addressed) ||
            (section.ended && k + 1 < found.size()))
            return std::nullopt;
        firsts[k] = next;
        next = (section.addressed ? section.address : next) + section.bytes;
        if (next > TSparseImage::kAddressLimit) return std::nullopt;
    }
    return firsts;
}

// The sections' IMAGES joined into IMAGE, and the report; false where a
// byte was written twice, which is the one read's to count and place.
inline bool JoinSectionImages(TSparseImage& image, std::vector<TSparseImage>& images,
                              const std::vector<TReaderReport>& reports, TReaderReport* report) {
    int64_t held = 0, records = 0;
    for (size_t k = 0; k < images.size(); ++k) {
        held += images[k].BytesHeld();
        records += reports[k].records;
    }
    image.Clear();
    for (TSparseImage& section : images) image.Overlay(std::move(section), true);
    if (image.BytesHeld() != held) {
        image.Clear();
        return false;
    }
    if (report != nullptr) {
        *report = TReaderReport{};
        report->runs = image.Runs();
        report->records = report->dataRecords = records;
    }
    return true;
}

// Reads the stream from its position in sections beginning at lines:
// COUNT(stream, found) counts one (false for anything it cannot count:
// the one read then reads the file and names the fault), READ(scan, k,
// first, last) reads section K whose bytes begin at FIRST (LAST for the
// last section). The first section must give an address where
// FIRSTNEEDSADDRESS, the last must hold the end where NEEDSEND. Nothing
// where the file gives no sections, is small, where any pass declines, or
// where bytes are written twice (which the one read counts and places).
template <class TCount, class TRead>
std::optional<bool> ReadInSections(TSparseImage& image, TStream& stream,
                                   const TLoadOptions& options, TReaderReport* report,
                                   bool firstNeedsAddress, bool needsEnd, const TCount& countText,
                                   const TRead& readText) {
    const int64_t start = stream.Position();
    const int64_t size = stream.Size() - start;
    const auto threads =
        static_cast<int64_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    const int64_t count = std::min(threads, size / kSectionText);
    if (count < 2) return std::nullopt;
    const std::vector<int64_t> bounds = LineBounds(stream, start, size, count);
    if (bounds.empty()) return std::nullopt;
    std::vector<std::unique_ptr<TStream>> sections;
    for (int64_t k = 0; k < count; ++k) {
        sections.push_back(
            stream.Section(bounds[static_cast<size_t>(k)], bounds[static_cast<size_t>(k) + 1]));
        if (!sections.back()) return std::nullopt;
    }
    std::vector<TSectionCount> found(static_cast<size_t>(count));
    std::vector<char> counted(static_cast<size_t>(count), 0);
    OnThreads(count, [&](int64_t k) {
        counted[static_cast<size_t>(k)] =
            countText(*sections[static_cast<size_t>(k)], found[static_cast<size_t>(k)]);
    });
    const std::optional<std::vector<int64_t>> firsts =
        SectionFirsts(found, counted, firstNeedsAddress);
    if (!firsts || (needsEnd && !found.back().ended)) return std::nullopt;

    // The sections themselves, each into an image of its own, told nothing.
    TLoadOptions quiet = options;
    quiet.progress = {};
    std::vector<TSparseImage> images(static_cast<size_t>(count));
    std::vector<TReaderReport> reports(static_cast<size_t>(count));
    std::vector<char> read(static_cast<size_t>(count), 0);
    for (size_t k = 0; k < sections.size(); ++k) sections[k]->SetPosition(bounds[k]);
    OnThreads(count, [&](int64_t k) {
        const auto at = static_cast<size_t>(k);
        TTextScan scan(images[at], *sections[at], quiet, &reports[at]);
        read[at] = readText(scan, k, (*firsts)[at], k + 1 == count);
    });
    for (const char taken : read)
        if (!taken) return std::nullopt;
    if (!JoinSectionImages(image, images, reports, report)) return std::nullopt;
    if (options.progress) options.progress(size, size);
    return true;
}

}  // namespace bq::text_scan
