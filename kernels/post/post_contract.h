#pragma once
// The post stage's contract: the bindings of every post kernel, the data that flows
// between them, the post constants they read, and the colour pipeline they apply, in
// order and with its formulas. The kernel module (kernels/post) and the renderer code that
// fills, binds and dispatches the post stage both include this header; the tests
// re-implement the pipeline from this text alone.
//
// ---------------------------------------------------------------------------------------
// Bindings (registers of the global compute root signature; root parameter in brackets)
//   u1   [12]  linear image: RGBA32F per pixel, pixel (x, y) of the trace at y * tw + x
//   u17  [33]  second denoiser image: the real-time denoiser's resolved history, two banks
//               of 64-byte records, each bank half the buffer (the linear image when there
//               is no denoiser)
//   u0   [5]   heap slot 0: the display image, a 2-D texture of the output size
//               (R8G8B8A8_UNORM, B8G8R8A8_UNORM, or R16G16B16A16_UNORM during a 16-bit capture)
//   u18  [5]   slot base+0: post HDR input, 2-D RGBA16F texture of the output size
//   u19  [5]   slot base+1: bloom buffer, float4 elements
//   u20  [5]   slot base+2: glare buffer, float4 elements
//   u23  [5]   slot base+5: exposure histogram, 130 uint32 words
//   t27  [5]   slot 27 (base+11): post data buffer, float4 elements (post constants, blocks)
//   b0   [6]   frame constants (kernels/frame/frame_contract.h): trace size, sample count
//   b1   [14]  frame environment: settings words 0..131 of the effective settings at byte
//              4 * word, the white-balance rows at byte 544
//   b2   [23]  pass constant
// A view that is absent reads as zero and drops writes; kernels skip an absent output.
// W x H is the output size (the display image's size); tw x th the trace size (b0 camera
// width and height, taken as W x H when 0).
//
// ---------------------------------------------------------------------------------------
// Data flow
//   ray-tonemap    reads u1; writes the display image (the whole pipeline below) and,
//                  when the HDR input exists, the exposed colour s of step 2 into u18.
//   ray-filter     the same, from a 3 x 3 luminance-guided blur of the linear image
//                  (weights (1 2 1) x (1 2 1) times exp(-|L(q) - L(p)| / (0.05 + L(p))),
//                  blended with the pixel by 1 / sqrt(sample count)).
//   post-bloom-down  pass j = 1..8: level j of the bloom pyramid. Level j has the size of
//                  the output halved j times ((n + 1) / 2, at least 1), and lies in u19
//                  after the levels before it. Level 1 is the mean of the 2 x 2 block of
//                  u18 (coordinates clamped); with bloom mode 0 (classic) the bloom
//                  threshold (word 38) is then subtracted, floored at 0. Level j > 1 is the
//                  mean of the 2 x 2 block of level j - 1.
//   post-bloom-up  pass j = L-1..1: level j += level j+1 sampled bilinearly at
//                  ((x + 0.5) / 2 - 0.5, (y + 0.5) / 2 - 0.5), clamped to its edges.
//                  Afterwards level 1 holds the bloom image B.
//   post-glare     pass constant s + 256 k + 65536 P: pass k of P of streak s of S. The
//                  glare buffer holds four planes of (W+1)/2 x (H+1)/2 elements. Pass 0
//                  reads the bright image (2 x 2 mean of u18 minus the glare threshold,
//                  word 42, floored at 0); pass k > 0 reads plane (k - 1) mod 2; pass k
//                  writes plane k mod 2: out(p) = sum_n a^(b n) in(p + n b d) / sum_n a^(b n)
//                  for n = 0..3, b = 4^k, a = glare fade (word 45), d = (cos t, sin t),
//                  t = glare angle (word 44) in radians + 2 pi s / S; taps are bilinear and
//                  read 0 outside the plane. The last pass adds its output to plane 2
//                  (streak 0 replaces it). S comes from the streak rule of the post stage.
//   post-glare-gather, -fft, -multiply, -kernel, -coverage: the FFT glare (below).
//   post-composite reads u1 again for the pixel (full precision), u18 for nothing but its
//                  presence, u19 and u20 for bloom and glare, and writes the display image.
//   exposure-meter pass 0 clears u23; pass 1 adds the pixels of u1, pass 2 the resolved
//                  colours of u17 (floats 0..2 of record y tw + x of bank b0 frameIndex & 1;
//                  the denoiser's compose writes that bank with what the frame shows),
//                  over tw x th (see the histogram).
//
// ---------------------------------------------------------------------------------------
// Colour pipeline, per output pixel (x, y), in this order. Unless a step says otherwise it
// works on R, G and B alike; L(c) = 0.2126 R + 0.7152 G + 0.0722 B; clamp01 limits to
// [0, 1]; "word n" is float n of b1; "element n" is float4 n of the post constants.
//   0. Source: the linear pixel at (min(tw-1, floor((x + 0.5) tw / W)),
//      min(th-1, floor((y + 0.5) th / H))); a component that is not finite or is negative
//      becomes 0. With the frame flag kBilinearStretch and a trace smaller than the output,
//      steps 0 to 2 are taken at the four trace pixels around ((x + 0.5) tw / W - 0.5,
//      (y + 0.5) th / H - 0.5) (each clamped to the trace) and mixed bilinearly.
//   1. Exposure: c = c * 2^E, E = word 0 (the effective exposure).
//   2. White balance: c = M c, M the 3 x 3 rows at b1 bytes 544 + 16 r (floats 0..2 of
//      each row). This is the exposed colour s that u18 keeps.
//      In the composite, s is then changed by:
//      2a. chromatic aberration a = word 97 clamped to [0, 1], when a > 0: R and B are
//          sampled bilinearly (in output pixels, coordinates clamped, steps 0-2 applied
//          to each tap) at centre + (p - centre) * (1 + 0.005 a) and (1 - 0.005 a), with
//          p = (x + 0.5, y + 0.5), centre = (W / 2, H / 2);
//      2b. sharpen k = word 98 clamped to [0, 1], when k > 0: c = max(0, c + k (s(p) -
//          mean of s at the four neighbours)), neighbours clamped to the image;
//      2c. bloom, when bloom is on (word 36 >= 0.5): B sampled bilinearly at
//          ((x + 0.5) / 2 - 0.5, (y + 0.5) / 2 - 0.5) of level 1, times the dirt factor;
//          classic (element 4 z = 0): c += word 37 * B; physical (1):
//          c = (1 - m) c + m B / Lv, m = clamp01(word 37), Lv the level count
//          (clamp(round(word 39 + max(0, log2(W / 1920))), 1, 8));
//      2d. glare, when glare is on (word 40 >= 0.5): G times the dirt factor times the
//          glare intensity is added: streaks (element 4 w < 2): G = plane 2 sampled like B,
//          intensity word 41 / S (S by the streak rule: glare mode 1 gives the blades of
//          element 11 x, doubled when odd, at most 16; else round(word 43) in [1, 16]); FFT (element 4 w = 2): G = the convolved grid sampled
//          bilinearly at ((x + 0.5) / scale - 0.5, (y + 0.5) / scale - 0.5) divided by the
//          coverage (at least 1e-4), intensity element 14 x;
//      the dirt factor is 1 + element 11 z * dirt luminance sampled bilinearly at the
//      pixel's place in the lens dirt block (flag bit 5), else 1.
//   3. Contrast k = clamp(word 21, -1, 1): c = c > 0 ? 0.18 (c / 0.18)^(1 + 0.5 k) : 0.
//   4. Highlight burn h = clamp01(word 22): c = c / (1 + (1 - h) c).
//   5. Tone curve: with a LUT of input space 2 present (flag bit 3, element 4 y = 2) or
//      with filmic off (word 23 < 0.5): c = clamp01(c). Otherwise by the curve
//      n = round(clamp(word 100, 0, 2)), each result clamped to [0, 1]:
//      n = 0, ACES fit (Narkowicz 2015): c (2.51 c + 0.03) / (c (2.43 c + 0.59) + 0.14);
//      n = 1, Hable filmic (Uncharted 2): F(2 c) / F(11.2) with
//             F(x) = (x (0.15 x + 0.05) + 0.004) / (x (0.15 x + 0.5) + 0.06) - 0.02 / 0.3;
//      n = 2, AgX (the minimal AgX of the published fit): v = A c with the rows
//             A = (0.842479062253094, 0.0784335999999992, 0.0792237451477643;
//                  0.0423282422610123, 0.878468636469772, 0.0791661274605434;
//                  0.0423756549057051, 0.0784336, 0.879142973793104);
//             v = (clamp(log2(max(v, 1e-10)), -12.47393, 4.026069) + 12.47393) / (4.026069 + 12.47393);
//             v = 15.5 v^6 - 40.14 v^5 + 31.96 v^4 - 6.868 v^3 + 0.4298 v^2 + 0.1191 v - 0.00232;
//             v = B v with the rows
//             B = (1.19687900512017, -0.0980208811401368, -0.0990297440797205;
//                  -0.0528968517574562, 1.15190312990417, -0.0989611768448433;
//                  -0.0529716355144438, -0.0980434501171241, 1.15107367264116);
//             c = max(v, 0)^2.2.
//   6. Saturation t = clamp(word 8, 0, 2): c = clamp01(L + t (c - L)), L = L(c).
//   7. Balance (flag bit 0): c = clamp01(max(0, gain (c + lift (1 - c)))^gamma) with lift,
//      gain, gamma from elements 1, 2, 3 (x, y, z per channel).
//   8. Lightness (flag bit 2), l = element 1 w: c = l >= 0 ? c + 0.5 l (1 - c) : c (1 + 0.5 l).
//   9. Hue mix (flag bit 1): to HSV (V = max, S = (max - min) / max or 0, H in turns from
//      the usual six sectors, 0 when max = min). The eight centres red 0, orange 1/12,
//      yellow 1/6, green 1/3, aqua 1/2, blue 2/3, purple 3/4, magenta 5/6 (then red at 1):
//      for H between centres k and k + 1, t = (H - c_k) / (c_k+1 - c_k), weights 1 - t and t.
//      Mixed shift h, saturation q and luminance u of the two (elements 5-6, 7-8, 9-10,
//      colours in that order): H = frac(H + h / 12 + element 2 w / 360),
//      S = clamp01(S (1 + q)), V = clamp01(V (1 + 0.5 S u)) (S before this step), back to RGB.
//  10. Curve table (flag bit 7): per channel c = T_ch(T_master(c)), T(v) the table of
//      elements 18..273 (x master, y R, z G, w B) read at p = clamp01(v) 255,
//      i = min(floor(p), 254): T[i] (1 - f) + T[i + 1] f, f = p - i.
//  11. LUT (flag bit 3), block at element 0 y: group 0 = size N, dimensions D; group 1 the
//      domain minimum, group 2 the maximum; entries from group 3 (R, G, B). Input x by the
//      space (element 4 y): 0 sRGB display, x = srgb(c); 1 linear display, x = c;
//      2 ACEScct, x = acescct(the colour entering step 5). u = clamp01((x - min) / (max - min)).
//      D = 3: trilinear over the N^3 entries, entry (r, g, b) at r + N g + N^2 b (red
//      fastest), per axis p = u (N - 1), i = min(floor(p), N - 2), f = p - i. D = 1: per
//      channel the same on the channel's column of the N entries. Output y: spaces 0 and 2
//      give display values, out = srgb^-1(clamp01(y)); space 1 gives out = y.
//      c = clamp01(c + I (out - c)), I = element 4 x.
//  12. Display gamma (flag bit 6): c = c^(element 3 w).
//  13. sRGB: e = c <= 0.0031308 ? 12.92 c : 1.055 c^(1 / 2.4) - 0.055.
//  14. Vignette a = clamp01(word 96): e = e (1 - a r2),
//      r2 = ((x + 0.5 - W / 2)^2 + (y + 0.5 - H / 2)^2) / ((W / 2)^2 + (H / 2)^2).
//  15. Logo preview (flag bit 4): the logo block (premultiplied sRGB) drawn over e in the
//      rectangle of element 12 with opacity element 13 x, by the rule of the CPU logo
//      overlay (bilinear taps of the block image, a = alpha x opacity,
//      e = e (1 - a) + colour x opacity).
//  16. Output: the display image stores clamp01(e) with alpha 1 (the texture format's
//      rounding: round(v * 255), or round(v * 65535) for the 16-bit capture).
//   srgb^-1(v) = v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055)^2.4;
//   acescct(x) = x <= 0.0078125 ? 10.5402377416545 x + 0.0729055341958355 : (log2(x) + 9.72) / 17.52.
//
// ---------------------------------------------------------------------------------------
// FFT glare (glare mode 2 with a point-spread function in the post data)
// The plan travels in the post constants (elements 13 z, w; 14; 15): grid gw x gh (the
// output reduced by `scale`), transform tw' x th' = 2^e15.x x 2^e15.y, radius r. The
// glare buffer holds the coverage grid (gw x gh elements), then spectrum 1 and spectrum
// 2 (tw' x th' elements each). An element of a spectrum holds two complex values:
// (R + iG) in x, y and (B + i0) in z, w.
//   gather, pass 0: spectrum 1 = the bright grid (means of scale x scale blocks of u18
//       minus the glare threshold, floored at 0) padded with zeros; pass 1: ones on the grid.
//   kernel: spectrum 2 = the glare kernel K_R, K_G, K_B at offsets |dx|, |dy| <= r (stored
//       wrapped): with q_i = f s_i / rayWidth (f = element 14 y, s_i = 1 + dispersion
//       (550 / lambda_i - 1), rayWidth element 16 x), the sum over the 16 wavelengths of the
//       colour weight times q_i^2 times the PSF sampled bilinearly at R(angle) (dx, dy) q_i
//       on pyramid level clamp(floor(log2(max(q_i, 1))), 0, 5); times
//       max(0, 1 - |d| / (r rayLength))^2 (element 17 y), times the halo (element 16 y)
//       beyond 2 grid pixels; plus the source glow (element 16 z) times a normalised
//       Gaussian of sigma = source radius (element 17 x).
//   fft: pass bit 0 columns (else rows), bit 1 inverse (scaled by 1 / (tw' th') on the
//       inverse rows), bit 2 spectrum 2 (else 1); one group per row or column.
//   multiply: spectrum 1 = per channel F(image) F(K) / F(K)(0), the channel pairs unpacked
//       from the two-for-one transforms (X(k) + conj X(-k)) / 2 and (X(k) - conj X(-k)) / 2i.
//   coverage: the coverage grid = the real parts of spectrum 1 on the grid (the kernel's
//       share that stays inside the image).
//
// ---------------------------------------------------------------------------------------
// Exposure histogram (u23): words 0..127 count the samples whose luminance
// L = 0.2126 R + 0.7152 G + 0.0722 B of the unexposed pixel lies in [2^-16, 2^16):
// bin floor((log2 L + 16) * 4), clamped to 127; L >= 2^16 counts in bin 127; L below
// 2^-16, zero or negative in word 128; a sample with a non-finite component is not
// counted at all; word 129 counts every counted sample. One sample per pixel of tw x th.

