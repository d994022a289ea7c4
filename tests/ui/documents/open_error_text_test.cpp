// The messages of failed opens and saves, chosen by the phrases of the failure's text.
#include <gtest/gtest.h>

#include <string>

#include "ui/documents/open_error_text.h"

using namespace documents;

namespace {

const std::string kGeneric = "Halcyte could not open this file. Click Open log for the details.";

}  // namespace

TEST(OpenErrorText, OpenErrorsTable) {
    struct Case {
        std::string text, message;
    };
    const std::string sentence = "The project names a camera that this scene does not hold";
    const std::vector<Case> cases = {
        {"Project saved by a newer Halcyte (format 12)",
         "This file was saved by a newer version of Halcyte. Update Halcyte to open it."},
        {"write failed: No space left on device",
         "There is not enough free disk space to open this scene. Free some space on the drive and open it again."},
        // A ".pgr" that is not found is the scene data, not a missing file.
        {"/scenes/a/scene.pgr not found",
         "The scene data of this project is missing (it was moved or deleted). Open the original .halcyte or "
         ".vrscene file, or export the scene again from 3ds Max or Blender."},
        {"Loading failed: This scene needs more memory than this computer has (31 GB); see /x/load.log",
         "This scene needs more memory than this computer has (31 GB"},
        {"This scene has 3000 texture layers (the limit is 2048)\n\nDetails follow",
         "This scene has 3000 texture layers (the limit is 2048)"},
        {"No ZIP header found", "This file is not a Halcyte scene (.halcyte), or it is damaged. Save it again from "
                                "Halcyte, or open the original .vrscene file."},
        {"Checksum mismatch in block 3",
         "This Halcyte file is damaged or incomplete. Open the previous version (<name>.halcyte.bak) if there is one, "
         "or save the scene again from Halcyte."},
        {"Unexpected token '}' at line 4",
         "This file is not a V-Ray scene (.vrscene), or it is damaged. Export it again from 3ds Max or Blender (V-Ray > "
         "Export scene) and open the new file."},
        {"Scene preparation failed at bake_lights: exit 3; see /tmp/prep/prepare.log",
         "Halcyte could not prepare this scene (step: bake lights). Export the scene again and open the new file. If "
         "it keeps failing, click Open log and send the log to Halcyte support."},
        {"Project file does not exist", "The file was not found. It may have been moved, renamed or deleted."},
        {"open: Permission denied", "Halcyte is not allowed to read this file. Check that the file is not open in "
                                    "another program and that you can read its folder."},
        {sentence, sentence + "."},
        {sentence + ".\n\nmore", sentence + "."},
        {sentence + " C:\\scenes\\a", kGeneric},
        {std::string(240, 'a'), std::string(240, 'a') + "."},
        {std::string(241, 'a'), kGeneric},
        {"Halcyte could not open the scene:\n\nbad", "Halcyte could not open the scene."},
        {"  \n", kGeneric},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const OpenErrorReport r = classifyOpenError(c.text);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.details, c.text);
    }
}

TEST(OpenErrorText, SaveErrorsTable) {
    struct Case {
        std::string text, message;
    };
    const std::vector<Case> cases = {
        {"Could not save room.pstudio.\n\nAccess is denied.",
         "Could not save room.pstudio. Halcyte is not allowed to write there. Choose another folder, or check that "
         "the file is not open in another program."},
        {"Could not save room.pstudio\n\nCould not save room.pstudio: the folder is read-only.",
         "Could not save room.pstudio: the folder is read-only."},
        {"Could not save room.pstudio", "Could not save room.pstudio. Click Open log for the details."},
        {"Could not save room.pstudio\n\nerrno 5 at 0x10", "Could not save room.pstudio. Click Open log for the details."},
        {"\n\nthe drive went away", "The file was not saved: the drive went away."},
        {"Could not save\n\nno space left on device",
         "Could not save. There is not enough free disk space. Free some space on the drive and save again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(classifySaveError(c.text), c.message);
    }
}

TEST(OpenErrorText, LogPathStepAndTechnicalLook) {
    EXPECT_EQ(logPathFromError("failed; see \"/tmp/a b/prepare.log"), "/tmp/a b/prepare.log");
    EXPECT_EQ(logPathFromError("see the log; see /x/One.LOG"), "/x/One.LOG");
    EXPECT_EQ(logPathFromError("failed, no log"), "");
    EXPECT_EQ(logPathFromError("see .log"), "") << "shorter than 5 characters";
    EXPECT_EQ(logPathFromError("see /x\n/y.log"), "") << "a line feed";
    EXPECT_EQ(failedStepFromError("Preparation FAILED AT write_materials: boom"), "write materials");
    EXPECT_EQ(failedStepFromError("failed at "), "");
    EXPECT_EQ(failedStepFromError("it broke"), "");
    for (const char* text : {"C:\\x", "http://", "a\\\\b", "x.pgr", "{{", "}}", "ZIP header", "0x1F", "HRESULT",
                             "Exception", "plugin", "Traceback", "run.py", "errno", "stage 3", "process code 2"})
        EXPECT_TRUE(looksTechnical(text)) << text;
    EXPECT_FALSE(looksTechnical("The camera is missing"));
}
