// The UF2 reader on any bytes, as 512-byte blocks whose magics are set
// right or left as they come (the first byte chooses), with or without a
// family asked for. No crash, no read outside the input; a refusal has
// words and names a place inside the file; what is taken lies below 4 GiB
// and is written again as UF2 that reads back the same.
#include <cstring>

#include "bytequill/formats.h"
#include "conversion/fileformatreader.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace bq;
    using bq::fuzz::Require;
    if (size < 1) return 0;
    const uint8_t control = data[0];
    std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((control & 1) != 0) {
        // Blocks that pass the magics, so that the fields behind them are
        // what the fuzzer varies.
        for (size_t at = 0; at + 512 <= file.size(); at += 512) {
            std::memcpy(&file[at], "UF2\nWQ]\x9E", 8);
            std::memcpy(&file[at + 508], "0o\xB1\n", 4);
        }
    }
    TLoadOptions options;
    if ((control & 2) != 0) options.formatOptions = {{"uf2-family", "rp2040"}};
    const TFormatDescription& uf2 = FormatOf(TImageFormat::Uf2);
    TSparseImage image;
    TLoadReport report;
    TStringStream stream(file);
    if (!uf2.read(image, stream, options, report)) {
        Require(!report.fault.text.empty(), "a refusal has words");
        Require(report.fault.offset <= static_cast<int64_t>(file.size()),
                "the place blamed lies in the file");
        return 0;
    }
    Require(image.End() <= TSparseImage::kAddressLimit, "below 4 GiB");
    Require(image.BytesHeld() <= static_cast<int64_t>(file.size() / 512 * 476),
            "no more bytes than the blocks carry");
    Require(report.runs == image.Runs(), "the report's runs are the image's");

    TSaveOptions save{.fill = TFillMode::None};
    save.formatOptions = report.writtenWith;
    TStringStream written;
    Require(WriteImage(written, image, uf2, save) == 0, "written");
    TStringStream again(written.DataString());
    Require(CompareReadBack(again, image, uf2, save).outcome == TReadBackOutcome::Same,
            "reads back as written");
    TStringStream reread(written.DataString());
    TSparseImage back;
    TLoadReport backReport;
    Require(uf2.read(back, reread, {}, backReport), "what it writes it reads");
    for (const TSparseImage::TPiece& piece : image.Pieces()) {
        std::string bytes(static_cast<size_t>(piece.end - piece.first), '\0');
        back.Read(piece.first, {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()});
        Require(std::memcmp(bytes.data(), piece.bytes, bytes.size()) == 0, "the same bytes");
    }
    return 0;
}
