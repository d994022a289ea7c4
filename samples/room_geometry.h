#pragma once
// The sample room's geometry, built in model space (Y-up, metres) and stood up as it is
// written: the world is Z-up, so a model point (x, y, z) becomes (x, -z, y). Every object
// is a mesh with instances of its own, named for the owner list the studio reads.

#include "support/scene_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sample_room {

struct Point {
    float x, y, z;
};

// Model space (Y-up) to the world (Z-up): a quarter turn about x, so faces keep their winding.
inline Point standUp(float x, float y, float z) { return {x, -z, y}; }

struct Owner {
    std::string name;
    std::uint32_t first = 0, count = 1;
};

struct RoomBuilder {
    scene_writer::Scene scene;
    scene_writer::Mesh mesh;  // the mesh being built; faces of the scene follow mesh order
    std::vector<Owner> owners;

    // Ends the current mesh with one instance per offset (model space), all owned by `name`
    // (a number is appended per instance when there are several).
    void finishObject(const std::string& name, const std::vector<Point>& offsets = {{0, 0, 0}});

    // A quad a, b, c, d (counter-clockwise seen from the side it faces); texture coordinates
    // from two model axes `u`, `v` times `scale` (texture tiles per metre).
    void quad(const Point& a, const Point& b, const Point& c, const Point& d, std::uint32_t layer, int u, int v,
              float scale);
    // An axis-aligned rectangle in the plane axis = const from corner p to corner q, facing
    // +axis (or -axis with `flip`).
    void rect(Point p, Point q, int axis, bool flip, std::uint32_t layer, float scale);
    // A closed box facing out.
    void box(Point lo, Point hi, std::uint32_t layer, float scale);
    // A closed upright prism of `sides` sides about (cx, cz), from radius r0 at y0 to r1 at
    // y1, facing out; with `smooth` its sides carry octahedral shading normals.
    void prism(float cx, float cz, float y0, float y1, float r0, float r1, int sides, std::uint32_t layer, bool smooth,
               bool caps = true);

    std::uint32_t faceFlags = 0;  // or-ed into the layer word of the faces added now

private:
    void triangle(const Point* corners, const std::uint32_t* uvs, std::uint32_t layer, const std::uint32_t* normals);
};

// The texture coordinate pair of the face records (binary16 s low, t high).
std::uint32_t uvWord(float s, float t);

}  // namespace sample_room
