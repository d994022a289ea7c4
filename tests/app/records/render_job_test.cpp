/*
 * Pins down the default values of the batch, job and queue records and the way they behave when
 * copied, moved and assigned. The job's optional members matter most: a missing list is different
 * from an empty one, and that difference has to survive a copy. Copies must be deep, so that
 * editing one job or queue leaves the other as it was.
 */
#include "app/records/batch_options.h"
#include "app/records/render_job.h"

#include <gtest/gtest.h>

TEST(RenderJobRecords, Defaults) {
    BatchOptions batch;
    EXPECT_EQ(batch.caustics, -2);
    EXPECT_TRUE(batch.temporalResolve);
    EXPECT_TRUE(batch.shadowCull);
    EXPECT_EQ(batch.upscaleGuideSamples, 8);
    EXPECT_EQ(batch.outputOptions.jpegQuality, 95);
    EXPECT_EQ(batch.outputOptions.framePadding, 4);
    EXPECT_FALSE(batch.region.has_value());

    RenderJobSpec job;
    EXPECT_EQ(job.samples, 512);
    EXPECT_EQ(job.width, 0u);
    EXPECT_EQ(job.height, 0u);
    EXPECT_TRUE(job.outputOptions.isDefault());
    // The optional members start absent, not empty or filled with defaults.
    EXPECT_FALSE(job.camera.has_value());
    EXPECT_FALSE(job.lighting.has_value());
    EXPECT_FALSE(job.hiddenObjects.has_value());
    EXPECT_FALSE(job.materialOverrides.has_value());
    EXPECT_FALSE(job.lightOverrides.has_value());
    EXPECT_FALSE(job.transformOverrides.has_value());
    EXPECT_FALSE(job.region.has_value());
    EXPECT_TRUE(RenderQueueEntry{}.enabled);
}

TEST(RenderJobRecords, CopiesAndMovesKeepOptionalMembers) {
    RenderJobSpec job;
    job.output = "out/frame.exr";
    job.hiddenObjects = std::vector<std::string>{"Chair", "Lamp"};
    job.region = RenderRegion{0.1f, 0.2f, 0.6f, 0.9f, true};
    job.outputOptions.multiMatte = "Chair";
    job.camera = CameraState{};
    job.camera->distance = 7.5f;
    job.lightOverrides = std::vector<LightOverride>(2);

    // The copy is changed in a list, in a plain struct and in a list element, and the original is
    // then checked for each of them.
    RenderJobSpec copy = job;
    copy.hiddenObjects->push_back("Table");
    copy.camera->distance = 1.0f;
    copy.lightOverrides->at(0).multiplier = 3.0f;
    EXPECT_EQ(job.hiddenObjects->size(), 2u);  // copies are independent
    EXPECT_EQ(job.camera->distance, 7.5f);
    EXPECT_EQ(job.lightOverrides->at(0).multiplier, 1.0f);
    EXPECT_FALSE(copy.transformOverrides.has_value());  // absent stays absent

    RenderJobSpec moved = std::move(job);
    // Moving from an optional empties the value inside but leaves the optional engaged, so
    // has_value() cannot tell whether a job was moved from.
    ASSERT_TRUE(job.hiddenObjects.has_value());  // present, but emptied by the move
    EXPECT_TRUE(job.hiddenObjects->empty());
    EXPECT_EQ(moved.hiddenObjects->size(), 2u);
    EXPECT_EQ(moved.region, (RenderRegion{0.1f, 0.2f, 0.6f, 0.9f, true}));
    EXPECT_EQ(moved.camera->distance, 7.5f);
    EXPECT_EQ(moved.lightOverrides->size(), 2u);

    RenderJobSpec plain;
    RenderJobSpec plainCopy = plain;
    EXPECT_FALSE(plainCopy.hiddenObjects.has_value());  // absent stays absent

    RenderQueueEntry entry;
    entry.name = "Hall";
    entry.job = moved;
    // Assigning through a reference makes source and target the same object; the name and the
    // hidden objects must not be cleared along the way.
    RenderQueueEntry& alias = entry;
    entry = alias;  // self-assignment leaves the entry unchanged
    EXPECT_EQ(entry.name, "Hall");
    EXPECT_EQ(entry.job.hiddenObjects->size(), 2u);
    std::vector<RenderQueueEntry> queue{entry, entry};
    std::vector<RenderQueueEntry> queueCopy = queue;
    queueCopy[0].job.samples = 64;
    EXPECT_EQ(queue[0].job.samples, 512);
}
