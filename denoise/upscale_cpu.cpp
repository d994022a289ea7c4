/*
 * Enlarges an RGBA image on the processor by either of two routes. guidedUpscale prepares the
 * render-size inputs once, then builds each output pixel from a 4 × 4 neighbourhood;
 * lanczosUpscale filters rows into an intermediate image and then filters its columns. Both share
 * out rows through parallelRows, which returns only when the rows are done, so one pass may read
 * what the previous one wrote. Rows write to separate parts of the buffers, so no locks are
 * needed.
 */
#include "denoise/upscale_cpu.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace {

// NaN, infinities and negative values all become 0, so one bad pixel cannot spread through the
// weighted sums.
float sanitise(float v) { return std::isfinite(v) && v >= 0.0f ? v : 0.0f; }

// The Lanczos kernel of support 3 in single precision. At whole distances sin(πd) is 0,
// which single-precision π would miss by a few units in the last place: those taps get 0
// exactly, so a resample to the image's own size reproduces it.
float lanczos3(float d) {
    // The formula is 0/0 at distance 0; its limit there is 1.
    if (d < 1e-6f) return 1.0f;
    if (d >= 3.0f) return 0.0f;
    if (d == std::floor(d)) return 0.0f;
    const float pi = 3.1415927f, pi2 = 9.869605f;
    // At d = 0.5 this is 3 × 1 × 0.5 / 2.467, about 0.608; between 1 and 2 it is negative.
    return 3.0f * std::sin(pi * d) * std::sin(pi * d / 3.0f) / (pi2 * d * d);
}

// Taps beyond an edge repeat the border pixel: with size 4, −2 gives 0 and 5 gives 3.
int clampIndex(long long i, int size) { return static_cast<int>(std::clamp<long long>(i, 0, size - 1)); }

}  // namespace

