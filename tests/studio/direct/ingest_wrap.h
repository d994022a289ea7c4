/*
 * Puts a thin layer between the code under test and a real ingest server: each call goes straight
 * to the server, and two optional hooks can change what the caller reads. The hooks edit the copy
 * about to be returned, so the server's own state and its other readers see no difference. Calls
 * that change state, such as the takes, the adoptions, fail and retire, act on the server itself.
 */
#pragma once
// The real ingest server with its progress or tables adjusted: a build that never ends, or
// the tables of a session folder the Python producer does not send.

#include <functional>

#include "live/ingest/scene_ingest.h"

class WrappedIngest final : public scene_ingest::Ingest {
public:
    // Keeps a reference and owns nothing, so the server must outlive this object.
    explicit WrappedIngest(scene_ingest::Ingest& real) : real_(real) {}
    // Runs on each progress() call, not once, so a fixed edit such as buildsInFlight = 1 holds for
    // as long as the hook is set. Left empty, the real values pass through.
    std::function<void(scene_ingest::IngestProgress&)> adjustProgress;
    std::function<void(scene_ingest::IngestTables&)> adjustTables;

    scene_ingest::IngestProgress progress() const override {
        scene_ingest::IngestProgress p = real_.progress();
        if (adjustProgress) adjustProgress(p);
        return p;
    }
    scene_ingest::IngestTables tables() const override {
        scene_ingest::IngestTables t = real_.tables();
        if (adjustTables) adjustTables(t);
        return t;
    }
    scene_ingest::IngestSceneView sceneView() const override { return real_.sceneView(); }
    std::shared_ptr<scene_blocks::Store> store() const override { return real_.store(); }
    std::vector<scene_ingest::IngestMesh> takeReadyMeshes(std::uint64_t maximum, std::uint64_t budget) override {
        return real_.takeReadyMeshes(maximum, budget);
    }
    std::vector<scene_ingest::IngestInstance> instances(std::uint32_t first, std::uint32_t maximum) const override {
        return real_.instances(first, maximum);
    }
    std::vector<scene_ingest::ReplacedInstance> takeReplacedInstances() override { return real_.takeReplacedInstances(); }
    scene_ingest::WholeScene wholeScene() const override { return real_.wholeScene(); }
    bool adoptFaceTable(const unsigned char* table, std::uint64_t faces, std::string& error) override {
        return real_.adoptFaceTable(table, faces, error);
    }
    bool adoptPlanFaces(std::string& error) override { return real_.adoptPlanFaces(error); }
    std::string view() const override { return real_.view(); }
    // Answered by the real server from its own state, so an adjusted progress() does not influence
    // this answer, nor statusJson().
    bool readyToShow(std::uint64_t shown, scene_ingest::Clock::time_point last) const override {
        return real_.readyToShow(shown, last);
    }
    void firstFrameShown() override { real_.firstFrameShown(); }
    void fail(const std::string& step, const std::string& reason) override { real_.fail(step, reason); }
    void retire() override { real_.retire(); }
    std::string statusJson() const override { return real_.statusJson(); }

private:
    scene_ingest::Ingest& real_;
};
