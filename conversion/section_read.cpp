// A large record file read in sections at once, one thread each: records
// hold their own address (or follow an address record), so a section that
// begins at such a record reads the same as it would after all those
// before it. Only the plain case is taken this way; anything that a
// section cannot settle alone sends the whole input back to the one read.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include "conversion/record_input.h"

namespace bq::record_input {

namespace {

// More threads than this gain little: the system's copies of the text and
// the image's new pages come to dominate.
constexpr int64_t kMostSections = 8;
// How far past each even split a section's first record is looked for:
// address records come every 64 KiB of data, a few hundred KB of text.
constexpr int64_t kSearchWindow = int64_t{1} << 20;
// How often the progress is told while the sections are read.
constexpr auto kProgressInterval = std::chrono::milliseconds(50);

// A section with more pieces than this is of scattered records, which
// the one read keeps in less memory than sections and their join would.
constexpr size_t kMostPieces = 64;

// Raised in a section's read once the whole read in sections is given up.
struct TStopped {};

// A section's store: the sparse image's own, which gives up at the first
// record below one before it, since sections take records in address
// order only, and once the records are scattered. Every record that
// begins a piece comes here (TSparseImage::Expect).
class TSectionStore final : public TByteStore {
  public:
    explicit TSectionStore(TSparseImage& image) : FImage(image), FStore(image) {}
    int64_t Limit() const override { return FStore.Limit(); }
    bool Store(int64_t first, const uint8_t* bytes, int32_t count) override {
        if (FStore.Store(first, bytes, count) || FImage.Pieces().size() > kMostPieces)
            throw TStopped{};
        return false;
    }
    const TRewrites& Rewrites() const override { return FStore.Rewrites(); }
    void Finish(TReaderReport& report) override { FStore.Finish(report); }
    TSparseImage* DirectImage() override { return FStore.DirectImage(); }

