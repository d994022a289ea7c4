/*
 * Builds mip chains, from a power-of-two square down to 1×1, for packed 8-bit texels and for
 * half-float texels, and holds the sRGB conversions they need. Each smaller level averages 2×2
 * blocks of a float working copy of the level above, not its rounded output, so rounding errors do
 * not pile up from level to level. The multi-layer builders spread independent layers over TBB
 * tasks. The sRGB tables are built on first use and only read afterwards, so the tasks can share
 * them.
 */
#include "image/mip_chain.h"

#include "image/half_float.h"

#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

namespace srgb {
namespace {

// A function-local static is initialised once even when several threads arrive together. Code 10
// is 0.0392 and takes the linear branch, giving about 0.00304; code 11 is 0.0431 and takes the
// power branch.
const std::array<float, 256>& decodeTable() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const float v = static_cast<float>(i) / 255.0f;
            t[i] = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
        }
        return t;
    }();
    return table;
}

// For non-negative floats, a larger bit pattern means a larger value; the searches over integers
// below rely on this.
float bitsToFloat(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Entry u is the smallest float in [0, 1] that encodeExact takes to code u or higher; entry 0
// stays 0.
const std::array<float, 256>& thresholdTable() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        const std::uint32_t one = 0x3F800000u;
        for (std::uint32_t u = 1; u < 256; ++u) {
            // A code that 1.0 does not reach gets 2.0, which no input in [0, 1] can meet.
            if (encodeExact(1.0f) < u) {
                t[u] = 2.0f;
                continue;
            }
            // Smallest bit pattern in [0, 1.0] whose code reaches u.
            std::uint32_t lo = 0, hi = one;
            // hi always reaches u and everything below lo does not, provided encodeExact never
            // falls as its input rises. About 30 halvings cover the range.
            while (lo < hi) {
                const std::uint32_t mid = lo + (hi - lo) / 2;
                if (encodeExact(bitsToFloat(mid)) >= u) hi = mid;
                else lo = mid + 1;
            }
            t[u] = bitsToFloat(lo);
        }
        return t;
    }();
    return table;
}

// The largest u with T[u] <= c, by halving the table.
std::uint8_t searchThresholds(const std::array<float, 256>& t, float c) {
    // Needs an ascending table. The + 1 rounds the middle up: with lo = 4 and hi = 5 it tests 5,
    // whereas rounding down would test 4 and could repeat forever. An input below every threshold
    // ends at 0.
    std::uint32_t lo = 0, hi = 255;
    while (lo < hi) {
        const std::uint32_t mid = (lo + hi + 1) / 2;
        if (t[mid] <= c) lo = mid;
        else hi = mid - 1;
    }
    return static_cast<std::uint8_t>(lo);
}

// The bit patterns of [0, 1) in runs of 2^16 (a float's top 16 bits): the code of each run's
// smallest value. Within a run the code rises by one or two at most, so the encoder steps up
// from there over a threshold or two instead of halving the whole table.
constexpr std::uint32_t kOneBits = 0x3F800000u, kRunShift = 16;
const std::array<std::uint8_t, (kOneBits >> kRunShift)>& runStartTable() {
    static const std::array<std::uint8_t, (kOneBits >> kRunShift)> table = [] {
        std::array<std::uint8_t, (kOneBits >> kRunShift)> r{};
        for (std::uint32_t run = 0; run < r.size(); ++run)
            r[run] = searchThresholds(thresholdTable(), bitsToFloat(run << kRunShift));
        return r;
    }();
    return table;
}

}  // namespace

float decode(std::uint8_t code) { return decodeTable()[code]; }

// The reference encoder from which the thresholds are derived. Example: 0.002 × 12.92 × 255 is
// about 6.59, which rounds to code 7. Values above 1, infinity included, are capped at 255.
std::uint8_t encodeExact(float c) {
    const float e = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    const float code = std::round(e * 255.0f);
    if (!(code >= 0.0f)) return 0;  // below zero, or NaN
    return static_cast<std::uint8_t>(std::min(code, 255.0f));
}

