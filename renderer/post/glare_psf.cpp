/*
 * Builds the glare kernel from a description of the aperture and plans the grid on which it is
 * convolved. buildGlarePsf chains the stages: the polygon and its obstacles are rasterized,
 * transformed into a normalised power spectrum, reduced to smaller levels, and packed behind a
 * header and the wavelength table. Each stage relies on the size and layout the one before it
 * produced. The obstacle patterns come from fixed seeds, so equal requests give equal kernels.
 * computeGlareFftPlan stands apart from this chain and depends only on the output size and
 * quality.
 */
#include "renderer/post/glare_psf.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
// Must stay a power of two, since the radix-2 transform and the repeated halving of the levels
// rely on it.
constexpr std::uint32_t kN = kApertureSize;

// The obstacle patterns' generator: uniform variates from five hashes of the seed.
struct Seed {
    // The five hashes read this state without advancing it. Each loop below takes the values it
    // needs and then assigns the last hash back, so reading one after that assignment would change
    // the pattern.
    std::uint32_t s;
    std::uint32_t h1() const { return s * 0x19660Du + 0x3C6EF35Fu; }
    std::uint32_t h2() const { return s * 0x17385CA9u + 0x47502932u; }
    std::uint32_t h3() const { return s * 0xAF490A95u + 0xD1CCF6E9u; }
    std::uint32_t h4() const { return s * 0x0979E791u + 0xAAF95334u; }
    std::uint32_t h5() const { return s * 0xAA9D885Du + 0x6252E503u; }
};
// Keeps the top 24 bits, which a float holds exactly, so the result lies in [0, 1) and can't round
// up to 1.
float uniform(std::uint32_t h) { return static_cast<float>(h >> 8) * (1.0f / 16777216.0f); }

// Puts the origin between pixels 511 and 512, whose centres are -0.5 and 0.5.
float centre(std::int64_t i) { return static_cast<float>(i) + 0.5f - 512.0f; }

// Pixels whose centres lie within [cx - half, cx + half] x [cy - half, cy + half], clamped.
template <typename Fn>
void forSquare(float cx, float cy, float half, Fn&& fn) {
    // These invert centre(), rounding inwards. For cx = 0 and half = 1 the bounds are ceil(510.5)
    // = 511 and floor(512.5) = 512, so two columns are visited. The indices are signed because a
    // square may begin left of or above the grid; one wholly outside gives an empty range.
    const auto lo = [](float v) { return static_cast<std::int64_t>(std::ceil(v + 512.0f - 0.5f)); };
    const auto hi = [](float v) { return static_cast<std::int64_t>(std::floor(v + 512.0f - 0.5f)); };
    const std::int64_t c0 = std::max<std::int64_t>(0, lo(cx - half)), c1 = std::min<std::int64_t>(kN - 1, hi(cx + half));
    const std::int64_t r0 = std::max<std::int64_t>(0, lo(cy - half)), r1 = std::min<std::int64_t>(kN - 1, hi(cy + half));
    for (std::int64_t r = r0; r <= r1; ++r)
        for (std::int64_t c = c0; c <= c1; ++c) fn(r, c, centre(c), centre(r));
}

float segmentDistance(float px, float py, float ax, float ay, float bx, float by) {
    const float dx = bx - ax, dy = by - ay;
    const float length2 = dx * dx + dy * dy;
    // The projection is clamped to the end points, which rounds the ends of a stroke. A segment of
    // zero length uses t = 0 and so measures the distance to its single point.
    float t = length2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / length2 : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    const float qx = ax + t * dx - px, qy = ay + t * dy - py;
    return std::sqrt(qx * qx + qy * qy);
}

void stampMax(std::vector<float>& mask, std::int64_t r, std::int64_t c, float value) {
    float& m = mask[static_cast<std::size_t>(r * kN + c)];
    // Overlapping marks keep the strongest blocking instead of adding up, so the mask stays within
    // [0, 1] and the drawing order doesn't matter.
    m = std::max(m, value);
}

