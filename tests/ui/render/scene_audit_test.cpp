// The scene audit on top of the log: the reports beside a scene become error and warning
// lines, repeats are folded, each run replaces the previous audit, and the stream gets the
// detail lines and the summary.

#include "ui/render/scene_audit.h"

#include "support/log_capture.h"
#include "ui/render/log_entries.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace log_window;
using nlohmann::json;

class SceneAudit : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("halcyte-audit-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        clearLogEntries();
    }
    void TearDown() override {
        clearLogEntries();
        fs::remove_all(folder);
    }
    void write(const char* name, const std::string& text) { std::ofstream(folder / name, std::ios::binary) << text; }
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (const LogEntry& e : logEntries()) out.push_back(std::to_string(e.severity) + " " + e.text);
        return out;
    }
    std::vector<std::string> linesStarting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& l : capture.lines())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    fs::path scene() const { return folder / "scene.k4sc"; }
    fs::path folder;
    test_support::LogCapture capture;
};

json issue(const char* severity, const char* code, const char* message = "") {
    return json{{"severity", severity}, {"code", code}, {"message", message}};
}

TEST_F(SceneAudit, ReportsBecomeLinesOnTopWithRepeatsFolded) {
    appendLogWindowLine(kInfo, "Scene opened.");
    json report;
    report["missing"] = {"/tex/wood.png: [Errno 2] No such file", "/tex/wood.png: [Errno 13] Permission denied",
                         "/tex/stone.png: No such file or directory", 7};
    report["material_resolution"] = json::array(
        {json{{"resolved", "Glass@42"},
              {"issues", {issue("unsupported", "transparent-shadows-unsupported", "shadow"),
                          issue("unsupported", "transparent-shadows-unsupported", "shadow"),
                          issue("info", "note", "approximated"),
                          issue("unsupported", "transparent-shadows-unsupported", "shadow")}}},
         json{{"resolved", "@odd"}, {"issues", {issue("unsupported", "never-heard-of", "")}}},
         json{{"issues", {json{{"severity", "unsupported"}}}}},
         "not an object"});
    write("material-audit.json", report.dump());
    write("light-audit.json",
          json{{"unsupported", {json{{"type", "IES"}, {"name", "Spot\nA"}}, json{{"name", "Dome"}}, 3}}}.dump());
    logMaterialAudit(scene());
    const std::vector<std::string> expected = {
        "2 Missing texture: /tex/wood.png",
        "2 Missing texture: /tex/stone.png",
        "1 Material Glass: glass or water casts a solid shadow (light through refractive surfaces is not supported yet).",
        "1 Material @odd: uses a setting Halcyte does not support yet.",
        "1 Material material: uses a setting Halcyte does not support yet.",
        "1 Light Spot\nA: this light type is not supported (IES).",
        "1 Light Dome: this light type is not supported (unknown).",
        "0 Scene opened.",
    };
    EXPECT_EQ(shown(), expected);
    const std::vector<std::string> details = linesStarting("LOG AUDIT DETAIL ");
    ASSERT_EQ(details.size(), 5u);  // the repeat in a row is folded, the later repeat is not
    EXPECT_EQ(details[0], "LOG AUDIT DETAIL unsupported transparent-shadows-unsupported Material Glass@42: shadow");
    EXPECT_EQ(details[4], "LOG AUDIT DETAIL unsupported issue Material material: issue");
    EXPECT_EQ(linesStarting("LOG AUDIT entries=").back(), "LOG AUDIT entries=7 detail_lines=5");
    EXPECT_TRUE(linesStarting("LOG AUDIT DETAIL info note Material Glass@42: approximated").size() == 1);
}

TEST_F(SceneAudit, DetailLinesStopAtTwoHundredButAreAllCounted) {
    json issues = json::array();
    for (int i = 0; i < 250; ++i) issues.push_back(issue("approximate", "c", ("m" + std::to_string(i)).c_str()));
    write("material-audit.json", json{{"material_resolution", {json{{"resolved", "M"}, {"issues", issues}}}}}.dump());
    logMaterialAudit(scene());
    EXPECT_EQ(linesStarting("LOG AUDIT DETAIL ").size(), 200u);
    EXPECT_EQ(linesStarting("LOG AUDIT entries=").back(), "LOG AUDIT entries=0 detail_lines=250");
}

TEST_F(SceneAudit, ARunReplacesThePreviousAuditAndKeepsTheLimit) {
    for (int i = 0; i < 2000; ++i) appendLogWindowLine(kInfo, "line " + std::to_string(i));
    write("light-audit.json", R"({"unsupported":[{"name":"a"},{"name":"b"},{"name":"c"},{"name":"d"},{"name":"e"}]})");
    logMaterialAudit(scene());
    ASSERT_EQ(logEntries().size(), 2000u);
    EXPECT_EQ(logEntries()[4].text, "Light e: this light type is not supported (unknown).");
    EXPECT_EQ(logEntries()[5].text, "line 5");
    // Neither report now: the audit lines go and the summary says nothing was found.
    fs::remove(folder / "light-audit.json");
    logMaterialAudit(scene());
    EXPECT_EQ(logEntries().size(), 1995u);
    EXPECT_EQ(logEntries().front().text, "line 5");
    EXPECT_EQ(linesStarting("LOG AUDIT entries=").back(), "LOG AUDIT entries=0 detail_lines=0");
}

TEST_F(SceneAudit, UnreadableAndUnfinishedReports) {
    const struct {
        const char* material;  // nullptr: no material report
        const char* light;
        bool progressive;
        std::vector<std::string> shown;
    } cases[] = {
        {"{not json", nullptr, false, {"1 The scene's material report could not be read."}},
        {nullptr, "{not json", false, {}},
        {nullptr, nullptr, true,
         {"0 Halcyte is still finishing this scene: material and light issues are listed when it is complete."}},
        {R"({"missing":"one"})", nullptr, true, {}},
        {R"({"material_resolution":[{"resolved":"M","issues":[{"severity":"unsupported","code":"anisotropy-unsupported","message":5}]}]})",
         nullptr, false, {"1 Material M: anisotropic (brushed) reflections are not supported yet."}},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (c.material) write("material-audit.json", c.material);
        if (c.light) write("light-audit.json", c.light);
        if (c.progressive) write("progressive.json", "{}");
        logMaterialAudit(scene());
        EXPECT_EQ(shown(), c.shown) << (c.material ? c.material : "-");
    }
}

}  // namespace
