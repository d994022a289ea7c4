/*
 * Grades a linear pixel colour, tone maps it and encodes it for display. loadLook runs first and
 * decodes the settings into a Look, which the pixel functions then only read, so pixels do not
 * depend on each other. displayColour passes the colour through the tone curves, hueMix,
 * curveLookup and applyLut, and drawLogo blends over its encoded result. A Look points into the
 * post buffer instead of copying tables and images, so that buffer must stay alive and unchanged
 * while the Look is in use.
 */
#pragma once
// The colour pipeline of post_contract.h, steps 3 to 15, as the tone map, the filter and
// the composite apply it. `Look` gathers what one dispatch reads of the frame environment
// and the post constants once; `displayColour` runs the steps for one pixel.

#include <cmath>
#include <cstdint>

#include "kernels/post/post_kernel_support.h"

namespace post_kernels {

// A view that does not own its pixels. imageBlock sets the pointer only once the size has been
// checked, so ok() also implies that width and height are at least 1.
struct ImageBlock {
    const float* pixels = nullptr;  // RGBA rows, top first
    std::uint32_t width = 0, height = 0;
    bool ok() const { return pixels != nullptr; }
};

// An image block (lens dirt, logo) of the post data: a (width, height) header, then pixels.
inline ImageBlock imageBlock(const SgpuView* post, std::uint32_t offset) {
    ImageBlock b;
    if (!offset || !post || !post->data) return b;
    const F4 header = element(post, offset);
    const auto w = static_cast<std::uint32_t>(header.v[0]), h = static_cast<std::uint32_t>(header.v[1]);
    // Offsets count 16-byte elements, and the header takes one. A 4 x 2 image at offset 10 needs
    // (10 + 1 + 8) * 16 = 304 bytes; a shorter buffer yields an empty block.
    if (w == 0 || h == 0 || (static_cast<std::uint64_t>(offset) + 1 + static_cast<std::uint64_t>(w) * h) * 16 > post->size)
        return b;
    b.pixels = reinterpret_cast<const float*>(post->data + (static_cast<std::uint64_t>(offset) + 1) * 16);
    b.width = w;
    b.height = h;
    return b;
}

// Bilinear taps of an image block at (u, v) in its pixel coordinates, coordinates clamped.
inline F4 sampleBlock(const ImageBlock& b, float u, float v) {
    // Pixel centres lie on whole coordinates here, so callers subtract 0.5 first. floor also keeps
    // the weights in range below zero: u = -0.25 gives i = -1 and tu = 0.75, and both taps clamp
    // to column 0. The block must be ok().
    const float fu = std::floor(u), fv = std::floor(v);
    const int i = static_cast<int>(fu), j = static_cast<int>(fv);
    const float tu = u - fu, tv = v - fv;
    auto tap = [&](int x, int y) {
        x = x < 0 ? 0 : (x >= static_cast<int>(b.width) ? static_cast<int>(b.width) - 1 : x);
        y = y < 0 ? 0 : (y >= static_cast<int>(b.height) ? static_cast<int>(b.height) - 1 : y);
        return b.pixels + (static_cast<std::uint64_t>(y) * b.width + static_cast<std::uint64_t>(x)) * 4;
    };
    const float *a = tap(i, j), *c = tap(i + 1, j), *d = tap(i, j + 1), *e = tap(i + 1, j + 1);
    const float w0 = (1 - tu) * (1 - tv), w1 = tu * (1 - tv), w2 = (1 - tu) * tv, w3 = tu * tv;
    F4 out;
    for (int k = 0; k < 4; ++k) out.v[k] = a[k] * w0 + c[k] * w1 + d[k] * w2 + e[k] * w3;
    return out;
}

// The linear piece also takes zero and negative input, which keeps them away from fastPow.
inline float srgbEncode(float c) { return c <= 0.0031308f ? 12.92f * c : 1.055f * fastPow(c, 1.0f / 2.4f) - 0.055f; }
// Inverse of srgbEncode; the threshold is the encoder's one times 12.92.
inline float srgbDecode(float v) { return v <= 0.04045f ? v / 12.92f : fastPow((v + 0.055f) / 1.055f, 2.4f); }
// Log encoding for LUTs that take scene values above 1. The straight piece below 2^-7 keeps zero
// finite, at about 0.073; 0.18 lands near 0.414.
inline float acescct(float x) {
    return x <= 0.0078125f ? 10.5402377416545f * x + 0.0729055341958355f : (fastLog2(x) + 9.72f) / 17.52f;
}

// A null curves or lut pointer means that step is skipped, so loadLook sets them only after its
// checks pass.
struct Look {
    // Settings words (frame environment).
    float contrastExponent = 1, burn = 0;
    bool filmic = false;
    int curve = 0;
    float saturation = 1, vignette = 0;
    // Post constants.
    std::uint32_t flags = 0;
    float lift[3] = {0, 0, 0}, gain[3] = {1, 1, 1}, gamma[3] = {1, 1, 1};
    float lightness = 0, gradeHue = 0, displayGamma = 1;
    float hue[8] = {}, sat[8] = {}, lum[8] = {};
    const float* curves = nullptr;  // 256 x (master, R, G, B)
    // LUT.
    const float* lut = nullptr;     // entries, four floats each
    // When lut is set, lutSize is at least 2 and lutDimensions is 1 or 3; lutAxis and applyLut
    // rely on both.
    std::uint32_t lutSize = 0, lutDimensions = 3;
    float domainMin[3] = {0, 0, 0}, domainScale[3] = {1, 1, 1};
    float lutIntensity = 0;
    int lutSpace = 0;
    // Logo.
    ImageBlock logo;
    float logoRect[4] = {0, 0, 0, 0}, logoOpacity = 0;
    // Vignette normalisation.
    float halfW = 0, halfH = 0, inverseCorner = 0;
};

inline Look loadLook(const FrameInputs& in) {
    Look k;
    const float contrast = clampTo(in.word(21), -1.0f, 1.0f);
    // Contrast from -1 to 1 becomes an exponent from 0.5 to 1.5, with 0 leaving the colour
    // unchanged.
    k.contrastExponent = 1.0f + 0.5f * contrast;
    // Inverted: a setting of 1 means no highlight compression, and 0 means the strongest.
    k.burn = 1.0f - clamp01(in.word(22));
    k.filmic = in.word(23) >= 0.5f;
    const float curveWord = clampTo(in.word(100), 0.0f, 2.0f);
    k.curve = static_cast<int>(std::round(curveWord));
    k.saturation = clampTo(in.word(8), 0.0f, 2.0f);
    k.vignette = clamp01(in.word(96));
    const F4 e0 = in.constant(post_contract::kFlagsAndOffsets);
    // Converted by value, not by bits as the outline constants are, so the flags are exact only
    // while they fit a float's 24-bit integer range.
    k.flags = static_cast<std::uint32_t>(e0.v[0]);
    const F4 lift = in.constant(post_contract::kLift), gain = in.constant(post_contract::kGain),
             gamma = in.constant(post_contract::kGamma), modes = in.constant(post_contract::kModes);
    for (int c = 0; c < 3; ++c) {
        k.lift[c] = lift.v[c];
        k.gain[c] = gain.v[c];
        k.gamma[c] = gamma.v[c];
    }
    k.lightness = lift.v[3];
    k.gradeHue = gain.v[3];
    k.displayGamma = gamma.v[3];
    for (int i = 0; i < 4; ++i) {
        // The eight hue bands span two consecutive constants, four bands in each.
        k.hue[i] = in.constant(post_contract::kHueShift).v[i];
        k.hue[4 + i] = in.constant(post_contract::kHueShift + 1).v[i];
        k.sat[i] = in.constant(post_contract::kSaturation).v[i];
        k.sat[4 + i] = in.constant(post_contract::kSaturation + 1).v[i];
        k.lum[i] = in.constant(post_contract::kLuminance).v[i];
        k.lum[4 + i] = in.constant(post_contract::kLuminance + 1).v[i];
    }
    // If the buffer cannot hold the whole constant block, the pointer stays null and the curve
    // step drops out.
    if ((k.flags & post_contract::kFlagCurves) && in.post && in.post->size >= post_contract::kPostConstantBytes)
        k.curves = reinterpret_cast<const float*>(in.post->data + post_contract::kCurveTable * 16);
    const auto lutOffset = static_cast<std::uint32_t>(e0.v[1]);
    if ((k.flags & post_contract::kFlagLut) && lutOffset) {
        const F4 header = in.constant(lutOffset), lo = in.constant(lutOffset + 1), hi = in.constant(lutOffset + 2);
        const auto n = static_cast<std::uint32_t>(header.v[0]);
        const auto dims = static_cast<std::uint32_t>(header.v[1]);
        // A 1D table has n entries and a 3D one n cubed, so n = 33 gives 35937, plus three
        // elements for the header and the domain bounds. 64-bit arithmetic keeps the cube from
        // wrapping at 32 bits.
        const std::uint64_t entries = dims == 1 ? n : static_cast<std::uint64_t>(n) * n * n;
        // At least two entries per axis are needed, since each lookup blends an entry with the
        // next one.
        if (n >= 2 && (dims == 1 || dims == 3) &&
            (static_cast<std::uint64_t>(lutOffset) + 3 + entries) * 16 <= in.post->size) {
            k.lut = reinterpret_cast<const float*>(in.post->data + (static_cast<std::uint64_t>(lutOffset) + 3) * 16);
            k.lutSize = n;
            k.lutDimensions = dims;
            for (int c = 0; c < 3; ++c) {
                k.domainMin[c] = lo.v[c];
                k.domainScale[c] = 1.0f / (hi.v[c] - lo.v[c]);
            }
            k.lutIntensity = modes.v[0];
            k.lutSpace = static_cast<int>(modes.v[1]);
        }
    }
    if (k.flags & post_contract::kFlagLogo) {
        // A block that fails its checks comes back empty, and drawLogo then returns the colour
        // untouched.
        k.logo = imageBlock(in.post, static_cast<std::uint32_t>(e0.v[3]));
        const F4 rect = in.constant(post_contract::kLogoRectangle);
        for (int i = 0; i < 4; ++i) k.logoRect[i] = rect.v[i];
        k.logoOpacity = in.constant(post_contract::kLogoAndPlan).v[0];
    }
    k.halfW = 0.5f * static_cast<float>(in.width);
    k.halfH = 0.5f * static_cast<float>(in.height);
    // Scales squared distance from the centre so that an image corner gives 1. For 1920 x 1080 the
    // divisor is 960² + 540² = 1213200.
    k.inverseCorner = 1.0f / (k.halfW * k.halfW + k.halfH * k.halfH);
    return k;
}

// --- Tone curves -----------------------------------------------------------------------------
inline float acesFit(float c) {
    return clamp01((c * (2.51f * c + 0.03f)) / (c * (2.43f * c + 0.59f) + 0.14f));
}
// The subtracted 0.02 / 0.3 equals the fraction's value at zero, so black stays black.
inline float hableF(float x) { return (x * (0.15f * x + 0.05f) + 0.004f) / (x * (0.15f * x + 0.5f) + 0.06f) - 0.02f / 0.3f; }
// Dividing by hableF(11.2) sets the white point: with the doubling, an input of 5.6 reaches 1 and
// brighter ones clamp.
inline float hable(float c) { return clamp01(hableF(2.0f * c) / hableF(11.2f)); }
inline C3 agx(C3 c) {
    float v[3] = {0.842479062253094f * c.r + 0.0784335999999992f * c.g + 0.0792237451477643f * c.b,
                  0.0423282422610123f * c.r + 0.878468636469772f * c.g + 0.0791661274605434f * c.b,
                  0.0423756549057051f * c.r + 0.0784336f * c.g + 0.879142973793104f * c.b};
    for (float& x : v) {
        // Maps 16.5 stops of log2 exposure to 0..1; the 1e-10 floor keeps the logarithm finite for
        // black. An input of 0.18 has a log2 of about -2.474, which gives 10 / 16.5, about 0.61.
        x = (clampTo(fastLog2(maxf(x, 1e-10f)), -12.47393f, 4.026069f) + 12.47393f) / (4.026069f + 12.47393f);
        const float x2 = x * x, x4 = x2 * x2;
        x = 15.5f * x4 * x2 - 40.14f * x4 * x + 31.96f * x4 - 6.868f * x2 * x + 0.4298f * x2 + 0.1191f * x - 0.00232f;
    }
    const float o[3] = {1.19687900512017f * v[0] - 0.0980208811401368f * v[1] - 0.0990297440797205f * v[2],
                        -0.0528968517574562f * v[0] + 1.15190312990417f * v[1] - 0.0989611768448433f * v[2],
                        -0.0529716355144438f * v[0] - 0.0980434501171241f * v[1] + 1.15107367264116f * v[2]};
    // The curve's output is display encoded. The 2.2 power brings it back to linear, because
    // displayColour applies the sRGB encoding itself later.
    return {clamp01(fastPow(o[0], 2.2f)), clamp01(fastPow(o[1], 2.2f)), clamp01(fastPow(o[2], 2.2f))};
}

// --- Hue mix ---------------------------------------------------------------------------------
inline C3 hueMix(const Look& k, C3 c) {
    const float mx = maxf(c.r, maxf(c.g, c.b)), mn = minf(c.r, minf(c.g, c.b));
    const float chroma = mx - mn;
    float h = 0;
    if (chroma > 0) {
        if (mx == c.r) {
            h = (c.g - c.b) / chroma;
            // Hues between magenta and red come out negative and wrap: (1, 0, 0.5) gives -0.5,
            // then 5.5, then 0.917 of a turn.
            if (h < 0) h += 6;
        } else if (mx == c.g) {
            h = (c.b - c.r) / chroma + 2;
        } else {
            h = (c.r - c.g) / chroma + 4;
        }
        h /= 6;
    }
    float s = mx > 0 ? chroma / mx : 0, v = mx;
    // The band centres are unevenly spaced. The ninth entry is band 0 again, one full turn later,
    // so that the last interval has an end.
    static const float kCentres[9] = {0.0f, 1.0f / 12, 1.0f / 6, 1.0f / 3, 0.5f, 2.0f / 3, 0.75f, 5.0f / 6, 1.0f};
    int a = 0;
    while (a < 7 && h >= kCentres[a + 1]) ++a;
    // Past the last centre, band 7 blends back into band 0: a hue of 0.917 gives a = 7, b = 0 and
    // t = 0.5.
    const int b = (a + 1) & 7;
    const float t = (h - kCentres[a]) / (kCentres[a + 1] - kCentres[a]);
    const float shift = (1 - t) * k.hue[a] + t * k.hue[b];
    const float satMix = (1 - t) * k.sat[a] + t * k.sat[b];
    const float lumMix = (1 - t) * k.lum[a] + t * k.lum[b];
    // A band shift of 1 turns the hue by 30 degrees, while gradeHue is in degrees and applies to
    // the whole circle.
    float hh = h + shift / 12.0f + k.gradeHue / 360.0f;
    hh -= std::floor(hh);
    const float s0 = s;
    s = clamp01(s * (1 + satMix));
    // Weighted by the saturation before adjustment, so the luminance change fades out towards
    // grey.
    v = clamp01(v * (1 + 0.5f * s0 * lumMix));
    const float h6 = hh * 6.0f;
    float sector = std::floor(h6);
    const float f = h6 - sector;
    // Rounding can leave hh at exactly 1 after the wrap; the remainder sends that sector 6 back to
    // 0.
    int i = static_cast<int>(sector) % 6;
    if (i < 0) i += 6;
    const float p = v * (1 - s), q = v * (1 - s * f), u = v * (1 - s * (1 - f));
    switch (i) {
    case 0: return {v, u, p};
    case 1: return {q, v, p};
    case 2: return {p, v, u};
    case 3: return {p, q, v};
    case 4: return {u, p, v};
    default: return {v, p, q};
    }
}

// --- Curve table and LUT ---------------------------------------------------------------------
inline float curveLookup(const float* table, int column, float v) {
    const float p = clamp01(v) * 255.0f;
    float fi = std::floor(p);
    // Keeps i + 1 inside the 256 rows: v = 1 gives p = 255, i = 254 and f = 1, which reads the
    // last row exactly.
    if (fi > 254.0f) fi = 254.0f;
    const int i = static_cast<int>(fi);
    const float f = p - fi;
    return table[i * 4 + column] * (1 - f) + table[(i + 1) * 4 + column] * f;
}

// Splits a coordinate in 0..1 into a lower entry and a blend weight. With n = 33, u = 1 gives i =
// 31 and f = 1, so i + 1 stays in the table. n must be at least 2.
inline void lutAxis(float u, std::uint32_t n, int& i, float& f) {
    const float p = u * static_cast<float>(n - 1);
    float fi = std::floor(p);
    if (fi > static_cast<float>(n - 2)) fi = static_cast<float>(n - 2);
    i = static_cast<int>(fi);
    f = p - fi;
}

inline C3 applyLut(const Look& k, C3 x) {
    const float in[3] = {x.r, x.g, x.b};
    float u[3];
    for (int c = 0; c < 3; ++c) u[c] = clamp01((in[c] - k.domainMin[c]) * k.domainScale[c]);
    const std::uint32_t n = k.lutSize;
    float out[3];
    if (k.lutDimensions == 1) {
        for (int c = 0; c < 3; ++c) {
            int i;
            float f;
            lutAxis(u[c], n, i, f);
            // In a 1D table each channel reads its own column, so channels cannot influence one
            // another.
            out[c] = k.lut[i * 4 + c] * (1 - f) + k.lut[(i + 1) * 4 + c] * f;
        }
    } else {
        int i[3];
        float f[3];
        for (int c = 0; c < 3; ++c) lutAxis(u[c], n, i[c], f[c]);
        for (int c = 0; c < 3; ++c) {
            float acc = 0;
            // Trilinear blend of the cell's eight corners: bits 0, 1 and 2 of corner choose the
            // upper red, green and blue entry, and the weights sum to 1.
            for (int corner = 0; corner < 8; ++corner) {
                const int dr = corner & 1, dg = (corner >> 1) & 1, db = (corner >> 2) & 1;
                const float w = (dr ? f[0] : 1 - f[0]) * (dg ? f[1] : 1 - f[1]) * (db ? f[2] : 1 - f[2]);
                // Red varies fastest. With n = 33, entry (1, 2, 3) is at 1 + 66 + 3267 = 3334.
                const std::uint64_t index = static_cast<std::uint64_t>(i[0] + dr) +
                                            static_cast<std::uint64_t>(n) * (i[1] + dg) +
                                            static_cast<std::uint64_t>(n) * n * (i[2] + db);
                acc += w * k.lut[index * 4 + c];
            }
            out[c] = acc;
        }
    }
    return {out[0], out[1], out[2]};
}

// --- Steps 3 to 14 -----------------------------------------------------------------------------
// `s` is the colour after step 2; the result is the encoded display colour before the logo.
inline C3 displayColour(const Look& k, C3 s, std::uint32_t x, std::uint32_t y) {
    float c[3] = {s.r, s.g, s.b};
    // 3, 4. Contrast around middle grey, highlight burn.
    for (float& v : c) {
        // Pivots on 0.18, which stays put: at exponent 1.5, 0.72 is four times the pivot and
        // becomes 0.18 * 8 = 1.44. Negative values become 0 on both paths.
        if (k.contrastExponent != 1.0f) v = v > 0.0f ? 0.18f * fastPow(v / 0.18f, k.contrastExponent) : 0.0f;
        else v = v > 0.0f ? v : 0.0f;
        v = v / (1.0f + k.burn * v);
    }
    // Saved before the tone curve clamps to 1, since a LUT with lutSpace 2 needs the highlights
    // above that.
    const C3 curveInput{c[0], c[1], c[2]};
    // 5. Tone curve.
    const bool lutLog = k.lut && k.lutSpace == 2;
    if (lutLog || !k.filmic) {
        for (float& v : c) v = clamp01(v);
    } else if (k.curve == 0) {
        for (float& v : c) v = acesFit(v);
    } else if (k.curve == 1) {
        for (float& v : c) v = hable(v);
    } else {
        const C3 a = agx({c[0], c[1], c[2]});
        c[0] = a.r, c[1] = a.g, c[2] = a.b;
    }
    // 6. Saturation.
    const float l = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    // Moves each channel away from or towards the luminance: 0 gives grey, 1 changes nothing, 2
    // doubles the distance before the clamp.
    for (float& v : c) v = clamp01(l + k.saturation * (v - l));
    // 7. Balance.
    if (k.flags & post_contract::kFlagBalance)
        for (int i = 0; i < 3; ++i)
            c[i] = clamp01(fastPow(k.gain[i] * (c[i] + k.lift[i] * (1 - c[i])), k.gamma[i]));
    // 8. Lightness.
    if (k.flags & post_contract::kFlagLightness)
        for (float& v : c) v = k.lightness >= 0 ? v + 0.5f * k.lightness * (1 - v) : v * (1 + 0.5f * k.lightness);
    // 9. Hue mix.
    if (k.flags & post_contract::kFlagHueMix) {
        const C3 m = hueMix(k, {c[0], c[1], c[2]});
        c[0] = m.r, c[1] = m.g, c[2] = m.b;
    }
    // 10. Curve table.
    if (k.curves)
        for (int i = 0; i < 3; ++i) c[i] = curveLookup(k.curves, i + 1, curveLookup(k.curves, 0, c[i]));
    // 11. LUT.
    if (k.lut) {
        C3 in;
        if (k.lutSpace == 0) in = {srgbEncode(c[0]), srgbEncode(c[1]), srgbEncode(c[2])};
        else if (k.lutSpace == 1) in = {c[0], c[1], c[2]};
        else in = {acescct(curveInput.r), acescct(curveInput.g), acescct(curveInput.b)};
        C3 out = applyLut(k, in);
        // Output in lutSpace 0 and 2 is sRGB encoded and is decoded here, or the encoding in step
        // 13 would be applied twice.
        if (k.lutSpace != 1) out = {srgbDecode(clamp01(out.r)), srgbDecode(clamp01(out.g)), srgbDecode(clamp01(out.b))};
        const float o[3] = {out.r, out.g, out.b};
        for (int i = 0; i < 3; ++i) c[i] = clamp01(c[i] + k.lutIntensity * (o[i] - c[i]));
    }
    // 12, 13. Display gamma, sRGB.
    if (k.flags & post_contract::kFlagDisplayGamma)
        for (float& v : c) v = fastPow(v, k.displayGamma);
    for (float& v : c) v = srgbEncode(v);
    // 14. Vignette.
    if (k.vignette > 0) {
        const float dx = static_cast<float>(x) + 0.5f - k.halfW, dy = static_cast<float>(y) + 0.5f - k.halfH;
        // Halfway from the centre to a corner r2 is 0.25, so a vignette of 0.5 scales by 0.875
        // there and by 0.5 at the corner itself.
        const float r2 = (dx * dx + dy * dy) * k.inverseCorner;
        for (float& v : c) v *= 1.0f - k.vignette * r2;
    }
    return {c[0], c[1], c[2]};
}

// Step 15: the logo drawn over the encoded colour.
inline C3 drawLogo(const Look& k, C3 e, std::uint32_t x, std::uint32_t y) {
    if (!k.logo.ok() || k.logoOpacity <= 0) return e;
    const float x0 = k.logoRect[0], y0 = k.logoRect[1], x1 = k.logoRect[2], y1 = k.logoRect[3];
    const float px = static_cast<float>(x), py = static_cast<float>(y);
    // floor and ceil keep partly covered pixels: a rectangle from 10.5 to 20.5 draws pixels 10 to
    // 20. An empty or reversed rectangle draws nothing and never reaches the divisions below.
    if (!(x0 < x1 && y0 < y1) || px < std::floor(x0) || py < std::floor(y0) || px >= std::ceil(x1) || py >= std::ceil(y1))
        return e;
    // Maps the pixel centre into the logo, less the half pixel that sampleBlock expects. For a
    // rectangle from 100 to 200 and a logo 50 wide, x = 150 gives 50.5 * 0.5 - 0.5 = 24.75.
    const float u = (px + 0.5f - x0) * (static_cast<float>(k.logo.width) / (x1 - x0)) - 0.5f;
    const float v = (py + 0.5f - y0) * (static_cast<float>(k.logo.height) / (y1 - y0)) - 0.5f;
    const F4 t = sampleBlock(k.logo, u, v);
    const float o = k.logoOpacity < 1 ? k.logoOpacity : 1.0f;
    const float a = t.v[3] * o;
    if (a <= 0) return e;
    // The logo's colour is scaled by opacity but not by its own alpha, so its pixels must already
    // be premultiplied.
    return {clamp01(e.r * (1 - a) + t.v[0] * o), clamp01(e.g * (1 - a) + t.v[1] * o), clamp01(e.b * (1 - a) + t.v[2] * o)};
}

}  // namespace post_kernels