// Returns the blocked fraction of each pixel, or an empty vector when there is no obstacle, which
// rasterizeAperture takes as nothing to apply.
std::vector<float> obstacleMask(const GlarePsfRequest& q) {
    std::vector<float> mask;
    Seed seed{static_cast<std::uint32_t>(q.obstacleKind) + 0x5EED0000u};
    switch (q.obstacleKind) {
    case 1:  // dust
        mask.assign(kN * kN, 0.0f);
        for (int i = 0; i < 700; ++i) {
            const float x = 256.0f * (2.0f * uniform(seed.h1()) - 1.0f), y = 256.0f * (2.0f * uniform(seed.h2()) - 1.0f);
            const float u3 = uniform(seed.h3());
            // Cubing the variate favours small specks: 0.5 gives a radius of about 1.16, while the
            // range runs from 0.6 up to 5.1.
            const float radius = 0.6f + 4.5f * u3 * u3 * u3;
            seed.s = seed.h4();
            const float opacity = 0.55f + 0.45f * uniform(seed.s);
            // The extra pixel leaves room for the soft edge, which fades to zero half a pixel
            // beyond the radius.
            forSquare(x, y, radius + 1.0f, [&](std::int64_t r, std::int64_t c, float px, float py) {
                const float d = std::sqrt((px - x) * (px - x) + (py - y) * (py - y));
                stampMax(mask, r, c, std::clamp(radius - d + 0.5f, 0.0f, 1.0f) * opacity);
            });
        }
        break;
    case 2:  // scratches
        mask.assign(kN * kN, 0.0f);
        for (int i = 0; i < 60; ++i) {
            const float x = 256.0f * (2.0f * uniform(seed.h1()) - 1.0f), y = 256.0f * (2.0f * uniform(seed.h2()) - 1.0f);
            // Half a turn covers every direction, because the scratch extends equally both ways
            // from its midpoint.
            const float angle = kPi * uniform(seed.h3());
            const float length = 30.0f + 260.0f * uniform(seed.h4());
            seed.s = seed.h5();
            const float width = 0.5f + 0.7f * uniform(seed.s);
            const float hx = 0.5f * length * std::cos(angle), hy = 0.5f * length * std::sin(angle);
            forSquare(x, y, 0.5f * length + width + 1.0f, [&](std::int64_t r, std::int64_t c, float px, float py) {
                const float d = segmentDistance(px, py, x - hx, y - hy, x + hx, y + hy);
                // A scratch narrower than a pixel doesn't block fully even on its centre line:
                // width 0.5 gives 0.75 there before the factor 0.95, while width 1 reaches 0.95.
                stampMax(mask, r, c, std::clamp(0.5f * width - d + 0.5f, 0.0f, 1.0f) * 0.95f);
            });
        }
        break;
    case 3:  // eyelashes
        mask.assign(kN * kN, 0.0f);
        for (int i = 0; i < 11; ++i) {
            const float x0 = 256.0f * (1.7f * uniform(seed.h1()) - 0.85f);
            const float x2 = x0 + 256.0f * 0.9f * (uniform(seed.h2()) - 0.5f);
            const float y2 = -256.0f * (0.6f * uniform(seed.h3()) + 0.05f);
            const float x1 = 256.0f * 0.6f * (uniform(seed.h4()) - 0.5f) + 0.5f * (x0 + x2);
            // Each lash is a quadratic curve rooted above the aperture, whose radius is 256, so
            // its base never shows inside the opening. The tip height y2 lies between -166.4 and
            // -12.8, and negative y is towards the top row.
            const float y0 = -307.2f;
            const float y1 = 0.5f * (y2 - 307.2f);
            seed.s = seed.h5();
            const float thickness = 4.0f + 5.0f * uniform(seed.s);
            auto point = [&](float t, float& bx, float& by) {
                const float a = (1 - t) * (1 - t), b = 2 * (1 - t) * t, c = t * t;
                bx = a * x0 + b * x1 + c * x2;
                by = a * y0 + b * y1 + c * y2;
            };
            // The curve is drawn as 32 straight pieces; their rounded ends overlap, so no gaps
            // open at the joints.
            for (int j = 1; j <= 32; ++j) {
                const float t0 = static_cast<float>(j - 1) / 32.0f, t = static_cast<float>(j) / 32.0f;
                float ax, ay, bx, by;
                point(t0, ax, ay);
                point(t, bx, by);
                // Tapers to a quarter of the thickness at the tip: a thickness of 8 ends at width
                // 2.
                const float w = (1.0f - 0.75f * t) * thickness;
                const float piece = std::sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
                forSquare(0.5f * (ax + bx), 0.5f * (ay + by), 1.0f + w + 0.5f * piece,
                          [&](std::int64_t r, std::int64_t c, float px, float py) {
                              const float d = segmentDistance(px, py, ax, ay, bx, by);
                              stampMax(mask, r, c, std::clamp(0.5f * w - d + 0.5f, 0.0f, 1.0f));
                          });
            }
        }
        break;
    case 4:  // the user's image: white is clear, black blocks
        // A missing or empty image leaves the mask empty, so the aperture is used unobstructed.
        if (!q.obstacleImage || q.obstacleWidth == 0 || q.obstacleHeight == 0) break;
        mask.assign(kN * kN, 0.0f);
        // Covers the 512-pixel square around the aperture plus two pixels on each side, enough for
        // the polygon's soft edge. The image is stretched over that square whatever its aspect,
        // and the clamps below repeat its border in the extra pixels.
        for (std::uint32_t r = 254; r <= 769; ++r)
            for (std::uint32_t c = 254; c <= 769; ++c) {
                const float u = std::clamp((static_cast<float>(c) + 0.5f - 256.0f) / 512.0f, 0.0f, 1.0f);
                const float v = std::clamp((static_cast<float>(r) + 0.5f - 256.0f) / 512.0f, 0.0f, 1.0f);
                // Subtracting 0.5 puts whole numbers on texel centres, so the fractions tx and ty
                // are the bilinear weights.
                const float sx = u * static_cast<float>(q.obstacleWidth) - 0.5f, sy = v * static_cast<float>(q.obstacleHeight) - 0.5f;
                const float fx = std::floor(sx), fy = std::floor(sy), tx = sx - fx, ty = sy - fy;
                auto lum = [&](std::int64_t x, std::int64_t y) {
                    // Neighbours beyond the border repeat the edge texel; at the first column ix
                    // can be -1.
                    x = std::clamp<std::int64_t>(x, 0, q.obstacleWidth - 1);
                    y = std::clamp<std::int64_t>(y, 0, q.obstacleHeight - 1);
                    const float* p = q.obstacleImage + (static_cast<std::size_t>(y) * q.obstacleWidth + static_cast<std::size_t>(x)) * 4;
                    return std::clamp(0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2], 0.0f, 1.0f);
                };
                const auto ix = static_cast<std::int64_t>(fx), iy = static_cast<std::int64_t>(fy);
                const float l = lum(ix, iy) * (1 - tx) * (1 - ty) + lum(ix + 1, iy) * tx * (1 - ty) +
                                lum(ix, iy + 1) * (1 - tx) * ty + lum(ix + 1, iy + 1) * tx * ty;
                mask[r * kN + c] = 1.0f - l;
            }
        break;
    default:
        break;
    }
    return mask;
}

