#pragma once
// Emitter sampling of a scene the studio built beside the running one (a refined stream, a
// progressive final scene): always for material versions 3 and 9, else only for a scene
// with shadow glass or emissive materials, whose failure logs "GLASS SHADOWS off: " and
// leaves the scene without them. A lost device always escalates.

class Asset;
class Renderer;

void enableSceneEmitters(Renderer& renderer, const Asset& asset);
