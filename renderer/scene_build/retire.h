#pragma once
// The previous scene's acceleration structures, let go before a new scene builds.

#include <vector>

#include "platform/sgpu/sgpu.h"

// Releases the top level, then the bottom levels over the worker threads: each bottom
// level's release frees its buffer and, with the top level gone, its ray-tracing structure.
// Tens of thousands of them take long on one thread, and freed first they leave their
// memory to the new scene's structures.
void releasePreviousStructures(sgpu::Ref<sgpu::Resource> topLevel, std::vector<sgpu::Ref<sgpu::Resource>> bottomLevels);
