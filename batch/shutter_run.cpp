#include "batch/shutter_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "batch/frame_helpers.h"
#include "batch/transform_helpers.h"
#include "renderer/renderer.h"

namespace batch {

namespace {

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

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

double shutterRestoreInstant(double open, double close) { return std::clamp(0.0, open, close); }

ShutterRun::ShutterRun(ShutterScene& scene, const FinalFrame& frame)
    : scene_(scene), frame_(frame), spec_(frame.motion) {
    if (!spec_.active()) return;
    const auto start = std::chrono::steady_clock::now();
    offset_ = shutterTimeOffset(frame.frame);
    if (!spec_.hostFrames.empty())
        throw std::runtime_error("Motion blur host frames cannot be read yet: the host frame reader of the live scene "
                                 "changes is not built.");
    std::set<std::uint32_t> moving;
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
    cameraAnimated_ = std::all_of(spec_.keys.begin(), spec_.keys.end(), [](const MotionKey& k) { return k.hasView; });
    scene_.setShutterActive(true);
    active_ = true;
    char line[256];
    std::snprintf(line, sizeof line,
                  "MOTION BLUR frame=%lld open=%.4f close=%.4f keys=%zu camera=%d instances=%zu deforming=0 "
                  "host_states=0 setup_ms=%.2f",
                  static_cast<long long>(frame.frame), spec_.open, spec_.close, spec_.keys.size(),
                  cameraAnimated_ ? 1 : 0, moving.size(), msSince(start));
    log_stream::writeLine(line);
}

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
        const MotionKey& b = spec_.keys[std::min<std::size_t>(segment.index + 1, spec_.keys.size() - 1)];
        std::array<double, 3> forward = blend(a.forward, b.forward, segment.fraction);
        std::array<double, 3> up = blend(a.up, b.up, segment.fraction);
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
    applyMs_ += msSince(start);
    ++passes_;
}

void ShutterRun::finish() {
    if (!active_) return;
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
    char line[160];
    std::snprintf(line, sizeof line, "MOTION BLUR DONE passes=%u apply_ms_total=%.1f apply_ms_per_pass=%.3f", passes_,
                  applyMs_, passes_ ? applyMs_ / passes_ : 0.0);
    log_stream::writeLine(line);
}

}  // namespace batch
