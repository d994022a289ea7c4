#include "platform/os/crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace crc32_ieee {
namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;

struct Tables {
    std::uint32_t t[8][256];
    Tables() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
            t[0][i] = c;
        }
        for (std::uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};

const Tables& tables() {
    static const Tables instance;
    return instance;
}

// Works on the running (pre-complemented) value.
std::uint32_t slicing8Raw(std::uint32_t c, const unsigned char* p, std::size_t n) {
    const Tables& T = tables();
    while (n >= 8) {
        std::uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= c;
        c = T.t[7][lo & 0xFF] ^ T.t[6][(lo >> 8) & 0xFF] ^ T.t[5][(lo >> 16) & 0xFF] ^ T.t[4][lo >> 24] ^
            T.t[3][hi & 0xFF] ^ T.t[2][(hi >> 8) & 0xFF] ^ T.t[1][(hi >> 16) & 0xFF] ^ T.t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) c = (c >> 8) ^ T.t[0][(c ^ *p++) & 0xFF];
    return c;
}

#if defined(__x86_64__)
// x^(128+32) and x^(128-32) modulo P, reflected: a fold over 16 bytes.
alignas(16) const std::uint64_t k3k4[2] = {0x01751997d0ull, 0x00ccaa009eull};

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold128(__m128i k, __m128i acc, __m128i next) {
    __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, next), lo);
}

__attribute__((target("pclmul,sse4.1"))) std::uint32_t finishFold(__m128i x1, const unsigned char* p, std::size_t n);

// Folding with carry-less multiplication (four 128-bit lanes, then one, then a Barrett
// reduction). Takes and returns the running value; `n` is a multiple of 16, at least 64.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t foldRaw(std::uint32_t c, const unsigned char* p, std::size_t n) {
    alignas(16) static const std::uint64_t k1k2[2] = {0x0154442bd4ull, 0x01c6e41596ull};

    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    p += 64;
    n -= 64;
    while (n >= 64) {
        __m128i a1 = _mm_clmulepi64_si128(x1, k, 0x00), b1 = _mm_clmulepi64_si128(x1, k, 0x11);
        __m128i a2 = _mm_clmulepi64_si128(x2, k, 0x00), b2 = _mm_clmulepi64_si128(x2, k, 0x11);
        __m128i a3 = _mm_clmulepi64_si128(x3, k, 0x00), b3 = _mm_clmulepi64_si128(x3, k, 0x11);
        __m128i a4 = _mm_clmulepi64_si128(x4, k, 0x00), b4 = _mm_clmulepi64_si128(x4, k, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(a1, b1), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0)));
        x2 = _mm_xor_si128(_mm_xor_si128(a2, b2), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
        x3 = _mm_xor_si128(_mm_xor_si128(a3, b3), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
        x4 = _mm_xor_si128(_mm_xor_si128(a4, b4), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
        p += 64;
        n -= 64;
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x1 = fold128(k, x1, x2);
    x1 = fold128(k, x1, x3);
    x1 = fold128(k, x1, x4);
    return finishFold(x1, p, n);
}

// Folds the rest of the bytes into the 128-bit state in 16-byte steps, then reduces it
// to the running value. `n` is a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t finishFold(__m128i x1, const unsigned char* p, std::size_t n) {
    alignas(16) static const std::uint64_t k5k0[2] = {0x0163cd6124ull, 0};
    alignas(16) static const std::uint64_t poly[2] = {0x01db710641ull, 0x01f7011641ull};
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    __m128i x2;
    while (n >= 16) {
        x1 = fold128(k, x1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        p += 16;
        n -= 16;
    }
    // 128 bits to 64.
    __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
    x2 = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, mask32);
    x1 = _mm_clmulepi64_si128(x1, k, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    // Barrett reduction to 32 bits.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2 = _mm_and_si128(x1, mask32);
    x2 = _mm_clmulepi64_si128(x2, k, 0x10);
    x2 = _mm_and_si128(x2, mask32);
    x2 = _mm_clmulepi64_si128(x2, k, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

// The same folding four 512-bit registers (sixteen 128-bit lanes, 256 bytes) at a time, the
// lanes then folded into one in data order. `n` is a multiple of 16, at least 256.
__attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1"))) std::uint32_t foldRawWide(std::uint32_t c,
                                                                                      const unsigned char* p,
                                                                                      std::size_t n) {
    // x^(2048+32) and x^(2048-32) modulo P, reflected: a fold over 256 bytes.
    const __m512i k = _mm512_set_epi64(0x01322d1430ll, 0x011542778all, 0x01322d1430ll, 0x011542778all,
                                       0x01322d1430ll, 0x011542778all, 0x01322d1430ll, 0x011542778all);
    __m512i x[4];
    for (int j = 0; j < 4; ++j) x[j] = _mm512_loadu_si512(p + 64 * j);
    x[0] = _mm512_xor_si512(x[0], _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(c))));
    p += 256;
    n -= 256;
    while (n >= 256) {
        for (int j = 0; j < 4; ++j) {
            const __m512i lo = _mm512_clmulepi64_epi128(x[j], k, 0x00);
            const __m512i hi = _mm512_clmulepi64_epi128(x[j], k, 0x11);
            x[j] = _mm512_ternarylogic_epi64(lo, hi, _mm512_loadu_si512(p + 64 * j), 0x96);  // three-way xor
        }
        p += 256;
        n -= 256;
    }
    alignas(64) std::uint64_t lanes[32];
    for (int j = 0; j < 4; ++j) _mm512_store_si512(lanes + 8 * j, x[j]);
    const __m128i k128 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    __m128i x1 = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
    for (int i = 1; i < 16; ++i) x1 = fold128(k128, x1, _mm_load_si128(reinterpret_cast<const __m128i*>(lanes + 2 * i)));
    return finishFold(x1, p, n);
}

bool detectCarryless() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

bool detectWideCarryless() {
    __builtin_cpu_init();
    return detectCarryless() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
}

bool usesWideCarryless() {
    static const bool yes = detectWideCarryless();
    return yes;
}
#endif

// Polynomials over GF(2) modulo the CRC polynomial, bit-reflected as the CRC is: bit 31
// holds x^0. The product of a and b.
std::uint32_t multiplyModP(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if (a & m) product ^= b;
        b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
    }
    return product;
}

