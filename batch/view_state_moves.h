#pragma once
// Objects moved by the view states of a sequence: each state's object transform overrides
// replace the project's, so every instance is posed from its scene transform (the project's
// own override taken back off) rather than from wherever the previous state left it.

#include <cstdint>
#include <map>
#include <vector>

#include "app/records/studio_project.h"
#include "batch/frame_helpers.h"

class Renderer;
struct SceneObjects;

namespace batch {

// The inverse of an affine 3x4 transform (the caller has checked it is invertible).
Transform3x4d invertAffine(const Transform3x4d& m);

class ObjectPoses {
public:
    // `applied`: the object overrides already on the renderer (the project's).
    ObjectPoses(const SceneObjects* owners, std::vector<ObjectTransformOverride> applied);

    // Poses the instances of `overrides` and of the previously applied list anew (in chunks
    // of 4,096) and prints "TRANSFORM OVERRIDES objects= instances= missing= lights=".
    // Nothing happens when the list equals the applied one.
    void apply(Renderer& renderer, const std::vector<ObjectTransformOverride>& overrides, std::size_t lights);

private:
    // The last usable override of each instance's object, by instance.
    std::map<std::uint32_t, Transform3x4d> deltasOf(const std::vector<ObjectTransformOverride>& overrides,
                                                    std::uint64_t* objects, std::uint64_t* missing) const;

    const SceneObjects* owners_;
    std::vector<ObjectTransformOverride> applied_;
    std::map<std::uint32_t, Transform3x4d> scenePose_;  // instance -> transform before any override
};

}  // namespace batch
