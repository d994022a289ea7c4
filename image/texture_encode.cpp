/*
 * Converts a decoded picture into a finished mip chain held in one buffer. The request is checked
 * first, then each texel is brought into the one working plane its format uses, with channel
 * choice and transfer curve applied there, so later steps need only the format. The image is
 * halved down to the size limit, stretched to whole blocks if needed, and then written out and
 * halved in turn until one texel is left, which supplies the mean colour. Colour of sRGB formats
 * is filtered in linear light, through tables built on first use.
 */
#include "image/texture_encode.h"

#include "image/bc_codec.h"
#include "image/half_float.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace texsvc {

namespace {

// Keeps a source to at most 2^28 texels, so that count times 4 channels still fits 32 bits.
constexpr std::uint32_t kMaxSourceSide = 16384;
// 0 leaves the channels as they are, 1 to 4 copy red, green, blue or alpha into all three colours,
// and 5 takes the mean of the colours.
constexpr std::uint8_t kMaxChannel = 5;

// Added before the low two bits are masked off, which rounds a side up to a multiple of 4: 5 + 3 =
// 8 stays 8, and 4 + 3 = 7 goes back to 4.
const std::uint8_t kBlockPad = 3;

// Halves go to the even neighbour under the default rounding mode. Nothing is clamped, so the
// value must already lie in the result's range.
std::uint32_t roundToInt(double v) { return static_cast<std::uint32_t>(std::nearbyint(v)); }

std::uint8_t clampByte(double v) { return static_cast<std::uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0)); }

// The arguments are not masked: one above 255 would spill into the next channel.
std::uint32_t pack(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

std::uint32_t byteOf(std::uint32_t texel, int c) { return (texel >> (8 * c)) & 255u; }

// The three usable planes, allocated for the format only.
WorkImage makeImage(std::uint8_t format, std::uint32_t width, std::uint32_t height) {
    // The other planes stay empty and must not be indexed, so code that touches texels has to pick
    // its plane by the same format.
    WorkImage image;
    image.width = width;
    image.height = height;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    if (format == kFormatR16) image.r16.resize(n);
    else if (format == kFormatRgba16f) image.rgba16f.resize(n * 4);
    else image.rgba8.resize(n);
    return image;
}

// Red, green and blue of one source texel for the byte formats other than sRGB.
std::uint8_t byteFromByte(std::uint8_t v, const EncodeRequest& r, bool srgbFormat) {
    const SrgbTables& t = srgbTables();
    // sRGB formats store curve-encoded bytes, the others linear ones. A source byte that already
    // matches passes through untouched and is spared a rounding. Otherwise it is converted: sRGB
    // 128 becomes linear 55, and linear 128 becomes sRGB 188.
    if (srgbFormat) {
        if (r.transfer == kTransferSrgb) return v;
        if (r.transfer == kTransferLinear) return linearToSrgb8(static_cast<float>(v / 255.0));
        const double x = std::clamp(std::pow(v / 255.0, static_cast<double>(r.gamma)), 0.0, 1.0);
        return linearToSrgb8(static_cast<float>(x));
    }
    if (r.transfer == kTransferLinear) return v;
    const double value = r.transfer == kTransferGamma ? std::pow(v / 255.0, static_cast<double>(r.gamma)) : t.decode[v];
    return clampByte(255.0 * std::clamp(value, 0.0, 1.0));
}

}  // namespace

const SrgbTables& srgbTables() {
    static SrgbTables tables;
    static std::once_flag once;
    // Other threads wait here until the tables are complete. The thresholds must be filled before
    // searchStart, which is computed by searching them.
    std::call_once(once, [] {
        auto curve = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        for (int i = 0; i < 256; ++i) {
            tables.decode[i] = curve(i / 255.0);
            tables.decodeFloat[i] = static_cast<float>(tables.decode[i]);
        }
        // Entry i lies halfway between bytes i and i + 1 on the encoded scale, so the count of
        // entries at most x is the nearest byte. decode[i] falls between entries i - 1 and i, so a
        // byte that is decoded and encoded again comes back unchanged. The entries ascend with the
        // curve, as upper_bound requires.
        for (int i = 0; i < 255; ++i) tables.threshold[i] = static_cast<float>(curve((i + 0.5) / 255.0));
        for (int b = 0; b < 4096; ++b)
            tables.searchStart[b] = static_cast<std::uint8_t>(
                std::upper_bound(tables.threshold, tables.threshold + 255, static_cast<float>(b) / 4096.0f) -
                tables.threshold);
    });
    return tables;
}