// Gives encodeExact's code by comparing thresholds, without calling pow once the tables exist. A
// change to encodeExact carries over, because the thresholds are computed from it.
std::uint8_t encodeTable(float c) {
    std::uint32_t bits;
    std::memcpy(&bits, &c, 4);
    const std::array<float, 256>& t = thresholdTable();
    // Negative numbers have the sign bit set, so as unsigned patterns they lie above kOneBits and
    // go to the full search, which returns 0.
    if (bits < kOneBits) {  // 0 <= c < 1: up from the code of the run's smallest value
        // The bound on lo keeps t[lo + 1] inside the table.
        std::uint32_t lo = runStartTable()[bits >> kRunShift];
        while (lo < 255 && t[lo + 1] <= c) ++lo;
        return static_cast<std::uint8_t>(lo);
    }
    if (std::isnan(c)) return encodeExact(c);
    return searchThresholds(t, c);
}

float threshold(std::uint32_t u) { return u < 256 ? thresholdTable()[u] : 2.0f; }

}  // namespace srgb

// NaN passes both clamping comparisons unchanged and is turned into 0 by the isfinite test;
// infinities are already clamped to 0 or 1 by then.
std::uint8_t linearToSrgbByte(float x) {
    if (x > 1.0f) x = 1.0f;
    else if (x < 0.0f) x = 0.0f;
    const float s = x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 0.41666666f) - 0.055f;
    const float code = std::round(s * 255.0f);
    if (!std::isfinite(code)) return 0;
    return static_cast<std::uint8_t>(std::clamp(code, 0.0f, 255.0f));
}

