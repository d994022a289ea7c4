/*
 * Looks up, copies, compares and packs the words of the lighting block. Lookups index the word
 * table by position, and the field sets are plain lists of word indices that the copy and compare
 * functions walk; compile-time checks guard both the table order and the lists. Two words hold
 * packed data: the dome centre goes through the half-float conversions, and the cloud shadows
 * through whole-number arithmetic. Comparisons work on bits and not on float values, because a
 * packed word has no meaningful numeric value.
 */
#include "app/records/lighting_settings.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace lighting {

std::string_view wordLabel(int index) {
    if (index < 0 || index >= kWordCount) return "Setting";
    std::string_view label = kWords[static_cast<std::size_t>(index)].label;
    return label.empty() ? std::string_view("Setting") : label;
}

int wordIndex(std::string_view key) {
    for (const WordInfo& info : kWords)
        if (info.key == key) return info.index;
    return -1;
}

// A value that is not finite fails even for a word without a range, and so does an index outside
// the table.
bool withinRange(int index, double value, double tolerance) {
    if (index < 0 || index >= kWordCount || !std::isfinite(value)) return false;
    const WordInfo& info = kWords[static_cast<std::size_t>(index)];
    if (!info.hasRange()) return true;
    return value >= info.minimum - tolerance && value <= info.maximum + tolerance;
}

namespace {

// The table is in index order; checked once at compile time.
constexpr bool tableInIndexOrder() {
    for (int i = 0; i < kWordCount; ++i)
        if (kWords[static_cast<std::size_t>(i)].index != i) return false;
    return true;
}
// wordLabel, withinRange and the defaults use an index as a table position, so a row out of place
// would silently give another word's data.
static_assert(tableInIndexOrder());

constexpr std::array<float, kWordCount> defaultWords() {
    std::array<float, kWordCount> words{};
    for (int i = 0; i < kWordCount; ++i) words[static_cast<std::size_t>(i)] = kWords[static_cast<std::size_t>(i)].defaultValue;
    return words;
}

constexpr std::array<float, kWordCount> kDefaultWords = defaultWords();

// Also rejects an index outside the block, since copyWords and equalWords do not check theirs.
template <std::size_t N>
constexpr bool distinctWords(const std::array<int, N>& list) {
    for (std::size_t i = 0; i < N; ++i) {
        if (list[i] < 0 || list[i] >= kWordCount) return false;
        for (std::size_t j = i + 1; j < N; ++j)
            if (list[i] == list[j]) return false;
    }
    return true;
}

constexpr std::array<int, 71> kEnvironmentList = {
    1, 2, 3, 4, 5, 6, 9, 7, 16, 17, 18, 19, 20, 28, 29, 30, 32, 33, 34,
    72, 73, 74, 75, 76, 77, 78, 31, 131, 35, 79, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92,
    94, 69, 70, 71, 63, 95,
    108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128,
    258, 261, 262};

// The ranges must add up to exactly 146: one too many writes past the array and stops compilation,
// while one too few leaves a 0 that repeats word 0 and fails distinctWords.
constexpr std::array<int, 146> lookList() {
    std::array<int, 146> list{};
    std::size_t n = 0;
    auto range = [&](int first, int last) {
        for (int w = first; w <= last; ++w) list[n++] = w;
    };
    range(0, 0);
    range(8, 8);
    range(21, 26);
    range(36, 46);
    range(96, 101);
    range(132, 172);
    range(181, 183);
    range(185, 257);
    // Must stay last: postList takes the first 142 entries and so leaves out exactly these four.
    range(59, 62);
    return list;
}

constexpr std::array<int, 146> kLookList = lookList();

constexpr std::array<int, 142> postList() {
    std::array<int, 142> list{};
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = kLookList[i];
    return list;
}

static_assert(distinctWords(kEnvironmentList));
static_assert(distinctWords(kLookList));

}  // namespace

const std::array<int, 71> kEnvironmentWords = kEnvironmentList;
const std::array<int, 146> kLookWords = kLookList;
const std::array<int, 142> kPostWords = postList();

void copyWords(const LightingSettings& from, LightingSettings& to, std::span<const int> words) {
    for (int w : words) to[w] = from[w];
}

// Bits are compared, so 0.0 and -0.0 differ, while a NaN equals an identical NaN.
bool equalWords(const LightingSettings& a, const LightingSettings& b, std::span<const int> words) {
    for (int w : words)
        if (std::bit_cast<std::uint32_t>(a[w]) != std::bit_cast<std::uint32_t>(b[w])) return false;
    return true;
}

void copyEnvironment(const LightingSettings& from, LightingSettings& to) { copyWords(from, to, kEnvironmentWords); }
void copyLook(const LightingSettings& from, LightingSettings& to) { copyWords(from, to, kLookWords); }
void copyPost(const LightingSettings& from, LightingSettings& to) { copyWords(from, to, kPostWords); }

