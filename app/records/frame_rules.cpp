/*
 * Collects separate rules that turn render options into what a frame needs: pixel rectangles,
 * sample limits, element masks, output names and merged clippers. They keep no state between calls
 * and mostly depend on their arguments alone; the light cache switch comes from outside.
 * Unsuitable input is generally answered with a fallback or a false result, not an error.
 */
#include "app/records/frame_rules.h"

#include <algorithm>
#include <cmath>

#include "app/process/switches.h"
#include "platform/os/ascii_text.h"

PixelRect regionToPixels(const RenderRegion& region, std::uint32_t width, std::uint32_t height) {
    auto lower = [](float v, std::uint32_t size) {
        // The small allowance absorbs float rounding: 0.7f of 10 pixels is 6.9999999 and should
        // start at pixel 7, not 6.
        const double p = std::floor(static_cast<double>(v) * size + 1e-6);
        return static_cast<std::uint32_t>(std::clamp(p, 0.0, static_cast<double>(size)));
    };
    auto upper = [](float v, std::uint32_t size) {
        // The same allowance the other way: 0.1f of 10 pixels is slightly above 1 and should end
        // at 1, not 2.
        const double p = std::ceil(static_cast<double>(v) * size - 1e-6);
        return static_cast<std::uint32_t>(std::clamp(p, 0.0, static_cast<double>(size)));
    };
    PixelRect r{lower(region.x0, width), lower(region.y0, height), upper(region.x1, width), upper(region.y1, height)};
    // An empty range becomes one pixel, taken from inside the frame: at width 100, a range
    // starting and ending at 100 becomes 99 to 100. The frame must be at least one pixel wide and
    // high, or the subtraction wraps around.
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
    // Tiles are 8 pixels square and a partial one at the edge counts, so a width of 20 has 3
    // across.
    const std::uint32_t across = (width + 7) / 8;
    std::vector<std::uint32_t> limits(static_cast<std::size_t>(width) * height, cap);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t tile = static_cast<std::size_t>(y / 8) * across + x / 8;
            // A tile that is missing, 0 or above the cap leaves its pixels at the cap.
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
    // Done after the loop so that the order of the list does not matter: elements 2, 3 and 26 give
    // a mask with bit 3 alone, wherever 26 stands.
    if (shadows) mask &= ~(1u << 2);
    return mask;
}

std::filesystem::path elementOutputPath(const std::filesystem::path& mainOutput, std::uint32_t element) {
    std::string ext = mainOutput.extension().string();
    const RenderElementInfo& info = renderElementInfo(element);
    const bool exrOnly = element < kRenderElementCount && info.floatPass;
    // A float pass gets .exr even beside a main image of another format, and an .EXR ending is
    // brought to lower case.
    if (exrOnly || ascii_text::toLower(ext) == ".exr") ext = ".exr";
    std::filesystem::path name = mainOutput.stem();
    name += ".";
    // The key goes between stem and extension, so view.png becomes view.beauty.png for a number
    // outside the element table.
    name += element < kRenderElementCount ? info.key : "beauty";
    name += ext;
    return mainOutput.parent_path() / name;
}

float finalRenderWord15Value(float value) { return value == 3.0f ? 8.0f : value; }

int textureSizeLevel(std::uint32_t pixels) {
    switch (pixels) {
    case 128: return 1;
    case 512: return 2;
    case 1024: return 3;
    case 4096: return 4;
    // Sizes without a level of their own, 2048 among them, share level 0.
    default: return 0;
    }
}

bool isValidLightSelectGroupName(std::string_view name) {
    if (name.empty() || name.size() > 32) return false;
    for (const char c : name) {
        // Plain ASCII ranges keep the answer independent of the locale, and bytes of accented
        // letters are refused.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok) return false;
    }
    return true;
}

std::vector<SectionPlane> mergeClipperList(const std::vector<SectionPlane>& current,
                                           const std::vector<SectionPlane>& fromHost) {
    std::vector<SectionPlane> merged = current;
    std::vector<bool> matched(merged.size(), false);
    for (const SectionPlane& host : fromHost) {
        // Takes the first entry of that name not yet matched, so clippers sharing a name pair up
        // in list order.
        std::size_t at = 0;
        while (at < merged.size() && (matched[at] || merged[at].name != host.name)) ++at;
        if (at < merged.size()) {
            SectionPlane& entry = merged[at];
            SectionPlane next = host;
            // The host decides the geometry, but the choice of instances stays with the current
            // entry.
            next.listMode = entry.listMode;
            next.instances = entry.instances;
            // Layer 0 from the host keeps the cap layer and scale already set here, and another
            // layer replaces both.
            if (host.capLayer == 0) {
                next.capLayer = entry.capLayer;
                next.capScale = entry.capScale;
            }
            entry = std::move(next);
            matched[at] = true;
        } else if (merged.size() < kMaxClippers) {
            // A host clipper without a partner is appended while there is room and dropped once
            // the list is full. Current entries the host does not name stay as they are.
            SectionPlane added = host;
            added.listMode = static_cast<std::uint32_t>(ClipperListMode::Every);
            added.instances.clear();
            merged.push_back(std::move(added));
            // Keeps the flags as long as the list, and stops a later host clipper of the same name
            // from overwriting this one.
            matched.push_back(true);
        }
    }
    return merged;
}

bool finalLightCacheEnabled() {
    const auto value = switches::text("HALCYTE_FINAL_LIGHT_CACHE");
    // Off unless the value is exactly "1", so an unset switch or "true" leaves it off.
    return value && *value == "1";
}
