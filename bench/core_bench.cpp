// Throughput of the writer and the loaders on large images.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "bytequill/crc.h"
#include "bytequill/digest.h"
#include "conversion/fileformatreader.h"

namespace bq {
namespace {

TArrayOfByte RandomImage(int32_t length) {
    TArrayOfByte image;
    image.SetLength(length);
    std::mt19937 random(42);
    for (int32_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(random());
    return image;
}

std::string ScratchPath(const char* name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

constexpr int32_t kSixteenMiB = 16 << 20;

void BM_WriteIntelHexToMemory(benchmark::State& state) {
    const TArrayOfByte image = RandomImage(kSixteenMiB);
    TStringStream stream;
    for (auto _ : state) {
        stream.SetPosition(0);  // the string keeps its size: no allocation after the first run
        benchmark::DoNotOptimize(WriteIntelHex(stream, image, {}));
    }
    state.SetBytesProcessed(state.iterations() * stream.Size());
}
BENCHMARK(BM_WriteIntelHexToMemory)->Unit(benchmark::kMillisecond);

void BM_SaveIntelHexFile(benchmark::State& state) {
    const TArrayOfByte image = RandomImage(kSixteenMiB);
    const std::string content(reinterpret_cast<const char*>(image.Data()), kSixteenMiB);
    const std::string path = ScratchPath("bytequill-bench-save.hex");
    for (auto _ : state) benchmark::DoNotOptimize(SaveIntelHexFile(path, content, {}));
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
    std::filesystem::remove(path);
}
BENCHMARK(BM_SaveIntelHexFile)->Unit(benchmark::kMillisecond);

// The same save without waiting for the disk, as the command line's
// --no-sync and the peers do.
void BM_SaveIntelHexFileNoSync(benchmark::State& state) {
    const TArrayOfByte image = RandomImage(kSixteenMiB);
    const std::string path = ScratchPath("bytequill-bench-save.hex");
    for (auto _ : state) benchmark::DoNotOptimize(SaveIntelHexFile(path, image, {.sync = false}));
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
    std::filesystem::remove(path);
}
BENCHMARK(BM_SaveIntelHexFileNoSync)->Unit(benchmark::kMillisecond);

// The longest the window would go without a progress call, and so without
// taking its events, while it saves 256 MiB (about 750 MB of text, synced)
// over a file with two links that holds as much already: the writer, the
// backup, the copy into the target and the syncs all tell progress. Reported as the counter
// max_gap_ms.
void BM_SaveProgressGaps(benchmark::State& state) {
    const TArrayOfByte image = RandomImage(256 << 20);
    const std::string path = ScratchPath("bytequill-bench-gaps.hex");
    const std::string link = ScratchPath("bytequill-bench-gaps-link.hex");
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The file as an earlier save left it, so that the copy keeps a
        // backup of the same size.
        std::filesystem::remove(link);
        SaveIntelHexFile(path, image, {.sync = false});
        std::filesystem::create_hard_link(path, link);
        state.ResumeTiming();
        auto last = std::chrono::steady_clock::now();
        const auto tell = [&](int64_t, int64_t) {
            const auto now = std::chrono::steady_clock::now();
            longest =
                std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        };
        benchmark::DoNotOptimize(SaveIntelHexFile(path, image, {.progress = tell}));
        const auto end = std::chrono::steady_clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(end - last).count());
    }
    state.counters["max_gap_ms"] = longest;
    std::filesystem::remove(link);
    std::filesystem::remove(path);
}
BENCHMARK(BM_SaveProgressGaps)->Unit(benchmark::kMillisecond)->Iterations(2);

// What the system needs just to put the same number of bytes in a new file.
void BM_WriteSameBytesRaw(benchmark::State& state) {
    const int64_t size = 16 * (int64_t{kSixteenMiB} / 32 * 77 + 13) / 16;
    const std::string chunk(1 << 20, 'x');
    const std::string path = ScratchPath("bytequill-bench-raw.bin");
    for (auto _ : state) {
        const int handle = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (int64_t left = size; left > 0; left -= static_cast<int64_t>(chunk.size()))
            benchmark::DoNotOptimize(
                write(handle, chunk.data(), std::min<int64_t>(left, chunk.size())));
        close(handle);
    }
    state.SetBytesProcessed(state.iterations() * size);
    std::filesystem::remove(path);
}
BENCHMARK(BM_WriteSameBytesRaw)->Unit(benchmark::kMillisecond);

// About 100 MB of S3 records with 32 data bytes each.
std::string MakeS3File(int32_t imageLength) {
    const TArrayOfByte image = RandomImage(imageLength);
    std::string text;
    text.reserve(static_cast<size_t>(imageLength) / 32 * 80 + 64);
    char line[128];
    for (int32_t address = 0; address < imageLength; address += 32) {
        uint8_t sum = 37;
        char* p = line;
        *p++ = 'S';
        *p++ = '3';
        EncodeHex(p, 37, 2);
        EncodeHex(p + 2, address, 8);
        p += 10;
        for (int i = 0; i < 4; ++i) sum += static_cast<uint8_t>(address >> (8 * i));
        for (int i = 0; i < 32; ++i) {
            EncodeHex(p, image[address + i], 2);
            sum += image[address + i];
            p += 2;
        }
        EncodeHex(p, ~sum, 2);
        p[2] = '\r';
        p[3] = '\n';
        text.append(line, p + 4);
    }
    return text + "S70500000000FA\r\n";
}

const std::string& InputFile(bool intelHex) {
    static const std::string paths[2] = {
        [] {
            const std::string path = ScratchPath("bytequill-bench-input.s37");
            TStringStream out(MakeS3File(40 << 20));
            TFileStream file(path, TFileMode::Create);
            file.Write(out.DataString().data(), static_cast<int32_t>(out.Size()));
            return path;
        }(),
        [] {
            const std::string path = ScratchPath("bytequill-bench-input.hex");
            TFileStream file(path, TFileMode::Create);
            WriteIntelHex(file, RandomImage(36 << 20), {.dataSize = 16});
            return path;
        }()};
    return paths[intelHex ? 1 : 0];
}

// TIMAGE: the flat image (the window's) or the sparse one (the command
// line's).
template <class TImage = TArrayOfByte>
void LoadBenchmark(benchmark::State& state, bool intelHex, bool withReport = false) {
    const std::string& path = InputFile(intelHex);
    TImageFormat format{};
    TLoadReport report;
    for (auto _ : state) {
        TImage image;
        format = LoadImage(path, image, {}, withReport ? &report : nullptr);
        benchmark::DoNotOptimize(&image);
    }
    if (format != (intelHex ? TImageFormat::IntelHex : TImageFormat::SRecords))
        state.SkipWithError("the file was not read as its format");
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
}

void BM_LoadIntelHex100MB(benchmark::State& state) {
    LoadBenchmark(state, true);
}
void BM_LoadS3_100MB(benchmark::State& state) {
    LoadBenchmark(state, false);
}
BENCHMARK(BM_LoadIntelHex100MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadS3_100MB)->Unit(benchmark::kMillisecond);

// The same loads filling a report: data records, runs, start address.
void BM_LoadIntelHex100MBWithReport(benchmark::State& state) {
    LoadBenchmark(state, true, true);
}
void BM_LoadS3_100MBWithReport(benchmark::State& state) {
    LoadBenchmark(state, false, true);
}
BENCHMARK(BM_LoadIntelHex100MBWithReport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadS3_100MBWithReport)->Unit(benchmark::kMillisecond);

// The command line's loads: into the sparse image, with a report.
void BM_LoadSparseIntelHex100MB(benchmark::State& state) {
    LoadBenchmark<TSparseImage>(state, true, true);
}
void BM_LoadSparseS3_100MB(benchmark::State& state) {
    LoadBenchmark<TSparseImage>(state, false, true);
}
BENCHMARK(BM_LoadSparseIntelHex100MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSparseS3_100MB)->Unit(benchmark::kMillisecond);

// The window's path: the image again as a byte string.
void BM_LoadFileImageIntelHex100MB(benchmark::State& state) {
    const std::string& path = InputFile(true);
    for (auto _ : state) benchmark::DoNotOptimize(LoadFileImage(path, {}).size());
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_LoadFileImageIntelHex100MB)->Unit(benchmark::kMillisecond);

// A CRC over 64 MiB, reflected (CRC-32) and not (CRC-32/MPEG-2), as
// --crc computes it; GNU cksum over a 64 MiB file is the yardstick.
void CrcBenchmark(benchmark::State& state, const char* name) {
    const TArrayOfByte image = RandomImage(64 << 20);
    const TCrcModel model = *FindCrcModel(name);
    for (auto _ : state) benchmark::DoNotOptimize(ComputeCrc(model, image.Bytes()));
    state.SetBytesProcessed(state.iterations() * image.Length());
}
void BM_Crc32Over64MiB(benchmark::State& state) {
    CrcBenchmark(state, "CRC-32");
}
void BM_Crc32Mpeg2Over64MiB(benchmark::State& state) {
    CrcBenchmark(state, "CRC-32/MPEG-2");
}
BENCHMARK(BM_Crc32Over64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32Mpeg2Over64MiB)->Unit(benchmark::kMillisecond);

// A digest over 64 MiB as --hash computes it; sha256sum and its kin over
// a 64 MiB file are the yardstick (bench/digests).
void DigestBenchmark(benchmark::State& state, TDigestKind kind) {
    const TArrayOfByte image = RandomImage(64 << 20);
    for (auto _ : state) benchmark::DoNotOptimize(ComputeDigest(kind, image.Bytes()));
    state.SetBytesProcessed(state.iterations() * image.Length());
}
void BM_Sha256Over64MiB(benchmark::State& state) {
    DigestBenchmark(state, TDigestKind::Sha256);
}
void BM_Sha256PortableOver64MiB(benchmark::State& state) {
    const TArrayOfByte image = RandomImage(64 << 20);
    for (auto _ : state) benchmark::DoNotOptimize(detail::PortableSha256(image.Bytes()));
    state.SetBytesProcessed(state.iterations() * image.Length());
}
void BM_Sha512Over64MiB(benchmark::State& state) {
    DigestBenchmark(state, TDigestKind::Sha512);
}
void BM_Sha1Over64MiB(benchmark::State& state) {
    DigestBenchmark(state, TDigestKind::Sha1);
}
void BM_Md5Over64MiB(benchmark::State& state) {
    DigestBenchmark(state, TDigestKind::Md5);
}
BENCHMARK(BM_Sha256Over64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256PortableOver64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha512Over64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha1Over64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5Over64MiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bq

BENCHMARK_MAIN();
