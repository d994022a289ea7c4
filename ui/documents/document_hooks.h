#pragma once
// What the document code reaches of the studio, as callables the shell fills (and tests fake).

#include "app/records/studio_project.h"
#include "platform/wl/window.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace documents {

// What the open scene has, as matching reads it.
struct OpenSceneNames {
    std::optional<std::vector<std::string>> lightRows;  // the Light Mix rows; none without the panel
    std::vector<std::string> materialNames;             // the material editor's layer names
    std::vector<std::uint32_t> materialLayers;          // the layer of each name, in the same order
    std::vector<std::string> cameraSources;             // the camera cards' host sources
};

// Where the document state comes from: the shell's capture, whether a scene is open, and
// what "Save" in the close prompt runs (it answers whether the state was saved).
struct DocumentHooks {
    StudioProject (*capture)() = nullptr;
    // The keys of the objects whose instances the host's live edits have all hidden.
    std::vector<std::string> (*hostHiddenObjects)() = nullptr;
    // The high-quality Output field: its text (none while it does not exist) and its setter.
    std::optional<std::string> (*outputFieldText)() = nullptr;
    void (*setOutputFieldText)(const std::string& text) = nullptr;
    bool (*sceneOpen)() = nullptr;
    void (*save)() = nullptr;
    // Opening an export: the error box of a failed open or save, the status line (a message
    // that expires, and text written straight into the line), the main window (0 before the
    // shell exists), the project-switch request and the scene of the project shown now.
    void (*reportError)(wl::WindowHandle owner, const std::string& text, const std::string& caption,
                        const std::string& fileName, bool isSave) = nullptr;
    void (*statusMessage)(const std::string& text) = nullptr;
    void (*statusLineText)(const std::string& text) = nullptr;
    wl::WindowHandle (*mainWindow)() = nullptr;
    void (*requestProject)(StudioProject project) = nullptr;
    std::filesystem::path (*openScenePath)() = nullptr;
    // Opening documents: the shell's open of a path by its kind and its File > Open dialog,
    // a project applied to the open scene, what the open scene has by name, and whether the
    // project switch just taken was one the user asked for (the flag is cleared).
    void (*openPath)(const std::filesystem::path& path) = nullptr;
    void (*openDialog)() = nullptr;
    void (*applyProject)(const StudioProject& project) = nullptr;
    OpenSceneNames (*sceneNames)() = nullptr;
    bool (*takeUserOpenedProject)() = nullptr;
    // Naming: the file the open project was loaded from, the camera cards' names with the
    // active card's index, and the path the window title was last made from.
    std::filesystem::path (*projectPath)() = nullptr;
    std::vector<std::string> (*cameraNames)(std::size_t& active) = nullptr;
    std::string (*titleSource)() = nullptr;
    // Opens a file or folder with the desktop's opener.
    bool (*openWithDesktop)(const std::string& target) = nullptr;
};
// The hooks as the shell set them (empty members before it did).
const DocumentHooks& documentHooks();
void setDocumentHooks(const DocumentHooks& hooks);

}  // namespace documents