// The signs are tested first, since a negative size would turn into a huge unsigned count.
bool UpscaleImage::valid() const {
    return width > 0 && height > 0 &&
           pixels.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

void UpscaleImage::validate(const std::string& name) const {
    if (!valid()) throw std::runtime_error("Upscale: invalid " + name);
}

UpscaleImage makeUpscaleImage(int width, int height, const float* rgba) {
    UpscaleImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(rgba, rgba + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    return image;
}

std::vector<float> upscaleImageRgb(const UpscaleImage& image) {
    const std::size_t pixels = image.pixels.size() / 4;
    std::vector<float> rgb(pixels * 3);
    for (std::size_t p = 0; p < pixels; ++p)
        for (int c = 0; c < 3; ++c) rgb[p * 3 + c] = image.pixels[p * 4 + c];
    return rgb;
}

void parallelRows(int rowCount, const std::function<void(int)>& row) {
    const unsigned hardware = std::thread::hardware_concurrency();
    // hardware_concurrency may answer 0 for unknown, which leaves the calling thread to work
    // alone.
    parallelRows(rowCount, row, static_cast<int>(std::min(hardware == 0 ? 1u : hardware, 32u)));
}

// Rows come in no fixed order, so row(i) must not depend on another row of the same call, and it
// must not throw: an exception leaving a worker ends the process.
void parallelRows(int rowCount, const std::function<void(int)>& row, int threads) {
    threads = std::clamp(threads, 1, 32);
    std::atomic<int> next{0};
    auto work = [&] {
        // fetch_add gives each index to one thread: with 3 rows and 2 threads, 0, 1 and 2 are
        // handed out once and each thread stops at its first number of 3 or more.
        for (int i = next.fetch_add(1); i < rowCount; i = next.fetch_add(1)) row(i);
    };
    std::vector<std::thread> workers;
    try {
        for (int t = 1; t < threads; ++t) workers.emplace_back(work);
    } catch (const std::system_error&) {
        next = rowCount;  // the started workers stop at their next row
        // Joined before rethrowing, because destroying a joinable std::thread calls
        // std::terminate.
        for (std::thread& w : workers) w.join();
        throw;
    }
    work();
    // The workers hold references to `next` and `row`, so they must end before this call returns.
    for (std::thread& w : workers) w.join();
}

// Every output pixel weighs 16 render pixels by distance and by agreement of normals. Each channel
// then averages either lighting ratios, multiplied by the output albedo, or plain colours.
UpscaleImage guidedUpscale(const UpscaleImage& colour, const UpscaleImage& renderAlbedo, const UpscaleImage& renderNormal,
                           const UpscaleImage& outputAlbedo, const UpscaleImage& outputNormal,
                           const GuidedUpscaleParams& p) {
    colour.validate("render-size colour");
    renderAlbedo.validate("render-size albedo");
    renderNormal.validate("render-size normal");
    outputAlbedo.validate("output-size albedo");
    outputNormal.validate("output-size normal");
    const int w = colour.width, h = colour.height, W = outputAlbedo.width, H = outputAlbedo.height;
    if (renderAlbedo.width != w || renderAlbedo.height != h || renderNormal.width != w || renderNormal.height != h ||
        outputNormal.width != W || outputNormal.height != H || W < w || H < h)
        throw std::runtime_error("Upscale: guide sizes do not match");

    // Preparation: sanitised colour, lighting ratios (−1: no ratio) and unit normals.
    const std::size_t renderPixels = static_cast<std::size_t>(w) * h;
    std::vector<float> colourRgb(renderPixels * 3), ratio(renderPixels * 3), unitNormal(renderPixels * 3);
    parallelRows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            for (int c = 0; c < 3; ++c) {
                const float value = sanitise(colour.pixels[i * 4 + c]);
                const float albedo = sanitise(renderAlbedo.pixels[i * 4 + c]);
                colourRgb[i * 3 + c] = value;
                // Colour 0.4 over albedo 0.5 stores 0.8, which an output albedo of 0.25 later
                // turns into 0.2. Albedos under albedoMin get −1, which avoids dividing by almost
                // nothing.
                ratio[i * 3 + c] = p.useAlbedoRatio && albedo >= p.albedoMin ? value / albedo : -1.0f;
            }
            const float* n = &renderNormal.pixels[i * 4];
            const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (int c = 0; c < 3; ++c) {
                // A zero, tiny or non-finite normal ends up as all zeros, the mark for no normal.
                const float u = length > 0.001f ? n[c] / length : 0.0f;
                unitNormal[i * 3 + c] = std::isfinite(u) ? u : 0.0f;
            }
        }
    });

    UpscaleImage out;
    out.width = W;
    out.height = H;
    out.pixels.resize(static_cast<std::size_t>(W) * H * 4);
    const double sx = static_cast<double>(w) / W, sy = static_cast<double>(h) / H;
    const double twoSigma2 = 2.0 * static_cast<double>(p.sigma) * static_cast<double>(p.sigma);
    parallelRows(H, [&](int y) {
        // Pixel centres are matched: from 2 rows to 4, output row 0 lies at −0.25. floor gives −1
        // there, where a plain cast would give 0.
        const double py = (y + 0.5) * sy - 0.5;
        const long long fy = static_cast<long long>(std::floor(py));
        for (int x = 0; x < W; ++x) {
            const std::size_t o = static_cast<std::size_t>(y) * W + x;
            const double px = (x + 0.5) * sx - 0.5;
            const long long fx = static_cast<long long>(std::floor(px));
            // The output pixel's normal, when it has one.
            const float* on = &outputNormal.pixels[o * 4];
            const double nl = std::sqrt(static_cast<double>(on[0]) * on[0] + static_cast<double>(on[1]) * on[1] +
                                        static_cast<double>(on[2]) * on[2]);
            const bool usable = std::isfinite(nl) && nl > 0.001;
            const double n[3] = {usable ? on[0] / nl : 0.0, usable ? on[1] / nl : 0.0, usable ? on[2] / nl : 0.0};

            // Spatial and normal weights of the 4 × 4 taps.
            std::size_t tap[16];
            double s[16], g[16], S = 0, G = 0;
            for (int k = 0; k < 16; ++k) {
                // k runs through the 4 × 4 block row by row, so k = 5, 6, 9 and 10 are the four
                // pixels around the position.
                const long long row = fy - 1 + k / 4, column = fx - 1 + k % 4;
                tap[k] = static_cast<std::size_t>(clampIndex(row, h)) * w + clampIndex(column, w);
                // Distances use the unclamped position, so a repeated border pixel weighs less the
                // further out its tap lies.
                const double dx = static_cast<double>(column) - px, dy = static_cast<double>(row) - py;
                s[k] = std::exp(-(dx * dx + dy * dy) / twoSigma2);
                const float* tn = &unitNormal[tap[k] * 3];
                const bool zero = tn[0] == 0.0f && tn[1] == 0.0f && tn[2] == 0.0f;
                if (usable) {
                    // The dot product is cut at 0 before the power, as an even exponent would give
                    // opposite normals full weight. With exponent 8, normals 60° apart keep 0.5^8,
                    // about 0.004.
                    g[k] = zero ? 0.0 : std::pow(std::max(n[0] * tn[0] + n[1] * tn[1] + n[2] * tn[2], 0.0),
                                                 static_cast<double>(p.normalPower));
                } else {
                    // An output pixel without a normal takes only from render pixels without one.
                    g[k] = zero ? 1.0 : 0.0;
                }
                S += s[k];
                G += g[k] * s[k];
            }
            // Where the normals disagree everywhere, the spatial weights alone decide.
            const bool byNormal = G > 1e-4 * S;
            const std::size_t centre[4] = {tap[5], tap[6], tap[9], tap[10]};
            for (int c = 0; c < 3; ++c) {
                double total = 0, colourSum = 0, ratioWeight = 0, ratioSum = 0;
                for (int k = 0; k < 16; ++k) {
                    const double t = byNormal ? g[k] * s[k] : s[k];
                    total += t;
                    colourSum += t * colourRgb[tap[k] * 3 + c];
                    const float r = ratio[tap[k] * 3 + c];
                    if (r >= 0.0f) {
                        ratioWeight += t;
                        ratioSum += t * r;
                    }
                }
                const float a = sanitise(outputAlbedo.pixels[o * 4 + c]);
                // Ratios are used when taps carrying one hold over a quarter of the weight;
                // otherwise a few of them would decide the whole pixel.
                double value = p.useAlbedoRatio && a >= p.albedoMin && ratioWeight > 0.25 * total
                                   ? ratioSum / ratioWeight * a
                                   : colourSum / std::max(total, 1e-12);
                if (p.clampToNeighbours) {
                    // Holds the result within the four nearest render pixels: between 0.2 and 0.5,
                    // a value of 0.8 becomes 0.5.
                    float lo = colourRgb[centre[0] * 3 + c], hi = lo;
                    for (std::size_t i : centre) {
                        lo = std::min(lo, colourRgb[i * 3 + c]);
                        hi = std::max(hi, colourRgb[i * 3 + c]);
                    }
                    value = std::clamp(value, static_cast<double>(lo), static_cast<double>(hi));
                }
                out.pixels[o * 4 + c] = static_cast<float>(value);
            }
            out.pixels[o * 4 + 3] = outputAlbedo.pixels[o * 4 + 3];
        }
    });
    return out;
}