  private:
    TSparseImage& FImage;
    TSparseStore FStore;
};

// What one section's read gave.
struct TSection {
    int64_t first = 0;
    int64_t end = 0;
    std::unique_ptr<TStream> stream;
    TSparseImage image;
    TSectionStore store{image};
    TReaderReport report;
    bool taken = false;
    bool raised = false;  // the read raised or gave up: the one read follows
    int64_t stoppedAt = 0;
    std::atomic<int64_t> done{0};  // bytes read so far, for the progress
};

// The first place from FROM on, before LIMIT, where the format lets a
// section begin: a record mark right after a byte 0x00 to 0x20; -1 for
// none. The stream is read there, before any section is.
int64_t FindSectionStart(TStream& stream, const TRecordFormat& format, int64_t from,
                         int64_t limit) {
    stream.SetPosition(from - 1);
    // A piece at a time, the last few bytes of each carried over so that a
    // record's beginning that a piece cuts is seen whole in the next.
    constexpr int32_t kCarried = 16;
    std::vector<char> text(size_t{1} << 16);
    int64_t offset = from - 1;  // where TEXT begins in the stream
    int32_t held = 0;
    for (;;) {
        const auto room = static_cast<int32_t>(
            std::min<int64_t>(static_cast<int64_t>(text.size()) - held, limit - offset - held));
        const int32_t got = room > 0 ? std::max(stream.Read(text.data() + held, room), 0) : 0;
        held += got;
        const bool last = got == 0 || offset + held >= limit;
        // Marks from here up to SCAN have all they may need after them.
        const char* const begin = text.data();
        const char* const end = begin + held;
        const char* const scan = last ? end : end - kCarried;
        for (const char* at = begin + 1; at < scan;) {
            at = static_cast<const char*>(
                std::memchr(at, format.mark, static_cast<size_t>(scan - at)));
            if (at == nullptr) break;
            if (static_cast<uint8_t>(at[-1]) <= 0x20 &&
                format.beginsSection({at, static_cast<size_t>(end - at)}))
                return offset + (at - begin);
            ++at;
        }
        if (last) return -1;
        // The byte before the carried ones comes along, as the blank a
        // record's beginning needs before it.
        const int32_t keep = kCarried + 1;
        if (held <= keep) continue;
        std::memmove(text.data(), end - keep, static_cast<size_t>(keep));
        offset += held - keep;
        held = keep;
    }
}

// Whether the first byte above 0x20 from START on is MARK: else the body
// stops at once, and sections would cost more than they save.
bool BeginsWithMark(TStream& stream, int64_t start, char mark) {
    stream.SetPosition(start);
    return stream.ReadNextAbove(0x20) == static_cast<uint8_t>(mark);
}

// Where the sections begin, the first at START, and END after the last;
// fewer than two sections where the input does not split.
std::vector<int64_t> SectionBounds(TStream& stream, const TRecordFormat& format, int64_t start,
                                   int64_t end, int64_t sectionSize) {
    const auto threads = static_cast<int64_t>(std::thread::hardware_concurrency());
    const int64_t count = std::min({kMostSections, threads, (end - start) / sectionSize});
    std::vector<int64_t> bounds{start};
    if (count < 2) return bounds;
    if (!BeginsWithMark(stream, start, format.mark)) return bounds;
    for (int64_t i = 1; i < count; ++i) {
        const int64_t from = std::max(start + (end - start) / count * i, bounds.back() + 1);
        if (from >= end) break;
        const int64_t at =
            FindSectionStart(stream, format, from, std::min(end, from + kSearchWindow));
        if (at > bounds.back()) bounds.push_back(at);
    }
    bounds.push_back(end);
    return bounds;
}

// Reads one section; one that raises or gives up makes the others give up
// too, at their next progress.
void ReadSection(TSection& section, const TRecordFormat& format, const TLoadOptions& options,
                 std::atomic<bool>& stopping) {
    try {
        section.taken = format.body(section.store, *section.stream, options, &section.report);
        section.stoppedAt = section.stream->Position();
        section.done = section.stoppedAt - section.first;
    } catch (...) {
        section.raised = true;
        stopping = true;
    }
}

// Whether the sections, read, hold just what the one read would: each but
// the last ends without its end record at its own end, the last ends as
// the one read may, no checksum is wrong, no byte is written twice, each
// section's data lie above the ones before, and at most one section gives
// a start address.
bool SectionsAgree(const std::vector<std::unique_ptr<TSection>>& sections) {
    int64_t highest = 0;
    int startAddresses = 0;
    for (size_t i = 0; i < sections.size(); ++i) {
        const TSection& section = *sections[i];
        const TReaderReport& report = section.report;
        const bool last = i + 1 == sections.size();
        if (section.raised || report.checksumErrors > 0 || report.bytesRewritten > 0) return false;
        if (!last && (section.taken || report.reason != TDeclineReason::NoEndRecord ||
                      section.stoppedAt != section.end))
            return false;
        if (last && !section.taken && report.reason != TDeclineReason::NoEndRecord) return false;
        if (!section.image.Empty()) {
            if (section.image.First() < highest) return false;
            highest = section.image.End();
        }
        startAddresses += report.startAddress ? 1 : 0;
    }
    return startAddresses <= 1;
}

// The sections between BOUNDS, each with a stream of its own; none where
// the stream gives none.
std::vector<std::unique_ptr<TSection>> MakeSections(TStream& stream,
                                                    const std::vector<int64_t>& bounds) {
    std::vector<std::unique_ptr<TSection>> sections;
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        auto section = std::make_unique<TSection>();
        section->first = bounds[i];
        section->end = bounds[i + 1];
        section->stream = stream.Section(section->first, section->end);
        if (!section->stream) return {};
        // Every data byte takes two digits of text: the section's bytes fit
        // in half its length.
        section->image.Expect((section->end - section->first) / 2 + 1);
        sections.push_back(std::move(section));
    }
    return sections;
}

// Reads the sections on threads of their own, telling OPTIONS' progress
// from START to END while they run. Nothing is asked on the sections'
// threads: a checksum error stops a section, and the one read asks.
void ReadSections(const std::vector<std::unique_ptr<TSection>>& sections,
                  const TRecordFormat& format, const TLoadOptions& options, int64_t start,
                  int64_t end) {
    std::atomic<bool> stopping = false;
    std::vector<std::future<void>> reads;
    for (const auto& section : sections) {
        TLoadOptions own;
        own.countRecordEnds = options.countRecordEnds;
        // Told every so many records: where the section stands, and a
        // chance to give up.
        own.progress = [&stopping, &section = *section](int64_t position, int64_t) {
            if (stopping) throw TStopped{};
            section.done = position - section.first;
        };
        try {
            reads.push_back(
                std::async(std::launch::async, [&section = *section, &format, own, &stopping] {
                    ReadSection(section, format, own, stopping);
                }));
        } catch (const std::system_error&) {
            // No thread to spare: read it here.
            ReadSection(*section, format, own, stopping);
        }
    }
    if (options.progress) {
        // Told at each interval and as each section ends.
        const auto tell = [&] {
            int64_t done = 0;
            for (const auto& section : sections) done += section->done;
            options.progress(start + done, end);
        };
        try {
            for (std::future<void>& read : reads) {
                while (read.wait_for(kProgressInterval) != std::future_status::ready) tell();
                tell();
            }
        } catch (...) {
            stopping = true;
            for (std::future<void>& read : reads) read.wait();
            throw;
        }
    }
    for (std::future<void>& read : reads) read.wait();
}

// The sections' images joined into IMAGE and their reports into one;
// whether the last one was taken.
bool JoinSections(std::vector<std::unique_ptr<TSection>>& sections, TSparseImage& image,
                  TReaderReport* report, int64_t start) {
    const TSection& last = *sections.back();
    TReaderReport joined;
    for (const auto& section : sections) {
        const TReaderReport& part = section->report;
        joined.records += part.records;
        joined.dataRecords += part.dataRecords;
        if (part.countRecord) joined.countRecord = part.countRecord;
        if (part.startAddress) {
            joined.startAddress = part.startAddress;
            joined.firstStartAddress = part.firstStartAddress;
        }
    }
    joined.reason = last.report.reason;
    if (!last.taken) joined.stoppedAt.offset = last.first - start + last.report.stoppedAt.offset;
    image = std::move(sections.front()->image);
    for (size_t i = 1; i < sections.size(); ++i) image.Overlay(std::move(sections[i]->image), true);
    image.DiscardSpare();
    joined.runs = image.Runs();
    if (report != nullptr) *report = std::move(joined);
    return last.taken;
}

}  // namespace

std::optional<bool> ReadInSections(TSparseImage& image, const TRecordFormat& format,
                                   TStream& stream, const TLoadOptions& options,
                                   TReaderReport* report, int64_t sectionSize) {
    const int64_t start = stream.Position();
    const int64_t end = stream.Size();
    const std::vector<int64_t> bounds = SectionBounds(stream, format, start, end, sectionSize);
    stream.SetPosition(start);
    if (bounds.size() < 3) return std::nullopt;
    std::vector<std::unique_ptr<TSection>> sections = MakeSections(stream, bounds);
    if (sections.empty()) return std::nullopt;
    ReadSections(sections, format, options, start, end);
    if (!SectionsAgree(sections)) {
        stream.SetPosition(start);
        return std::nullopt;
    }
    const int64_t stoppedAt = sections.back()->stoppedAt;
    const bool taken = JoinSections(sections, image, report, start);
    stream.SetPosition(stoppedAt);
    return taken;
}

}  // namespace bq::record_input
