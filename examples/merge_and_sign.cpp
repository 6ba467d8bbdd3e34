// Loads every input (Intel HEX, S-records, ELF or binary), merges them,
// stores a CRC-32 of all the data right after them, and writes the result
// as S-records: example IN... OUT
#include <bytequill/bytequill.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s IN... OUT\n", argv[0]);
        return 2;
    }
    try {
        bq::TSparseImage merged;
        for (int i = 1; i < argc - 1; ++i) {
            bq::TSparseImage input;
            bq::TLoadReport report;
            bq::LoadImage(argv[i], input, {}, &report);
            if (!report.taken) throw bq::Exception(bq::DescribeLoadFailure(report, argv[i]));
            if (!bq::MergeImage(merged, std::move(input), bq::TOverlapMode::Error))
                throw bq::Exception(std::string(argv[i]) + ": overlaps an earlier input");
        }
        bq::TCheckValueRequest crc;
        crc.model = *bq::FindCrcModel("CRC-32");
        bq::TCheckValueReport stored;
        if (!bq::StoreCheckValue(merged, crc, 0xFF, &stored))
            throw bq::Exception("no CRC: the inputs hold no data");
        bq::TSaveOptions options;  // only the data, no fill from address 0
        bq::TSaveReport save;
        if (bq::SaveSRecordFile(argv[argc - 1], merged, options, &save) != 0)
            throw bq::Exception(argv[argc - 1] + (": " + bq::DescribeWriteFailure(save.failure)));
        std::printf("CRC-32 0x%08llX at 0x%08llX, %lld records\n",
                    static_cast<unsigned long long>(stored.value),
                    static_cast<unsigned long long>(stored.at),
                    static_cast<long long>(save.records));
        return 0;
    } catch (const bq::Exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
}