// The twiddles of every butterfly size of a transform of `length`, cos and sin in double.
std::vector<std::complex<float>> twiddleTable(std::uint32_t length, bool inverse) {
    // Sizes are stored one after another, 1 + 2 + 4 entries for length 8, so a table holds length
    // - 1 entries and transform can walk it with a running offset.
    std::vector<std::complex<float>> table;
    table.reserve(length);
    const double sigma = inverse ? 1.0 : -1.0;
    for (std::uint32_t half = 1; half < length; half <<= 1)
        for (std::uint32_t j = 0; j < half; ++j) {
            const double angle = j * sigma * 3.141592653589793 / half;
            table.emplace_back(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
        }
    return table;
}

// The length must be a power of two, and the table must have been built for that same length; the
// table alone decides the direction.
void transform(std::complex<float>* data, std::uint32_t length, std::uint32_t stride,
               const std::vector<std::complex<float>>& twiddles) {
    auto at = [&](std::uint32_t i) -> std::complex<float>& { return data[static_cast<std::size_t>(i) * stride]; };
    // Reorders the input by reversed index bits, which the in-place butterflies need. j counts in
    // reversed order by carrying from the top bit down: for length 8, i = 1 pairs with 4 and i = 3
    // with 6. Testing i < j swaps each pair once; without it the second visit would undo the
    // first.
    for (std::uint32_t i = 1, j = 0; i < length; ++i) {
        std::uint32_t bit = length >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(at(i), at(j));
    }
    std::size_t table = 0;
    for (std::uint32_t half = 1; half < length; half <<= 1) {
        for (std::uint32_t i = 0; i < length; i += 2 * half)
            for (std::uint32_t j = 0; j < half; ++j) {
                const std::complex<float> t = twiddles[table + j] * at(i + j + half);
                // Both inputs are held in copies, since the next two writes overwrite them.
                const std::complex<float> u = at(i + j);
                at(i + j) = u + t;
                at(i + j + half) = u - t;
            }
        table += half;
    }
}

}  // namespace

