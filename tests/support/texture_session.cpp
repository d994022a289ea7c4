#include "support/texture_session.h"

#include "support/program_path.h"
#include "support/process_driver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace texture_session {
namespace {

float luminance(std::uint32_t t) {
    return (0.299f * static_cast<float>(t & 0xFF) + 0.587f * static_cast<float>((t >> 8) & 0xFF) +
            0.114f * static_cast<float>((t >> 16) & 0xFF)) / 255.0f;
}

std::uint32_t unitByte(float v) { return static_cast<std::uint32_t>(std::clamp(std::lround(127.5f + 127.5f * v), 0l, 255l)); }

}  // namespace

Texels picture(const std::string& name, std::uint32_t side) {
    const std::string geometry = std::to_string(side) + "x" + std::to_string(side) + "!";
    test_support::ProcessResult r = test_support::runProcess(
        test_support::programPath("convert"), {name, "-resize", geometry, "-alpha", "off", "-depth", "8", "rgb:-"});
    const std::size_t count = std::size_t(side) * side;
    if (r.exitCode != 0 || r.out.size() != count * 3) throw std::runtime_error("convert " + name + " failed: " + r.err);
    Texels texels(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(r.out.data()) + 3 * i;
        texels[i] = p[0] | (p[1] << 8) | (p[2] << 16) | 0xFF000000u;
    }
    return texels;
}

Texels cutout(const Texels& picture) {
    Texels out = picture;
    for (std::uint32_t& t : out) {
        const bool background = (t & 0xFF) > 235 && ((t >> 8) & 0xFF) > 235 && ((t >> 16) & 0xFF) > 235;
        t = (t & 0x00FFFFFFu) | (background ? 0u : 0xFF000000u);
    }
    return out;
}

Texels surfaceFromHeight(const Texels& height, const Texels& roughness, std::uint32_t side) {
    Texels out(height.size());
    auto h = [&](std::int64_t x, std::int64_t y) {
        x = std::clamp<std::int64_t>(x, 0, side - 1);
        y = std::clamp<std::int64_t>(y, 0, side - 1);
        return luminance(height[static_cast<std::size_t>(y) * side + static_cast<std::size_t>(x)]);
    };
    const float strength = 4.0f;
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            float nx = -(h(x + 1, y) - h(std::int64_t(x) - 1, y)) * strength;
            float ny = -(h(x, y + 1) - h(x, std::int64_t(y) - 1)) * strength;
            float nz = 1.0f;
            const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
            nx /= length;
            ny /= length;
            nz /= length;
            const std::size_t i = std::size_t(y) * side + x;
            const auto rough = static_cast<std::uint32_t>(std::lround(luminance(roughness[i]) * 255.0f));
            out[i] = unitByte(nx) | (unitByte(ny) << 8) | (unitByte(nz) << 16) | (rough << 24);
        }
    return out;
}

Session standardSession(std::uint32_t side) {
    Session s;
    s.size = side;
    const Texels logo = picture("logo:", side), wizard = picture("wizard:", side), granite = picture("granite:", side);
    s.albedo = {logo, wizard, granite, cutout(logo)};
    s.surface = {surfaceFromHeight(granite, wizard, side), surfaceFromHeight(wizard, granite, side),
                 surfaceFromHeight(logo, granite, side), surfaceFromHeight(granite, logo, side)};
    s.surfaceFlags = {3, 1, 2, 0};
    return s;
}

scene_writer::Scene sceneOf(const Session& session) {
    scene_writer::Scene scene = scene_writer::makeCubeScene();
    scene.textureSize = session.size;
    scene.layerCount = static_cast<std::uint32_t>(session.albedo.size());
    scene.textureTexels.clear();
    for (const Texels& t : session.albedo) scene.textureTexels.insert(scene.textureTexels.end(), t.begin(), t.end());
    scene.surfaceSettings.clear();
    scene.surfaceTexels.clear();
    for (std::size_t i = 0; i < session.surface.size(); ++i) {
        scene.surfaceSettings.push_back(
            {session.surfaceFlags[i], 0, scene_writer::floatBits(1.0f), scene_writer::floatBits(0.5f)});
        scene.surfaceTexels.insert(scene.surfaceTexels.end(), session.surface[i].begin(), session.surface[i].end());
    }
    return scene;
}

void writeSession(const std::filesystem::path& folder, const Session& session, bool payloadFree) {
    scene_writer::Scene scene = sceneOf(session);
    if (payloadFree) {
        scene.textureTexels.clear();
        scene.surfaceTexels.clear();
    }
    scene_writer::writeScene(folder, scene);
}

}  // namespace texture_session
