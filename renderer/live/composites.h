#pragma once
// Composite records of an add bundle's new layers carried into the live record pool: each
// entry pointed at a layer of the running scene, the record linked to its layer. A record
// that cannot be carried is left out with a line, and its layer shows its base entry.

#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

class Renderer;

// Returns true when a mask bitmap was registered (the live record container changed).
bool applyLiveComposites(Renderer& renderer, const std::vector<std::uint32_t>& offsets,
                         const std::vector<std::uint32_t>& rows, const std::vector<std::filesystem::path>& maskPaths,
                         const std::vector<std::uint32_t>& createdLayers,
                         const std::map<std::uint32_t, std::uint32_t>& layerOf);
