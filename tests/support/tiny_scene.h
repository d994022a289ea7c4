#pragma once
// Small scenes in memory for renderer tests: the placeholder scene of Asset::makeEmpty
// with meshes and instances added, as the loader would lay them out (face records, colours
// and instance ids holding the mesh index).

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "scene/asset.h"

namespace tiny_scene {

using Transform = std::array<float, 12>;
inline constexpr Transform kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

inline Transform translation(float x, float y, float z) { return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z}; }

class Builder {
public:
    explicit Builder(std::uint32_t materialVersion = 1) : asset_(Asset::makeEmpty(materialVersion)) {
        // A small sky keeps every test renderer light; the build only copies it.
        asset_->environmentTexels.assign(4, 0.8f);
    }

    // A mesh from positions (three per vertex) and mesh-local indices; every face gets the
    // layer word `layer` (material row in bits 0-15, flags above).
    std::uint32_t mesh(const std::vector<float>& positions, const std::vector<std::uint32_t>& indices,
                       std::uint32_t layer = 1) {
        AssetMesh m;
        m.firstVertex = static_cast<std::uint32_t>(asset_->positions.size() / 3);
        m.firstTriangle = static_cast<std::uint32_t>(asset_->indices.size() / 3);
        m.vertexCount = static_cast<std::uint32_t>(positions.size() / 3);
        m.triangleCount = static_cast<std::uint32_t>(indices.size() / 3);
        asset_->positions.insert(asset_->positions.end(), positions.begin(), positions.end());
        asset_->indices.insert(asset_->indices.end(), indices.begin(), indices.end());
        for (std::uint32_t t = 0; t < m.triangleCount; ++t) {
            asset_->faceRecords.insert(asset_->faceRecords.end(), {0u, 0u, 0u, layer});
            asset_->faceColours.push_back(0xFF808080u);
        }
        asset_->meshes.push_back(m);
        return static_cast<std::uint32_t>(asset_->meshes.size() - 1);
    }

    // A square of side 2 h in the plane z = 0, centred on the origin, facing +z: two triangles.
    std::uint32_t quad(float h, std::uint32_t layer = 1) {
        return mesh({-h, -h, 0, h, -h, 0, h, h, 0, -h, h, 0}, {0, 1, 2, 0, 2, 3}, layer);
    }

    // An axis-aligned rectangle: `axis` is the constant coordinate (0 x, 1 y, 2 z) at `at`;
    // the other two run over [a0, a1] x [b0, b1] in axis order.
    std::uint32_t rectangle(int axis, float at, float a0, float a1, float b0, float b1, std::uint32_t layer = 1) {
        std::vector<float> p;
        auto corner = [&](float a, float b) {
            float v[3];
            v[axis] = at;
            v[(axis + 1) % 3] = a;
            v[(axis + 2) % 3] = b;
            p.insert(p.end(), {v[0], v[1], v[2]});
        };
        corner(a0, b0), corner(a1, b0), corner(a1, b1), corner(a0, b1);
        return mesh(p, {0, 1, 2, 0, 2, 3}, layer);
    }

    // An instance of `mesh`; returns its index.
    std::uint32_t place(std::uint32_t mesh, const Transform& t = kIdentity) {
        RaytracingInstanceDesc d{};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) d.transform[r][c] = t[4 * r + c];
        d.idAndMask = 0xFF000000u | mesh;
        asset_->instances.push_back(d);
        return static_cast<std::uint32_t>(asset_->instances.size() - 1);
    }

    Asset& asset() { return *asset_; }
    std::unique_ptr<Asset> take() { return std::move(asset_); }

private:
    std::unique_ptr<Asset> asset_;
};

}  // namespace tiny_scene
