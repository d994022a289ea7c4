#pragma once
// Keeping the scene states' object transforms on top of a host move: when the host echoes a
// transform that already holds the studio's change, every stored override of that object is
// multiplied by the inverse of the host's delta.

#include <string>
#include <vector>

#include "app/records/transform_overrides.h"

// The list normalised, then the key's override (or the identity) times the inverse of the
// host delta (an identity result removes it). False, and nothing changed, for a delta that
// cannot be inverted.
bool rebaseObjectTransforms(std::vector<ObjectTransformOverride>& list, const std::string& key, const Transform3x4& hostDelta);
// Rebases the object in the Objects tab states, the scene states, ORIGINAL SCENE and SAVED
// SCENE that carry object transforms; logs "SCENE STATES REBASE" and answers the count.
int rebaseStatesForHostTransform(const std::string& key, const Transform3x4& hostDelta);
