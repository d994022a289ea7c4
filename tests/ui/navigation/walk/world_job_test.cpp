// The studio's background build of a scene's collision world, on real loaded scenes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "scene/asset.h"
#include "support/scene_writer.h"
#include "ui/navigation/walk/world_job.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSampleFolder = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / ".." / "fixtures" / "interior";

void waitFor(const walk::WorldJob& job) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!job.done.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(job.done.load());
}

}  // namespace

TEST(WalkWorldJob, BuildsTheSampleRoomWithItsInstancesAndTriangles) {
    auto job = [] {
        const Asset asset(kSampleFolder / "scene.pgr");
        return walk::buildWorldInBackground(asset);  // the job owns its own copy of the geometry
    }();
    waitFor(*job);
    ASSERT_TRUE(job->world) << job->error;
    const Asset asset(kSampleFolder / "scene.pgr");
    const walk::WorldStats& stats = job->world->stats;
    EXPECT_EQ(stats.instances, asset.instances.size());
    EXPECT_EQ(stats.triangles, asset.indices.size() / 3);
    EXPECT_EQ(job->world->enabled.size(), asset.instances.size());
    EXPECT_TRUE(job->world->hasValidBounds());
    // A ray straight down from the room's middle meets the floor.
    const float middle[3] = {(job->world->bounds[0] + job->world->bounds[3]) / 2,
                             (job->world->bounds[1] + job->world->bounds[4]) / 2, job->world->bounds[2] + 1.5f};
    const float down[3] = {0, 0, -1};
    EXPECT_TRUE(job->world->rayCast(middle, down, 10).hit);
}

// The two-step build takes the scene's geometry over (the scene is left without it) and builds
// the world a copy would.
TEST(WalkWorldJob, ABuildFromTheSceneItselfTakesItsGeometryOver) {
    Asset asset(kSampleFolder / "scene.pgr");
    const std::size_t triangles = asset.indices.size() / 3, instances = asset.instances.size();
    auto job = walk::makeWorldJob();
    EXPECT_FALSE(job->done.load());
    walk::buildWorldFrom(job, asset);
    EXPECT_TRUE(asset.positions.empty() && asset.indices.empty() && asset.faceRecords.empty());
    waitFor(*job);
    ASSERT_TRUE(job->world) << job->error;
    EXPECT_EQ(job->world->stats.triangles, triangles);
    EXPECT_EQ(job->world->stats.instances, instances);
}

TEST(WalkWorldJob, FacesMarkedNotToCollideStayOutOfTheWorld) {
    scene_writer::Scene scene = scene_writer::makeCubeScene();
    const std::size_t faces = scene.faceRecords.size() / 4;
    ASSERT_GT(faces, 2u);
    // The first two faces never collide.
    scene.faceRecords[3] |= 0x40000000u;
    scene.faceRecords[7] |= 0x40000000u;
    const fs::path folder = fs::path(HALCYTE_TEST_BINARY_DIR) / "walk_job_cube";
    fs::remove_all(folder);
    scene_writer::writeScene(folder, scene);
    const Asset asset(folder / "scene.pgr");
    auto job = walk::buildWorldInBackground(asset);
    waitFor(*job);
    ASSERT_TRUE(job->world) << job->error;
    EXPECT_EQ(job->world->stats.triangles, faces - 2);
    EXPECT_EQ(job->world->stats.instances, asset.instances.size());
}

// A build started under a hold takes its copy at once and builds only once the hold ends,
// by release() or with the hold; a build started after the hold ended does not wait.
TEST(WalkWorldJob, ABuildStartedUnderAHoldWaitsForItsEnd) {
    const Asset asset(kSampleFolder / "scene.pgr");
    std::shared_ptr<walk::WorldJob> released, ended;
    {
        walk::WorldBuildHold hold;
        released = walk::buildWorldInBackground(asset);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(released->done.load());
        hold.release();
        waitFor(*released);
        EXPECT_TRUE(released->world) << released->error;
        walk::WorldBuildHold second;
        ended = walk::buildWorldInBackground(asset);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(ended->done.load());
    }
    waitFor(*ended);
    EXPECT_TRUE(ended->world) << ended->error;
    auto free = walk::buildWorldInBackground(asset);
    waitFor(*free);
    EXPECT_TRUE(free->world) << free->error;
}
