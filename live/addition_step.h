#pragma once
// The addition step of a replay: one recorded addition made on the renderer, with the ids it
// got and the emissive layers it created.

#include "live/replay.h"

class Renderer;

// Throws the renderer's refusal, made before anything changed.
LiveAdditionResult applyRecordedAddition(Renderer& renderer, const LiveAddition& addition);
