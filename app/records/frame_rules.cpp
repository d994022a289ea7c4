#include "app/records/frame_rules.h"

#include <algorithm>
#include <cmath>

#include "platform/os/ascii_text.h"

PixelRect regionToPixels(const RenderRegion& region, std::uint32_t width, std::uint32_t height) {
    auto lower = [](float v, std::uint32_t size) {
        const double p = std::floor(static_cast<double>(v) * size + 1e-6);
        return static_cast<std::uint32_t>(std::clamp(p, 0.0, static_cast<double>(size)));
    };
    auto upper = [](float v, std::uint32_t size) {
        const double p = std::ceil(static_cast<double>(v) * size - 1e-6);
        return static_cast<std::uint32_t>(std::clamp(p, 0.0, static_cast<double>(size)));
    };
    PixelRect r{lower(region.x0, width), lower(region.y0, height), upper(region.x1, width), upper(region.y1, height)};
    if (r.x0 >= r.x1) {
        r.x1 = std::min(r.x0 + 1, width);
        r.x0 = r.x1 - 1;
    }
    if (r.y0 >= r.y1) {
        r.y1 = std::min(r.y0 + 1, height);
        r.y0 = r.y1 - 1;
    }
    return r;
}

bool isValidRegion(const RenderRegion& r) {
    return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1) && r.x0 >= 0 &&
           r.y0 >= 0 && r.x1 <= 1 && r.y1 <= 1 && r.x0 < r.x1 && r.y0 < r.y1;
}

bool isValidUpscaleFactor(float f) { return std::isfinite(f) && f >= 1.25f && f <= 4.0f; }

bool isPanoramicCamera(const LightingSettings& settings) { return projectionMode(settings) != 0; }

std::vector<std::uint32_t> expandTileSampleBudget(const std::vector<std::uint32_t>& tiles, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t cap) {
    const std::uint32_t across = (width + 7) / 8;
    std::vector<std::uint32_t> limits(static_cast<std::size_t>(width) * height, cap);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t tile = static_cast<std::size_t>(y / 8) * across + x / 8;
            if (tile < tiles.size() && tiles[tile] != 0 && tiles[tile] <= cap)
                limits[static_cast<std::size_t>(y) * width + x] = tiles[tile];
        }
    return limits;
}

std::uint32_t beautyElementMask(const RenderElementList& elements) {
    std::uint32_t mask = 0;
    bool shadows = false;
    for (std::uint32_t id : elements) {
        if (id >= 2 && id <= 6) mask |= 1u << id;
        else if (id == 19) mask |= 1u << 2;
        else if (id == 20) mask |= 1u << 3;
        else if (id == 23) mask |= 1u << 4;
        else if (id == 24) mask |= 1u << 5;
        else if (id == 26) shadows = true;
    }
    if (shadows) mask &= ~(1u << 2);
    return mask;
}

std::filesystem::path elementOutputPath(const std::filesystem::path& mainOutput, std::uint32_t element) {
    std::string ext = mainOutput.extension().string();
    const RenderElementInfo& info = renderElementInfo(element);
    const bool exrOnly = element < kRenderElementCount && info.floatPass;
    if (exrOnly || ascii_text::toLower(ext) == ".exr") ext = ".exr";
    std::filesystem::path name = mainOutput.stem();
    name += ".";
    name += element < kRenderElementCount ? info.key : "beauty";
    name += ext;
    return mainOutput.parent_path() / name;
}

float finalRenderWord15Value(float value) { return value == 3.0f ? 8.0f : value; }
