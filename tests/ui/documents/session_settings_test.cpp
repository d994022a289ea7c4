// What becomes of the current settings document when the next scene opens: the user's own open
// of another scene forgets it, a scene switch the user did not ask for keeps it, and the same
// scene opened again keeps it.

#include "ui/documents/current_document.h"
#include "ui/documents/document_hooks.h"
#include "ui/documents/session_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace documents;

namespace {

bool g_userOpened = false;

fs::path sceneIn(const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "scene.pgr") << "scene";
    return folder / "scene.pgr";
}

}  // namespace

TEST(SessionSettings, AnotherSceneTheUserOpensForgetsTheLastScenesSettings) {
    const fs::path root = fs::temp_directory_path() / ("session-settings-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path house = sceneIn(root / "house"), first = sceneIn(root / "first");
    const fs::path saved = root / "house.halcyte";
    std::ofstream(saved) << "settings";
    DocumentHooks hooks;
    hooks.takeUserOpenedProject = [] { return std::exchange(g_userOpened, false); };
    setDocumentHooks(hooks);
    struct Case {
        const char* name;
        fs::path opened;
        bool byTheUser;
        bool kept;
    };
    for (const Case& c : {Case{"another scene the user opened", first, true, false},
                          Case{"another scene the user did not ask for", first, false, true},
                          Case{"the same scene again", house, true, true}}) {
        SCOPED_TRACE(c.name);
        setCurrentDocumentRecord({saved, storage::DocumentKind::Settings, house});
        g_userOpened = c.byTheUser;
        StudioProject project;
        project.scenePath = c.opened;
        autoApplySessionSettings(project, false);
        EXPECT_EQ(currentDocument().path.empty(), !c.kept);
        EXPECT_FALSE(g_userOpened) << "the flag is taken once";
    }
    clearCurrentDocument();
    setDocumentHooks(DocumentHooks{});
    fs::remove_all(root);
}
