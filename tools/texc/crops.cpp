/*
 * Draws side-by-side pictures of source texels, their decoded block-compressed counterparts and
 * the difference between them. writeCrops reads the cache and the session once, then passes the
 * specs one by one to albedoCrop or surfaceCrop. Both load one layer at full resolution from the
 * source file and from the cache, let worstTile pick a position, fill a Canvas at fixed panel
 * offsets, save it and print its figures. Source and decoded texels share one index, so
 * arrayOfKind and decodedLayer check the sizes before texels are compared.
 */
#include "tools/texc/crops.h"

#include "tools/texc/bc_cache_read.h"
#include "tools/texc/chain_codec.h"
#include "tools/texc/png_writer.h"
#include "tools/texc/quality_metrics.h"
#include "tools/texc/report_text.h"
#include "tools/texc/session_sources.h"
#include "tools/texc/texc_files.h"
#include "tools/texc/texc_options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace texc {
namespace {

// Three 256-pixel panels and two 4-pixel gaps make 776 (3 * 256 + 2 * 4), so panel offsets step by
// 260. Rows use the same step: two rows need 516 pixels, three need 776.
constexpr std::uint32_t kTile = 256, kWidth = 776;
constexpr std::uint32_t kPanelX[3] = {0, 260, 520};

int channel(std::uint32_t t, int i) { return static_cast<int>((t >> (8 * i)) & 0xFF); }

struct Canvas {
    std::uint32_t width, height;
    std::vector<std::uint8_t> rgb;
    Canvas(std::uint32_t w, std::uint32_t h) : width(w), height(h), rgb(std::size_t(w) * h * 3, 32) {}
    void put(std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
    void grey(std::uint32_t x, std::uint32_t y, int v) {
        const auto g = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        put(x, y, g, g, g);
    }
    void normal(std::uint32_t x, std::uint32_t y, const Normal& n) {
        // Maps -1..1 to 0..255 by truncation: a component of 0 gives 127.5 and is stored as 127.
        // The value is not clamped, so components must lie within -1..1.
        auto byte = [](float c) { return static_cast<std::uint8_t>(std::trunc((c * 0.5f + 0.5f) * 255.0f)); };
        put(x, y, byte(n.x), byte(n.y), byte(n.z));
    }
};

// Layers lie back to back at 4 bytes a texel, and the offset is computed in 64 bits: with s =
// 1024, layer 3 starts 3 * 4194304 = 12582912 bytes after dataOffset.
std::vector<std::uint32_t> readSourceLayer(const std::filesystem::path& path, std::uint64_t dataOffset, std::uint32_t s,
                                           std::uint32_t layer) {
    const ReadHandle file = openForRead(path);
    std::vector<std::uint32_t> texels(std::size_t(s) * s);
    readAt(file, dataOffset + std::uint64_t(s) * s * 4 * layer, texels.data(), texels.size() * 4);
    return texels;
}

// The tile whose sampled score is largest (the first of equal ones), on a 64-texel grid.
template <typename Score>
std::pair<std::uint32_t, std::uint32_t> worstTile(std::uint32_t s, Score score) {
    std::pair<std::uint32_t, std::uint32_t> best{0, 0};
    // Lower than a sum of errors can be, so the first tile is taken even at a score of 0; a layer
    // without error yields (0, 0).
    double bestScore = -1;
    if (s < kTile) return best;
    // Only whole tiles are tried: for s = 512 the positions run from 0 to 256 in steps of 64 on
    // each axis, 25 tiles in all.
    for (std::uint32_t y = 0; y + kTile <= s; y += 64)
        for (std::uint32_t x = 0; x + kTile <= s; x += 64) {
            double total = 0;
            for (std::uint32_t ty = 0; ty < kTile; ty += 2)
                for (std::uint32_t tx = 0; tx < kTile; tx += 2) total += score(std::size_t(y + ty) * s + x + tx);
            if (total > bestScore) {
                bestScore = total;
                best = {x, y};
            }
        }
    return best;
}

// The first array of a kind whose texture side is the session's; -1 when there is none.
int arrayOfKind(const BcCache& cache, std::uint32_t kind, std::uint32_t s) {
    // A missing array is an ordinary result that the callers handle. An array of another side is
    // an error, because one texel index would then address different places in source and cache.
    const int a = cache.findArray(kind);
    if (a >= 0 && cache.arrays[static_cast<std::size_t>(a)].size != s)
        throw std::runtime_error("crops: the cache's texture size differs from the session's");
    return a;
}

std::vector<std::uint32_t> decodedLayer(const BcCache& cache, int array, std::uint32_t layer, std::uint32_t s,
                                        std::uint32_t* flags = nullptr) {
    const EncodedChain chain = readLayerBlob(cache, static_cast<std::uint32_t>(array), layer);
    if (flags) *flags = chain.flags;
    // Only level 0 is decoded. The check after it protects the callers, which index this vector
    // with positions computed for an s x s layer.
    std::vector<std::uint32_t> texels = decodeLevel(chain, s, 0);
    if (texels.size() != std::size_t(s) * s) throw std::runtime_error("crops: a stored chain is shorter than its level 0");
    return texels;
}

void save(const std::filesystem::path& path, const Canvas& c) {
    if (!writeRgbPng(path, c.width, c.height, c.rgb)) throw std::runtime_error("Cannot write " + narrow(path));
}

void say(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The top row shows source, decoded and error for RGB; a second row does the same for alpha when
// the chain is not flagged opaque. A cache without an albedo array is an error here, unlike a
// missing array in surfaceCrop.
void albedoCrop(const BcCache& cache, const MaterialsSource& m, std::uint32_t n, const std::filesystem::path& folder) {
    const std::uint32_t s = m.size;
    const std::vector<std::uint32_t> source = readSourceLayer(m.path, m.dataOffset, s, n);
    const int array = arrayOfKind(cache, texture_bc::kKindAlbedo, s);
    if (array < 0) throw std::runtime_error("No albedo array");
    std::uint32_t flags = 0;
    const std::vector<std::uint32_t> decoded = decodedLayer(cache, array, n, s, &flags);
    const std::uint32_t format = cache.layers[static_cast<std::size_t>(array)][n].format;
    const bool opaque = (flags & 1) != 0;
    // Ranked by squared error over all four channels, while the PSNR printed below covers RGB
    // only, so an alpha error can decide the tile without showing in that figure.
    const auto [tx, ty] = worstTile(s, [&](std::size_t i) {
        double sum = 0;
        for (int c = 0; c < 4; ++c) {
            const double d = channel(decoded[i], c) - channel(source[i], c);
            sum += d * d;
        }
        return sum;
    });
    Canvas canvas(kWidth, opaque ? 256 : 516);
    double sum = 0;
    for (std::uint32_t y = 0; y < kTile; ++y)
        for (std::uint32_t x = 0; x < kTile; ++x) {
            const std::size_t i = std::size_t(ty + y) * s + tx + x;
            const std::uint32_t a = source[i], b = decoded[i];
            canvas.put(kPanelX[0] + x, y, channel(a, 0), channel(a, 1), channel(a, 2));
            canvas.put(kPanelX[1] + x, y, channel(b, 0), channel(b, 1), channel(b, 2));
            int worst = 0;
            for (int c = 0; c < 3; ++c) {
                const int d = channel(a, c) - channel(b, c);
                worst = std::max(worst, std::abs(d));
                sum += double(d) * d;
            }
            // Eightfold gain makes small errors visible: a difference of 10 is drawn as 80, and 32
            // or more is white.
            canvas.grey(kPanelX[2] + x, y, std::min(8 * worst, 255));
            if (!opaque) {
                const int sa = channel(a, 3), da = channel(b, 3);
                canvas.grey(kPanelX[0] + x, 260 + y, sa);
                canvas.grey(kPanelX[1] + x, 260 + y, da);
                // Red marks texels that compression moves across the alpha threshold of 128, for
                // example from 130 to 126, where the plain difference of 4 would look harmless.
                if ((sa >= 128) != (da >= 128)) canvas.put(kPanelX[2] + x, 260 + y, 255, 0, 0);
                else canvas.grey(kPanelX[2] + x, 260 + y, std::min(8 * std::abs(sa - da), 255));
            }
        }
    const std::string name = "albedo-" + std::to_string(n) + "-" + (format == 71 ? "BC1" : format == 77 ? "BC3" : format == 80 ? "BC4" : format == 83 ? "BC5" : "mixed") + ".png";
    save(folder / name, canvas);
    say(name + " tile=(" + std::to_string(tx) + "," + std::to_string(ty) + ") psnr_rgb_tile=" +
        general(psnr(sum, 256.0 * 256.0 * 3.0)) + "\n");
}

// Fills a grid of three by three panels: normals on top, angle errors in the middle, the remaining
// channel at the bottom. Each of the three arrays may be absent; its decoded vector is then empty
// and its panels keep the canvas fill. The right panel of the middle row is never drawn.
void surfaceCrop(const BcCache& cache, const SurfaceSource& sf, std::uint32_t n, const std::filesystem::path& folder) {
    const std::uint32_t s = sf.size;
    const std::vector<std::uint32_t> source = readSourceLayer(sf.path, sf.dataOffset, s, n);
    const int a3 = arrayOfKind(cache, texture_bc::kKindSurfaceBc3, s), a5 = arrayOfKind(cache, texture_bc::kKindSurfaceBc5, s),
              a4 = arrayOfKind(cache, texture_bc::kKindRoughness, s);
    const std::vector<std::uint32_t> bc3 = a3 >= 0 ? decodedLayer(cache, a3, n, s) : std::vector<std::uint32_t>{};
    const std::vector<std::uint32_t> bc5 = a5 >= 0 ? decodedLayer(cache, a5, n, s) : std::vector<std::uint32_t>{};
    const std::vector<std::uint32_t> bc4 = a4 >= 0 ? decodedLayer(cache, a4, n, s) : std::vector<std::uint32_t>{};
    // The angle errors of both normal encodings are added, so one tile serves both and their
    // panels stay comparable. Roughness has no part in the choice.
    const auto [tx, ty] = worstTile(s, [&](std::size_t i) {
        const Normal src = normalFromXyz(source[i]);
        double score = 0;
        if (!bc3.empty()) score += angleDegrees(src, normalFromXyz(bc3[i]));
        if (!bc5.empty()) score += angleDegrees(src, normalFromXy(bc5[i]));
        return score;
    });
    Canvas canvas(kWidth, kWidth);
    AngleStats stats3, stats5;
    for (std::uint32_t y = 0; y < kTile; ++y)
        for (std::uint32_t x = 0; x < kTile; ++x) {
            const std::size_t i = std::size_t(ty + y) * s + tx + x;
            const Normal src = normalFromXyz(source[i]);
            canvas.normal(kPanelX[0] + x, y, src);
            canvas.grey(kPanelX[0] + x, 520 + y, channel(source[i], 3));
            if (!bc3.empty()) {
                const Normal n3 = normalFromXyz(bc3[i]);
                const float angle = angleDegrees(src, n3);
                stats3.add(angle);
                canvas.normal(kPanelX[1] + x, y, n3);
                // Four degrees is the top of the heat scale: an error of 1 degree is looked up at
                // 0.25, and 4 or more give white.
                const auto heat = errorHeatColor(angle / 4.0f);
                canvas.put(kPanelX[0] + x, 260 + y, heat[0], heat[1], heat[2]);
                canvas.grey(kPanelX[1] + x, 520 + y, channel(bc3[i], 3));
            }
            if (!bc5.empty()) {
                const Normal n5 = normalFromXy(bc5[i]);
                const float angle = angleDegrees(src, n5);
                stats5.add(angle);
                canvas.normal(kPanelX[2] + x, y, n5);
                const auto heat = errorHeatColor(angle / 4.0f);
                canvas.put(kPanelX[1] + x, 260 + y, heat[0], heat[1], heat[2]);
            }
            if (!bc4.empty()) canvas.grey(kPanelX[2] + x, 520 + y, channel(bc4[i], 0));
        }
    const std::string name = "surface-" + std::to_string(n) + ".png";
    save(folder / name, canvas);
    say(name + " flags=" + std::to_string(sf.flags[n]) + " tile=(" + std::to_string(tx) + "," + std::to_string(ty) +
        ") bc3_mean_deg=" + general(stats3.mean()) + " bc3_max=" + general(stats3.max) + " bc5_mean_deg=" +
        general(stats5.mean()) + " bc5_max=" + general(stats5.max) + "\n");
}

}  // namespace

// Red rises over the middle third of the range, green over the last, and blue rises, falls and
// rises again. For x = 0.5, b is 1.5 and the bytes are 127, 0, 127, a purple; x = 1 gives 255 in
// all three. Input is clamped, so callers may pass larger values.
std::array<std::uint8_t, 3> errorHeatColor(float x) {
    const float a = std::clamp(x, 0.0f, 1.0f), b = 3.0f * a;
    auto byte = [](float v) { return static_cast<std::uint8_t>(std::trunc(255.0f * std::clamp(v, 0.0f, 1.0f))); };
    float blue = a < 0.33f ? b : 2.0f - b;
    if (a >= 0.66f) blue = 3.0f * (a - 0.66f);
    return {byte(b - 1.0f), byte(b - 2.0f), byte(blue)};
}

int writeCrops(const std::filesystem::path& session, const std::filesystem::path& cachePath,
               const std::filesystem::path& folder, const std::vector<std::string>& specs) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw std::filesystem::filesystem_error("create_directories", folder, ec);
    const BcCache cache = readBcCache(cachePath);
    const MaterialsSource materials = readMaterialsSource(session);
    SurfaceSource surface;
    const bool haveSurface = readSurfaceSource(session, materials, surface);
    for (const std::string& spec : specs) {
        // Without a colon the kind is the whole spec and the number parser receives an empty
        // string. The number is parsed before the kind is looked at.
        const std::size_t colon = spec.find(':');
        const std::string kind = spec.substr(0, colon);
        const std::uint32_t n = parseUnsignedDecimal(colon == std::string::npos ? std::string() : spec.substr(colon + 1));
        if (kind == "albedo") albedoCrop(cache, materials, n, folder);
        else if (kind == "surface" && haveSurface) surfaceCrop(cache, surface, n, folder);
    }
    return 0;
}

}  // namespace texc