float srgbToLinear(std::uint8_t value) { return srgbTables().decodeFloat[value]; }

namespace {

// The number of thresholds at most x: from the start of x's bucket (x times 4096 is exact,
// so the bucket's floor is never above x), on over the few thresholds inside the bucket.
std::uint8_t encodeWith(const SrgbTables& t, float x) {
    // Tested first because converting NaN to int is undefined. Values of 0 and below use the first
    // bucket; those of 1 and above, infinity included, use the last, from where the loop runs on
    // to 255.
    if (std::isnan(x)) return 255;
    const int bucket = x > 0.0f ? (x < 1.0f ? static_cast<int>(x * 4096.0f) : 4095) : 0;
    std::uint32_t i = t.searchStart[bucket];
    while (i < 255 && t.threshold[i] <= x) ++i;
    return static_cast<std::uint8_t>(i);
}

}  // namespace

std::uint8_t linearToSrgb8(float x) { return encodeWith(srgbTables(), x); }

std::uint16_t floatToHalf(float value) {
    // Handled here so that a NaN keeps its sign but loses its payload.
    if (std::isnan(value)) return static_cast<std::uint16_t>(std::signbit(value) ? 0xFE00 : 0x7E00);
    // The leading :: is essential here and in halfToFloat: without it the name would find the
    // function itself and recurse without end.
    return ::floatToHalf(value);
}

float halfToFloat(std::uint16_t half) { return ::halfToFloat(half); }

WorkImage halveImage(const WorkImage& src, std::uint8_t format) {
    // An odd side is rounded down and its last row or column left out: a width of 5 gives 2 and
    // reads columns 0 to 3. These sizes must agree with the shifts in mipLevelBytes, from which
    // encodeTexture reserves the space of each level.
    const std::uint32_t w = std::max<std::uint32_t>(1, src.width / 2), h = std::max<std::uint32_t>(1, src.height / 2);
    WorkImage out = makeImage(format, w, h);
    const bool srgb = isSrgbFormat(format);
    // Looked up once: per texel the shared tables' guard cost as much as the arithmetic.
    const SrgbTables& tables = srgbTables();
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::size_t y0 = 2 * static_cast<std::size_t>(y);
        const std::size_t y1 = src.height == 1 ? y0 : y0 + 1;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t x0 = 2 * static_cast<std::size_t>(x);
            const std::size_t x1 = src.width == 1 ? x0 : x0 + 1;
            const std::size_t i00 = y0 * src.width + x0, i10 = y0 * src.width + x1;
            const std::size_t i01 = y1 * src.width + x0, i11 = y1 * src.width + x1;
            const std::size_t o = static_cast<std::size_t>(y) * w + x;
            // The mean of the two vertical pairs' means; a 1-texel side repeats its only
            // row or column, which leaves the mean of 2 or 1 values exact.
            auto mean = [](float a, float b, float c, float d) { return ((a + c) / 2.0f + (b + d) / 2.0f) / 2.0f; };
            if (format == kFormatR16) {
                // Sums of four 16-bit values are exact in a float, so the only rounding is the
                // final one, with ties to even: 1, 1, 2, 2 have the mean 1.5 and give 2, while 0,
                // 0, 1, 1 give 0.
                const float m = mean(src.r16[i00], src.r16[i10], src.r16[i01], src.r16[i11]);
                out.r16[o] = static_cast<std::uint16_t>(std::clamp(std::nearbyint(m), 0.0f, 65535.0f));
            } else if (format == kFormatRgba16f) {
                for (int c = 0; c < 4; ++c) {
                    // Nothing is clamped, so values above 1 survive into the smaller levels. An
                    // infinity or NaN among the four texels carries over into the result.
                    const float m = mean(halfToFloat(src.rgba16f[4 * i00 + c]), halfToFloat(src.rgba16f[4 * i10 + c]),
                                         halfToFloat(src.rgba16f[4 * i01 + c]), halfToFloat(src.rgba16f[4 * i11 + c]));
                    out.rgba16f[4 * o + c] = floatToHalf(m);
                }
            } else {
                std::uint32_t channels[4];
                for (int c = 0; c < 4; ++c) {
                    const std::uint32_t a = byteOf(src.rgba8[i00], c), b = byteOf(src.rgba8[i10], c),
                                        cc = byteOf(src.rgba8[i01], c), d = byteOf(src.rgba8[i11], c);
                    // Colour is averaged as linear light and encoded again: two texels of 0 and
                    // two of 255 give 188, where averaging the bytes would give 128. Alpha has no
                    // curve and is averaged as stored.
                    if (srgb && c < 3) {
                        channels[c] = encodeWith(tables, mean(tables.decodeFloat[a], tables.decodeFloat[b],
                                                              tables.decodeFloat[cc], tables.decodeFloat[d]));
                    } else {
                        const float m = mean(static_cast<float>(a), static_cast<float>(b), static_cast<float>(cc),
                                             static_cast<float>(d));
                        channels[c] = static_cast<std::uint32_t>(std::clamp(std::nearbyint(m), 0.0f, 255.0f));
                    }
                }
                out.rgba8[o] = pack(channels[0], channels[1], channels[2], channels[3]);
            }
        }
    }
    return out;
}

