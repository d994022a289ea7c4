/*
 * Moves the scene through one frame's shutter, one instant per sample pass, and puts it back at
 * the end. The ShutterRun constructor loads the host shapes, finds the instances that move or
 * deform and sets the shutter flag; applyPass sets camera, transforms and shapes for a pass;
 * finish restores the frame's instant and clears the flag. Scene changes go through ShutterScene,
 * which RendererShutterScene forwards to the renderer. A run keeps references to its scene and
 * frame, so both must outlive it.
 */
#include "batch/shutter_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "batch/frame_helpers.h"
#include "batch/transform_helpers.h"
#include "live/host_frame_state.h"
#include "renderer/renderer.h"

namespace batch {

namespace {

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Swaps neighbouring bits, then pairs, nibbles, bytes and halves, which mirrors the word: 1
// becomes 0x80000000 and 2 becomes 0x40000000.
std::uint32_t reverseBits(std::uint32_t v) {
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}

std::array<double, 3> blend(const std::array<double, 3>& a, const std::array<double, 3>& b, double f) {
    return {a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f};
}

Vec3f narrow(const std::array<double, 3>& v) {
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

}  // namespace

bool RendererShutterScene::instanceWorldTransform(std::uint32_t instance, float out[12]) const {
    return renderer_.instanceWorldTransform(instance, out);
}
void RendererShutterScene::applyInstanceTransforms(const std::vector<InstanceTransform>& transforms) {
    renderer_.applyInstanceTransforms(transforms);
}
void RendererShutterScene::setShutterActive(bool on) { renderer_.setShutterActive(on); }
int RendererShutterScene::deformVertexCount(std::uint32_t instance) const {
    return static_cast<int>(renderer_.deformVertexCount(instance));
}
void RendererShutterScene::applyHostDeformation(const std::vector<HostMeshDeform>& deforms) {
    renderer_.applyHostDeformation(deforms, false);
}

std::map<std::uint32_t, std::vector<float>> hostShapesOf(const std::vector<HostMeshDeform>& meshes) {
    std::map<std::uint32_t, std::vector<float>> shapes;
    for (const HostMeshDeform& m : meshes) {
        const std::uint64_t v = m.vertexCount;
        // NaN marks a vertex as unset, so one that no run covers fails the finite test at the end.
        std::vector<float> positions(3 * v, std::numeric_limits<float>::quiet_NaN());
        std::uint64_t read = 0;
        for (const HostVertexRun& run : m.runs) {
            // Positions are packed run after run, with read as the offset into them. With runs (0,
            // 2) and (5, 1) of a 6-vertex mesh, floats 0-5 go to vertices 0 and 1 and floats 6-8
            // to vertex 5; vertices 2-4 stay NaN and the mesh is left out. A run past the mesh or
            // past the data ends the copying.
            if (std::uint64_t(run.first) + run.count > v || read + 3ull * run.count > m.positions.size()) break;
            std::copy_n(m.positions.begin() + static_cast<std::ptrdiff_t>(read), 3ull * run.count,
                        positions.begin() + static_cast<std::ptrdiff_t>(3ull * run.first));
            read += 3ull * run.count;
        }
        if (std::all_of(positions.begin(), positions.end(), [](float x) { return std::isfinite(x); }))
            shapes.emplace(m.instance, std::move(positions));
    }
    return shapes;
}

// Scrambles the frame number with wrapping unsigned arithmetic, so negative frames work too and a
// frame gets the same offset on every render. The shift by 11 leaves 53 bits, which a double holds
// exactly, so the result stays below 1.
double shutterTimeOffset(std::int64_t frame) {
    std::uint64_t z = static_cast<std::uint64_t>(frame) * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
    z ^= z >> 31;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 29;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

double shutterInstant(std::uint32_t pass, double offset, double open, double close) {
    double u = static_cast<double>(reverseBits(pass)) * 0x1.0p-32 + offset;
    u -= std::floor(u);
    return open + u * (close - open);
}

// Needs open <= close. A shutter from -0.25 to 0.25 gives 0, one from 0.1 to 0.6 gives 0.1.
double shutterRestoreInstant(double open, double close) { return std::clamp(0.0, open, close); }

ShutterRun::ShutterRun(ShutterScene& scene, const FinalFrame& frame)
    : scene_(scene), frame_(frame), spec_(frame.motion) {
    if (!spec_.active()) return;
    const auto start = std::chrono::steady_clock::now();
    offset_ = shutterTimeOffset(frame.frame);
    // 3. The shapes of every host frame file.
    for (const MotionBlurHostFrame& h : spec_.hostFrames) {
        std::ifstream in(h.file, std::ios::binary);
        if (!in) throw std::runtime_error("Motion blur host frame file not found: " + h.file.string());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const HostFrameState state = parseHostFrameState(
            text, [this](std::uint32_t instance) { return scene_.deformVertexCount(instance); });
        // Pushed in file order, so hostShapes_[i] belongs to spec_.hostFrames[i]; applyHostTime
        // relies on the shared index.
        hostShapes_.push_back(hostShapesOf(state.meshes));
    }
    // 4. Deforming: in every file with the same size, and not the same shape in all of them.
    if (!hostShapes_.empty())
        for (const auto& [id, first] : hostShapes_.front()) {
            bool everywhere = true, differs = false;
            for (const auto& shapes : hostShapes_) {
                const auto found = shapes.find(id);
                if (found == shapes.end() || found->second.size() != first.size()) {
                    everywhere = false;
                    break;
                }
                // A difference ends the float comparison but not the walk over the files, because
                // a later file may still lack the instance.
                for (std::size_t k = 0; k < first.size() && !differs; ++k)
                    differs = !(found->second[k] == first[k]);
            }
            if (everywhere && differs) deforming_.push_back(id);
        }
    std::set<std::uint32_t> moving(deforming_.begin(), deforming_.end());
    for (const MotionKey& k : spec_.keys)
        for (const InstanceTransform& t : k.transforms) moving.insert(t.instance);
    // The moving instances keep their placement and become moved instances before the first pass.
    std::vector<InstanceTransform> current;
    for (std::uint32_t id : moving) {
        InstanceTransform t;
        t.instance = id;
        if (scene_.instanceWorldTransform(id, t.worldFromObject.data())) current.push_back(t);
    }
    if (!current.empty()) scene_.applyInstanceTransforms(current);
    // A single key without a view leaves the camera and field of view untouched for the whole run.
    cameraAnimated_ = std::all_of(spec_.keys.begin(), spec_.keys.end(), [](const MotionKey& k) { return k.hasView; });
    // A constructor that throws runs no destructor, so nothing would clear a flag set before the
    // files were read.
    scene_.setShutterActive(true);
    active_ = true;
    char line[256];
    std::snprintf(line, sizeof line,
                  "MOTION BLUR frame=%lld open=%.4f close=%.4f keys=%zu camera=%d instances=%zu deforming=%zu "
                  "host_states=%zu setup_ms=%.2f",
                  static_cast<long long>(frame.frame), spec_.open, spec_.close, spec_.keys.size(),
                  cameraAnimated_ ? 1 : 0, moving.size(), deforming_.size(), hostShapes_.size(), msSince(start));
    log_stream::writeLine(line);
}

// An exception leaving a destructor would end the process, so it is swallowed here. Callers who
// need to see a failure call finish themselves; the call here then does nothing.
ShutterRun::~ShutterRun() {
    try {
        finish();
    } catch (...) {
    }
}

void ShutterRun::applyPass(std::uint32_t pass, CameraState& camera, LightingSettings& lighting) {
    if (!active_) return;
    const auto start = std::chrono::steady_clock::now();
    const double s = shutterInstant(pass, offset_, spec_.open, spec_.close);
    const KeyInterval segment = findKeyIntervalOf(spec_.keys, s);
    if (cameraAnimated_) {
        const MotionKey& a = spec_.keys[segment.index];
        // Past the last key both ends are the same key, and the blend yields that key's values.
        const MotionKey& b = spec_.keys[std::min<std::size_t>(segment.index + 1, spec_.keys.size() - 1)];
        std::array<double, 3> forward = blend(a.forward, b.forward, segment.fraction);
        std::array<double, 3> up = blend(a.up, b.up, segment.fraction);
        // A straight blend shortens directions: halfway between (1,0,0) and (0,1,0) lies
        // (0.5,0.5,0), about 0.707 long.
        normalizeVector3(forward.data());
        normalizeVector3(up.data());
        camera.explicitView = true;
        camera.eye = narrow(blend(a.eye, b.eye, segment.fraction));
        camera.forward = narrow(forward);
        camera.up = narrow(up);
        lighting[lighting::word::fieldOfView] =
            static_cast<float>(a.fieldOfView + (b.fieldOfView - a.fieldOfView) * segment.fraction);
    }
    const std::vector<InstanceTransform> transforms = instanceTransformsAtTime(spec_.keys, s);
    if (!transforms.empty()) scene_.applyInstanceTransforms(transforms);
    // The host's time at this instant, on the keys' straight segments.
    double hostTime = std::numeric_limits<double>::quiet_NaN();
    if (spec_.keys.size() >= 2) {
        const MotionKey& a = spec_.keys[segment.index];
        const MotionKey& b = spec_.keys[std::min<std::size_t>(segment.index + 1, spec_.keys.size() - 1)];
        hostTime = a.hostTime + (b.hostTime - a.hostTime) * segment.fraction;
    }
    applyHostTime(hostTime);
    applyMs_ += msSince(start);
    ++passes_;
}

void ShutterRun::applyHostTime(double h) {
    if (deforming_.empty() || spec_.hostFrames.empty() || !std::isfinite(h)) return;
    const std::vector<MotionBlurHostFrame>& frames = spec_.hostFrames;
    const std::int64_t n = static_cast<std::int64_t>(frames.size());
    std::int64_t before = 0, after = 0;
    double blend = 0;
    // Before the first and after the last host frame the end shape is held, not extrapolated. The
    // search below expects the frames in ascending order: with frames at 10, 11 and 12, h = 11.25
    // gives before 1, after 2 and blend 0.25.
    if (h <= frames.front().frame) {
        before = after = 0;
    } else if (h >= frames.back().frame) {
        before = after = n - 1;
    } else {
        const auto at = [&](std::int64_t i) { return frames[static_cast<std::size_t>(i)].frame; };
        while (before + 1 < n && at(before + 1) <= h) ++before;
        after = std::min(before + 1, n - 1);
        const double span = at(after) - at(before);
        if (span > 0) blend = std::clamp((h - at(before)) / span, 0.0, 1.0);
    }
    // The remembered values start at -1, which no real pair has, so the first upload is not
    // skipped.
    if (before == lastBefore_ && after == lastAfter_ && blend == lastBlend_) return;
    lastBefore_ = before;
    lastAfter_ = after;
    lastBlend_ = blend;
    std::vector<HostMeshDeform> deforms;
    for (std::uint32_t id : deforming_) {
        // at() finds the instance in both files and the two arrays have equal length, because the
        // constructor admits only instances present in every file with one size.
        const std::vector<float>& pb = hostShapes_[static_cast<std::size_t>(before)].at(id);
        const std::vector<float>& pa = hostShapes_[static_cast<std::size_t>(after)].at(id);
        HostMeshDeform d;
        d.instance = id;
        d.vertexCount = static_cast<std::uint32_t>(pb.size() / 3);
        // One run covers the whole mesh, so every vertex is replaced.
        d.runs = {{0, d.vertexCount}};
        d.positions.resize(pb.size());
        const float c = static_cast<float>(blend);
        for (std::size_t k = 0; k < pb.size(); ++k) d.positions[k] = pb[k] + (pa[k] - pb[k]) * c;
        deforms.push_back(std::move(d));
    }
    scene_.applyHostDeformation(deforms);
}

void ShutterRun::finish() {
    if (!active_) return;
    // Cleared first, so a finish that throws is not repeated by the destructor.
    active_ = false;
    struct ClearFlag {
        ShutterScene& scene;
        ~ClearFlag() { scene.setShutterActive(false); }
    } clear{scene_};
    std::vector<InstanceTransform> restore =
        instanceTransformsAtTime(spec_.keys, shutterRestoreInstant(spec_.open, spec_.close));
    // The frame's own transform of a moving instance wins over the keys' one.
    for (InstanceTransform& t : restore)
        for (const InstanceTransform& own : frame_.transforms)
            if (own.instance == t.instance) t.worldFromObject = own.worldFromObject;
    if (!restore.empty()) scene_.applyInstanceTransforms(restore);
    // The host's shapes at instant 0, on the line through the first and the last key.
    const MotionKey& first = spec_.keys.front();
    const MotionKey& last = spec_.keys.back();
    // The time test avoids dividing by zero when there is one key or all share a time. Keys at
    // -0.25 and 0.25 with host times 10 and 11 give 10 - 1 * (-0.25) / 0.5 = 10.5.
    if (std::isfinite(first.hostTime) && std::isfinite(last.hostTime) && first.time < last.time)
        applyHostTime(first.hostTime - (last.hostTime - first.hostTime) * first.time / (last.time - first.time));
    char line[160];
    std::snprintf(line, sizeof line, "MOTION BLUR DONE passes=%u apply_ms_total=%.1f apply_ms_per_pass=%.3f", passes_,
                  applyMs_, passes_ ? applyMs_ / passes_ : 0.0);
    log_stream::writeLine(line);
}

}  // namespace batch
