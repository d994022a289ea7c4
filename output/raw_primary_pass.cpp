// The raw primary pass and its outputs: counting what the primary rays hit, then the
// cryptomatte layers and the velocity, wire colour, world position and multimatte images.

#include "output/raw_primary_pass.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "app/process/log_stream.h"
#include "app/records/render_choices.h"
#include "app/records/render_elements.h"
#include "kernels/frame/element_contract.h"
#include "output/frame_output_stage.h"
#include "renderer/renderer.h"

namespace render_output {

namespace {

using V3 = std::array<float, 3>;

float dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The translation sits in elements 3, 7 and 11 and is added in full, so this suits points; a
// direction passed through here would pick up the offset as well.
V3 transformPoint(const Affine& m, const V3& p) {
    return {m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3], m[4] * p[0] + m[5] * p[1] + m[6] * p[2] + m[7],
            m[8] * p[0] + m[9] * p[1] + m[10] * p[2] + m[11]};
}

bool has(const std::vector<std::uint32_t>& list, std::uint32_t e) { return std::find(list.begin(), list.end(), e) != list.end(); }

// Folds the letters A to Z and leaves other bytes alone, so UTF-8 names pass through intact and
// the result does not depend on the locale. Both the option's names and the scene's object names
// go through it before they are compared.
std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The option's names: split at commas, trimmed of spaces, lower-cased, at most three.
std::vector<std::string> splitMatteNames(const std::string& option) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // The position in the list becomes the colour channel, hence the limit of three. An empty
    // piece keeps its place: "Car, ,Tree" gives "car", "" and "tree", so the tree still lands in
    // channel 2. An empty option yields one empty name, which matches no object.
    while (names.size() < 3) {
        const std::size_t end = option.find(',', start);
        std::string piece = option.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::size_t first = piece.find_first_not_of(' ');
        // A piece made of spaces alone has no first non-space character and becomes empty here;
        // without that case substr would be given npos as its start and throw.
        piece = first == std::string::npos ? std::string() : piece.substr(first, piece.find_last_not_of(' ') - first + 1);
        names.push_back(lowerAscii(piece));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return names;
}

// A raw record names a hit: 0.5 < instance + 1 < 2^24.
bool hitInstance(float r0, std::uint32_t& instance) {
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected like
    // a miss. From 2^24 on, a float can no longer hold each integer, so a larger record could name
    // the wrong instance.
    if (!(r0 > 0.5f && r0 < 16777216.0f)) return false;
    // Rounds to the nearest integer by truncation: a record of 3.0 gives 3 and so instance 2,
    // while 0 stays free to mean that the ray hit nothing.
    const auto k = static_cast<std::uint32_t>(r0 + 0.5f);
    if (k < 1) return false;
    instance = k - 1;
    return true;
}

}  // namespace

