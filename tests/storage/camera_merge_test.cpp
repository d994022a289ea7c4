/*
 * Tests how cameras sent by a host are merged into the bookmark list, matched by source or host
 * id, while studio cameras, which have an empty source, stay. The last argument chooses the way: 1
 * replaces matches in place, 0 drops the old host cameras and appends the incoming ones in their
 * own order. The helpers build bare cameras and reduce a list to its names, so one comparison
 * covers both order and membership.
 */
#include "storage/camera_merge.h"

#include <gtest/gtest.h>

namespace {

CameraBookmark camera(const std::string& name, const std::string& source, const std::string& hostId = "") {
    CameraBookmark b;
    b.name = name;
    b.source = source;
    b.hostId = hostId;
    return b;
}

std::vector<std::string> names(const std::vector<CameraBookmark>& cameras) {
    std::vector<std::string> out;
    for (const CameraBookmark& c : cameras) out.push_back(c.name);
    return out;
}

}  // namespace

TEST(CameraMerge, HostCamerasAreReplacedInPlaceOrAppendedAndStudioCamerasStay) {
    // "Gone" has a source that no incoming camera names, so it disappears either way.
    std::vector<CameraBookmark> existing = {camera("A", "a"), camera("S", ""), camera("B", "b"), camera("Gone", "g")};
    existing[0].group = "Front";
    existing[0].hasLens = true;
    existing[0].lens.physicalIso = 400;
    existing[0].thumbnailPng = {1, 2, 3};
    const std::vector<CameraBookmark> incoming = {camera("b'", "b"), camera("c'", "c"), camera("a'", "a")};

    std::vector<CameraBookmark> on = existing;
    storage::mergeCameraBookmarks(on, incoming, 1);
    EXPECT_EQ(names(on), (std::vector<std::string>{"a'", "S", "b'", "c'"}));
    EXPECT_EQ(on[0].group, "Front");
    EXPECT_TRUE(on[0].hasLens);
    EXPECT_EQ(on[0].lens.physicalIso, 400.0f);
    EXPECT_EQ(on[0].thumbnailPng, (std::vector<std::uint8_t>{1, 2, 3}));  // same pose and field of view

    std::vector<CameraBookmark> off = existing;
    storage::mergeCameraBookmarks(off, incoming, 0);
    EXPECT_EQ(names(off), (std::vector<std::string>{"S", "b'", "c'", "a'"}));

    // A host camera renamed on the host side is found by its host id and keeps its extras.
    std::vector<CameraBookmark> renamed = {camera("Old", "old-source", "id-1")};
    renamed[0].sceneState = "Dusk";
    storage::mergeCameraBookmarks(renamed, {camera("New", "new-source", "id-1")}, 1);
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0].sceneState, "Dusk");

    // Too many: nothing changes.
    std::vector<CameraBookmark> full(200, camera("S", ""));
    // No existing camera has the source "h", so accepting these would mean 200 + 57 = 257 entries.
    const std::vector<CameraBookmark> many(57, camera("H", "h"));
    EXPECT_THROW(storage::mergeCameraBookmarks(full, many, 1), std::runtime_error);
    EXPECT_EQ(full.size(), 200u);
}
