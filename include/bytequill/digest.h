// Message digests that boot chains verify: SHA-256, SHA-512, SHA-1 and
// MD5, fed in as many pieces as the caller likes. SHA-256 uses the
// processor's SHA instructions where it has them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace bq {

enum class TDigestKind { Sha256, Sha512, Sha1, Md5 };

// The digest's bytes: 32, 64, 20 or 16.
int32_t DigestSize(TDigestKind kind);
// "sha256", "sha512", "sha1", "md5", as the options and reports name them.
std::string_view DigestName(TDigestKind kind);
// The kind of that name, without regard to case.
std::optional<TDigestKind> FindDigest(std::string_view name);

class TDigest {
  public:
    explicit TDigest(TDigestKind kind);

    void Update(const uint8_t* bytes, size_t count);
    void Update(std::span<const uint8_t> bytes) { Update(bytes.data(), bytes.size()); }
    // The digest of all the bytes fed in; the object is spent after it.
    std::vector<uint8_t> Finish();

  private:
    void Blocks(const uint8_t* bytes, size_t blocks);

    TDigestKind FKind;
    size_t FBlockSize;  // 64, or 128 for SHA-512
    std::array<uint64_t, 8> FState{};
    std::array<uint8_t, 128> FPending{};
    size_t FPendingSize = 0;
    uint64_t FLength = 0;  // bytes fed in
};

std::vector<uint8_t> ComputeDigest(TDigestKind kind, std::span<const uint8_t> bytes);

namespace detail {
// SHA-256 without the processor's SHA instructions, for the tests to hold
// both ways to the same digests.
std::vector<uint8_t> PortableSha256(std::span<const uint8_t> bytes);
}  // namespace detail

}  // namespace bq
