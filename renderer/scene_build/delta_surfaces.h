#pragma once
// Which scenes need the denoiser's delta kernels: those with a face that may scatter
// through delta lobes alone (a smooth metal, smooth glass), whose reflection or refraction
// the real-time denoiser's filter would only blur; the frame's delta pass shows such
// surfaces as traced (kernels/frame/denoiser_contract.h). The scene build asks it of the
// face records and the material words (28-word rows, then the extension words with the
// BSDF records). The answer errs towards yes: a face counts when its row and record allow
// a smooth conductor or smooth glass, whatever its textures make of it.

#include <cstdint>
#include <vector>

// Whether a face with face word `faceWord` (word 3 of its record) and material row `row`
// (28 words, row `row` of `materialWords`) may be a smooth metal or smooth glass.
bool faceMayBeDelta(const std::vector<std::uint32_t>& materialWords, std::uint32_t row, std::uint32_t faceWord);

// Whether any face of `faceRecords` (four words per face) may be one.
bool sceneHasDeltaSurfaces(const std::vector<std::uint32_t>& faceRecords, const std::vector<std::uint32_t>& materialWords);