// Divides the adjugate of the 3 x 3 part by its determinant, working in double so that the
// products lose little precision before the result is stored as float.
Affine invertAffine(const Affine& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    if (std::fabs(det) < 1e-20) return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const double inv[9] = {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
                           (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
                           (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
    Affine out{};
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) out[r * 4 + k] = static_cast<float>(inv[r * 3 + k]);
        // The inverse of p' = A p + t is p = A^-1 p' - A^-1 t, so the new translation is the old
        // one sent through the inverted 3 x 3 part and negated. For a pure shift by (5, 0, 0) the
        // column becomes (-5, 0, 0).
        out[r * 4 + 3] = static_cast<float>(-(inv[r * 3] * m[3] + inv[r * 3 + 1] * m[7] + inv[r * 3 + 2] * m[11]));
    }
    return out;
}

// Turns the element list into flags, allocates storage for the requested elements, and resolves
// each instance's names, colours and transforms once, so the per-pixel loop is left with index
// lookups. The setup is copied, but `scene` and `previous` are plain pointers: `previous` is read
// again while samples are counted and must outlive the accumulator.
RawPassAccumulator::RawPassAccumulator(const RawPassSetup& setup) : setup_(setup) {
    const std::vector<std::uint32_t>& e = setup_.elements;
    objects_ = has(e, 14);
    materials_ = has(e, 15);
    assets_ = has(e, 16);
    velocity_ = has(e, 17);
    wire_ = has(e, 18);
    world_ = has(e, 27);
    matte_ = has(e, 28);
    const std::uint32_t pixels = setup_.width * setup_.height;

    // 1. The tables of the requested cryptomatte elements.
    if (objects_) result_.objectIds.reset(pixels);
    if (materials_) result_.materialIds.reset(pixels);
    if (assets_) result_.assetIds.reset(pixels);
    // Each sum buffer has four floats per pixel and stays empty when its element is not requested,
    // so every access to one must be guarded by the same flag.
    if (velocity_) velocitySums_.assign(static_cast<std::size_t>(pixels) * 4, 0.0f);
    if (world_) positionSums_.assign(static_cast<std::size_t>(pixels) * 4, 0.0f);
    if (wire_) wireSums_.assign(static_cast<std::size_t>(pixels) * 4, 0.0f);
    if (matte_) matteSums_.assign(static_cast<std::size_t>(pixels) * 4, 0.0f);

    // What each instance contributes: its object and asset, its matte channel, its colour.
    const ElementScene* scene = setup_.scene;
    // Maps an object index to its multimatte channel, -1 for none. It is built before the
    // instances so that the string comparisons run once per object instead of once per instance.
    std::vector<std::int32_t> objectChannel;
    std::vector<std::string> names;
    if (matte_) {
        names = splitMatteNames(setup_.multimatte);
        multimatteNames_ = static_cast<std::uint32_t>(names.size());
    }
    if (scene) {
        objectChannel.assign(scene->objectNames.size(), -1);
        if (matte_) {
            for (std::size_t o = 0; o < scene->objectNames.size(); ++o) {
                const std::string lowered = lowerAscii(scene->objectNames[o]);
                for (std::size_t k = 0; k < names.size(); ++k)
                    if (!names[k].empty() && lowered == names[k]) {
                        // The first matching name wins, so a name given twice fills the earlier
                        // channel and leaves the later one black. Several objects with the same
                        // name all match, and each adds one to the match count.
                        objectChannel[o] = static_cast<std::int32_t>(k);
                        ++multimatteMatches_;
                        break;
                    }
            }
        }
        // The two index arrays may differ in length. Sizing to the longer one and reading -1 past
        // the end of the shorter keeps an instance that has an object but no asset, or the
        // reverse.
        instances_.resize(std::max(scene->instanceObject.size(), scene->instanceAsset.size()));
        for (std::size_t i = 0; i < instances_.size(); ++i) {
            Instance& in = instances_[i];
            const std::int32_t o = i < scene->instanceObject.size() ? scene->instanceObject[i] : -1;
            const std::int32_t a = i < scene->instanceAsset.size() ? scene->instanceAsset[i] : -1;
            if (o >= 0 && static_cast<std::size_t>(o) < scene->objectNames.size()) {
                // IDs are the index plus one because 0 means "no object". The name list handed to
                // the cryptomatte builder is in object order, so ID i belongs to name i - 1; the
                // asset IDs below follow the same rule.
                in.objectId = static_cast<std::uint32_t>(o) + 1;
                in.channel = objectChannel[static_cast<std::size_t>(o)];
                const std::uint32_t c = static_cast<std::size_t>(o) < scene->objectColors.size()
                                            ? scene->objectColors[static_cast<std::size_t>(o)]
                                            : 0xFFFFFFFFu;
                // 0xFFFFFFFF marks an object without a colour of its own; a missing entry in the
                // colour list is given the same value. Other values are read as 0xRRGGBB, so
                // 0xFF8000 becomes about (1, 0.502, 0).
                if (c != 0xFFFFFFFFu) {
                    in.wire = {static_cast<float>(c >> 16 & 255) / 255.0f, static_cast<float>(c >> 8 & 255) / 255.0f,
                               static_cast<float>(c & 255) / 255.0f};
                } else {
                    // A stable pastel from the name's hash.
                    const std::uint32_t h = murmurHash3_32(scene->objectNames[static_cast<std::size_t>(o)], 0);
                    // Each channel takes one byte of the hash and maps it to 0.15 to 1, so no
                    // channel is fully dark: byte 0 gives 0.15 and byte 255 gives 1. The same name
                    // gives the same colour in each frame.
                    in.wire = {0.15f + 0.85f * static_cast<float>(h & 255) / 255.0f,
                               0.15f + 0.85f * static_cast<float>(h >> 8 & 255) / 255.0f,
                               0.15f + 0.85f * static_cast<float>(h >> 16 & 255) / 255.0f};
                }
                in.hasWire = true;
            }
            if (a >= 0 && static_cast<std::size_t>(a) < scene->assetNames.size()) in.assetId = static_cast<std::uint32_t>(a) + 1;
        }
    }

    // Velocity: the instances that moved since the previous frame, as (inverse current, previous).
    const PreviousFrame* previous = setup_.previous;
    // If any of these conditions fails, no motion vector is computed, yet the velocity image is
    // still produced: hits are counted and the vectors stay zero.
    motionValid_ = velocity_ && previous && previous->valid && previous->cameraValid && setup_.camera.valid &&
                   !setup_.panorama;
    if (velocity_ && previous && previous->valid && setup_.currentTransform) {
        for (const auto& [instance, before] : previous->instanceTransforms) {
            Affine current;
            // An instance without a current transform gets no pair and keeps motion -1, so its
            // points are treated as standing still in the world.
            if (!setup_.currentTransform(instance, current)) continue;
            // The previous frame may name instances beyond the scene's tables, or there may be no
            // scene at all. The entries added here have no object, asset or wire colour and serve
            // for motion alone.
            if (instances_.size() <= instance) instances_.resize(static_cast<std::size_t>(instance) + 1);
            instances_[instance].motion = static_cast<std::int32_t>(motion_.size());
            // The pair takes a current world point back into the instance's own space and from
            // there to where it was in the previous frame. The index was taken from the size just
            // before, so these two lines must stay in this order.
            motion_.emplace_back(invertAffine(current), before);
        }
    }
}

// Material IDs follow the order in which layers first appear (row-major, sample after
// sample); the new layers of a sample are found and numbered before the rows run in parallel.
void RawPassAccumulator::noteMaterialLayers(const float* records) {
    const std::size_t pixels = static_cast<std::size_t>(setup_.width) * setup_.height;
    std::int32_t last = -1;
    bool lastKnown = false;
    for (std::size_t p = 0; p < pixels; ++p) {
        const float* r = records + p * 4;
        std::uint32_t instance;
        if (!hitInstance(r[0], instance) || !(r[1] > 0.5f)) continue;
        const std::int32_t layer = static_cast<std::int32_t>(r[1] + 0.5f) - 1;
        // Neighbouring pixels mostly share a layer, so remembering the last one skips the search
        // for long runs.
        if (lastKnown && layer == last) continue;
        last = layer;
        lastKnown = true;
        // IDs start at 1, so (layer, 0) sorts just before a stored (layer, ID) entry and
        // lower_bound lands on that entry or on the place to insert it.
        const auto at = std::lower_bound(layerIds_.begin(), layerIds_.end(), std::make_pair(layer, 0u));
        if (at != layerIds_.end() && at->first == layer) continue;
        // Appending first makes the new size the new ID. If layers 7, 3, 7 appear in turn, 7 gets
        // ID 1 and 3 gets ID 2: materialLayers is {7, 3} while layerIds_ is kept sorted as {(3,
        // 2), (7, 1)}.
        result_.materialLayers.push_back(layer);
        layerIds_.insert(at, {layer, static_cast<std::uint32_t>(result_.materialLayers.size())});
    }
}

// Counts the rows from `firstRow` up to but not including `endRow`. Several calls run at once on
// separate rows: the sums are written at the row's own pixels, and the instance, motion and layer
// tables are only read, so no locks are taken. Anything added here must keep to that split.
void RawPassAccumulator::accumulateRows(const float* records, std::uint32_t firstRow, std::uint32_t endRow) {
    const std::uint32_t w = setup_.width, h = setup_.height;
    const CameraBasis& cam = setup_.camera;
    const bool positions = (world_ || motionValid_) && cam.valid && !setup_.panorama;
    const PreviousFrame* prev = setup_.previous;
    V3 prevPosition{}, prevForward{}, prevRight{}, prevUp{};
    if (motionValid_) {
        prevPosition = prev->position;
        prevForward = prev->forward;
        prevRight = prev->right;
        prevUp = prev->up;
    }
    // A cache local to this call, so threads do not share it. An ID of 0 means nothing is cached
    // yet or the layer was not found, and forces a new search.
    std::int32_t lastLayer = -1;
    std::uint32_t lastId = 0;
    for (std::uint32_t y = firstRow; y < endRow; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t p = y * w + x;
            const float* r = records + static_cast<std::size_t>(p) * 4;
            std::uint32_t instance;
            // A miss adds nothing at all, not even to the hit counts, which is why those counts
            // can be lower than the number of samples.
            if (!hitInstance(r[0], instance)) continue;
            // Null for an instance outside the tables. Its material and position are still
            // counted, and its motion then comes from the camera alone.
            const Instance* in = instance < instances_.size() ? &instances_[instance] : nullptr;
            if (objects_ && in && in->objectId) result_.objectIds.add(p, in->objectId);
            if (assets_ && in && in->assetId) result_.assetIds.add(p, in->assetId);
            if (materials_ && r[1] > 0.5f) {
                const std::int32_t layer = static_cast<std::int32_t>(r[1] + 0.5f) - 1;
                if (layer != lastLayer || lastId == 0) {
                    const auto at = std::lower_bound(layerIds_.begin(), layerIds_.end(), std::make_pair(layer, 0u));
                    lastLayer = layer;
                    lastId = at != layerIds_.end() && at->first == layer ? at->second : 0;
                }
                if (lastId) result_.materialIds.add(p, lastId);
            }
            float* sums = nullptr;
            if (wire_ && in && in->hasWire) {
                sums = &wireSums_[static_cast<std::size_t>(p) * 4];
                for (int c = 0; c < 3; ++c) sums[c] += in->wire[static_cast<std::size_t>(c)];
            }
            // Each hit adds a whole 1 to one of the channels 0 to 2; dividing by the sample count
            // in finish() turns the sum into coverage.
            if (matte_ && in && in->channel >= 0) matteSums_[static_cast<std::size_t>(p) * 4 + static_cast<std::size_t>(in->channel)] += 1.0f;

            // The hit point from the depth along the forward axis.
            V3 point{};
            bool hasPoint = false;
            if (positions) {
                // The ray goes through the pixel centre: with a width of 4, column 0 gives 0.5 / 4
                // * 2 - 1 = -0.75. Rows count downwards, so ndcY grows towards the bottom and the
                // up vector is subtracted below.
                const float ndcX = (static_cast<float>(x) + 0.5f) / static_cast<float>(w) * 2 - 1;
                const float ndcY = (static_cast<float>(y) + 0.5f) / static_cast<float>(h) * 2 - 1;
                V3 d;
                for (int k = 0; k < 3; ++k)
                    d[k] = cam.forward[k] + cam.tanHalfFov * (ndcX * cam.right[k] - ndcY * cam.up[k] / cam.aspect);
                // r[2] is a depth along the forward axis, not a distance along the ray, so the ray
                // is scaled until its forward part equals that depth. Using the distance directly
                // would bend flat surfaces towards the image edges.
                const float fd = dot(cam.forward, d);
                if (fd > 0 && r[2] > 0) {
                    for (int k = 0; k < 3; ++k) point[k] = cam.position[k] + d[k] * r[2] / fd;
                    hasPoint = true;
                }
            }
            if (world_ && hasPoint) {
                float* s = &positionSums_[static_cast<std::size_t>(p) * 4];
                for (int k = 0; k < 3; ++k) s[k] += point[k];
                s[3] += 1.0f;
            }
            if (velocity_) {
                float* s = &velocitySums_[static_cast<std::size_t>(p) * 4];
                // Counted for each hit, before it is known whether a vector can be formed. A hit
                // without one therefore enters the mean as zero motion: two hits of 6 pixels and
                // two without a vector average to 3.
                s[3] += 1.0f;
                if (motionValid_ && hasPoint) {
                    // Starts from the current point, so an instance without a transform pair still
                    // shows the motion caused by the camera.
                    V3 before = point;
                    if (in && in->motion >= 0) {
                        const auto& pair = motion_[static_cast<std::size_t>(in->motion)];
                        before = transformPoint(pair.second, transformPoint(pair.first, point));
                    }
                    const V3 delta{before[0] - prevPosition[0], before[1] - prevPosition[1], before[2] - prevPosition[2]};
                    const float z = dot(prevForward, delta);
                    // A point behind the previous camera, or in its plane, has no usable
                    // projection; dividing by such a z would give mirrored or enormous vectors.
                    if (z > 1e-6f) {
                        // The exact reverse of the pixel-centre mapping above, including the final
                        // half pixel. With nothing moved, column 0 of 4 has ndc -0.75 and returns
                        // (-0.75 + 1) * 0.5 * 4 - 0.5 = 0, so the velocity is zero. A change to
                        // one mapping must be made in the other.
                        const float prevX = (dot(prevRight, delta) / (z * prev->tanHalfFov) + 1) * 0.5f * static_cast<float>(w) - 0.5f;
                        const float prevY =
                            (-dot(prevUp, delta) * prev->aspect / (z * prev->tanHalfFov) + 1) * 0.5f * static_cast<float>(h) - 0.5f;
                        s[0] += static_cast<float>(x) - prevX;
                        // The vectors run from the previous position to the current one in pixels,
                        // with y flipped to point up: a point that went from row 12 to row 10
                        // gives +2.
                        s[1] += prevY - static_cast<float>(y);
                    }
                }
            }
        }
    }
}

