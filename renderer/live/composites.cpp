#include "renderer/live/composites.h"

#include <algorithm>
#include <string>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"

namespace {

constexpr std::uint64_t kHeaderWords = 12, kEntryWords = 20;

}  // namespace

bool applyLiveComposites(Renderer& renderer, const std::vector<std::uint32_t>& offsets,
                         const std::vector<std::uint32_t>& rows, const std::vector<std::filesystem::path>& /*maskPaths*/,
                         const std::vector<std::uint32_t>& createdLayers,
                         const std::map<std::uint32_t, std::uint32_t>& layerOf) {
    LiveSceneState& s = *renderer.liveScene();
    const std::uint64_t rowCount = rows.size() / 4;
    for (std::size_t i = 0; i < offsets.size() && i < createdLayers.size(); ++i) {
        const std::uint32_t H = offsets[i];
        if (H == 0) continue;
        const std::uint32_t L = createdLayers[i];
        const std::uint64_t available = H - 1 < rowCount ? rowCount - (H - 1) : 0;
        const std::uint32_t* record = available ? rows.data() + 4 * std::uint64_t(H - 1) : nullptr;
        std::string reason;
        std::uint64_t b = 0, size = 0, poolSize = 0;
        if (record) {
            b = record[1];
            size = kHeaderWords + kEntryWords * b;
            poolSize = (size + 63) / 64 * 64;
        }
        if (!record || record[0] < 1 || record[0] > 5 || b < 1 || b > 10 || record[2] >= 4 || b * 5 + 3 > available)
            reason = "invalid record";
        else if (s.materialRows[std::uint64_t(L) * kMaterialRowWords + 24] & 0x80u)
            reason = "float diffuse layer";
        else if (s.recordPoolNext + poolSize > s.recordPoolEnd)
            reason = "no reserved record rows left";
        std::vector<std::uint32_t> words;
        if (reason.empty()) {
            words.assign(record, record + size);
            for (std::uint64_t e = 0; e < b && reason.empty(); ++e) {
                std::uint32_t* entry = words.data() + kHeaderWords + kEntryWords * e;
                std::uint32_t c = entry[0] & 0xFFFFu;
                const auto mapped = layerOf.find(c);
                if (mapped != layerOf.end()) {
                    c = mapped->second;
                } else if (c == 0 || c >= s.layerCapacity || (c >= s.baseLayerCount && !s.liveLayers.count(c))) {
                    reason = "entry layer " + std::to_string(c);
                    break;
                }
                const std::uint64_t flagsAt = std::uint64_t(c) * kMaterialRowWords + 7;
                if (flagsAt < s.materialRows.size() && (s.materialRows[flagsAt] & 1u)) {
                    reason = "emissive entry";
                    break;
                }
                entry[0] = (entry[0] & 0xFFFF0000u) | c;
                // Mask bitmaps are registered with the texture service, which live sessions
                // do not have yet (liveMapsAvailable): the entry goes without its mask.
                entry[10] = 0;
            }
        }
        if (!reason.empty()) {
            log_stream::writeLine("LIVE COMPOSITE layer=" + std::to_string(L) + " not carried (" + reason +
                                  "): its base entry shows");
            continue;
        }
        const std::uint64_t index = s.recordPoolNext / 4;
        std::fill_n(s.materialRows.begin() + static_cast<std::ptrdiff_t>(s.recordPoolNext), poolSize, 0u);
        std::copy(words.begin(), words.end(), s.materialRows.begin() + static_cast<std::ptrdiff_t>(s.recordPoolNext));
        s.recordPoolNext += poolSize;
        s.materialRows[std::uint64_t(L) * kMaterialRowWords + 27] = static_cast<std::uint32_t>(index);
        s.materialRows[27] |= 1u | ((record[0] == 3 || record[0] == 4) ? 2u : 0u);
        log_stream::writeLine("LIVE COMPOSITE layer=" + std::to_string(L) + " record=" + std::to_string(index) +
                              " type=" + std::to_string(record[0]) + " entries=" + std::to_string(b) + " masks=0");
    }
    return false;
}
