// The rules of the element passes and light select groups: render list, pass samples,
// progress totals and the expansion and naming of light groups.
#include <gtest/gtest.h>

#include "output/element_passes.h"
#include "output/light_groups.h"

using namespace render_output;

namespace {

FramePlan planOf(std::vector<std::uint32_t> elements, const char* output = "out.png", AlphaMode alpha = AlphaMode::None,
                 bool multilayer = false) {
    FramePlan p;
    p.elements = std::move(elements);
    p.outputPath = output;
    p.settings.alpha = alpha;
    p.settings.multilayer = multilayer;
    return p;
}

std::vector<std::string> namesOf(const std::vector<LightGroup>& groups) {
    std::vector<std::string> names;
    for (const LightGroup& g : groups) names.push_back(g.name);
    return names;
}

}  // namespace

TEST(ElementRules, RenderList) {
    struct Case {
        FramePlan plan;
        std::vector<std::uint32_t> list;
    };
    const Case cases[] = {
        {planOf({19}), {1, 2}},                          // raw lighting: diffuse filter, then lighting
        {planOf({20, 19}), {1, 2, 3}},
        {planOf({23, 24}), {4, 5, 21, 22}},
        {planOf({26}), {2, 25}},                         // shadows: lighting and lighting without shadows
        {planOf({12, 2, 7, 1}), {1, 12, 2, 7}},          // diffuse first, specular second
        {planOf({14, 17, 27, 28}), {}},                  // raw pass elements have no pass of their own
        {planOf({}, "out.png", AlphaMode::Straight), {9}},
        {planOf({}, "out.jpg", AlphaMode::Straight), {}},  // JPEG carries no alpha
        {planOf({}, "out.jpg", AlphaMode::Straight, true), {9}},
        {planOf({9, 10}, "out.tga", AlphaMode::Premultiplied), {9, 10}},
    };
    for (const Case& c : cases) EXPECT_EQ(elementRenderList(c.plan), c.list) << ::testing::PrintToString(c.plan.elements);
}

TEST(ElementRules, PassSamplesAndTotals) {
    const std::pair<std::uint32_t, std::uint32_t> samples[] = {{2, 1000}, {12, 1000}, {25, 1000}, {7, 256}, {8, 256},
                                                               {13, 256}, {21, 256}, {63, 256}, {14, 0}, {19, 0},
                                                               {23, 0},   {26, 0},   {28, 0}};
    for (const auto& [element, expected] : samples) EXPECT_EQ(elementPassSamples(element, 1000), expected) << element;
    EXPECT_EQ(elementPassSamples(7, 100), 100u);

    FramePlan plan = planOf({2, 7, 14});
    EXPECT_EQ(elementPassSampleTotal(plan, 1000, 0), 1000u + 256 + 256);
    plan.beautyElementMask = 1u << 2;  // lighting came with the beauty pass
    EXPECT_EQ(elementPassSampleTotal(plan, 1000, 0), 256u + 256);
    EXPECT_TRUE(needsRawPass(plan));
    EXPECT_FALSE(needsRawPass(planOf({2, 7, 13})));
    EXPECT_TRUE(hasElementsBeyondMaterialId({1, 12}));
    EXPECT_FALSE(hasElementsBeyondMaterialId({1, 11}));
}

// Light select counts the groups the text expands to: "each" over 3 lights and 2 viewer
// lights is 3 + 3 + 2 groups (not the one parsed group + 1), split mode doubles them, a
// text that does not parse counts 8.
TEST(ElementRules, LightSelectProgressCountsExpandedGroups) {
    FramePlan plan = planOf({});
    plan.viewerLights.resize(2);
    plan.settings.lightSelect = "each";
    EXPECT_EQ(elementPassSampleTotal(plan, 10, 3), 10u * 8);
    plan.settings.lightSelectMode = LightSelectMode::Split;
    EXPECT_EQ(elementPassSampleTotal(plan, 10, 3), 10u * 16);
    plan.settings.lightSelectMode = LightSelectMode::Direct;
    plan.settings.lightSelect = "Key=sun,env,emissive,lights,user";  // covers everything: no remainder
    EXPECT_EQ(elementPassSampleTotal(plan, 10, 3), 10u);
    plan.settings.lightSelect = "Key=sun";  // and the remainder
    EXPECT_EQ(elementPassSampleTotal(plan, 10, 3), 20u);
    plan.settings.lightSelect = "Key=moon";
    EXPECT_EQ(elementPassSampleTotal(plan, 10, 3), 80u);
}

TEST(LightGroups, ExpansionAndNames) {
    EXPECT_EQ(namesOf(expandLightGroups(parseLightSelectGroups("each"), 3, 0)),
              (std::vector<std::string>{"Sun", "Environment", "Emissive", "L0", "L1", "L2"}));
    const auto each = expandLightGroups(parseLightSelectGroups("each"), 2, 2);
    EXPECT_EQ(namesOf(each), (std::vector<std::string>{"Sun", "Environment", "Emissive", "L0", "L1", "U0", "U1"}));
    EXPECT_EQ(each[4].lights, (std::vector<bool>{false, true}));
    EXPECT_EQ(each[6].viewerLights, (std::vector<bool>{false, true}));

    // A remainder takes whatever no group holds; a group called Other renames it.
    const auto groups = expandLightGroups(parseLightSelectGroups("Other=sun,l1|Fill=l0,l7,u0"), 3, 1);
    EXPECT_EQ(namesOf(groups), (std::vector<std::string>{"Other", "Fill", "other_unassigned"}));
    EXPECT_EQ(groups[1].lights, (std::vector<bool>{true, false, false}));  // l7 is past the scene's lights
    EXPECT_FALSE(groups[2].sun);
    EXPECT_TRUE(groups[2].environment && groups[2].emissive);
    EXPECT_EQ(groups[2].lights, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(groups[2].viewerLights, (std::vector<bool>{false}));
    EXPECT_EQ(lightGroupOutputName(groups[1], "_direct"), "ls_Fill_direct");

    // Groups that cover everything leave no remainder; "auto" gives five groups.
    EXPECT_EQ(namesOf(expandLightGroups(parseLightSelectGroups("auto"), 2, 1)),
              (std::vector<std::string>{"Sun", "Environment", "Emissive", "Lights", "ViewerLights"}));
    EXPECT_EQ(namesOf(expandLightGroups(parseLightSelectGroups("A=sun,env|B=emissive"), 0, 0)),
              (std::vector<std::string>{"A", "B"}));
}
