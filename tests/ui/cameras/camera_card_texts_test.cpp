/*
 * Compares two text builders for camera cards, the subtitle and the state line, with whole
 * expected strings. Both tests run a table of cases over a fresh CameraBookmark and need no
 * studio, because everything the texts depend on is passed in as arguments. Separators and the
 * multiplication sign are written as UTF-8 bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/cameras/camera_card_texts.h"

namespace {

// Lights are switched off explicitly, so a state covers just the environment, the post part or
// both, as the caller asks.
SceneState state(const std::string& name, bool environment, bool post) {
    SceneState s;
    s.name = name;
    s.environment = environment;
    s.lightsPart = false;
    s.post = post;
    return s;
}

TEST(CameraCardTexts, TheSubtitleJoinsImportedSizeAndOrtho) {
    struct Case {
        const char* source;
        std::uint32_t width, height;
        bool hasLens;
        float projection;
        const char* text;
    };
    // A source makes the card "Imported", a size needs both dimensions, and "Ortho" needs a lens
    // with a projection of at least 0.5; 0.49 is not enough. The last literal is split after \x97
    // because a hex escape would otherwise swallow the digits of 2160.
    const Case cases[] = {
        {"", 0, 0, false, 1.0f, ""},
        {"host:1", 0, 0, false, 0.0f, "Imported"},
        {"", 1920, 0, true, 0.49f, ""},
        {"host:1", 3840, 2160, true, 0.5f, "Imported \xC2\xB7 3840\xC3\x97"
                                            "2160 \xC2\xB7 Ortho"},
    };
    for (const Case& c : cases) {
        CameraBookmark camera;
        camera.source = c.source;
        camera.outputWidth = c.width;
        camera.outputHeight = c.height;
        camera.hasLens = c.hasLens;
        camera.lens.cameraProjection = c.projection;
        EXPECT_EQ(cameras::cameraCardSubtitle(camera), c.text);
    }
}

TEST(CameraCardTexts, TheStateLineNamesTheLookAndWhetherAStateCoversIt) {
    // Dusk covers only the environment and Grade only the post part, so one override can fall
    // inside a state or beside it.
    const std::vector<SceneState> states = {state("Dusk", true, false), state("Grade", false, true)};
    CameraGroup group;
    group.name = "G";
    struct Case {
        const char* ownState;
        const char* groupState;
        bool ownEnvironment, ownPost, groupEnvironment, groupPost;
        bool withLook;
        const char* line;
    };
    // An override the named state covers reads as "modified", one it does not cover is listed
    // after the dot. With Dusk an own environment gives "Dusk (modified)", with Grade it gives
    // "Grade" and "own environment". The last case has the same override as the Dusk one, but
    // without the look only the name remains.
    const Case cases[] = {
        {"", "", false, false, false, false, true, ""},
        {"", "", true, true, false, false, true, "Own environment + exposure"},
        {"", "", false, false, false, true, true, "Exposure / color (from group)"},
        {"", "", false, true, true, false, true, "Own environment + exposure"},  // mixed counts as own
        {"Grade", "", true, false, false, false, true, "Grade \xC2\xB7 own environment"},
        {"Dusk", "", true, false, false, false, true, "Dusk (modified)"},
        {"", "Dusk", false, false, true, false, true, "Dusk (from group) (modified by group)"},
        {"", "Grade", false, false, true, false, true, "Grade (from group) \xC2\xB7 group environment"},
        {"Dusk", "", true, false, false, false, false, "Dusk"},
    };
    for (const Case& c : cases) {
        CameraBookmark camera;
        camera.name = "A";
        camera.group = "g";
        camera.sceneState = c.ownState;
        group.sceneState = c.groupState;
        camera.viewOverrides = {};
        // The group lives through the whole loop, unlike the camera, so the overrides of the
        // previous case have to be dropped before new ones are set.
        group.viewOverrides = {};
        // A default-constructed look is enough, since the line reports that an override is present
        // and not what it contains.
        if (c.ownEnvironment) camera.viewOverrides.environment = ViewLook{};
        if (c.ownPost) camera.viewOverrides.post = LightingSettings{};
        if (c.groupEnvironment) group.viewOverrides.environment = ViewLook{};
        if (c.groupPost) group.viewOverrides.post = LightingSettings{};
        EXPECT_EQ(cameras::cameraStateLine(camera, {group}, states, c.withLook), c.line) << c.line;
    }
}

}  // namespace
