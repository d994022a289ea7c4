#pragma once
// Motion blur of one final frame: before each sample the scene moves to one instant of the
// shutter (a radical-inverse sequence rotated per frame number), the renderer keeps adding
// samples to the same image while its shutter flag is set, and the scene goes back to the
// frame's own instant at the end.

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "app/records/camera_records.h"
#include "app/records/lighting_settings.h"
#include "batch/final_frame_record.h"
#include "renderer/host_mesh_deform.h"

class Renderer;

namespace batch {

// What the run changes in the renderer; the frame loop hands in the renderer's own.
class ShutterScene {
public:
    virtual ~ShutterScene() = default;
    virtual bool instanceWorldTransform(std::uint32_t instance, float out[12]) const = 0;
    virtual void applyInstanceTransforms(const std::vector<InstanceTransform>& transforms) = 0;
    virtual void setShutterActive(bool on) = 0;
    // The vertex count of an instance's mesh (the host frame reader's check).
    virtual int deformVertexCount(std::uint32_t instance) const = 0;
    virtual void applyHostDeformation(const std::vector<HostMeshDeform>& deforms) = 0;
};

// The renderer as a shutter scene.
class RendererShutterScene : public ShutterScene {
public:
    explicit RendererShutterScene(Renderer& renderer) : renderer_(renderer) {}
    bool instanceWorldTransform(std::uint32_t instance, float out[12]) const override;
    void applyInstanceTransforms(const std::vector<InstanceTransform>& transforms) override;
    void setShutterActive(bool on) override;
    int deformVertexCount(std::uint32_t instance) const override;
    void applyHostDeformation(const std::vector<HostMeshDeform>& deforms) override;

private:
    Renderer& renderer_;
};

// The per-frame rotation of the shutter sequence, in [0, 1).
double shutterTimeOffset(std::int64_t frame);
// The instant of pass p: open + u (close - open), u the radical inverse of p plus the offset.
double shutterInstant(std::uint32_t pass, double offset, double open, double close);
// The instant the scene is left at: 0 clamped into the shutter.
double shutterRestoreInstant(double open, double close);

class ShutterRun {
public:
    // Inactive (every call does nothing) unless the frame's motion is active. Reads the host
    // frame files whole first; a missing or refused one throws before the shutter flag is set.
    ShutterRun(ShutterScene& scene, const FinalFrame& frame);
    ~ShutterRun();
    ShutterRun(const ShutterRun&) = delete;
    ShutterRun& operator=(const ShutterRun&) = delete;

    bool active() const { return active_; }
    // Moves the scene, the camera and the field-of-view word to pass p's instant.
    void applyPass(std::uint32_t pass, CameraState& camera, LightingSettings& lighting);
    // Restores the frame's instant, prints "MOTION BLUR DONE" and clears the shutter flag.
    void finish();
    std::uint32_t passes() const { return passes_; }
    // Shows the deforming instances at host time h (blended between the two nearest host
    // frames); uploads nothing when the pair and the blend are those of the last upload.
    void applyHostTime(double h);
    const std::vector<std::uint32_t>& deforming() const { return deforming_; }

private:
    ShutterScene& scene_;
    const FinalFrame& frame_;
    const MotionBlurSpec& spec_;
    double offset_ = 0;
    double applyMs_ = 0;
    bool active_ = false;
    bool cameraAnimated_ = false;
    std::uint32_t passes_ = 0;
    std::vector<std::map<std::uint32_t, std::vector<float>>> hostShapes_;  // per host frame file
    std::vector<std::uint32_t> deforming_;                                  // ascending
    std::int64_t lastBefore_ = -1, lastAfter_ = -1;
    double lastBlend_ = -1;
};

// The complete positions of each deformed mesh of a host frame file (instance -> 3 floats
// per vertex); meshes whose runs leave vertices unset or hold non-finite values are left out.
std::map<std::uint32_t, std::vector<float>> hostShapesOf(const std::vector<HostMeshDeform>& meshes);

}  // namespace batch
