#include "scene/scene_light_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

SceneLight sphere() {
    SceneLight l;
    l.type = 0;
    l.color = {1, 1, 1};
    l.radiance = 10;
    l.radius = 0.1f;
    l.area = 0.12f;
    l.normal = {0, 0, 1};
    return l;
}

SceneLight spot() {
    SceneLight l = sphere();
    l.type = 3;
    l.axisU = {1, 0, 0};
    l.axisV = {0.5f, 0.9f, 1};  // cone cosines and falloff
    l.area = 1;
    return l;
}

SceneLight cylinder() {
    SceneLight l = sphere();
    l.type = 5;
    l.axisU = {0, 0, 2};
    l.axisV = {1, 0, 0};
    l.normal = {0, 1, 0};
    return l;
}

SceneLight sun() {
    SceneLight l = sphere();
    l.type = 4;
    l.radius = 0.01f;
    l.axisV = {0.1f, 0.2f, 0};
    return l;
}

std::string failure(const SceneLight& l, std::uint64_t tableWords = 0) {
    try {
        validateSceneLight(l, true, tableWords);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(SceneLightChecks, EachLightKindPassesAndEachFaultNamesItsCheck) {
    for (const SceneLight& l : {sphere(), spot(), cylinder(), sun()}) EXPECT_EQ(failure(l), "") << l.type;

    const struct {
        const char* name;
        std::function<SceneLight()> make;
        std::uint64_t tableWords;
        const char* message;
    } cases[] = {
        {"NaN position", [] { auto l = sphere(); l.position.y = std::nanf(""); return l; }, 0, "Non-finite scene light value"},
        {"infinite specular", [] { auto l = spot(); l.specular = INFINITY; return l; }, 0, "Non-finite scene light value"},
        {"link bits without enable", [] { auto l = sphere(); l.flags = 0x200; return l; }, 0, "Invalid light linking flags"},
        {"sphere without radius", [] { auto l = sphere(); l.radius = 0; return l; }, 0, "Invalid scene light parameters"},
        {"negative colour", [] { auto l = sphere(); l.color.z = -1; return l; }, 0, "Invalid scene light parameters"},
        {"rect texture off the table", [] { auto l = sphere(); l.type = 1; l.flags = 0x400000; l.padding = 24; return l; }, 24,
         "Invalid light texture reference"},
        {"cylinder normal not across", [] { auto l = cylinder(); l.normal = {1, 0, 0}; return l; }, 0, "Invalid cylinder light parameters"},
        {"unknown kind", [] { auto l = sphere(); l.type = 9; return l; }, 0, "Invalid analytic light parameters"},
        {"spot normal not unit", [] { auto l = spot(); l.normal = {0, 0, 2}; return l; }, 0, "Invalid analytic light parameters"},
        {"sun too wide", [] { auto l = sun(); l.radius = 0.6f; return l; }, 0, "Invalid directional light parameters"},
        {"spot axis not unit", [] { auto l = spot(); l.axisU = {2, 0, 0}; return l; }, 0, "Invalid point light parameters"},
        {"spot cone inverted", [] { auto l = spot(); l.axisV = {0.9f, 0.5f, 1}; return l; }, 0, "Invalid spot cone"},
        {"spot falloff fraction", [] { auto l = spot(); l.axisV.z = 1.5f; return l; }, 0, "Invalid spot cone"},
        {"rect spot too wide", [] { auto l = spot(); l.flags = 0x40; l.axisV = {1, 20000, 4}; return l; }, 8, "Invalid rectangular spot"},
        {"IES off the table", [] { auto l = spot(); l.flags = 0x20; l.padding = 2; return l; }, 4, "Invalid IES profile reference"},
        {"drop-off too large", [] { auto l = spot(); l.padding = 129; return l; }, 0, "Invalid spot drop-off"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.make(), c.tableWords), c.message) << c.name;
}

TEST(SceneLightChecks, TablesAreCheckedWhereALightRefersToThem) {
    auto row = [](std::initializer_list<float> values) {
        LightTableRow r{};
        std::size_t i = 0;
        for (float v : values) std::memcpy(&r[i++], &v, 4);
        return r;
    };
    SceneLight ies = spot();
    ies.flags = 0x20;
    ies.padding = 0;
    // 2 vertical by 1 horizontal angle: 4 header words and 2 values.
    EXPECT_NO_THROW(validateLightTables({ies}, {row({2, 1, 0, 0, 1, 2})}));
    EXPECT_THROW(validateLightTables({ies}, {row({2, 1, 0, 0, -1, 2})}), std::runtime_error);
    EXPECT_THROW(validateLightTables({ies}, {row({1, 1})}), std::runtime_error);
    EXPECT_THROW(validateLightTables({}, {row({std::numeric_limits<float>::infinity()})}), std::runtime_error);
}

}  // namespace