std::vector<float> rasterizeAperture(const GlarePsfRequest& request) {
    // The upper limit of 16 also matches the fixed arrays below; the lower one keeps a at 0.5 or
    // more, so the division by it is well behaved.
    const int n = std::clamp(request.blades, 3, 16);
    const float roundness = std::clamp(request.roundness, 0.0f, 1.0f);
    const float a = std::cos(kPi / static_cast<float>(n));
    float ck[16], sk[16];
    for (int k = 0; k < n; ++k) {
        ck[k] = std::cos(kTwoPi * static_cast<float>(k) / static_cast<float>(n));
        sk[k] = std::sin(kTwoPi * static_cast<float>(k) / static_cast<float>(n));
    }
    std::vector<float> aperture(kN * kN, 0.0f);
    for (std::uint32_t r = 254; r <= 769; ++r)
        for (std::uint32_t c = 254; c <= 769; ++c) {
            const float x = centre(c), y = centre(r);
            float p = 0;
            // The largest projection on the edge normals, as a share of the circumradius 256. On
            // an edge it equals a, so p / a is 1 there.
            for (int k = 0; k < n; ++k) p = std::max(p, (x * ck[k] + y * sk[k]) / 256.0f);
            const float d = std::sqrt(x * x + y * y) / 256.0f;
            // Blends the polygon measure with the circular one; both are 1 on their outlines.
            // Multiplying by 256 turns the remainder into roughly pixels and 0.5 centres the soft
            // edge, so a pixel exactly on the outline transmits half. Roundness 1 gives a plain
            // disc.
            const float v = (1.0f - (p / a * (1.0f - roundness) + d * roundness)) * 256.0f + 0.5f;
            aperture[r * kN + c] = std::clamp(v, 0.0f, 1.0f);
        }
    const std::vector<float> mask = obstacleMask(request);
    if (!mask.empty())
        for (std::size_t i = 0; i < aperture.size(); ++i) aperture[i] *= 1.0f - mask[i];
    return aperture;
}

// Builds a new table on each call, unlike fft2, which builds one per axis and reuses it. The
// stride is the distance between successive samples in complex values.
void fftInPlace(std::complex<float>* data, std::uint32_t length, std::uint32_t stride, bool inverse) {
    transform(data, length, stride, twiddleTable(length, inverse));
}

void fft2(std::vector<std::complex<float>>& grid, std::uint32_t rowLength, std::uint32_t rows, bool inverse) {
    if (static_cast<std::size_t>(rowLength) * rows != grid.size()) throw std::runtime_error("fft2 size");
    const auto rowTwiddles = twiddleTable(rowLength, inverse);
    for (std::uint32_t r = 0; r < rows; ++r) transform(grid.data() + static_cast<std::size_t>(r) * rowLength, rowLength, 1, rowTwiddles);
    const auto columnTwiddles = twiddleTable(rows, inverse);
    // Each column is copied into contiguous storage, transformed and copied back. Since nothing is
    // scaled, a forward and an inverse pass together multiply the grid by its element count.
    std::vector<std::complex<float>> column(rows);
    for (std::uint32_t c = 0; c < rowLength; ++c) {
        for (std::uint32_t r = 0; r < rows; ++r) column[r] = grid[static_cast<std::size_t>(r) * rowLength + c];
        transform(column.data(), rows, 1, columnTwiddles);
        for (std::uint32_t r = 0; r < rows; ++r) grid[static_cast<std::size_t>(r) * rowLength + c] = column[r];
    }
}

