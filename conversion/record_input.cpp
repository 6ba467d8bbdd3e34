#include "conversion/record_input.h"

namespace bq::record_input {

// Rare: data below the first data's block. The image moves up to make room.
void TImageStore::MoveOriginDown(int64_t block) {
    const int64_t shift = FOrigin - block;
    const int32_t length = FImage.Length();
    if (length + shift > kHighestReservableAddress) RaiseAddressRange(INT32_MAX);
    const auto by = static_cast<int32_t>(shift);
    FImage.SetLength(length + by, 0xFF);
    std::memmove(FImage.Data() + by, FImage.Data(), static_cast<size_t>(length));
    std::memset(FImage.Data(), 0xFF, static_cast<size_t>(by));
    FExtent += by;
    FOrigin = block;
}

// The fill of a large growth, a step at a time, telling each step; the
// address's own check and the last bit of growth stay ReserveByte's.
void TImageStore::GrowTowards(int64_t address) {
    if (address < 0 || address > kHighestReservableAddress) return;
    const int64_t start = FImage.Length();
    const int64_t total = address - start;
    while (int64_t{FImage.Length()} + kFarGrowth < address) {
        FImage.SetLength(FImage.Length() + kFarGrowth, 0xFF);
        (*FProgress)(FImage.Length() - start, total);
    }
}

TRecordRead::TRecordRead(TArrayOfByte& image, TStream& stream, const TLoadOptions& options,
                         TReaderReport* report, std::string_view checksumText)
    : FImage(image),
      FStream(stream),
      FChecksumPrompt(options.checksumPrompt),
      FChecksumText(checksumText),
      FReport(report != nullptr ? *report : FOwnReport),
      FStore(image, options.floatingOrigin, options.progress),
      FProgress(options.progress ? &options.progress : nullptr),
      FStart(stream.Position()) {
    FReport = TReaderReport{};
    FImage.SetLength(0);
    if (FProgress != nullptr) FProgressTotal = stream.Size();
}

void TRecordRead::TellProgress() {
    FProgressCountdown = kRecordsBetweenProgress;
    (*FProgress)(FStream.Position(), FProgressTotal);
}

void TRecordRead::Finish() {
    FlushRun();
    FReport.records = FRecords;
    FReport.dataRecords = FDataRecords;
    FReport.extent = FStore.Extent();
    FReport.origin = FStore.Origin();
}

bool TRecordRead::Taken() {
    FImage.SetLength(FStore.Extent());
    Finish();
    FReport.reason = TDeclineReason::None;
    return true;
}

bool TRecordRead::Stop(TDeclineReason reason, int64_t offset) {
    Finish();
    FReport.reason = reason;
    FReport.stoppedAt.offset = offset;
    return false;
}

bool TRecordRead::NotAtRecordMark(int mark) {
    const bool none = FRecords == 0;
    if (mark < 0)
        return Stop(none ? TDeclineReason::NoRecords : TDeclineReason::NoEndRecord, Here());
    FReport.character = static_cast<uint8_t>(mark);
    return Stop(none ? TDeclineReason::NoRecordAtStart : TDeclineReason::StrayCharacter,
                RecordStart());
}

bool TRecordRead::NotHexDigit(const char* text, int32_t from, int32_t digits) {
    int32_t bad = 0;
    while (bad + 1 < digits && DecodeHex(text + from + bad, 1) >= 0) ++bad;
    FReport.character = static_cast<uint8_t>(text[from + bad]);
    // The mark comes before TEXT.
    return Stop(TDeclineReason::NotHexDigit, RecordStart() + 1 + from + bad);
}

}  // namespace bq::record_input