void RawPassAccumulator::accumulate(const float* records) {
    // Must come before the parallel part, which looks the IDs up and cannot add any; a layer
    // missing from the table would be dropped from the sample.
    if (materials_) noteMaterialLayers(records);
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, setup_.height, 8),
                      [&](const tbb::blocked_range<std::uint32_t>& rows) { accumulateRows(records, rows.begin(), rows.end()); });
    // Done once here, after the rows; inside accumulateRows the count would rise once per block of
    // rows, from several threads at the same time.
    for (ElementIdTable* t : {&result_.objectIds, &result_.materialIds, &result_.assetIds})
        if (t->pixelCount) ++t->sampleCount;
}

// An estimate of memory traffic, not of memory held. With world position alone at 1920 x 1080 it
// is 2,073,600 pixels times 16 bytes of records plus 32 bytes of sums, 99,532,800 bytes in all.
std::uint64_t RawPassAccumulator::bytesPerSample() const {
    const std::uint64_t pixels = static_cast<std::uint64_t>(setup_.width) * setup_.height;
    std::uint64_t bytes = pixels * 16;
    const std::uint64_t table = kIdSlots * (4 + 2);
    for (const bool on : {objects_, materials_, assets_})
        if (on) bytes += pixels * table * 2;  // read and written
    for (const bool on : {velocity_, world_, wire_, matte_})
        if (on) bytes += pixels * 16 * 2;
    return bytes;
}