// ---------------------------------------------------------------------------------------
// Selection outline (its own root signature: t0 static top level, t1 dynamic top level,
// b0 the 160-byte outline constants, u0 the mask buffer, u1 the present-copy buffer, t2
// the further selection ranges as pairs of uint32 first, count).
//   selection-outline-mask  one u32 per output pixel (y W + x): 1 when the camera ray
//       through the pixel centre ((x + 0.5) / W, (y + 0.5) / H; origin rows 0-2, direction
//       rows 3-5 of the constants) first hits, of both top levels, an instance whose id
//       lies in the primary range (rows 2, 3 w) or one of the further ranges; else 0.
//   selection-outline-draw  the present copy (RGBA8, row pitch in pixels in row 8 w): a
//       pixel whose 3 x 3 neighbourhood holds both mask values (the silhouette band) moves
//       toward the outline colour of row 9 by the strength of row 7 w.

#include <cstdint>

namespace post_contract {

// Registers of the post bindings (see above).
inline constexpr std::uint32_t kDisplaySlot = 0;
inline constexpr std::uint32_t kHdrInputSlot = 0;   // base + 0
inline constexpr std::uint32_t kBloomSlot = 1;      // base + 1
inline constexpr std::uint32_t kGlareSlot = 2;      // base + 2
inline constexpr std::uint32_t kOidnGuideSlot = 4;  // base + 4
inline constexpr std::uint32_t kHistogramSlot = 5;  // base + 5
inline constexpr std::uint32_t kPostDataSlot = 27;  // absolute heap slot (base 16 + 11)
inline constexpr std::uint32_t kBackplateSlot = 28; // absolute heap slot (base 16 + 12)

inline constexpr std::uint32_t kImageGroup = 8;     // tone map, filter, bloom, glare, composite, FFT grids
inline constexpr std::uint32_t kMeterGroup = 16;    // exposure meter

// --- Post constants -----------------------------------------------------------------------
inline constexpr std::uint32_t kPostConstantElements = 274;
inline constexpr std::uint32_t kPostConstantFloats = 4 * kPostConstantElements;  // 1096
inline constexpr std::uint32_t kPostConstantBytes = 16 * kPostConstantElements;  // 4384
inline constexpr std::uint32_t kCurveTableEntries = 256;

enum PostElement : std::uint32_t {
    kFlagsAndOffsets = 0,   // flags, LUT offset, lens dirt offset, logo offset
    kLift = 1,              // lift R, G, B, grade lightness
    kGain = 2,              // gain R, G, B, grade hue (degrees)
    kGamma = 3,             // gamma R, G, B, display gamma factor
    kModes = 4,             // LUT intensity, LUT input space, bloom mode, glare mode
    kHueShift = 5,          // 5, 6: red, orange, yellow, green | aqua, blue, purple, magenta
    kSaturation = 7,        // 7, 8
    kLuminance = 9,         // 9, 10
    kGlareShape = 11,       // aperture blades, glare dispersion, lens dirt intensity, 0
    kLogoRectangle = 12,    // x0, y0, x1, y1 in output pixels
    kLogoAndPlan = 13,      // logo opacity, PSF offset, plan scale, plan radius
    kGlareFft = 14,         // glare intensity, size factor, cos(angle), sin(angle)
    kGlareTransform = 15,   // log2 transform width, log2 transform height, grid width, grid height
    kGlareRays = 16,        // ray width, halo, source glow, 0
    kGlareSource = 17,      // source radius, ray length, 0, 0
    kCurveTable = 18,       // 18..273: master, R, G, B
};

enum PostFlag : std::uint32_t {
    kFlagBalance = 1,
    kFlagHueMix = 2,
    kFlagLightness = 4,
    kFlagLut = 8,
    kFlagLogo = 16,
    kFlagLensDirt = 32,
    kFlagDisplayGamma = 64,
    kFlagCurves = 128,
};

// --- Glare point-spread function block (float4 groups from its offset) ------------------------
inline constexpr std::uint32_t kPsfBaseSize = 1024;
inline constexpr std::uint32_t kPsfLevels = 6;
inline constexpr std::uint32_t kPsfWavelengths = 16;
inline constexpr std::uint32_t kPsfHeaderGroups = 21;  // size row, 16 wavelengths, 4 luminance groups

// --- Pass constants ----------------------------------------------------------------------------
inline constexpr std::uint32_t glarePass(std::uint32_t streak, std::uint32_t pass, std::uint32_t passes) {
    return streak + 256 * pass + 65536 * passes;
}
enum FftPass : std::uint32_t { kFftColumns = 1, kFftInverse = 2, kFftKernel = 4 };
enum MeterPass : std::uint32_t { kMeterClear = 0, kMeterLinear = 1, kMeterDenoised = 2 };

// --- Exposure histogram -----------------------------------------------------------------------
inline constexpr std::uint32_t kHistogramBins = 128;
inline constexpr std::uint32_t kHistogramDarkWord = 128;
inline constexpr std::uint32_t kHistogramTotalWord = 129;
inline constexpr std::uint32_t kHistogramWords = 130;
inline constexpr std::uint32_t kResolvedRecordBytes = 64;  // a record of the resolved history

// --- Sizes the host and the kernels share -------------------------------------------------------
// A side halved (rounded up, at least 1).
inline constexpr std::uint32_t halfSide(std::uint32_t n) { return n <= 1 ? 1 : (n + 1) / 2; }

// The element offset of bloom level `level` (1..8) for a W x H output.
inline constexpr std::uint64_t bloomLevelOffset(std::uint32_t width, std::uint32_t height, std::uint32_t level) {
    std::uint64_t offset = 0;
    for (std::uint32_t j = 1; j < level; ++j) {
        width = halfSide(width);
        height = halfSide(height);
        offset += static_cast<std::uint64_t>(width) * height;
    }
    return offset;
}

// The streak glare's planes: (W+1)/2 x (H+1)/2 elements each, four of them.
inline constexpr std::uint64_t streakPlaneElements(std::uint32_t width, std::uint32_t height) {
    return static_cast<std::uint64_t>((height + 1) / 2) * ((width + 1) / 2);
}

// --- Selection outline constants (ten rows of four 32-bit values) ----------------------------
struct OutlineConstants {
    float rows[10][4];
};
static_assert(sizeof(OutlineConstants) == 160, "the outline constants are 160 bytes");
enum OutlineFlag : std::uint32_t { kOutlineBounds = 1 };
inline constexpr std::uint32_t kOutlineGroup = 8;

}  // namespace post_contract