// Stretches the whole picture to the new size instead of adding a border, so texture coordinates
// from 0 to 1 still cover all of it. Only the rgba8 plane is read and made, so the format must be
// one that uses it.
WorkImage resampleImage(const WorkImage& src, std::uint8_t format, std::uint32_t width, std::uint32_t height) {
    WorkImage out = makeImage(kFormatRgba8, width, height);
    const bool srgb = isSrgbFormat(format);
    const float w = static_cast<float>(src.width), h = static_cast<float>(src.height);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Lines up texel centres. From 6 rows to 8, row 1 lands at 1.5 × 6 / 8 - 0.5 = 0.625, a
        // blend of source rows 0 and 1 with weight 0.625 on row 1, while row 0 lands at -0.125.
        float sy = (static_cast<float>(y) + 0.5f) * h / static_cast<float>(height) - 0.5f;
        // Repeats the border texels. Without the clamp a negative position would be converted to
        // unsigned below, and the last rows would read past the image; y1 needs its own limit for
        // the same reason.
        sy = std::clamp(sy, 0.0f, h - 1.0f);
        const std::uint32_t y0 = static_cast<std::uint32_t>(std::floor(sy));
        const std::uint32_t y1 = std::min(y0 + 1, src.height - 1);
        const float fy = sy - static_cast<float>(y0);
        for (std::uint32_t x = 0; x < width; ++x) {
            float sx = (static_cast<float>(x) + 0.5f) * w / static_cast<float>(width) - 0.5f;
            sx = std::clamp(sx, 0.0f, w - 1.0f);
            const std::uint32_t x0 = static_cast<std::uint32_t>(std::floor(sx));
            const std::uint32_t x1 = std::min(x0 + 1, src.width - 1);
            const float fx = sx - static_cast<float>(x0);
            const std::uint32_t p00 = src.rgba8[static_cast<std::size_t>(y0) * src.width + x0];
            const std::uint32_t p10 = src.rgba8[static_cast<std::size_t>(y0) * src.width + x1];
            const std::uint32_t p01 = src.rgba8[static_cast<std::size_t>(y1) * src.width + x0];
            const std::uint32_t p11 = src.rgba8[static_cast<std::size_t>(y1) * src.width + x1];
            std::uint32_t channels[4];
            for (int c = 0; c < 4; ++c) {
                // Colour is blended in linear light, as in halveImage, so padding does not darken
                // edges between bright and dark texels.
                const bool linearise = srgb && c < 3;
                auto value = [&](std::uint32_t p) {
                    const std::uint8_t b = static_cast<std::uint8_t>(byteOf(p, c));
                    return linearise ? srgbToLinear(b) : static_cast<float>(b);
                };
                const float v = ((1 - fx) * value(p00) + fx * value(p10)) * (1 - fy) +
                                ((1 - fx) * value(p01) + fx * value(p11)) * fy;
                channels[c] = linearise ? linearToSrgb8(v)
                                        : static_cast<std::uint32_t>(std::clamp(std::nearbyint(v), 0.0f, 255.0f));
            }
            out.rgba8[static_cast<std::size_t>(y) * width + x] = pack(channels[0], channels[1], channels[2], channels[3]);
        }
    }
    return out;
}