// `samples` should equal the number of accumulate() calls, since the wire colour and matte images
// are divided by it.
RawPassResult RawPassAccumulator::finish(std::uint32_t samples) {
    const std::size_t pixels = static_cast<std::size_t>(setup_.width) * setup_.height;
    // At least 1, so that finishing without a sample gives black images instead of a division by
    // zero.
    const float perSample = 1.0f / static_cast<float>(std::max<std::uint32_t>(samples, 1));
    // Builds one four-float image by letting `value` fill the colour of each pixel; alpha is set
    // to 1 everywhere, also where nothing was hit.
    auto image = [&](const std::vector<float>& sums, auto value) {
        std::vector<float> out(pixels * 4, 0.0f);
        for (std::size_t p = 0; p < pixels; ++p) {
            value(&sums[p * 4], &out[p * 4]);
            out[p * 4 + 3] = 1.0f;
        }
        return out;
    };
    if (velocity_)
        result_.velocity = image(velocitySums_, [](const float* s, float* o) {
            // Velocity and world position are averaged over their own counts, because mixing in
            // misses would pull an edge pixel towards zero motion or the world origin. Pixels
            // without a count stay zero.
            if (s[3] > 0) o[0] = s[0] / s[3], o[1] = s[1] / s[3];
        });
    if (world_)
        result_.worldPosition = image(positionSums_, [](const float* s, float* o) {
            if (s[3] > 0)
                for (int k = 0; k < 3; ++k) o[k] = s[k] / s[3];
        });
    // Wire colour and mattes are divided by all samples, so partly covered pixels fade: 2 matte
    // hits in 8 samples give 0.25.
    const auto mean = [&](const float* s, float* o) {
        for (int k = 0; k < 3; ++k) o[k] = s[k] * perSample;
    };
    if (wire_) result_.wireColor = image(wireSums_, mean);
    if (matte_) result_.multimatte = image(matteSums_, mean);
    result_.sampleCount = samples;
    // Moves the tables and images out instead of copying them, so the accumulator is spent
    // afterwards and finish() can be used once.
    return std::move(result_);
}

