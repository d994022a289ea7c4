#pragma once
// The one path by which object visibility reaches the renderer, the gate in front of every
// visibility edit, and the readers of the hidden objects.

#include <cstdint>
#include <string>
#include <vector>

#include "scene/scene_objects.h"

// Makes exactly the requested items hidden (one byte per item, non-zero = hidden); deleted
// items stay hidden. False when nothing could be applied.
bool applyObjectVisibility(const std::vector<std::uint8_t>& requested, const std::string& label);
// False, with a status message, without a model or while the host drives object visibility.
bool objectVisibilityEditable();
bool isObjectDeleted(std::uint32_t item);
// The hidden items, ascending.
std::vector<std::uint32_t> hiddenObjectItems();
// The keys of the hidden items in item order (without a model, the list waiting for one).
std::vector<std::string> hiddenObjectKeys();
// The key of the hidden item owning the instance; empty otherwise.
std::string hiddenObjectKeyOfInstance(std::uint32_t instance);
// The keys of the objects every instance of which is among `ids`.
std::vector<std::string> keysOfFullyHiddenObjects(const SceneObjects& model, std::vector<std::uint32_t> ids);
// keysOfFullyHiddenObjects of the current model and the instances the host marks not visible.
std::vector<std::string> hiddenObjectNames(const std::vector<std::uint32_t>& hostHiddenInstances);
