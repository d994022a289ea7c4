/*
 * Turns a metalness value into a metal flag, a partial metalness and a record index, depending on
 * what the layer's row allows.
 */
#include "renderer/live_material_edit.h"

#include <algorithm>
#include <cmath>

LiveMetalness decideLiveMetalness(std::span<const std::uint32_t> words, std::span<const std::uint32_t> layerFaceWord,
                                  std::uint32_t layer, float value,
                                  const std::function<bool(std::uint32_t record)>& isValidRecordIndex) {
    constexpr std::size_t kRowWords = 28;
    const float v = std::clamp(std::isfinite(value) ? value : 0.0f, 0.0f, 1.0f);
    // The plain threshold answer, returned by every early exit below.
    LiveMetalness result{v >= 0.5f, 0.0f, 0};
    const std::size_t row = static_cast<std::size_t>(layer) * kRowWords;
    if (layer >= layerFaceWord.size() || row + kRowWords > words.size()) return result;
    const std::uint32_t faceWord = layerFaceWord[layer], lobe = words[row + 24];
    // Below 1024 the index in the bits from 10 up is 0, meaning no record.
    if ((faceWord & (3u << 27)) || (lobe & 0x40u) || lobe < 1024) return result;
    if (!isValidRecordIndex || !isValidRecordIndex(lobe >> 10)) return result;
    result.record = lobe >> 10;
    // With a record, 0.7 gives partial 0.7 and no metal; without one it is metal.
    result.metal = v >= 1.0f;
    result.partial = result.metal ? 0.0f : v;
    return result;
}
