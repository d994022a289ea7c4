#pragma once
// The kernel feature bits of a scene and of a frame, with their names. The scene build
// computes the scene's own mask from its materials; the frame driver adds clay, render
// elements, clouds, the post grade and "disabled".

#include <cstdint>
#include <string>

// The names of the set bits among bits 0 to 13 in bit order, joined by ","; "none" when
// none of them is set.
std::string sceneFeatureNames(std::uint32_t mask);