std::vector<float> aperturePowerSpectrum(const std::vector<float>& aperture) {
    if (aperture.size() != static_cast<std::size_t>(kN) * kN) throw std::runtime_error("Aperture mask size");
    std::vector<std::complex<float>> grid(aperture.begin(), aperture.end());
    fft2(grid, kN, kN, false);
    std::vector<float> psf(grid.size());
    // Summed in double, since adding about a million values of very different size in float would
    // lose the small ones.
    double sum = 0;
    for (std::uint32_t r = 0; r < kN; ++r)
        for (std::uint32_t c = 0; c < kN; ++c) {
            const float v = std::norm(grid[static_cast<std::size_t>(r) * kN + c]);
            // Moves the zero frequency from the corner to the centre: index 0 goes to 512 and
            // index 1023 to 511.
            psf[static_cast<std::size_t>((r + 512) % kN) * kN + (c + 512) % kN] = v;
            sum += v;
        }
    // Thrown before the division, because a fully blocked aperture has a zero spectrum. Written as
    // a negation so that a NaN sum is caught too.
    if (!(sum > 0)) throw std::runtime_error("The glare aperture is fully blocked");
    for (float& v : psf) v = static_cast<float>(static_cast<double>(v) / sum);
    return psf;
}

// Expects a 1024 x 1024 input. As texels are averaged and not summed, each level's total is a
// quarter of the one before: a first level that sums to 1 is followed by 0.25, then 0.0625.
std::vector<std::vector<float>> buildPsfPyramid(const std::vector<float>& psf) {
    std::vector<std::vector<float>> levels{psf};
    for (std::uint32_t size = kN / 2; size >= 32; size /= 2) {
        // This reference points into levels and may dangle once push_back reallocates, so the new
        // level is finished first.
        const std::vector<float>& up = levels.back();
        const std::uint32_t w = size * 2;
        std::vector<float> level(static_cast<std::size_t>(size) * size);
        for (std::uint32_t r = 0; r < size; ++r)
            for (std::uint32_t c = 0; c < size; ++c)
                level[r * size + c] = (up[2 * r * w + 2 * c] + up[2 * r * w + 2 * c + 1] + up[(2 * r + 1) * w + 2 * c] +
                                       up[(2 * r + 1) * w + 2 * c + 1]) *
                                      0.25f;
        levels.push_back(std::move(level));
    }
    return levels;
}

const std::vector<WavelengthRow>& wavelengthTable() {
    // Built on the first call and shared afterwards; the language makes this initialisation safe
    // between threads.
    static const std::vector<WavelengthRow> table = [] {
        // CIE 1931 2-degree colour-matching functions at 400, 420, ..., 700 nm.
        static const double kXyz[16][3] = {
            {0.01431, 0.000396, 0.06785}, {0.13438, 0.004, 0.6456}, {0.34828, 0.023, 1.7471}, {0.2908, 0.06, 1.6692},
            {0.09564, 0.13902, 0.81295}, {0.0049, 0.323, 0.272},   {0.06327, 0.71, 0.07825}, {0.2904, 0.954, 0.0203},
            {0.5945, 0.995, 0.0039},     {0.9163, 0.87, 0.00165},   {1.0622, 0.631, 0.0008},  {0.8544, 0.381, 0.00019},
            {0.4479, 0.175, 0.00002},    {0.1649, 0.061, 0},        {0.0468, 0.017, 0},       {0.0114, 0.0041, 0}};
        static const double kToSrgb[3][3] = {{3.2406, -1.5372, -0.4986}, {-0.9689, 1.8758, 0.0415}, {0.0557, -0.2040, 1.0570}};
        std::vector<WavelengthRow> rows(16);
        double rgb[16][3], sums[3] = {0, 0, 0}, ySum = 0;
        for (int i = 0; i < 16; ++i) {
            for (int c = 0; c < 3; ++c) {
                const double v = kToSrgb[c][0] * kXyz[i][0] + kToSrgb[c][1] * kXyz[i][1] + kToSrgb[c][2] * kXyz[i][2];
                // Spectral colours outside the sRGB gamut give negative channels, which are cut to
                // zero before summing. At 500 nm red comes out near -0.62 and is dropped.
                rgb[i][c] = v < 0 ? 0 : v;
                sums[c] += rgb[i][c];
            }
            ySum += kXyz[i][1];
        }
        for (int i = 0; i < 16; ++i) {
            rows[i].wavelength = 400.0f + 20.0f * static_cast<float>(i);
            // Longer wavelengths get a smaller factor: 1.375 at 400 nm and about 0.786 at 700 nm.
            rows[i].scale = 550.0f / rows[i].wavelength;
            // Each channel is divided by its own sum, so the sixteen rows add up to 1 in red,
            // green and blue, and spreading white over them keeps it white.
            for (int c = 0; c < 3; ++c) rows[i].rgb[c] = static_cast<float>(rgb[i][c] / sums[c]);
            rows[i].luminance = static_cast<float>(kXyz[i][1] / ySum);
        }
        return rows;
    }();
    return table;
}

