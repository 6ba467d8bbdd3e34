/*
 * Computes SHA-256, SHA-512, SHA-1 and MD5 digests, piece by piece with TDigest or at once with
 * ComputeDigest. Update collects bytes into blocks of 64 or 128, Blocks passes whole blocks to the
 * function of the chosen kind, and Finish pads the message and turns the state into bytes. The
 * SHA-2 and MD5 constants are worked out at first use and shared from then on. SHA-256 uses the
 * processor's SHA instructions where it has them, while PortableSha256 goes around that choice.
 * Finish feeds the padding into the state, so it has to be the last call on a TDigest.
 */
#include "bytequill/digest.h"

#include <bit>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// The intrinsics, the target attribute and the inline assembly below need both this processor
// family and a GNU-compatible compiler. Elsewhere only the portable rounds are built.
#define BYTEQUILL_SHA_INSTRUCTIONS 1
#endif

namespace bq {

namespace {

// --- The constants, from their definitions --------------------------------
// The SHA-2 constants are the first bits of the fractional parts of the
// square and cube roots of the first primes. They are worked out exactly
// here, in integers of 256 bits, rather than typed in as 160 numbers.

using TWide = std::array<uint64_t, 4>;  // least significant limb first
// __extension__ keeps pedantic builds from warning about a type outside the C++ standard.
__extension__ typedef unsigned __int128 TDoubleWord;

// Schoolbook multiplication modulo 2^256: products that would land beyond the fourth limb are
// dropped. RootFraction stays clear of that, since its numbers are below 2^68 and their cubes
// below 2^204.
TWide Multiply(const TWide& a, const TWide& b) {
    TWide product{};
    for (size_t i = 0; i < 4; ++i) {
        TDoubleWord carry = 0;
        for (size_t j = 0; i + j < 4; ++j) {
            // Cannot overflow: (2^64 - 1)^2 plus two values of at most 2^64 - 1 is at most 2^128 -
            // 1.
            const TDoubleWord sum = static_cast<TDoubleWord>(a[i]) * b[j] + product[i + j] + carry;
            product[i + j] = static_cast<uint64_t>(sum);
            carry = sum >> 64;
        }
    }
    return product;
}

// Compares from the most significant limb down. Equal numbers give true, so that an exact root
// counts as not above the target.
bool NotAbove(const TWide& a, const TWide& b) {
    for (size_t i = 4; i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i];
    return true;
}

// The low BITS bits of floor(PRIME^(1/ROOT) * 2^BITS): the bits of the
// root's fraction.
uint64_t RootFraction(uint64_t prime, int root, int bits) {
    TWide target{};  // PRIME * 2^(ROOT * BITS)
    const int shift = root * bits;
    // With 64 bits the shift is 128 for a square root and 192 for a cube root, so the prime fills
    // limb 2 or limb 3 alone.
    target[static_cast<size_t>(shift / 64)] = prime << (shift % 64);
    // Only for a shift that splits the prime over two limbs. At a multiple of 64 the right shift
    // would be by 64, which is undefined.
    if (shift % 64 != 0 && shift / 64 + 1 < 4)
        target[static_cast<size_t>(shift / 64 + 1)] = prime >> (64 - shift % 64);
    // The root lies below 2^(BITS + 4) for primes below 2^12.
    TDoubleWord low = 0, high = static_cast<TDoubleWord>(1) << (bits + 4);
    // Bisection that keeps low^ROOT <= target < high^ROOT. When the two are neighbours, low is the
    // floor of the root. From 2^68 that takes 68 steps.
    while (high - low > 1) {
        const TDoubleWord middle = low + (high - low) / 2;
        const TWide m{static_cast<uint64_t>(middle), static_cast<uint64_t>(middle >> 64), 0, 0};
        TWide power = m;
        for (int k = 1; k < root; ++k) power = Multiply(power, m);
        (NotAbove(power, target) ? low : high) = middle;
    }
    // Dropping the upper bits removes the whole part of the root. The square root of 2 is
    // 1.414..., and its fraction gives 0x6A09E667F3BCC908. 64 bits are handled apart because
    // shifting a 64-bit 1 by 64 is undefined.
    return bits == 64 ? static_cast<uint64_t>(low)
                      : static_cast<uint64_t>(low) & ((uint64_t{1} << bits) - 1);
}

// Trial division by the primes found so far, which is quick enough for the 80 needed here; the
// last of them is 409, well under the 2^12 that RootFraction allows.
std::vector<uint64_t> Primes(size_t count) {
    std::vector<uint64_t> primes;
    for (uint64_t n = 2; primes.size() < count; ++n) {
        bool prime = true;
        for (uint64_t p : primes) prime = prime && n % p != 0;
        if (prime) primes.push_back(n);
    }
    return primes;
}

struct TSha2Constants {
    std::array<uint32_t, 64> k256;
    std::array<uint32_t, 8> h256;
    std::array<uint64_t, 80> k512;
    std::array<uint64_t, 8> h512;
};

const TSha2Constants& Sha2Constants() {
    // A local static is initialized once, on the first call, even when several threads arrive
    // together.
    static const TSha2Constants constants = [] {
        TSha2Constants made{};
        const std::vector<uint64_t> primes = Primes(80);
        for (size_t i = 0; i < 80; ++i) {
            made.k512[i] = RootFraction(primes[i], 3, 64);
            // SHA-256 takes the first 32 bits of the same roots, so the upper half of the 64-bit
            // constant is its own: 0x428A2F98D728AE22 gives 0x428A2F98.
            if (i < 64) made.k256[i] = static_cast<uint32_t>(made.k512[i] >> 32);
            if (i < 8) {
                made.h512[i] = RootFraction(primes[i], 2, 64);
                made.h256[i] = static_cast<uint32_t>(made.h512[i] >> 32);
            }
        }
        return made;
    }();
    return constants;
}

// MD5's constants are the sines of 1 to 64 in 32 bits, as its definition
// computes them.
const std::array<uint32_t, 64>& Md5Constants() {
    static const std::array<uint32_t, 64> constants = [] {
        std::array<uint32_t, 64> made{};
        // The angles are in radians, and 4294967296 is 2^32. The first is sin(1) = 0.84147...,
        // which becomes 0xD76AA478. The sine of a whole number other than 0 stays below 1 in size,
        // so the product fits 32 bits.
        for (size_t i = 0; i < 64; ++i)
            made[i] = static_cast<uint32_t>(
                std::floor(std::fabs(std::sin(static_cast<double>(i + 1))) * 4294967296.0));
        return made;
    }();
    return constants;
}

// Put together byte by byte, so neither the alignment of the input nor the byte order of the
// machine matters.
uint32_t LoadBig32(const uint8_t* at) {
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}
uint64_t LoadBig64(const uint8_t* at) {
    return uint64_t{LoadBig32(at)} << 32 | LoadBig32(at + 4);
}
// MD5 reads its words least significant byte first, unlike the SHA functions.
uint32_t LoadLittle32(const uint8_t* at) {
    return uint32_t{at[3]} << 24 | uint32_t{at[2]} << 16 | uint32_t{at[1]} << 8 | at[0];
}

// --- SHA-256 --------------------------------------------------------------

void Sha256BlocksPortable(uint32_t state[8], const uint8_t* bytes, size_t blocks) {
    const std::array<uint32_t, 64>& k = Sha2Constants().k256;
    for (; blocks > 0; --blocks, bytes += 64) {
        uint32_t w[64];
        for (size_t t = 0; t < 16; ++t) w[t] = LoadBig32(bytes + 4 * t);
        // Each further word depends on those 2, 7, 15 and 16 places back, so they must be made in
        // order.
        for (size_t t = 16; t < 64; ++t) {
            const uint32_t s0 =
                std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const uint32_t s1 =
                std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5],
                 g = state[6], h = state[7];
        for (size_t t = 0; t < 64; ++t) {
            const uint32_t t1 = h + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) +
                                ((e & f) ^ (~e & g)) + k[t] + w[t];
            const uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) +
                                ((a & b) ^ (a & c) ^ (b & c));
            // The words move down one place, from h to a, so that each is copied before it is
            // overwritten. t1 and t2 are taken first because they need the old values.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding the state from before the block chains the blocks together.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef BYTEQUILL_SHA_INSTRUCTIONS
// The SHA instructions do two rounds each and keep the state as the words
// ABEF and CDGH; the message schedule takes four words a step.
__attribute__((target("sha,sse4.1,ssse3"))) void Sha256BlocksShaNi(uint32_t state[8],
                                                                   const uint8_t* bytes,
                                                                   size_t blocks) {
    const uint32_t* k = Sha2Constants().k256.data();
    // Reverses the bytes within each 32-bit word, as the message is big-endian and the processor
    // little-endian.
    const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // The names list the words from the highest lane to the lowest, so a, the first in memory,
    // stands last.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    // 0xB1 swaps the words of each pair and 0x1B reverses all four. The halves can then be joined:
    // alignr takes a, b from one and e, f from the other, and the blend takes c, d and g, h.
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; blocks > 0; --blocks, bytes += 64) {
        const __m128i abefBefore = abef, cdghBefore = cdgh;
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i)), byteOrder);
        // Sixteen groups of four rounds make the 64. The first four use the message's own words;
        // later ones replace the oldest of the four vectors in w, so group 4 overwrites w[0].
        for (int group = 0; group < 16; ++group) {
            if (group >= 4) {
                // W[t..t+3] from W[t-16..t-1]: the four words of four groups back,
                // the next group's, the group before the last and the last.
                const __m128i& last = w[(group - 1) & 3];
                // Adds the s0 terms to the words 16 places back.
                __m128i next = _mm_sha256msg1_epu32(w[group & 3], w[(group + 1) & 3]);
                // Shifting the last two groups by one word gives W[t-7] to W[t-4].
                next = _mm_add_epi32(next, _mm_alignr_epi8(last, w[(group - 2) & 3], 4));
                // Adds the s1 terms. The upper two words depend on the lower two made in this same
                // step, which the instruction takes care of.
                w[group & 3] = _mm_sha256msg2_epu32(next, last);
            }
            __m128i words = _mm_add_epi32(
                w[group & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 4 * group)));
            // The instruction returns the new ABEF, and the old ABEF serves as the new CDGH. The
            // two variables therefore trade roles here and trade back with the second call, so
            // that each has its own name's words at the end of a group.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
            // The instruction uses the low two words, so the upper two are moved down for the next
            // two rounds.
            words = _mm_shuffle_epi32(words, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, words);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    // Undoes the rearrangement at the top, so the state is back in the order a to h that the
    // portable function uses.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

bool HasShaInstructions() {
    // The processor is asked once and the answer kept, as cpuid is slow next to hashing a block.
    static const bool has = [] {
        __builtin_cpu_init();
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        // Leaf 7, EBX bit 29: the SHA extensions.
        __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(7), "c"(0));
        // All three sets named in the target attribute of Sha256BlocksShaNi must be there; a
        // missing one would end in an illegal instruction.
        return (ebx & (1u << 29)) != 0 && __builtin_cpu_supports("sse4.1") &&
               __builtin_cpu_supports("ssse3");
    }();
    return has;
}
#endif

