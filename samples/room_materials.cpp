#include "room_materials.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace sw = scene_writer;

namespace sample_room {

namespace {

constexpr float kPi = 3.14159265f;

// A smooth value noise on a wrapping grid of `cells` cells across the texture.
float hashNoise(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<float>(h & 0xFFFFu) / 65535.0f;
}

float valueNoise(float u, float v, std::uint32_t cells, std::uint32_t seed) {
    const float x = u * static_cast<float>(cells), y = v * static_cast<float>(cells);
    const float fx = std::floor(x), fy = std::floor(y);
    const float tx = x - fx, ty = y - fy;
    const auto at = [&](float cx, float cy) {
        const auto wrap = [&](float c) { return static_cast<std::uint32_t>(static_cast<int>(c) % static_cast<int>(cells)); };
        return hashNoise(wrap(cx), wrap(cy), seed);
    };
    const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const float a = at(fx, fy), b = at(fx + 1, fy), c = at(fx, fy + 1), d = at(fx + 1, fy + 1);
    return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

struct Rgb {
    float r, g, b;
};

Rgb mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

std::uint32_t texel(Rgb c, float alpha = 1.0f) {
    const auto byte = [](float v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return byte(c.r) | (byte(c.g) << 8) | (byte(c.b) << 16) | (byte(alpha) << 24);
}

// Planks along u, eight to a tile, each with its own grain and shade.
Rgb floorColour(float u, float v) {
    const int plank = static_cast<int>(v * 8);
    const float offset = hashNoise(static_cast<std::uint32_t>(plank), 7, 3);
    const float along = u + offset;
    const float grain = 0.5f + 0.5f * std::sin(60.0f * v + 9.0f * valueNoise(along, v, 8, 11) + 3.0f * plank);
    const float shade = 0.85f + 0.3f * hashNoise(static_cast<std::uint32_t>(plank), 1, 5);
    Rgb c = mix(Rgb{0.55f, 0.38f, 0.24f}, Rgb{0.68f, 0.50f, 0.33f}, grain);
    c = {c.r * shade, c.g * shade, c.b * shade};
    const float inPlank = v * 8 - static_cast<float>(plank);
    const float end = std::fmod(along * 2.0f + 10.0f, 1.0f);
    if (inPlank < 0.015f || end < 0.004f) c = {0.22f, 0.15f, 0.1f};
    return c;
}

Rgb paintingColour(float u, float v) {
    // A sunset over water: a sky gradient, a low sun and a dark shore, with brush noise.
    const float n = valueNoise(u, v, 32, 21) * 0.08f;
    Rgb c;
    if (v > 0.42f) {
        c = mix(Rgb{0.95f, 0.55f, 0.25f}, Rgb{0.25f, 0.3f, 0.55f}, std::min(1.0f, (v - 0.42f) / 0.58f));
    } else if (v > 0.3f) {
        c = mix(Rgb{0.2f, 0.25f, 0.4f}, Rgb{0.85f, 0.5f, 0.3f}, (v - 0.3f) / 0.12f);
    } else {
        c = Rgb{0.12f, 0.14f, 0.1f};
    }
    const float du = u - 0.62f, dv = v - 0.5f;
    if (du * du + dv * dv < 0.006f) c = {1.0f, 0.85f, 0.55f};
    return {c.r + n, c.g + n, c.b + n};
}

Rgb rugColour(float u, float v) {
    // A kilim tile: a border, then nested diamonds in madder red, indigo and cream.
    const float edge = std::min(std::min(u, 1 - u), std::min(v, 1 - v));
    if (edge < 0.06f) return {0.18f, 0.2f, 0.35f};
    if (edge < 0.09f) return {0.85f, 0.78f, 0.62f};
    const float d = std::fabs(u - 0.5f) + std::fabs(v - 0.5f);
    const int band = static_cast<int>(d * 9);
    const Rgb bands[3] = {{0.62f, 0.14f, 0.1f}, {0.85f, 0.78f, 0.62f}, {0.2f, 0.22f, 0.38f}};
    const Rgb c = bands[band % 3];
    const float weave = 0.9f + 0.1f * valueNoise(u, v, 128, 31);
    return {c.r * weave, c.g * weave, c.b * weave};
}

Rgb layerColour(std::uint32_t layer, float u, float v) {
    const float fine = valueNoise(u, v, 64, layer);
    switch (layer) {
    case kFloor: return floorColour(u, v);
    case kPlaster: {
        const float n = 0.97f + 0.03f * fine;
        return {0.9f * n, 0.88f * n, 0.84f * n};
    }
    case kSofa: {
        const float weave = 0.92f + 0.08f * std::sin(u * 2 * kPi * 96) * std::sin(v * 2 * kPi * 96);
        return {0.38f * weave, 0.45f * weave, 0.42f * weave};
    }
    case kBrushedSteel: return {0.78f, 0.77f, 0.75f};
    case kChrome: return {0.96f, 0.96f, 0.97f};
    case kRug: return rugColour(u, v);
    case kShade: return {0.95f, 0.9f, 0.8f};
    case kPainting: return paintingColour(u, v);
    case kCurtain: {
        const float n = 0.94f + 0.06f * fine;
        return {0.78f * n, 0.62f * n, 0.45f * n};
    }
    case kCurtainLining: return {0.92f, 0.9f, 0.86f};
    case kChairWood: {
        const float grain = 0.5f + 0.5f * std::sin(40.0f * v + 6.0f * valueNoise(u, v, 8, 41));
        return mix(Rgb{0.78f, 0.66f, 0.5f}, Rgb{0.86f, 0.75f, 0.6f}, grain);
    }
    case kWalnut: {
        const float grain = 0.5f + 0.5f * std::sin(50.0f * v + 8.0f * valueNoise(u, v, 8, 43));
        return mix(Rgb{0.28f, 0.18f, 0.12f}, Rgb{0.4f, 0.27f, 0.18f}, grain);
    }
    default: return {1, 1, 1};
    }
}

// The tangent-space normal of the layer's relief at (u, v), from its height field.
float layerHeight(std::uint32_t layer, float u, float v) {
    switch (layer) {
    case kFloor: {
        // Bevelled plank edges and a faint grain.
        const float inPlank = v * 8 - std::floor(v * 8);
        const float bevel = std::min(1.0f, std::min(inPlank, 1 - inPlank) / 0.04f);
        return 0.8f * bevel + 0.2f * valueNoise(u, v, 32, 13);
    }
    case kPlaster: return valueNoise(u, v, 24, 17) * 0.6f + valueNoise(u, v, 96, 19) * 0.4f;
    case kRug: return 0.5f + 0.5f * std::sin(u * 2 * kPi * 64) * std::sin(v * 2 * kPi * 32);
    default: return 0.0f;
    }
}

std::uint32_t normalTexel(std::uint32_t layer, float u, float v, float texelSize, float depth) {
    const float dx = (layerHeight(layer, u + texelSize, v) - layerHeight(layer, u - texelSize, v)) / (2 * texelSize);
    const float dy = (layerHeight(layer, u, v + texelSize) - layerHeight(layer, u, v - texelSize)) / (2 * texelSize);
    float nx = -dx * depth, ny = -dy * depth, nz = 1.0f;
    const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
    nx /= len, ny /= len, nz /= len;
    return texel(Rgb{0.5f + 0.5f * nx, 0.5f + 0.5f * ny, 0.5f + 0.5f * nz});
}

std::uint32_t word(float v) { return sw::floatBits(v); }

// A table's head: tag, row count, record size, face checksum.
std::string tableHead(const char* tag, std::uint32_t rows, std::uint32_t size, std::uint32_t checksum) {
    std::string out(tag, 4);
    sw::appendU32(out, rows);
    sw::appendU32(out, size);
    sw::appendU32(out, checksum);
    return out;
}

}  // namespace

void layerColourAt(std::uint32_t layer, float u, float v, float rgb[3]) {
    const Rgb c = layerColour(layer, u, v);
    rgb[0] = c.r, rgb[1] = c.g, rgb[2] = c.b;
}

const std::vector<std::string>& materialNames() {
    static const std::vector<std::string> names = {
        "Oak floor",  "Plaster",      "Linen sofa", "Brushed steel",  "Chrome",     "Green glass", "Wool rug",
        "Lamp shade", "Painting",     "Window glass", "Curtain",      "Curtain lining", "Chair wood", "Walnut"};
    return names;
}

void fillMaterials(sw::Scene& s) {
    const std::uint32_t n = s.textureSize, layers = kLayerCount;
    s.layerCount = layers;
    s.textureTexels.assign(std::size_t(n) * n * layers, 0);
    s.surfaceTexels.assign(std::size_t(n) * n * layers, texel(Rgb{0.5f, 0.5f, 1.0f}));
    s.surfaceSettings.assign(layers, {0u, 0u, word(1.0f), word(0.65f)});
    const float step = 1.0f / static_cast<float>(n);
    for (std::uint32_t layer = 1; layer <= layers; ++layer) {
        const bool relief = layer == kFloor || layer == kPlaster || layer == kRug;
        const float depth = layer == kPlaster ? 0.02f : layer == kFloor ? 0.05f : 0.04f;
        for (std::uint32_t y = 0; y < n; ++y)
            for (std::uint32_t x = 0; x < n; ++x) {
                const float u = (static_cast<float>(x) + 0.5f) * step, v = (static_cast<float>(y) + 0.5f) * step;
                const std::size_t at = (std::size_t(layer - 1) * n + y) * n + x;
                s.textureTexels[at] = texel(layerColour(layer, u, v));
                if (relief) s.surfaceTexels[at] = normalTexel(layer, u, v, step, depth);
            }
        if (relief) s.surfaceSettings[layer - 1][0] = 0x1;
    }
    // The rug's kilim comes through its material record as a bitmap of its own; its layer
    // keeps the kilim's mean colour for kernels that read no records.
    {
        const std::size_t first = std::size_t(kRug - 1) * n * n;
        double sum[3] = {0, 0, 0};
        for (std::size_t i = 0; i < std::size_t(n) * n; ++i)
            for (int c = 0; c < 3; ++c) sum[c] += (s.textureTexels[first + i] >> (8 * c)) & 0xFFu;
        const double texels = 255.0 * n * n;
        const std::uint32_t mean =
            texel(Rgb{float(sum[0] / texels), float(sum[1] / texels), float(sum[2] / texels)});
        std::fill_n(s.textureTexels.begin() + static_cast<std::ptrdiff_t>(first), std::size_t(n) * n, mean);
    }
    // Bump strengths and roughness of the layers (the layer header's words 2 and 3).
    s.surfaceSettings[kPlaster - 1][2] = word(0.2f);
    s.surfaceSettings[kFloor - 1][3] = word(0.45f);
    s.surfaceSettings[kBrushedSteel - 1][3] = word(0.35f);
    s.surfaceSettings[kChrome - 1][3] = word(0.12f);
    s.surfaceSettings[kSofa - 1][3] = word(0.9f);
    s.surfaceSettings[kRug - 1][3] = word(0.95f);

    const std::size_t rows = layers + 1;
    s.optics.assign(rows, {1.5f, 1, 1, 1});
    s.optics[kWindowGlass] = {1.52f, 0.97f, 0.99f, 0.98f};
    s.optics[kVaseGlass] = {1.5f, 1, 1, 1};
    // Glass lets shadow rays through, tinted, so the sun lights the room through the pane.
    s.shadows.assign(rows, {0, 0, 0, 0});
    s.shadows[kWindowGlass] = {word(0.9f), word(0.93f), word(0.91f), 1u};
    s.shadows[kVaseGlass] = {word(0.45f), word(0.75f), word(0.55f), 1u};
    // A plain reflection table: no reflection layers but through the BSDF records.
    s.reflection.assign(rows, {word(1), word(1), word(1), word(1.5f), 0, 0, 0, 0});
}

void writeMaterialTables(const std::filesystem::path& folder, const sw::Scene& s) {
    const std::uint32_t rows = kLayerCount + 1, checksum = sw::faceChecksum(s);
    // BSDF records of 144 words: the sheen, the brushed steel's anisotropy, the vase's
    // absorption, the shade's translucency and the floor's varnish coat.
    constexpr std::uint32_t kWords = 144;
    std::vector<std::array<float, kWords>> bsdf(rows);
    for (auto& r : bsdf) r.fill(0.0f);
    std::vector<std::uint32_t> flags(rows, 0);
    auto& floor = bsdf[kFloor];
    flags[kFloor] = 0x4;  // coat: weight, colour, roughness, index
    floor[12] = 1.0f, floor[13] = 1.0f, floor[14] = 0.97f, floor[15] = 0.9f, floor[16] = 0.08f, floor[17] = 1.5f;
    auto& sofa = bsdf[kSofa];
    flags[kSofa] = 0x8;  // sheen: colour, glossiness, weight
    sofa[20] = 0.85f, sofa[21] = 0.88f, sofa[22] = 0.85f, sofa[23] = 0.3f, sofa[24] = 1.0f;
    flags[kBrushedSteel] = 0x4000;  // anisotropy, rotation
    bsdf[kBrushedSteel][32] = 0.8f, bsdf[kBrushedSteel][33] = 90.0f;
    flags[kVaseGlass] = 0x20;  // absorption per metre: fog colour (0.3, 0.7, 0.5) at multiplier 4
    const float fog[3] = {0.3f, 0.7f, 0.5f};
    for (int c = 0; c < 3; ++c) bsdf[kVaseGlass][16 + c] = -4.0f * std::log(fog[c]);
    flags[kShade] = 0x10000;  // thin translucency: the warm share the shade passes
    bsdf[kShade][128] = 0.6f, bsdf[kShade][129] = 0.52f, bsdf[kShade][130] = 0.4f;
    std::string out = tableHead("BSD1", rows, kWords * 4, checksum);
    for (std::uint32_t r = 0; r < rows; ++r) {
        sw::appendU32(out, flags[r]);
        for (std::uint32_t w = 1; w < kWords; ++w) sw::appendF32(out, flags[r] ? bsdf[r][w] : 0.0f);
    }
    sw::writeFile(folder / "material-bsdf.bin", out);

    // The curtain is two-sided: its front faces the room in linen, its back shows the lining,
    // and a third of the light passes through the sheet.
    std::vector<std::array<std::uint32_t, 4>> entries(8, {0, 0, 0, 0});
    entries[0] = {2u, 1u, 0u, 0u};
    entries[3] = {kCurtainLining, word(0.35f), word(0.3f), word(0.25f)};
    entries[5] = {0u, 0u, word(0.0f), word(0.0f)};
    std::string composite = tableHead("CMP1", rows, static_cast<std::uint32_t>(entries.size()), checksum);
    for (std::uint32_t r = 0; r < rows; ++r) sw::appendU32(composite, r == kCurtain ? 1u : 0u);
    for (const auto& e : entries)
        for (std::uint32_t w : e) sw::appendU32(composite, w);
    sw::writeFile(folder / "material-composite.bin", composite);

    // The chairs share one mesh; an instance tint gives each its own shade of stain.
    std::string graph = tableHead("TXG1", rows, 32, checksum);
    for (std::uint32_t r = 0; r < rows; ++r) {
        const bool tinted = r == kChairWood;
        const std::uint32_t rec[8] = {tinted ? word(0.45f) : 0u, tinted ? word(0.28f) : 0u, tinted ? word(0.16f) : 0u,
                                      tinted ? 0x140u : 0u,       tinted ? word(0.0f) : 0u,  tinted ? word(1.0f) : 0u,
                                      0u,                         0u};
        for (std::uint32_t w : rec) sw::appendU32(graph, w);
    }
    sw::writeFile(folder / "material-texgraph.bin", graph);
}

}  // namespace sample_room