std::vector<float> packGlarePsfBlock(const std::vector<std::vector<float>>& levels) {
    std::vector<float> block;
    // The header's 4 floats, 16 rows of 4 and 16 luminances make 84, a multiple of four, so the
    // first level starts on an element boundary.
    std::size_t floats = 84;
    for (const auto& l : levels) floats += l.size();
    block.reserve(floats + 3);
    // These literals match the first level's side, the number of levels from buildPsfPyramid and
    // the rows of wavelengthTable. They aren't derived from the argument, so a change to any of
    // those must be made here too.
    block.insert(block.end(), {1024.0f, 6.0f, 16.0f, 0.0f});
    for (const WavelengthRow& row : wavelengthTable()) block.insert(block.end(), {row.scale, row.rgb[0], row.rgb[1], row.rgb[2]});
    for (const WavelengthRow& row : wavelengthTable()) block.push_back(row.luminance);
    for (const auto& l : levels) block.insert(block.end(), l.begin(), l.end());
    while (block.size() % 4) block.push_back(0.0f);
    return block;
}

std::vector<float> buildGlarePsf(const GlarePsfRequest& request) {
    return packGlarePsfBlock(buildPsfPyramid(aperturePowerSpectrum(rasterizeAperture(request))));
}

// For 1920 x 1080 without quality, the scale is 4, the grid 480 x 270 and the radius 240. The
// transform then needs 721 by 511 samples and gets 1024 by 512, with logarithms 10 and 9.
GlareFftPlan computeGlareFftPlan(std::uint32_t width, std::uint32_t height, bool quality) {
    GlareFftPlan plan;
    const std::uint32_t d = quality ? 1024 : 512;
    // The 1 guards against an empty output, which then yields a 1 x 1 grid.
    const std::uint32_t longest = std::max({width, height, 1u});
    // Rounding the division up keeps the longer grid side within d.
    plan.scale = std::max(1u, (longest + d - 1) / d);
    plan.gridWidth = std::max(1u, (width + plan.scale - 1) / plan.scale);
    plan.gridHeight = std::max(1u, (height + plan.scale - 1) / plan.scale);
    plan.radius = static_cast<float>(std::max(plan.gridWidth, plan.gridHeight)) * 0.5f;
    const auto radius = static_cast<std::uint32_t>(std::ceil(plan.radius));
    auto powerOfTwo = [](std::uint32_t need, std::uint32_t& log2) {
        std::uint32_t n = 1;
        log2 = 0;
        // The cap isn't reached early: the largest grid side is 1024 with radius 512, which needs
        // 1537 samples and fits in 2048.
        while (n < need && n < 2048) {
            n <<= 1;
            ++log2;
        }
        return n;
    };
    // A transform convolves cyclically, so the padding of radius + 1 keeps contributions within
    // that reach from wrapping round to the opposite edge of the grid.
    plan.transformWidth = powerOfTwo(radius + 1 + plan.gridWidth, plan.transformWidthLog2);
    plan.transformHeight = powerOfTwo(radius + 1 + plan.gridHeight, plan.transformHeightLog2);
    return plan;
}