// x^(2^k) modulo P for k = 0..31; x^(2^32) is x again, so the powers repeat from there.
struct PowerTable {
    std::uint32_t x2k[32];
    PowerTable() {
        std::uint32_t p = 1u << 30;  // x^1
        for (int k = 0; k < 32; ++k) {
            x2k[k] = p;
            p = multiplyModP(p, p);
        }
    }
};

// x^(8 * bytes) modulo P: the operator that appends `bytes` zero bytes to a CRC.
std::uint32_t zeroBytesOperator(std::uint64_t bytes) {
    static const PowerTable table;
    std::uint32_t p = 1u << 31;  // x^0
    for (unsigned k = 3; bytes != 0; bytes >>= 1, ++k)
        if (bytes & 1) p = multiplyModP(table.x2k[k & 31], p);
    return p;
}

}  // namespace

bool usesCarrylessMultiply() {
#if defined(__x86_64__)
    static const bool yes = detectCarryless();
    return yes;
#else
    return false;
#endif
}

std::uint32_t updateSlicing8(std::uint32_t crc, const void* data, std::size_t size) {
    return ~slicing8Raw(~crc, static_cast<const unsigned char*>(data), size);
}

std::uint32_t update(std::uint32_t crc, const void* data, std::size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::uint32_t c = ~crc;
#if defined(__x86_64__)
    if (size >= 64 && usesCarrylessMultiply()) {
        std::size_t chunk = size & ~std::size_t(15);
        c = chunk >= 256 && usesWideCarryless() ? foldRawWide(c, p, chunk) : foldRaw(c, p, chunk);
        p += chunk;
        size -= chunk;
    }
#endif
    return ~slicing8Raw(c, p, size);
}

std::uint32_t appendZeros(std::uint32_t crc, std::uint64_t count) {
    // The register (the complement of the CRC) shifted over the zeros.
    return count == 0 ? crc : ~multiplyModP(zeroBytesOperator(count), ~crc);
}

std::uint32_t combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB) {
    if (lengthB == 0) return crcA;
    // crc(A followed by B) = crc(A) shifted over B's length, plus crc(B).
    return multiplyModP(zeroBytesOperator(lengthB), crcA) ^ crcB;
}

}  // namespace crc32_ieee