// The destination must have room for mipLevelBytes of this image's size. Two-byte values are split
// by shifts, low byte first, so the output does not depend on the host's byte order.
void writeLevel(const WorkImage& image, std::uint8_t format, std::uint8_t* destination) {
    const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
    switch (format) {
    case kFormatR8:
        for (std::size_t i = 0; i < n; ++i) destination[i] = static_cast<std::uint8_t>(image.rgba8[i]);
        break;
    case kFormatR16:
        for (std::size_t i = 0; i < n; ++i) {
            destination[2 * i] = static_cast<std::uint8_t>(image.r16[i]);
            destination[2 * i + 1] = static_cast<std::uint8_t>(image.r16[i] >> 8);
        }
        break;
    case kFormatRgba8:
    case kFormatRgba8Srgb:
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < 4; ++c) destination[4 * i + c] = static_cast<std::uint8_t>(byteOf(image.rgba8[i], c));
        break;
    case kFormatRgba16f:
        for (std::size_t i = 0; i < 4 * n; ++i) {
            destination[2 * i] = static_cast<std::uint8_t>(image.rgba16f[i]);
            destination[2 * i + 1] = static_cast<std::uint8_t>(image.rgba16f[i] >> 8);
        }
        break;
    default:
        // Sides need not be multiples of 4 here: a 4 × 4 level is followed by 2 × 2 and 1 × 1, and
        // mipLevelBytes counts one whole block for each.
        bc_codec::encodeBlocks(format, image.rgba8.data(), image.width, image.height, destination);
        break;
    }
}