UpscaleImage lanczosUpscale(const UpscaleImage& colour, int W, int H) {
    colour.validate("render-size colour");
    const int w = colour.width, h = colour.height;
    // One pass: output index i of `count` outputs from `size` inputs, read through `at`.
    auto resample = [](int i, int size, int count, const auto& at, double sum[4]) {
        const float pos = (static_cast<float>(i) + 0.5f) * static_cast<float>(size) / static_cast<float>(count) - 0.5f;
        const int base = static_cast<int>(std::floor(pos));
        double weightSum = 0;
        for (int c = 0; c < 4; ++c) sum[c] = 0;
        for (int k = base - 2; k <= base + 3; ++k) {
            const float weight = lanczos3(std::fabs(static_cast<float>(k) - pos));
            const float* v = at(std::clamp(k, 0, size - 1));
            weightSum += weight;
            for (int c = 0; c < 4; ++c) sum[c] += static_cast<double>(weight) * v[c];
        }
        // The sampled weights do not add up to exactly 1, so dividing keeps a flat area flat.
        for (int c = 0; c < 4; ++c) sum[c] /= weightSum;
    };
    std::vector<float> horizontal(static_cast<std::size_t>(W) * h * 4);
    parallelRows(h, [&](int y) {
        const float* row = &colour.pixels[static_cast<std::size_t>(y) * w * 4];
        for (int x = 0; x < W; ++x) {
            double sum[4];
            resample(x, w, W, [&](int k) { return row + static_cast<std::size_t>(k) * 4; }, sum);
            // Negative overshoot is kept here; cutting it before the second pass would change that
            // pass's sums.
            for (int c = 0; c < 4; ++c) horizontal[(static_cast<std::size_t>(y) * W + x) * 4 + c] = static_cast<float>(sum[c]);
        }
    });
    UpscaleImage out;
    out.width = W;
    out.height = H;
    out.pixels.resize(static_cast<std::size_t>(W) * H * 4);
    parallelRows(H, [&](int y) {
        for (int x = 0; x < W; ++x) {
            double sum[4];
            resample(y, h, H, [&](int k) { return &horizontal[(static_cast<std::size_t>(k) * W + x) * 4]; }, sum);
            float* o = &out.pixels[(static_cast<std::size_t>(y) * W + x) * 4];
            for (int c = 0; c < 3; ++c) o[c] = sanitise(static_cast<float>(sum[c]));
            const float alpha = static_cast<float>(sum[3]);
            o[3] = alpha >= 0.0f ? std::min(alpha, 1.0f) : 0.0f;  // not a number counts as 0
        }
    });
    return out;
}