// Copies the pick camera into the form the accumulator uses. The valid flag goes along with it,
// and an invalid camera turns off world positions and motion vectors.
CameraBasis cameraBasisOf(const Renderer& renderer) {
    const PickCamera& pick = renderer.frameState().pickCamera;
    CameraBasis basis;
    for (int k = 0; k < 3; ++k) {
        basis.position[k] = pick.eye[k];
        basis.forward[k] = pick.forward[k];
        basis.right[k] = pick.right[k];
        basis.up[k] = pick.up[k];
    }
    basis.tanHalfFov = pick.lensScale;
    basis.aspect = pick.aspect;
    basis.valid = pick.valid;
    return basis;
}

RawPassResult renderRawPrimaryPass(Renderer& renderer, const CameraState& camera, const LightingSettings& lighting,
                                   std::uint32_t samples, const FramePlan& plan,
                                   const std::function<void(std::uint32_t)>& progress) {
    RawPassSetup setup;
    setup.width = static_cast<std::uint32_t>(renderer.width());
    setup.height = static_cast<std::uint32_t>(renderer.height());
    setup.elements = plan.elements;
    // The scene and the previous frame are borrowed from the plan, and the transform callback
    // below refers to the renderer; all of them belong to the caller and outlive the accumulator
    // made here.
    setup.scene = plan.elementScene.get();
    setup.multimatte = plan.settings.multiMatte;
    setup.panorama = projectionMode(lighting) != 0;
    setup.previous = &plan.previousFrame;
    setup.currentTransform = [&renderer](std::uint32_t instance, Affine& out) {
        return renderer.instanceWorldTransform(instance, out.data());
    };
    // The camera of the renderer's last drawn frame: the beauty, drawn with the same camera.
    setup.camera = cameraBasisOf(renderer);

    RawPassAccumulator accumulator(setup);
    if (has(plan.elements, 28))
        log_stream::writeLine("MULTIMATTE names=" + std::to_string(accumulator.multimatteNames()) +
                              " objects_matched=" + std::to_string(accumulator.multimatteMatches()));
    renderer.selectRenderElement(element_contract::kRawPrimary);
    // Starts the history afresh after the element switch, so samples gathered for the element
    // drawn before do not mix with the raw records.
    renderer.resetAccumulation(true);
    double gpuSeconds = 0, cpuSeconds = 0;
    std::vector<float> records;
    const std::size_t expected = static_cast<std::size_t>(setup.width) * setup.height * 4;
    for (std::uint32_t m = 0; m < samples; ++m) {
        pumpFrameMessages();
        const auto t0 = std::chrono::steady_clock::now();
        renderer.draw(camera, Vec3f{0, 0, 0}, lighting);
        // Read back after each draw, because the records hold instance and layer numbers: an
        // average of instances 2 and 4 would name instance 3, which the ray did not hit.
        renderer.readHistoryRaw(records);
        const auto t1 = std::chrono::steady_clock::now();
        // A record of another size would count samples that were never seen.
        if (records.size() != expected) throw std::logic_error("Raw pass readback does not match the output size");
        accumulator.accumulate(records.data());
        const auto t2 = std::chrono::steady_clock::now();
        gpuSeconds += std::chrono::duration<double>(t1 - t0).count();
        cpuSeconds += std::chrono::duration<double>(t2 - t1).count();
        if (progress) progress(m + 1);
    }
    // Puts the renderer back on the beauty element, so that later draws do not go on producing raw
    // records.
    renderer.selectRenderElement(element_contract::kBeauty);
    log_stream::writeLine("RAW PASS gpu_and_readback_s=" + log_stream::formatDefault(gpuSeconds) +
                          " cpu_accumulate_s=" + log_stream::formatDefault(cpuSeconds));
    return accumulator.finish(samples);
}