namespace {

// v & (v - 1) clears the lowest set bit: 8 & 7 is 0, but 6 & 5 is 4. Zero would pass that test, so
// it is excluded first.
bool powerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Counts the 1×1 level too: side 8 gives 8, 4, 2, 1, so 4.
std::uint32_t levelCount(std::uint32_t side) {
    std::uint32_t n = 1;
    while (side > 1) {
        side >>= 1;
        ++n;
    }
    return n;
}

// Linear quantisation without the sRGB curve, for alpha and normals: 0.5 gives 127.5 and rounds to
// 128. The negated comparison also sends NaN to 0.
std::uint32_t clampedCode(float v) {
    const float code = std::round(v * 255.0f);
    if (!(code >= 0.0f)) return 0;
    return static_cast<std::uint32_t>(std::min(code, 255.0f));
}

// (0, 0, 1) for a vector too short to point anywhere.
void normalise(float* v) {
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Opposite normals can cancel when averaged, and dividing by a length near zero would give
    // huge or undefined components.
    if (length < 1e-8f) {
        v[0] = 0.0f;
        v[1] = 0.0f;
        v[2] = 1.0f;
    } else {
        v[0] /= length;
        v[1] /= length;
        v[2] /= length;
    }
}

// Runs `layerTask(layer)` for every layer on the shared task pattern and raises the error of
// the first task (in task order) that failed.
template <typename LayerTask>
void forEachLayer(std::uint32_t layers, LayerTask layerTask) {
    const std::uint32_t tasks = mipTaskCount(layers);
    // One slot per task, so errors are stored without a lock. Exceptions stay inside their task:
    // it skips its remaining layers while the other tasks run on.
    std::vector<std::exception_ptr> errors(tasks);
    tbb::task_group group;
    for (std::uint32_t t = 0; t < tasks; ++t)
        group.run([&, t] {
            try {
                // Layers are dealt out in strides: with 10 layers and 4 tasks, task 1 takes 1, 5
                // and 9. No layer is handled twice, so layerTask may write to a per-layer slot
                // without locking.
                for (std::uint32_t layer = t; layer < layers; layer += tasks) layerTask(layer);
            } catch (...) {
                errors[t] = std::current_exception();
            }
        });
    // The tasks refer to locals of this function, and the error slots are complete only after this
    // wait.
    group.wait();
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

}  // namespace

// hardware_concurrency may return 0 when the count is unknown. The result is 1 to 8; zero layers
// still give one task, whose loop does nothing.
std::uint32_t mipTaskCount(std::uint32_t layers) {
    const std::uint32_t processors = std::max(1u, std::thread::hardware_concurrency());
    return std::max(1u, std::min({layers, 8u, processors}));
}

std::vector<RgbaMipLevel> buildMipChain(std::span<const std::uint32_t> texels, std::uint32_t side, bool colour,
                                        bool tableEncoder) {
    // Texels beyond side × side are accepted and ignored; the product is 64-bit so that a large
    // side cannot wrap.
    if (!powerOfTwo(side) || texels.empty() || texels.size() < std::uint64_t(side) * side)
        throw std::runtime_error("Mip source must be a nonempty power-of-two square");
    std::vector<RgbaMipLevel> chain;
    chain.reserve(levelCount(side));
    const std::size_t count = std::size_t(side) * side;
    // Level 0 is a plain copy and never goes through decoding and encoding.
    chain.push_back({side, std::vector<std::uint32_t>(texels.begin(), texels.begin() + static_cast<std::ptrdiff_t>(count))});

    // Level 0 as four floats per texel: linear premultiplied colour, or a unit normal.
    std::vector<float> work(4 * count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t p = texels[i];
        float* w = &work[4 * i];
        const float a = static_cast<float>(p >> 24) / 255.0f;
        if (colour) {
            // Weighting by alpha keeps hidden colours out of the average. One opaque white texel
            // beside three fully transparent ones averages to 0.25 in colour and alpha, and
            // dividing by alpha later gives white again.
            w[0] = srgb::decode(static_cast<std::uint8_t>(p)) * a;
            w[1] = srgb::decode(static_cast<std::uint8_t>(p >> 8)) * a;
            w[2] = srgb::decode(static_cast<std::uint8_t>(p >> 16)) * a;
        } else {
            // Maps 0..255 onto about -1..1, with code 128 landing near 0.004; normalise then
            // removes the quantisation error in length.
            w[0] = static_cast<float>(p & 0xFF) * 0.007843138f - 1.0f;
            w[1] = static_cast<float>((p >> 8) & 0xFF) * 0.007843138f - 1.0f;
            w[2] = static_cast<float>((p >> 16) & 0xFF) * 0.007843138f - 1.0f;
            normalise(w);
        }
        w[3] = a;
    }

    std::uint32_t s = side;
    std::vector<float> next;
    while (s > 1) {
        const std::uint32_t h = s / 2;
        next.assign(4 * std::size_t(h) * h, 0.0f);
        RgbaMipLevel level{h, std::vector<std::uint32_t>(std::size_t(h) * h)};
        for (std::uint32_t j = 0; j < h; ++j)
            for (std::uint32_t i = 0; i < h; ++i) {
                // Top-left texel of the 2×2 block. With s = 8, i = 1, j = 2 it is row 4, column 2:
                // float index 4 × (4 × 8 + 2) = 136. The row below starts 4 × s floats later.
                const float* t00 = &work[4 * (std::size_t(2 * j) * s + 2 * i)];
                const float* t10 = t00 + 4;
                const float* t01 = t00 + 4 * std::size_t(s);
                const float* t11 = t01 + 4;
                float* w = &next[4 * (std::size_t(j) * h + i)];
                for (int c = 0; c < 4; ++c) w[c] = (t00[c] + t10[c] + t01[c] + t11[c]) * 0.25f;
                std::uint32_t rgb[3];
                if (colour) {
                    // A block with no alpha has no colour to recover, so it becomes black instead
                    // of dividing by zero.
                    const float inverse = w[3] > 0.0f ? 1.0f / w[3] : 0.0f;
                    for (int c = 0; c < 3; ++c) {
                        // Rounding can push the quotient slightly above 1. Only this output value
                        // is clamped; w stays premultiplied for the next level.
                        const float v = std::clamp(w[c] * inverse, 0.0f, 1.0f);
                        rgb[c] = tableEncoder ? srgb::encodeTable(v) : srgb::encodeExact(v);
                    }
                } else {
                    // This changes the working copy as well, so the next level averages unit
                    // normals.
                    normalise(w);
                    for (int c = 0; c < 3; ++c) rgb[c] = clampedCode(w[c] * 0.5f + 0.5f);
                }
                level.texels[std::size_t(j) * h + i] = rgb[0] | (rgb[1] << 8) | (rgb[2] << 16) | (clampedCode(w[3]) << 24);
            }
        chain.push_back(std::move(level));
        // The new level becomes the source of the next one, and the old buffer is reused as
        // scratch space.
        work.swap(next);
        s = h;
    }
    return chain;
}

std::vector<std::vector<RgbaMipLevel>> buildMipChains(std::span<const std::uint32_t> texels, std::uint32_t side,
                                                      std::uint32_t layers, bool colour) {
    const std::size_t perLayer = std::size_t(side) * side;
    if (texels.size() < perLayer * layers) throw std::runtime_error("Mip source must be a nonempty power-of-two square");
    // Sized before the tasks start, so each can assign its own element without moving the others.
    std::vector<std::vector<RgbaMipLevel>> chains(layers);
    forEachLayer(layers, [&](std::uint32_t layer) {
        chains[layer] = buildMipChain(texels.subspan(perLayer * layer, perLayer), side, colour, false);
    });
    return chains;
}

// Averages the four channels independently, with no sRGB curve and no alpha weighting.
std::vector<float_texture_mips::Level> buildFloatMipChain(std::span<const std::uint16_t> halves, std::uint32_t side) {
    const std::size_t count = std::size_t(side) * side;
    if (!powerOfTwo(side) || halves.empty() || halves.size() < 4 * count)
        throw std::runtime_error("Float mip source must be a power-of-two square");
    std::vector<float> work(4 * count);
    for (std::size_t i = 0; i < 4 * count; ++i) {
        const float v = halfToFloat(halves[i]);
        // One sample outside [0, 1], infinite or NaN rejects the whole chain. Since the inputs are
        // in range, the averages below need no clamping.
        if (!std::isfinite(v) || v < 0.0f || v > 1.0f) throw std::runtime_error("Invalid reflection texture value");
        work[i] = v;
    }
    std::vector<float_texture_mips::Level> chain;
    chain.reserve(levelCount(side));
    chain.push_back({side, std::vector<std::uint16_t>(halves.begin(), halves.begin() + static_cast<std::ptrdiff_t>(4 * count))});
    std::uint32_t s = side;
    std::vector<float> next;
    while (s > 1) {
        const std::uint32_t h = s / 2;
        next.assign(4 * std::size_t(h) * h, 0.0f);
        float_texture_mips::Level level{h, std::vector<std::uint16_t>(4 * std::size_t(h) * h)};
        for (std::uint32_t j = 0; j < h; ++j)
            for (std::uint32_t i = 0; i < h; ++i) {
                const std::size_t at = 4 * (std::size_t(2 * j) * s + 2 * i), row = 4 * std::size_t(s);
                const std::size_t out = 4 * (std::size_t(j) * h + i);
                for (int c = 0; c < 4; ++c) {
                    const float v = (work[at + c] + work[at + 4 + c] + work[at + row + c] + work[at + row + 4 + c]) * 0.25f;
                    next[out + c] = v;
                    // Only the stored level is rounded to half; next keeps the float average.
                    level.halves[out + c] = floatToHalf(v);
                }
            }
        chain.push_back(std::move(level));
        work.swap(next);
        s = h;
    }
    return chain;
}

std::vector<std::vector<float_texture_mips::Level>> buildFloatMipChains(std::span<const std::uint16_t> halves,
                                                                        std::uint32_t side, std::uint32_t layers) {
    // Counted in halves, four per texel: side 256 gives 262144 per layer.
    const std::size_t perLayer = 4 * std::size_t(side) * side;
    if (halves.size() < perLayer * layers) throw std::runtime_error("Float mip source must be a power-of-two square");
    std::vector<std::vector<float_texture_mips::Level>> chains(layers);
    forEachLayer(layers, [&](std::uint32_t layer) {
        chains[layer] = buildFloatMipChain(halves.subspan(perLayer * layer, perLayer), side);
    });
    return chains;
}
