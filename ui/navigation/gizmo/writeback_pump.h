#pragma once
// The host write-back round trip: sending pending changes to the linked host as JSON
// requests, handling the host's results, and folding the host's echoes (its own transform
// updates) into the overrides so an object neither jumps nor moves twice.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/records/transform_overrides.h"
#include "renderer/core/instance_transform.h"

inline constexpr std::uint64_t kFirstWritebackId = 2000000000000ull;
inline constexpr std::uint64_t kWritebackSettleMs = 450, kWritebackTimeoutMs = 4000;
// The notice that the host moved an overridden object shows at most this often per object.
inline constexpr std::uint64_t kHostMoveNoticeMs = 2001;

using WritebackSender = std::function<void(std::uint64_t id, const std::string& json)>;

// Handles the host's results, gives up requests older than 4 s, and (when sending is
// allowed, write-back is on and no drag or mouse button is down) sends what is due.
void applyGizmoWritebackResult(bool allowSend, const WritebackSender& sender, const std::vector<std::string>& results,
                               bool mouseButtonDown = false);
// Folds a Live Link update's instance transforms into the overrides; may rewrite and add entries.
void applyHostTransformEcho(std::vector<InstanceTransform>& transforms);
// The light edits of an update that set a light's placement: one echo settles a light.
void applyHostLightTransforms(const std::vector<std::uint32_t>& placedLightIds);
// A project's overrides installed: the gizmo starts afresh (state, selection memory, the
// write-back tables) and the project's set is held until the scene can take it.
void applyProjectTransformOverrides(const TransformOverrides& project);
// The next request id (tests).
std::uint64_t peekWritebackId();
