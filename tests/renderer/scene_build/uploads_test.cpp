// Scene piece uploads: the plans for the sizes of the edges (staged below 256 MiB, pieces
// of 256 MiB with their own submissions, one reused piece, 64 MiB zero copies in one
// submission), a real upload of a 256 MiB block of zeros, and the refine-mode rules.
#include "renderer/scene_build/uploads.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "renderer/gpu_buffer_io.h"
#include "renderer/scene_build_test_support.h"
#include "support/tiny_scene.h"

namespace {

using namespace scene_build_test;
constexpr std::uint64_t MiB = 1ull << 20;

std::vector<std::uint64_t> sizes(const ScenePiecePlan& plan) {
    std::vector<std::uint64_t> out;
    for (const ScenePieceCopy& c : plan.copies) out.push_back(c.bytes / MiB);
    return out;
}

std::size_t submissions(const ScenePiecePlan& plan) {
    std::size_t n = 0;
    for (const ScenePieceCopy& c : plan.copies) n += c.submitAfter;
    return n;
}

}  // namespace

TEST(SceneBuildUploads, PlansAtTheEdges) {
    using Path = ScenePiecePlan::Path;
    EXPECT_EQ(planScenePiece(256 * MiB - 1, true, false, 8).path, Path::Staged);
    const ScenePiecePlan whole = planScenePiece(256 * MiB, true, false, 8);
    EXPECT_EQ(whole.path, Path::ReusedPiece);
    EXPECT_EQ(sizes(whole), (std::vector<std::uint64_t>{256}));
    EXPECT_EQ(whole.copyThreads, 4u);
    EXPECT_EQ(planScenePiece(256 * MiB, true, false, 0).copyThreads, 1u);

    const ScenePiecePlan own = planScenePiece(600 * MiB, false, false, 8);
    EXPECT_EQ(own.path, Path::OwnPieces);
    EXPECT_EQ(sizes(own), (std::vector<std::uint64_t>{256, 256, 88}));
    EXPECT_EQ(submissions(own), 3u);
    const ScenePiecePlan reused = planScenePiece(600 * MiB, true, false, 8);
    EXPECT_EQ(reused.path, Path::ReusedPiece);
    EXPECT_EQ(submissions(reused), 3u);
    const ScenePiecePlan zero = planScenePiece(600 * MiB, true, true, 8);
    EXPECT_EQ(zero.path, Path::ZeroPiece);
    EXPECT_EQ(sizes(zero), (std::vector<std::uint64_t>{64, 64, 64, 64, 64, 64, 64, 64, 64, 24}));
    EXPECT_EQ(submissions(zero), 1u);
    EXPECT_EQ(planScenePiece(600 * MiB, false, true, 8).path, Path::OwnPieces);  // no zero scan without reuse
}

TEST(SceneBuildUploads, AZeroBlockComesFromTheZeroPieceInOneSubmission) {
    Renderer r(0, *tiny_scene::Builder().take(), kRay, 16, 16);
    const std::uint64_t bytes = 256 * MiB;
    // Zero pages of an anonymous mapping: read, never resident.
    void* zeros = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(zeros, MAP_FAILED);
    r.resetCommandList();
    const std::uint64_t fence = r.fenceValue();
    ResourceRef piece = r.uploadScenePiece(zeros, bytes, "zeros");
    EXPECT_EQ(r.fenceValue(), fence + 1);
    EXPECT_EQ(piece->getDesc().width, bytes);
    EXPECT_EQ(piece->name(), "zeros");
    ASSERT_TRUE(r.sceneBuild().zeroPiece);
    EXPECT_EQ(r.sceneBuild().zeroPiece->name(), "scene upload zero piece");
    EXPECT_EQ(r.sceneBuild().zeroPiece->getDesc().width, 64 * MiB);
    EXPECT_FALSE(r.sceneBuild().uploadPiece);
    r.submitAndWait();
    munmap(zeros, bytes);
}

TEST(SceneBuildUploads, RefineKeepsOverwritesOrReplacesAPiece) {
    // Through the refine of the same scene: colours of the same size are kept with
    // attributes kept, written into the same buffer without; a table of another size (the
    // shading normals grow) gets a new buffer.
    tiny_scene::Builder s;
    s.place(s.quad(1));
    s.asset().shadingNormals = {1, 2};
    Renderer r(0, s.asset(), kRay, 16, 16);
    sgpu::Resource* colours = r.faceColours();
    sgpu::Resource* normals = r.shadingNormals();
    s.asset().faceColours = {7, 8};
    s.asset().shadingNormals = {1, 2, 3};
    r.refineInPlace(s.asset(), false, true);
    EXPECT_EQ(r.faceColours(), colours);
    EXPECT_NE(gpu_buffer_io::read(r, colours, sgpu::ResourceStates::NonPixelShaderResource)[0], 7);
    EXPECT_NE(r.shadingNormals(), normals);
    r.refineInPlace(s.asset(), false, false);
    EXPECT_EQ(r.faceColours(), colours);
    EXPECT_EQ(gpu_buffer_io::read(r, colours, sgpu::ResourceStates::NonPixelShaderResource)[0], 7);
}