// Rebiases the exponent from 127 to 15 and cuts the mantissa from 23 bits to 10. For 1.0 the
// exponent field 127 becomes 15, giving 0x3C00.
std::uint16_t halfFromFloat(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const int exponent = static_cast<int>((bits >> 23) & 0xFFu);
    std::uint32_t mantissa = bits & 0x7FFFFFu;

    if (exponent == 0xFF)  // infinity or NaN (a NaN keeps a quiet payload bit)
        return static_cast<std::uint16_t>(sign | 0x7C00u | (mantissa != 0 ? 0x200u | (mantissa >> 13) : 0u));

    const int halfExponent = exponent - 127 + 15;
    if (halfExponent >= 0x1F) return static_cast<std::uint16_t>(sign | 0x7C00u);

    if (halfExponent <= 0) {
        // Subnormal half (or zero): shift the full mantissa down, rounding to nearest even.
        if (halfExponent < -10) return sign;
        // Makes the implied leading 1 explicit, since a subnormal has none.
        mantissa |= 0x800000u;
        // Runs from 14 to 24. At 24 the shifted value is 0 and only rounding can make it 1:
        // exactly 2^-25 is a tie and stays 0, anything above it becomes the smallest subnormal.
        const int shift = 14 - halfExponent;
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1u);
        const std::uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1u) != 0)) ++half;
        return static_cast<std::uint16_t>(sign | half);
    }

    // Exponent and mantissa sit side by side so that the rounding carry can pass between them:
    // 65520 starts as 0x7BFF, is a tie on an odd value, and becomes 0x7C00, infinity.
    std::uint32_t half = (static_cast<std::uint32_t>(halfExponent) << 10) | (mantissa >> 13);
    const std::uint32_t rest = mantissa & 0x1FFFu;
    // A carry out of the mantissa steps the exponent, up to infinity: still correct.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u) != 0)) ++half;
    return static_cast<std::uint16_t>(sign | half);
}

float floatFromHalf(std::uint16_t half) {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1Fu;
    const std::uint32_t mantissa = half & 0x3FFu;
    if (exponent == 0) {
        // Zero or subnormal: mantissa × 2^-24, exact in a float.
        const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
        // Negating keeps the sign of a zero, so 0x8000 gives -0.0.
        return sign != 0 ? -magnitude : magnitude;
    }
    if (exponent == 0x1F) return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
    // 112 is 127 - 15, the difference of the two biases: exponent 15 becomes 127, so 0x3C00 gives
    // 1.0.
    return std::bit_cast<float>(sign | ((exponent + 112u) << 23) | (mantissa << 13));
}

// The result is a bit pattern in a float's clothing, so arithmetic on it is meaningless: x = 1 and
// y = 0 give the bits 0x00003C00. Each coordinate is rounded to half precision.
float packDomeCentre(float x, float y) {
    const std::uint32_t packed = (static_cast<std::uint32_t>(halfFromFloat(y)) << 16) | halfFromFloat(x);
    return std::bit_cast<float>(packed);
}

DomeCentre unpackDomeCentre(float word) {
    const std::uint32_t packed = std::bit_cast<std::uint32_t>(word);
    return {floatFromHalf(static_cast<std::uint16_t>(packed & 0xFFFFu)),
            floatFromHalf(static_cast<std::uint16_t>(packed >> 16))};
}

void setDomeCentre(LightingSettings& settings, float x, float y) { settings[word::domeFiniteCentre] = packDomeCentre(x, y); }

DomeCentre domeCentre(const LightingSettings& settings) { return unpackDomeCentre(settings[word::domeFiniteCentre]); }

CloudShadows decodeCloudShadows(float word) {
    // The clamp comes before the rounding, so lround never sees a huge value. A word that is not
    // finite becomes 1, which decodes to the struct's defaults. For example 43.4 becomes 43: both
    // bits set and step 10.
    int value = std::isfinite(word) ? static_cast<int>(std::lround(std::clamp(word, 0.0f, 83.0f))) : 1;
    CloudShadows shadows;
    shadows.shadowSun = (value & 1) != 0;
    shadows.coverSun = (value & 2) != 0;
    shadows.step = value / 4;
    return shadows;
}

float packCloudShadows(const CloudShadows& shadows) {
    // Keeps the result within 0 to 83, the range the decoder accepts; the top is 20 * 4 + 3.
    const int step = std::clamp(shadows.step, 0, 20);
    return static_cast<float>(step * 4 + (shadows.coverSun ? 2 : 0) + (shadows.shadowSun ? 1 : 0));
}

// Doubling the ISO adds one stop; doubling the shutter word, which halves the time, takes one
// away. From the default -3.8131, ISO 200 gives -2.8131.
float physicalExposure(const LightingSettings& settings) {
    const double iso = settings[word::physicalIso] > 0.0f ? settings[word::physicalIso] : 100.0;
    const double shutter = settings[word::physicalShutter] > 0.0f ? settings[word::physicalShutter] : 125.0;
    const double fNumber = settings[word::physicalFNumber] > 0.0f ? settings[word::physicalFNumber] : 8.0;
    const double ev = 9.152707 - (std::log2(fNumber * fNumber * shutter) - std::log2(iso / 100.0));
    return static_cast<float>(std::clamp(ev, -16.0, 16.0));
}

}  // namespace lighting

LightingSettings::LightingSettings() : words(lighting::kDefaultWords) {}

// Comparing raw memory is enough because the words are one contiguous array without padding.
bool operator==(const LightingSettings& a, const LightingSettings& b) {
    return std::memcmp(a.words.data(), b.words.data(), sizeof(a.words)) == 0;
}
