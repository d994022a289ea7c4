// Live light edits from the host: records replaced, lights switched, recoloured or scaled
// against their baseline radiance, new lights appended with the next free ids, and IES
// profiles or light textures appended to the light data table. A batch is checked whole
// before anything changes.

#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "renderer/lights/overrides.h"
#include "renderer/renderer.h"
#include "scene/scene_light_checks.h"

namespace {

constexpr std::uint32_t kOffFlag = 0x8;
constexpr std::uint32_t kIesFlag = 0x20;
constexpr std::uint32_t kTextureFlag = 0x400000;
// Counted in words, not rows. Offsets into the table are stored as floats, which hold whole
// numbers exactly up to this value, 2^24.
constexpr std::uint64_t kTableLimit = 16777216;
constexpr std::uint64_t kLightLimit = 1048576;
constexpr std::uint64_t kRowWords = 24;

[[noreturn]] void refuse(const std::string& message) { throw std::runtime_error(message); }

std::string lightWords(std::uint32_t id) { return "Light " + std::to_string(id) + ": "; }

bool liveTexturesAllowed() {
    static const bool allowed = [] {
        const auto v = switches::text("HALCYTE_LIVE_LIGHT_TEXTURES");
        // Turned off by a value of one to seven characters starting with 0, such as "0"; an unset
        // switch or "off" leaves it allowed.
        return !(v && v->size() <= 7 && !v->empty() && (*v)[0] == '0');
    }();
    return allowed;
}

// Rounds up to whole rows: 24 words stay 24, and 25 become 48.
std::uint64_t roundedRows(std::uint64_t words) { return (words + kRowWords - 1) / kRowWords * kRowWords; }

// The words of a light texture: a header of width, height and two values, then RGBA texels.
bool lightTextureWords(const std::vector<float>& w) {
    // Four header words and one RGBA texel are the least, which also makes the reads of w[0] and
    // w[1] valid.
    if (w.size() < 8) return false;
    const float width = w[0], height = w[1];
    if (!(std::floor(width) == width && width >= 1 && width <= 4096)) return false;
    if (!(std::floor(height) == height && height >= 1 && height <= 4096)) return false;
    const std::uint64_t needed = std::uint64_t(width) * std::uint64_t(height) * 4 + 4;
    // Padding is accepted up to the end of the last row: a 2 x 2 texture needs 20 words, so 20 to
    // 24 pass and 25 does not.
    if (roundedRows(w.size()) != roundedRows(needed) || w.size() < needed) return false;
    for (const float v : w)
        if (!std::isfinite(v) || v < 0) return false;
    return true;
}

// The IES-table offset of a record with data, without new words: the existing light's.
float keptOffset(const std::vector<SceneLight>& lights, const LiveLightEdit& e) {
    // The light must already carry the same data flags, or its offset would point at data of
    // another kind or at none. A new id has no earlier data to keep.
    const std::uint32_t bits = e.record->flags & (kIesFlag | kTextureFlag);
    if (e.id >= lights.size() || (lights[e.id].flags & (kIesFlag | kTextureFlag)) != bits)
        refuse(lightWords(e.id) + ((e.record->flags & kIesFlag) ? "an IES record needs its profile"
                                                                : "a light texture needs Update Scene"));
    return lights[e.id].padding;
}

}  // namespace