void FrameOutputStage::runRawPrimaryPass() {
    // The pass has its own sample limit: a frame of 1000 samples gets 256 raw ones, a frame of 64
    // gets 64. Progress and the reported sample counts use this number, not the frame's.
    const std::uint32_t b = std::min<std::uint32_t>(samples, 256);
    RawPassResult raw = renderRawPrimaryPass(renderer, camera, lighting, b, plan, [&](std::uint32_t done) {
        reportProgress(progressDone + done, "cryptomatte", done);
    });
    // Advanced after the pass, because the callback above adds its own count to the old value;
    // advancing it during the pass would count samples twice.
    progressDone += b;

    // Cryptomatte layers, object, material, asset.
    static const ElementScene kNoScene;
    // Without an element scene an empty one stands in, so the name lists below are simply empty
    // and need no null checks.
    const ElementScene& scene = plan.elementScene ? *plan.elementScene : kNoScene;
    struct Crypto {
        std::uint32_t element;
        const char* layer;
        const ElementIdTable* table;
    };
    const Crypto cryptos[3] = {{14, "CryptoObject", &raw.objectIds},
                               {15, "CryptoMaterial", &raw.materialIds},
                               {16, "CryptoAsset", &raw.assetIds}};
    for (const Crypto& c : cryptos) {
        if (!requested(c.element)) continue;
        std::vector<std::string> names;
        if (c.element == 14) names = scene.objectNames;
        if (c.element == 16) names = scene.assetNames;
        // Material names are listed in the order of materialLayers, which is the order of the IDs,
        // so name i - 1 belongs to ID i. A layer with no name or an empty one gets a substitute
        // such as "material_7", so the list has no gaps that would shift later names.
        if (c.element == 15)
            for (const std::int32_t layer : raw.materialLayers) {
                const auto named = scene.materialNames.find(static_cast<std::uint32_t>(layer));
                names.push_back(named != scene.materialNames.end() && !named->second.empty()
                                    ? named->second
                                    : "material_" + std::to_string(layer));
            }
        CryptomatteLayer layer = buildCryptomatteLayer(c.layer, *c.table, names);
        const std::string key = renderElementInfo(c.element).key;
        if (settings.multilayer) {
            // The planes are moved into the shared multilayer image, which leaves `layer` with
            // empty ones; its attributes, name and counts stay usable for the log line below.
            for (std::size_t k = 0; k < layer.planes.size(); ++k)
                layers.addPlane(layer.channelNames[k], std::move(layer.planes[k]), true);
            layers.attributes.insert(layers.attributes.end(), layer.attributes.begin(), layer.attributes.end());
        } else {
            std::vector<ExrChannel> channels;
            for (std::size_t k = 0; k < layer.planes.size(); ++k)
                channels.push_back(ExrChannel{layer.channelNames[k], layer.planes[k].data(), 1, true});
            const std::filesystem::path path =
                writeViaPlan(plan.writeOutput, elementPath(key, ".exr"),
                             writeCryptomatteExr(width, height, std::move(channels), settings, layer.attributes));
            // An empty path means that no file was written, so no output is listed for this
            // element.
            if (!path.empty()) result.push_back({key, path, raw.sampleCount});
        }
        log_stream::writeLine("CRYPTOMATTE " + layer.name + " ids=" + std::to_string(layer.usedNames) +
                              " samples=" + std::to_string(raw.sampleCount));
    }

    // Utility outputs.
    if (requested(17)) {
        // The image is still written, with zero vectors, so a requested velocity output exists for
        // the first frame of a sequence too.
        if (!plan.previousFrame.valid)
            log_stream::writeLine("VELOCITY zero: no previous frame (still image or first frame)");
        writeRawElement(renderElementInfo(17).key, raw.velocity, true, true, raw.sampleCount);
    }
    if (requested(18)) writeRawElement(renderElementInfo(18).key, raw.wireColor, false, false, raw.sampleCount);
    if (requested(27)) {
        // Points are rebuilt from a flat perspective view, which a panorama does not have, so the
        // accumulator leaves the positions at zero.
        if (projectionMode(lighting) != 0) log_stream::writeLine("WORLD POSITION zero: panorama camera");
        writeRawElement(renderElementInfo(27).key, raw.worldPosition, true, true, raw.sampleCount);
    }
    if (requested(28)) writeRawElement(renderElementInfo(28).key, raw.multimatte, false, false, raw.sampleCount);
}

}  // namespace render_output
