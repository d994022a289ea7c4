// Camera jobs and the scene states they render with: each camera's own states (empty slots
// from its group), none, or the panel's chosen state; and the line each camera logs.

#include "ui/queue/queue_add.h"

#include <gtest/gtest.h>

namespace {

using namespace render_queue;

SceneState state(const std::string& name) {
    SceneState s;
    s.name = name;
    return s;
}

TEST(QueueAdd, CamerasTakeTheStatesOfThePanelsChoice) {
    CameraBookmark hall;
    hall.name = "Hall";
    hall.group = "Ground";
    hall.layoutState = "Tidy";
    CameraGroup ground;
    ground.name = "Ground";
    ground.lightingState = "Dusk";

    CameraJobsRequest r;
    r.job.output = "/tmp/queue-add/render.png";
    r.list = {hall};
    r.groups = {ground};
    r.states = {state("Dusk"), state("Tidy"), state("Night")};
    std::vector<CameraBookmark> resolved;
    r.resolveCamera = [&](const CameraBookmark& camera, RenderJobSpec& job) {
        resolved.push_back(camera);
        job.width = 4000;  // the camera's own size gives way to the panel's
    };

    const struct {
        int choice;
        std::array<std::string, 4> names;  // scene, lighting, layout, materials
    } cases[] = {
        {-2, {"", "Dusk", "Tidy", ""}},  // its own, the empty lighting slot from its group
        {-1, {"", "", "", ""}},
        {2, {"Night", "", "", ""}},
    };
    for (const auto& c : cases) {
        r.sceneStateChoice = c.choice;
        r.chosenState = c.choice >= 0 ? "Night" : "";
        resolved.clear();
        std::vector<RenderQueueEntry> queue;
        const CameraJobsAnswer a = queueCameraJobs(queue, r);
        ASSERT_EQ(resolved.size(), 1u);
        const CameraBookmark& used = resolved[0];
        EXPECT_EQ((std::array<std::string, 4>{used.sceneState, used.lightingState, used.layoutState, used.materialsState}),
                  c.names)
            << c.choice;
        ASSERT_EQ(queue.size(), 1u);
        EXPECT_EQ(queue[0].job.width, 0u);
        ASSERT_FALSE(a.logLines.empty());
        // The line names the camera's own binding, whatever the choice.
        EXPECT_EQ(a.logLines[0], "RENDER QUEUE CAMERA name=Hall group=Ground binding=mixed states=Dusk \u00B7 Tidy choice=" +
                                     std::to_string(c.choice));
    }
}

}  // namespace