void Sha256Blocks(uint32_t state[8], const uint8_t* bytes, size_t blocks) {
#ifdef BYTEQUILL_SHA_INSTRUCTIONS
    // Decided at run time, so one program runs on processors with and without the instructions.
    // Both ways leave the same state.
    if (HasShaInstructions()) return Sha256BlocksShaNi(state, bytes, blocks);
#endif
    Sha256BlocksPortable(state, bytes, blocks);
}

// --- SHA-512 --------------------------------------------------------------

void Sha512Blocks(uint64_t state[8], const uint8_t* bytes, size_t blocks) {
    const std::array<uint64_t, 80>& k = Sha2Constants().k512;
    for (; blocks > 0; --blocks, bytes += 128) {
        uint64_t w[80];
        for (size_t t = 0; t < 16; ++t) w[t] = LoadBig64(bytes + 8 * t);
        // The same scheme as SHA-256's, with 64-bit words, 80 rounds and rotations of its own.
        for (size_t t = 16; t < 80; ++t) {
            const uint64_t s0 =
                std::rotr(w[t - 15], 1) ^ std::rotr(w[t - 15], 8) ^ (w[t - 15] >> 7);
            const uint64_t s1 = std::rotr(w[t - 2], 19) ^ std::rotr(w[t - 2], 61) ^ (w[t - 2] >> 6);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint64_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5],
                 g = state[6], h = state[7];
        for (size_t t = 0; t < 80; ++t) {
            const uint64_t t1 = h + (std::rotr(e, 14) ^ std::rotr(e, 18) ^ std::rotr(e, 41)) +
                                ((e & f) ^ (~e & g)) + k[t] + w[t];
            const uint64_t t2 = (std::rotr(a, 28) ^ std::rotr(a, 34) ^ std::rotr(a, 39)) +
                                ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

// --- SHA-1 ----------------------------------------------------------------

void Sha1Blocks(uint32_t state[5], const uint8_t* bytes, size_t blocks) {
    for (; blocks > 0; --blocks, bytes += 64) {
        uint32_t w[80];
        for (size_t t = 0; t < 16; ++t) w[t] = LoadBig32(bytes + 4 * t);
        for (size_t t = 16; t < 80; ++t)
            w[t] = std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        // Four stretches of 20 rounds, each with its function and constant.
        const auto rounds = [&](size_t from, uint32_t k, auto function) {
            // Captures a to e by reference, so each stretch goes on from where the one before it
            // stopped.
            for (size_t t = from; t < from + 20; ++t) {
                const uint32_t next = std::rotl(a, 5) + function(b, c, d) + e + k + w[t];
                e = d;
                d = c;
                c = std::rotl(b, 30);
                b = a;
                a = next;
            }
        };
        // x chooses bit by bit between y and z.
        rounds(0, 0x5A827999,
               [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); });
        rounds(20, 0x6ED9EBA1, [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; });
        // The majority of the three bits. The last stretch returns to the exclusive or of the
        // second, with another constant.
        rounds(40, 0x8F1BBCDC,
               [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); });
        rounds(60, 0xCA62C1D6, [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; });
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

// --- MD5 ------------------------------------------------------------------

void Md5Blocks(uint32_t state[4], const uint8_t* bytes, size_t blocks) {
    // One row for each round of 16 steps; within a round its four shifts repeat.
    static constexpr int kShifts[4][4] = {
        {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    const std::array<uint32_t, 64>& k = Md5Constants();
    for (; blocks > 0; --blocks, bytes += 64) {
        uint32_t m[16];
        for (size_t i = 0; i < 16; ++i) m[i] = LoadLittle32(bytes + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        for (size_t i = 0; i < 64; ++i) {
            uint32_t f;
            size_t g;
            const size_t round = i / 16;
            if (round == 0) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (round == 1) {
                f = (d & b) | (~d & c);
                // Each round visits all 16 words in another order: this one takes 1, 6, 11, 0 and
                // so on, the third 5, 8, 11, 14, the fourth 0, 7, 14, 5.
                g = (5 * i + 1) % 16;
            } else if (round == 2) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // Worked out before the words move, as it needs the old a. Below, b still has its old
            // value when the result is added, since c only took a copy.
            const uint32_t rotated = std::rotl(a + f + k[i] + m[g], kShifts[round][i % 4]);
            a = d;
            d = c;
            c = b;
            b = b + rotated;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
}

}  // namespace

int32_t DigestSize(TDigestKind kind) {
    switch (kind) {
        case TDigestKind::Sha256:
            return 32;
        case TDigestKind::Sha512:
            return 64;
        case TDigestKind::Sha1:
            return 20;
        // Leaves the switch, so that the last return serves MD5 and all paths return a value.
        case TDigestKind::Md5:
            break;
    }
    return 16;
}

std::string_view DigestName(TDigestKind kind) {
    switch (kind) {
        case TDigestKind::Sha256:
            return "sha256";
        case TDigestKind::Sha512:
            return "sha512";
        case TDigestKind::Sha1:
            return "sha1";
        case TDigestKind::Md5:
            break;
    }
    return "md5";
}

// Compares with the names DigestName gives, ignoring case: "SHA256" is found, "sha-256" is not.
std::optional<TDigestKind> FindDigest(std::string_view name) {
    for (const TDigestKind kind :
         {TDigestKind::Sha256, TDigestKind::Sha512, TDigestKind::Sha1, TDigestKind::Md5}) {
        const std::string_view known = DigestName(kind);
        if (name.size() != known.size()) continue;
        // The names are lowercase letters and digits; only a letter's case
        // is folded, as setting bit 5 of any other byte would pass 0x12 for '2'.
        bool same = true;
        for (size_t i = 0; i < name.size(); ++i) {
            const char c = name[i];
            same = same && (c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c) == known[i];
        }
        if (same) return kind;
    }
    return std::nullopt;
}

// The state has room for eight 64-bit words. The 32-bit kinds keep one word in each, with the
// upper half zero.
TDigest::TDigest(TDigestKind kind)
    : FKind(kind), FBlockSize(kind == TDigestKind::Sha512 ? 128 : 64) {
    switch (kind) {
        case TDigestKind::Sha256:
            for (size_t i = 0; i < 8; ++i) FState[i] = Sha2Constants().h256[i];
            break;
        case TDigestKind::Sha512:
            for (size_t i = 0; i < 8; ++i) FState[i] = Sha2Constants().h512[i];
            break;
        case TDigestKind::Sha1:
        case TDigestKind::Md5:
            // MD5 and SHA-1 start from the same four words; the fifth is used by SHA-1 alone.
            FState = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0, 0, 0, 0};
            break;
    }
}

void TDigest::Blocks(const uint8_t* bytes, size_t blocks) {
    if (FKind == TDigestKind::Sha512) return Sha512Blocks(FState.data(), bytes, blocks);
    // The 32-bit functions need an array of 32-bit words, so the state is copied there and back.
    // Words that a kind does not use come back unchanged.
    uint32_t words[8];
    for (size_t i = 0; i < 8; ++i) words[i] = static_cast<uint32_t>(FState[i]);
    if (FKind == TDigestKind::Sha256) Sha256Blocks(words, bytes, blocks);
    if (FKind == TDigestKind::Sha1) Sha1Blocks(words, bytes, blocks);
    if (FKind == TDigestKind::Md5) Md5Blocks(words, bytes, blocks);
    for (size_t i = 0; i < 8; ++i) FState[i] = words[i];
}

void TDigest::Update(const uint8_t* bytes, size_t count) {
    // An empty span may have no bytes to point at.
    if (count == 0) return;
    FLength += count;
    // A block begun earlier is filled first. With 10 bytes pending and 150 new ones for SHA-256,
    // 54 complete the block, 64 of the other 96 are hashed directly, and 32 wait for the next
    // call.
    if (FPendingSize > 0) {
        const size_t taken = std::min(count, FBlockSize - FPendingSize);
        std::memcpy(FPending.data() + FPendingSize, bytes, taken);
        FPendingSize += taken;
        bytes += taken;
        count -= taken;
        if (FPendingSize < FBlockSize) return;
        Blocks(FPending.data(), 1);
        FPendingSize = 0;
    }
    const size_t blocks = count / FBlockSize;
    // Whole blocks are hashed where they lie, without a copy into FPending.
    if (blocks > 0) Blocks(bytes, blocks);
    bytes += blocks * FBlockSize;
    count -= blocks * FBlockSize;
    std::memcpy(FPending.data(), bytes, count);
    FPendingSize = count;
}

std::vector<uint8_t> TDigest::Finish() {
    // The padding: a 1 bit, zeros, and the length in bits at the block's end
    // (64 bits; 128 for SHA-512, whose high half is 0 here), big-endian but
    // for MD5.
    const uint64_t bits = FLength * 8;
    const size_t lengthBytes = FKind == TDigestKind::Sha512 ? 16 : 8;
    // Large enough: at most 128 bytes of padding and 16 of length are needed.
    uint8_t tail[256] = {0x80};
    // With 3 bytes pending in SHA-256 the padding grows to 53, as 3 + 53 + 8 = 64. With 60 pending
    // the length no longer fits, and 60 more bytes carry it into a second block.
    size_t tailSize = 1;
    while ((FPendingSize + tailSize + lengthBytes) % FBlockSize != 0) ++tailSize;
    for (size_t i = 0; i < 8; ++i) {
        const auto byte = static_cast<uint8_t>(bits >> (8 * i));
        // Bytes of the length go in from the least significant, forwards for MD5 and backwards
        // from the end for the others. For SHA-512 the upper 8 of its 16 bytes stay zero.
        if (FKind == TDigestKind::Md5)
            tail[tailSize + i] = byte;
        else
            tail[tailSize + lengthBytes - 1 - i] = byte;
    }
    // Ends exactly on a block boundary, so nothing stays pending. It also raises FLength, which is
    // why the length in bits was taken before.
    Update(tail, tailSize + lengthBytes);
    std::vector<uint8_t> digest(static_cast<size_t>(DigestSize(FKind)));
    // Writes out the state word by word in the kind's byte order, as far as the digest is long:
    // SHA-1 uses five of the words, MD5 four.
    for (size_t i = 0; i < digest.size(); ++i) {
        if (FKind == TDigestKind::Sha512)
            digest[i] = static_cast<uint8_t>(FState[i / 8] >> (56 - 8 * (i % 8)));
        else if (FKind == TDigestKind::Md5)
            digest[i] = static_cast<uint8_t>(FState[i / 4] >> (8 * (i % 4)));
        else
            digest[i] = static_cast<uint8_t>(FState[i / 4] >> (24 - 8 * (i % 4)));
    }
    return digest;
}

std::vector<uint8_t> ComputeDigest(TDigestKind kind, std::span<const uint8_t> bytes) {
    TDigest digest(kind);
    digest.Update(bytes);
    return digest.Finish();
}

namespace detail {

// Gives the same digest as TDigest without asking HasShaInstructions, so the two ways can be
// compared on a processor that has the instructions.
std::vector<uint8_t> PortableSha256(std::span<const uint8_t> bytes) {
    // The same padding as TDigest's, with the portable rounds alone.
    std::vector<uint8_t> message(bytes.begin(), bytes.end());
    const uint64_t bits = uint64_t{message.size()} * 8;
    message.push_back(0x80);
    while (message.size() % 64 != 56) message.push_back(0);
    // The zeros stop at 56 modulo 64, so these 8 bytes, most significant first, complete the
    // block: a message of 3 bytes becomes 3 + 1 + 52 + 8 = 64.
    for (int i = 7; i >= 0; --i) message.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    uint32_t state[8];
    for (size_t i = 0; i < 8; ++i) state[i] = Sha2Constants().h256[i];
    Sha256BlocksPortable(state, message.data(), message.size() / 64);
    std::vector<uint8_t> digest(32);
    for (size_t i = 0; i < 32; ++i)
        digest[i] = static_cast<uint8_t>(state[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

}  // namespace detail

}  // namespace bq