bool encodeTexture(const SourceImage& source, const EncodeRequest& request, MipSet& out, std::string& error) {
    const std::uint8_t format = request.format;
    // Also turns away format 0 and numbers above 9, so the steps below can rely on a known format
    // with a non-zero unit size.
    if (!formatFitsUse(request.use, format)) {
        error = std::string("format ") + formatName(format) + " does not fit use " + useName(request.use);
        return false;
    }
    if (source.width < 1 || source.width > kMaxSourceSide || source.height < 1 || source.height > kMaxSourceSide) {
        error = "bad source size";
        return false;
    }
    if (request.channel > kMaxChannel) {
        error = "bad channel";
        return false;
    }
    const std::size_t texels = static_cast<std::size_t>(source.width) * source.height;
    // A longer buffer is accepted; only its first texels × 4 values are read.
    if ((source.isFloat ? source.rgbaFloat.size() : source.rgba8.size()) < texels * 4) {
        error = "short source";
        return false;
    }

    // Convert every texel into the format's plane.
    WorkImage image = makeImage(format, source.width, source.height);
    const SrgbTables& tables = srgbTables();
    const bool srgbFormat = isSrgbFormat(format);
    // Both flags describe the source, because they are updated before the channel choice. Asking
    // for red alone yields a grey picture, yet kFlagGrey is set only if every source texel was
    // grey.
    bool grey = true, alpha = false;
    for (std::size_t i = 0; i < texels; ++i) {
        if (source.isFloat) {
            float r = source.rgbaFloat[4 * i], g = source.rgbaFloat[4 * i + 1], b = source.rgbaFloat[4 * i + 2],
                  a = source.rgbaFloat[4 * i + 3];
            // NaN compares unequal to everything, so a NaN colour clears grey and a NaN alpha sets
            // alpha.
            grey = grey && r == g && g == b;
            alpha = alpha || a != 1.0f;
            if (request.channel >= 1 && request.channel <= 4) {
                // The right side is evaluated before anything is assigned, and alpha becomes
                // opaque only afterwards, so channel 4 still reads the source's alpha.
                r = g = b = (request.channel == 1 ? r : request.channel == 2 ? g : request.channel == 3 ? b : a);
                a = 1.0f;
            } else if (request.channel == 5) {
                r = g = b = (r + g + b) / 3.0f;
                a = 1.0f;
            }
            // Float sources are taken as linear: the request's transfer and gamma are not applied
            // to them. In this format they are also stored unclamped, so brightness above 1 is
            // kept, and NaN stays NaN.
            if (format == kFormatRgba16f) {
                image.rgba16f[4 * i] = floatToHalf(r);
                image.rgba16f[4 * i + 1] = floatToHalf(g);
                image.rgba16f[4 * i + 2] = floatToHalf(b);
                image.rgba16f[4 * i + 3] = floatToHalf(a);
                continue;
            }
            // NaN has no integer value: it counts as 0 before any conversion to integers.
            auto sane = [](float v) { return std::isnan(v) ? 0.0f : v; };
            r = sane(r);
            g = sane(g);
            b = sane(b);
            a = sane(a);
            if (format == kFormatR16) {
                // Only red is stored; after a channel choice it holds the chosen value.
                image.r16[i] = static_cast<std::uint16_t>(
                    std::clamp(std::nearbyint(static_cast<double>(r) * 65535.0), 0.0, 65535.0));
                continue;
            }
            std::uint32_t c[3];
            const float rgb[3] = {r, g, b};
            for (int k = 0; k < 3; ++k) {
                const double x = std::clamp(static_cast<double>(rgb[k]), 0.0, 1.0);
                c[k] = srgbFormat ? linearToSrgb8(static_cast<float>(x)) : clampByte(x * 255.0);
            }
            // Alpha is scaled without a curve even when the format is sRGB.
            const std::uint32_t av = static_cast<std::uint32_t>(
                std::clamp(std::nearbyint(std::clamp(a, 0.0f, 1.0f) * 255.0f), 0.0f, 255.0f));
            image.rgba8[i] = pack(c[0], c[1], c[2], av);
            continue;
        }

        std::uint8_t r = source.rgba8[4 * i], g = source.rgba8[4 * i + 1], b = source.rgba8[4 * i + 2],
                     a = source.rgba8[4 * i + 3];
        grey = grey && r == g && g == b;
        alpha = alpha || a != 255;
        if (request.channel >= 1 && request.channel <= 4) {
            r = g = b = (request.channel == 1 ? r : request.channel == 2 ? g : request.channel == 3 ? b : a);
            a = 255;
        } else if (request.channel == 5) {
            // The mean is taken of the stored bytes, before any transfer curve: 10, 11 and 11 give
            // 10.67, rounded to 11.
            const float m = (static_cast<float>(r) + static_cast<float>(g) + static_cast<float>(b)) / 3.0f;
            r = g = b = static_cast<std::uint8_t>(std::clamp(std::nearbyint(m), 0.0f, 255.0f));
            a = 255;
        }
        if (format == kFormatRgba16f) {
            const std::uint8_t rgb[3] = {r, g, b};
            for (int k = 0; k < 3; ++k) {
                // The half-float format holds linear light, so the source's curve is undone here,
                // without rounding to bytes in between.
                const double v = request.transfer == kTransferLinear  ? rgb[k] / 255.0
                                 : request.transfer == kTransferGamma ? std::pow(rgb[k] / 255.0, static_cast<double>(request.gamma))
                                                                      : tables.decode[rgb[k]];
                image.rgba16f[4 * i + k] = floatToHalf(static_cast<float>(v));
            }
            image.rgba16f[4 * i + 3] = floatToHalf(static_cast<float>(a / 255.0));
        } else if (format == kFormatR16) {
            // 257 repeats the byte in both halves, so 128 becomes 32896 and 255 becomes 65535
            // exactly. The gamma case needs its clamp because a negative gamma gives powers above
            // 1, and infinity for a byte of 0.
            std::uint32_t v;
            if (request.transfer == kTransferLinear) v = r * 257u;
            else if (request.transfer == kTransferSrgb) v = roundToInt(tables.decode[r] * 65535.0);
            else v = static_cast<std::uint32_t>(std::clamp(
                     std::nearbyint(std::pow(r / 255.0, static_cast<double>(request.gamma)) * 65535.0), 0.0, 65535.0));
            image.r16[i] = static_cast<std::uint16_t>(v);
        } else {
            image.rgba8[i] = pack(byteFromByte(r, request, srgbFormat), byteFromByte(g, request, srgbFormat),
                                  byteFromByte(b, request, srgbFormat), a);
        }
    }

    // Size limit, then block padding.
    while (request.maxSize != 0 && std::max(image.width, image.height) > request.maxSize) image = halveImage(image, format);
    // Padding comes after the limit, so a side may end slightly above it: 1000 with a limit of 250
    // is halved to 250 and then padded to 252. Smaller levels are made from the padded image,
    // which keeps them in step with the sizes computed from out.width and out.height.
    if (isBlockFormat(format) && (image.width % 4 != 0 || image.height % 4 != 0))
        image = resampleImage(image, format, (image.width + kBlockPad) & ~3u, (image.height + kBlockPad) & ~3u);

    // Drops whatever the caller's set held before, a file mapping included.
    out = MipSet{};
    out.request = request;
    out.width = image.width;
    out.height = image.height;
    out.mipCount = mipLevelCount(image.width, image.height);
    out.flags = (grey ? kFlagGrey : 0u) | (alpha ? kFlagAlpha : 0u);
    std::uint64_t total = 0;
    for (std::uint32_t k = 0; k < out.mipCount; ++k) {
        // Levels lie back to back in the buffer. An 8 × 8 bc1-srgb image has levels of 32, 8, 8
        // and 8 bytes, so the offsets are 0, 32, 40 and 48 and the total is 56.
        out.levelOffsets.push_back(total);
        out.levelSizes.push_back(mipLevelBytes(format, out.width, out.height, k));
        total += out.levelSizes.back();
    }
    out.bytes.assign(static_cast<std::size_t>(total), 0);
    // Taken only once the buffer has its final size; resizing it later could leave base dangling.
    out.base = out.bytes.data();
    for (std::uint32_t k = 0; k < out.mipCount; ++k) {
        writeLevel(image, format, out.bytes.data() + out.levelOffsets[k]);
        // Not halved after the last level, so image ends as the 1 × 1 level that the mean is read
        // from.
        if (k + 1 < out.mipCount) image = halveImage(image, format);
    }

    // The colour a GPU sampling the smallest level returns.
    if (format == kFormatR16) {
        out.mean = {image.r16[0] / 65535.0f, 0.0f, 0.0f, 1.0f};
    } else if (format == kFormatRgba16f) {
        for (int c = 0; c < 4; ++c) out.mean[c] = halfToFloat(image.rgba16f[c]);
    } else {
        // Read before block compression, so coding error does not enter the mean. Sampling an sRGB
        // format returns linear colour, hence the decoding below.
        const std::uint32_t t = image.rgba8[0];
        for (int c = 0; c < 3; ++c) {
            const std::uint8_t v = static_cast<std::uint8_t>(byteOf(t, c));
            out.mean[c] = srgbFormat ? srgbToLinear(v) : static_cast<float>(v) / 255.0f;
        }
        out.mean[3] = static_cast<float>(byteOf(t, 3)) / 255.0f;
        // Channels the format does not hold are overwritten with what sampling gives for them: 0
        // for colour and 1 for alpha.
        if (format == kFormatBc1Srgb) out.mean[3] = 1.0f;
        if (format == kFormatBc4 || format == kFormatR8) out.mean = {out.mean[0], 0.0f, 0.0f, 1.0f};
        if (format == kFormatBc5) out.mean = {out.mean[0], out.mean[1], 0.0f, 1.0f};
    }
    return true;
}

}  // namespace texsvc
