// "Save as Halcyte Material...": the selected scene material's override goes into an edit
// file named by the dialog's answer, read back by the edit file's own reader.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/wl/file_dialog.h"
#include "ui/materials/material_edit_file.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/material_save.h"

namespace {

using namespace materials;

TEST(MaterialSave, TheSelectedOverrideBecomesAnEditFileAndAViewerLayerIsLeftToTheLister) {
    std::vector<std::string> status;
    materialEditor() = {};
    materialEditorHost() = {};
    materialEditorHost().setStatus = [&](const std::string& text) { status.push_back(text); };
    MaterialEditorState& e = materialEditor();
    e.sceneMaterialCount = 2;
    e.materialMap = {{1, "Oak@floor"}, {2, "Glass"}};
    MaterialOverride oak;
    oak.layer = 1;
    oak.name = "Oak@floor";
    oak.tint = 0x336699;
    oak.overrideRoughness = true;
    oak.roughness = 0.01f;  // below the file's range: clamped
    oak.normalStrength = 12.0f;
    e.overrides = {oak};

    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "material-save";
    std::filesystem::create_directories(folder);
    const std::filesystem::path target = folder / "Dark oak.hmat";
    std::filesystem::remove(target);

    // A viewer material's layer (above the scene's) asks for no file.
    e.selectedLayer = 3;
    wl::setScriptedFileAnswers({target.string()});
    saveSelectedMaterialFile();
    EXPECT_FALSE(std::filesystem::exists(target));

    e.selectedLayer = 1;
    saveSelectedMaterialFile();
    wl::clearScriptedFileAnswers();
    ASSERT_TRUE(std::filesystem::exists(target));
    const MaterialEditFile file = readMaterialEditFile(target);
    EXPECT_EQ(file.name, "Dark oak");
    EXPECT_EQ(file.tint, 0x336699u);
    EXPECT_TRUE(file.roughnessOverride);
    EXPECT_FLOAT_EQ(file.roughness, 0.04f);
    EXPECT_FLOAT_EQ(file.normalStrength, 10.0f);
    EXPECT_EQ(file.sourceMaterial, "Oak@floor");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0], "Halcyte Material saved: Dark oak.hmat");
    materialEditor() = {};
    materialEditorHost() = {};
}

}  // namespace