// Works in two passes: the first checks copies of the records and adds up the table growth without
// storing anything, the second applies the edits. checkOnly returns between the two.
void Renderer::applyLiveLights(const std::vector<LiveLightEdit>& edits, bool checkOnly) {
    if (edits.empty()) return;
    std::vector<SceneLight>& lights = lights_.lights.sceneLights;
    const std::uint64_t count = lights.size();
    // The table size in words as it will be after the edits seen so far, so several profiles in
    // one batch count together against the limit.
    std::uint64_t table = lights_.lights.sceneTable.size() * kRowWords;
    std::set<std::uint32_t> seen;
    std::vector<std::uint32_t> added;
    for (const LiveLightEdit& e : edits) {
        if (!seen.insert(e.id).second) refuse("Live light edit names a duplicate light " + std::to_string(e.id));
        if (e.id >= count) {
            if (!e.record) refuse("Light " + std::to_string(e.id) + " is unknown; a new light needs a complete record");
            added.push_back(e.id);
        }
        if (!e.record) continue;
        // The copy receives the offset the light is going to have, so that validation sees the
        // final record and the caller's edit stays unchanged.
        SceneLight copy = *e.record;
        const bool withData = copy.flags & (kIesFlag | kTextureFlag);
        if (withData) {
            if (e.profile.empty()) {
                copy.padding = keptOffset(lights, e);
            } else {
                const std::uint64_t before = table;
                table += roundedRows(e.profile.size());
                if (table > kTableLimit) refuse(lightWords(e.id) + "the IES table is full; press Update Scene");
                // With 240 words in the table, a 30-word profile gets offset 240 and the table
                // grows to 288.
                copy.padding = static_cast<float>(before);
            }
        }
        const bool texturesLive = (copy.flags & kTextureFlag) && !(copy.flags & kIesFlag) &&
                                  (copy.type == 1 || copy.type == 2) && liveTexturesAllowed();
        if (!e.profile.empty()) {
            if (!(copy.flags & kIesFlag) && !texturesLive) refuse(lightWords(e.id) + "a profile needs an IES record");
            if (texturesLive && !lightTextureWords(e.profile)) refuse(lightWords(e.id) + "invalid light texture words");
        }
        try {
            validateSceneLight(copy, true, table);
        } catch (const std::exception& error) {
            refuse(lightWords(e.id) + error.what());
        }
    }
    if (!added.empty()) {
        std::sort(added.begin(), added.end());
        // The ids are unique by now, so the right first and last id prove that there is no gap:
        // with 5 lights, 5, 6, 7 pass, while 5, 7 fail because the last should be 6.
        if (added.front() != count || added.back() != count + added.size() - 1)
            refuse("New lights must take the next free light ids from " + std::to_string(count));
        if (count + added.size() > kLightLimit) refuse("Too many lights");
    }
    if (checkOnly) return;

    LiveSceneState* live = live_.liveScene.get();
    SceneLight placeholder{};
    placeholder.diffuse = placeholder.specular = 1.0f;
    // The list grows before any edit is applied, since new ids may come in any order and are used
    // as indices below. The baseline list, when there is one, grows in step.
    for (std::size_t k = 0; k < added.size(); ++k) {
        lights.push_back(placeholder);
        if (live) live->baselineLights.push_back(placeholder);
    }
    for (const LiveLightEdit& e : edits) {
        SceneLight& light = lights[e.id];
        if (e.record) {
            float offset = e.record->padding;
            if (e.record->flags & (kIesFlag | kTextureFlag)) {
                if (e.profile.empty()) {
                    // Has to be read before the new record overwrites the light that holds the
                    // offset.
                    offset = keptOffset(lights, e);
                } else {
                    const std::uint64_t before = lights_.lights.sceneTable.size() * kRowWords;
                    if (before + roundedRows(e.profile.size()) > kTableLimit)
                        refuse(lightWords(e.id) + "the IES table is full; press Update Scene");
                    std::vector<float> words(e.profile);
                    // The zeros fill the last row, so the next profile starts on a row boundary.
                    words.resize(roundedRows(words.size()), 0.0f);
                    for (std::size_t r = 0; r < words.size(); r += kRowWords) {
                        LightTableRow row{};
                        std::memcpy(row.data(), &words[r], kRowWords * 4);
                        lights_.lights.sceneTable.push_back(row);
                    }
                    log_stream::writeLine("LIVE IES profile light=" + std::to_string(e.id) + " words=" +
                                          std::to_string(e.profile.size()) + " offset=" + std::to_string(before));
                    offset = static_cast<float>(before);
                }
            }
            light = *e.record;
            // For a light with table data the padding sent by the host gives way to the offset
            // found here; otherwise it is kept as sent.
            if (e.record->flags & (kIesFlag | kTextureFlag)) light.padding = offset;
            // A new light takes its baseline from its first record; replacing an existing light
            // leaves its baseline alone.
            if (live && e.id >= count && e.id < live->baselineLights.size()) live->baselineLights[e.id] = light;
        }
        // The switch, colour and scale come after the record, so within one edit they act on top
        // of it.
        if (e.enabled) light.flags = *e.enabled ? (light.flags & ~kOffFlag) : (light.flags | kOffFlag);
        if (e.color) light.color = *e.color;
        if (e.intensityScale) {
            // Scaling from the baseline keeps repeated edits from compounding: with a baseline of
            // 10, a scale of 0.5 and later 2 gives 5, then 20. Without a baseline entry the
            // current radiance is scaled, and repeated edits do multiply.
            const float base = live && e.id < live->baselineLights.size() ? live->baselineLights[e.id].radiance : light.radiance;
            light.radiance = base * *e.intensityScale;
        }
    }
    // The edits changed the scene lights, so the stored overrides and transforms are applied
    // afresh on top of them.
    lights_.lights.effectiveLights = effectiveSceneLights(lights, lights_.lights.overrides, lights_.lights.transforms);
    lights_.lights.dirty = true;
    // This also cancels a soft edit that is still waiting for the rebuild.
    lights_.lights.softEdit = false;
    if (!added.empty())
        log_stream::writeLine("LIVE LIGHTS added=" + std::to_string(added.size()) + " total=" + std::to_string(lights.size()));
}
