#pragma once
// The light tree the kernels use to pick a light for next-event estimation: per-light
// bounds (box, energy, emission cone), a binned build over the bounded lights, and the
// compact form that goes into the light buffer.

#include <cstdint>
#include <span>
#include <vector>

#include "kernels/lights/light_layout.h"
#include "scene/scene_light.h"

struct LightBounds {
    float boxMin[3] = {1e30f, 1e30f, 1e30f};
    float boxMax[3] = {-1e30f, -1e30f, -1e30f};
    float energy = 0.0f;
    float axis[3] = {0.0f, 0.0f, 1.0f};
    float thetaO = -1.0f;  // negative: no cone merged yet

    bool validBox() const { return boxMax[0] >= boxMin[0]; }
};

// Box, energy and cone of one bounded light.
LightBounds lightBounds(const SceneLight& light);
// The energy of a directional light entry (no area factor).
float directionalEnergy(const SceneLight& light);

struct LightCone {
    float axis[3];
    float thetaO;
};
// The smallest cone (within the merge rule) that holds both cones.
LightCone mergeCones(const LightCone& a, const LightCone& b);
// The orientation term of the build cost for a cone of half-angle thetaO.
float orientationMeasure(float thetaO);

// The build list: entry 0 the "LTR1" header, entries 1 .. 2n-1 the nodes in depth-first
// order, then one entry per directional light. `lights` are the records in buffer order;
// the light index in every reference is a position in that span.
std::vector<light_layout::LightTreeNode> buildLightTree(std::span<const SceneLight> lights);

// The uploaded tree: the "LTR2" header, the n - 1 internal nodes as child blocks, then the
// directional entries. Takes the list of buildLightTree.
std::vector<light_layout::CompactLightNode> compactLightTree(std::span<const light_layout::LightTreeNode> build);

// A point light with a spot cone and neither an IES table nor an extras block: it gives
// nothing outside its outer cone.
bool isPlainSpot(const SceneLight& light);
// Sets kPlainSpotsBit on every child block of an uploaded tree (the root's included) whose
// lights are all plain spots; `lights` as for buildLightTree.
void markPlainSpotBlocks(std::span<light_layout::CompactLightNode> tree, std::span<const SceneLight> lights);
