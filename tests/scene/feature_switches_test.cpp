// The feature switches as a table of environments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "app/process/switches.h"
#include "scene/feature_switches.h"

namespace {

// readWith clears these names before and after a reading, so a value from the shell that runs the
// tests cannot change a row. A switch used in the table must be listed here, or its value stays
// set for later rows.
const char* const kNames[] = {"HALCYTE_LOAD_MODEL", "HALCYTE_INPLACE_REFINE", "HALCYTE_TEXTURE_SERVICE",
                              "HALCYTE_GRAPH_SHADER", "HALCYTE_SURFACE_SHADER", "HALCYTE_REFLECTION_BITMAPS"};

FeatureSwitches readWith(const std::map<std::string, std::string>& env) {
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    // The order matters: environment first, then the reset, then the read. The second reset
    // follows the clearing, so the next reading does not start from this row's values.
    switches::resetForTests();
    const FeatureSwitches f = readFeatureSwitches();
    for (const char* name : kNames) ::unsetenv(name);
    switches::resetForTests();
    return f;
}

}  // namespace

// With no load model given, the model is 2 and the four flags start on. With "other" it is 0 and
// they start off, yet a "1" still turns its own flag on. " Prepared\t" gives 1, so blanks and case
// do not count, and there a "1" for the texture service changes nothing.
TEST(FeatureSwitches, Table) {
    struct Case {
        std::map<std::string, std::string> env;
        int loadModel;
        bool service, graph, surface, reflection;
        int refine;
    };
    // 64 characters read like an unset variable (model 2), unlike the short unknown word "other",
    // which gives 0.
    const std::string longWord(64, 'p');
    const Case cases[] = {
        {{}, 2, true, true, true, true, 2},
        {{{"HALCYTE_TEXTURE_SERVICE", "yes"}}, 2, true, true, true, true, 2},
        {{{"HALCYTE_TEXTURE_SERVICE", "00"}}, 2, true, true, true, true, 2},
        {{{"HALCYTE_LOAD_MODEL", " Prepared\t"}}, 1, false, false, false, false, 1},
        {{{"HALCYTE_TEXTURE_SERVICE", "0"}}, 2, false, false, false, false, 2},
        {{{"HALCYTE_TEXTURE_SERVICE", "1"}, {"HALCYTE_GRAPH_SHADER", "0"}}, 2, true, false, true, true, 2},
        {{{"HALCYTE_LOAD_MODEL", "other"}}, 0, false, false, false, false, 1},
        {{{"HALCYTE_LOAD_MODEL", "other"}, {"HALCYTE_SURFACE_SHADER", "1"}, {"HALCYTE_INPLACE_REFINE", "0"}},
         0, false, false, true, false, 0},
        {{{"HALCYTE_LOAD_MODEL", "other"}, {"HALCYTE_TEXTURE_SERVICE", "1"}}, 0, true, false, false, false, 1},
        {{{"HALCYTE_LOAD_MODEL", "prepared"}, {"HALCYTE_TEXTURE_SERVICE", "1"}}, 1, false, false, false, false, 1},
        {{{"HALCYTE_INPLACE_REFINE", "3"}}, 2, true, true, true, true, 2},
        {{{"HALCYTE_LOAD_MODEL", longWord}}, 2, true, true, true, true, 2},
    };
    // Printed with a failed check, since the cases have no names; row 0 is the empty environment.
    int row = 0;
    for (const Case& c : cases) {
        const FeatureSwitches f = readWith(c.env);
        EXPECT_EQ(f.loadModel, c.loadModel) << row;
        EXPECT_EQ(f.textureService, c.service) << row;
        EXPECT_EQ(f.graphShader, c.graph) << row;
        EXPECT_EQ(f.surfaceShader, c.surface) << row;
        EXPECT_EQ(f.reflectionBitmaps, c.reflection) << row;
        EXPECT_EQ(f.inplaceRefine, c.refine) << row;
        ++row;
    }
}
