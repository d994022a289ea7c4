// The names a scene goes by, read from the small JSON files beside it on real folders: the
// host document first, then the scene document, the prepared source, the project and the
// folder; plus the reader of those files and the test for the program's own folders.

#include "app/process/json_file.h"
#include "app/process/switches.h"
#include "ui/documents/child_text.h"
#include "ui/documents/document_identity.h"
#include "ui/documents/document_services.h"
#include "ui/documents/session_files.h"
#include "support/saved_variable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace documents;

namespace {

// The process id keeps test programs running side by side apart, and whatever an earlier run left
// under the same name is removed first.
fs::path freshFolder(const std::string& name) {
    fs::path folder = fs::temp_directory_path() / ("identity-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Creates the folders above the file as needed. The stream is a temporary that closes at the end
// of the statement, so the text is on disk before the caller reads it.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Moves the time stamp an hour back, because the JSON reader keeps only files that have not been
// written just now.
void restOld(const fs::path& file) { fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1)); }

// The host document is only named in bindings.json and never created; its folder exists, and that
// is enough. The output folder is the one of House.max, not the export folder the scene lies in.
TEST(DocumentIdentity, AHostDocumentNamesTheTitleProjectFolderAndImage) {
    const fs::path work = freshFolder("house");
    const fs::path scene = work / "export" / "scene.k4sc";
    write(work / "export" / "bindings.json", "{\"host_document\":\"" + (work / "House.max").string() + "\"}");
    NamingInputs in;
    in.scenePath = scene;
    in.cameraNames = {"Hall", "Kitchen: north?"};
    in.activeCamera = 1;
    EXPECT_EQ(documentWindowTitle(hostDocumentFromBindings(scene.parent_path())), "Halcyte \xE2\x80\x94 House.max");
    EXPECT_EQ(projectDisplayName(in), "House");
    EXPECT_EQ(defaultOutputFolder(in), work);
    // With the flag set, the active camera's name is added after an underscore, and its colon and
    // question mark become underscores.
    EXPECT_EQ(defaultRenderFileName(in, true), "House_Kitchen_ north_.png");
    EXPECT_EQ(defaultRenderFileName(in, false), "House.png");
    // The empty state outranks the host document and the camera, although both are still filled
    // in.
    in.emptyState = true;
    EXPECT_EQ(defaultRenderFileName(in, true), "Halcyte render.png");
}

// Each case gives the scene fewer or worse sources for a name and checks which one is used next.
// The display name and the image name follow different rules: "untitled" is passed over for the
// display name, which becomes the folder Shed, but is kept for the image.
TEST(DocumentIdentity, WithoutAHostDocumentTheNamesFallBackInOrder) {
    const fs::path work = freshFolder("fallback");
    struct Case {
        const char* name;
        const char* scene;             // under work
        const char* bindingsDocument;  // under work, or "" for no bindings.json
        const char* preparedSource;    // under work, or ""
        const char* project;           // display name
        const char* image;             // file name without the camera
    };
    const Case cases[] = {
        {"scene folder", "MyFlat/scene.pgr", "", "", "MyFlat", "MyFlat.png"},
        {"Scene stem in any case", "Loft/SCENE.k4sc", "", "", "Loft", "Loft.png"},
        {"prepared source", "Prep/scene.k4sc", "", "Src/Villa.max", "Villa", "Villa.png"},
        // The display name reads the bindings alone; the image name needs the document's folder.
        {"bindings in a missing folder", "Gone/scene.k4sc", "NoSuchFolder/Tower.max", "", "Tower", "Gone.png"},
        {"untitled host document", "Shed/scene.k4sc", "Shed/untitled.max", "", "Shed", "untitled.png"},
        {"stamp-shaped host document", "Barn/scene.k4sc", "Barn/20250101-120000-x.max", "", "Barn", "20250101-120000-x.png"},
    };
    for (const Case& c : cases) {
        const fs::path scene = work / c.scene;
        // Only the folder is made; the scene file itself is not needed for naming.
        fs::create_directories(scene.parent_path());
        // The document's folder is not created here, which leaves NoSuchFolder missing. In the
        // Shed and Barn cases it is the scene's own folder and so exists.
        if (*c.bindingsDocument) write(scene.parent_path() / "bindings.json", "{\"host_document\":\"" + (work / c.bindingsDocument).string() + "\"}");
        if (*c.preparedSource) {
            fs::create_directories((work / c.preparedSource).parent_path());
            write(scene.parent_path() / "prepared.json", "{\"source\":\"" + (work / c.preparedSource).string() + "\"}");
        }
        // No camera names are given, so asking for the camera in the file name below adds nothing.
        NamingInputs in;
        in.scenePath = scene;
        EXPECT_EQ(projectDisplayName(in), c.project) << c.name;
        EXPECT_EQ(defaultRenderFileName(in, true), c.image) << c.name;
    }
    EXPECT_EQ(documentWindowTitle(work / "MyFlat" / "scene.pgr"), "Halcyte \xE2\x80\x94 MyFlat");
}

TEST(DocumentIdentity, NamesAreCleanedAndJudged) {
    // Characters a file name cannot hold and control characters become underscores, and dots and
    // spaces at the end are dropped: "x?." turns into "x_", and ". . " into nothing.
    const std::pair<const char*, const char*> sanitized[] = {
        {"x?.", "x_"}, {"a<b>c:d\"e/f\\g|h*i", "a_b_c_d_e_f_g_h_i"}, {". . ", ""}, {"tab\there", "tab_here"}, {"Hall 2", "Hall 2"}};
    for (const auto& [in, out] : sanitized) EXPECT_EQ(sanitizeFileName(in), out) << in;
    // A name is without meaning when it is empty, is "untitled" or "scene" in any case, or begins
    // with a stamp of eight digits, a dash, six digits and another dash. Without the last dash, or
    // with a letter among the digits, it counts as a name.
    const std::pair<const char*, bool> meaningful[] = {{"", false}, {"Untitled", false}, {"SCENE", false},
                                                       {"20250101-120000-", false}, {"20250101-120000", true},
                                                       {"2025010a-120000-x", true}, {"House", true}};
    for (const auto& [name, expected] : meaningful) EXPECT_EQ(isMeaningfulName(name), expected) << name;
    std::string text = " \t House \r\n";
    trimInPlace(text);
    EXPECT_EQ(text, "House");
}

// The Output field follows the default path until the user types their own: a sequence of
// calls, each with the field's text and the default of the moment.
TEST(DocumentIdentity, TheOutputFieldFollowsTheDefaultUntilTheUserTypesTheirOwn) {
    // The steps are one sequence, not separate cases: each depends on the default remembered from
    // those before it, so their order matters. An empty result means the field is left as it is.
    struct Step {
        const char* current;
        const char* value;
        std::optional<std::string> written;
    } steps[] = {
        {"/r/Halcyte render.png", "/h/House.png", std::nullopt},  // a text before any default is the user's
        {"", "/h/House.png", "/h/House.png"},                      // an empty field takes the default
        {"/H/HOUSE.PNG", "/h/House_Top.png", "/h/House_Top.png"},  // the last default, in other case, follows
        {"/h/House_Top.png", "/h/house_top.PNG", std::nullopt},    // already the default but for case
        {"/h/house_top.PNG", "/b/B.png", "/b/B.png"},
        {"/mine/final.exr", "/b/B_Top.png", std::nullopt},         // the user's own path stays
        {"/mine/final.exr", "/b/B.png", std::nullopt},
    };
    // Read and updated by each call. It starts empty, which is why the text in the first step
    // cannot be recognised as an old default and is kept as the user's.
    std::optional<std::string> lastDefault;
    for (const Step& s : steps) EXPECT_EQ(outputFieldDefault(s.current, lastDefault, s.value), s.written) << s.current << " " << s.value;
    EXPECT_EQ(lastDefault, "/b/B.png") << "the default of the last call the rule took";
}

// The file is looked for beside the scene and, when the scene lies in a folder spelled exactly
// "preview", one level up. Anything odd gives an empty string instead of an error.
TEST(SessionFiles, TheSessionFileIsFoundBesideOrAbovePreviewAndRefusedWhenOdd) {
    const fs::path session = freshFolder("session");
    write(session / "k4-session.json", "{\"document\":\"/work/A.max\"}");
    fs::create_directories(session / "preview");
    fs::create_directories(session / "Preview");
    EXPECT_EQ(readSessionFile(session / "scene.k4sc"), "/work/A.max");
    EXPECT_EQ(readSessionFile(session / "preview" / "scene.k4sc"), "/work/A.max");
    EXPECT_EQ(readSessionFile(session / "Preview" / "scene.k4sc"), "") << "only the exact folder names lead up";

    const fs::path odd = freshFolder("session-odd");
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    // The large file and the link both lead to a well-formed document, so they are refused for
    // their size and kind, not for their content. 5 << 20 is 5242880 bytes of padding.
    const Case cases[] = {
        {"5 MiB", [](const fs::path& f) { write(f / "k4-session.json", "{\"document\":\"/w/A.max\",\"pad\":\"" + std::string(5 << 20, 'x') + "\"}"); }},
        {"link", [&](const fs::path& f) { fs::create_symlink(session / "k4-session.json", f / "k4-session.json"); }},
        {"folder", [](const fs::path& f) { fs::create_directories(f / "k4-session.json"); }},
        {"not JSON", [](const fs::path& f) { write(f / "k4-session.json", "{\"document\":"); }},
        {"not a string", [](const fs::path& f) { write(f / "k4-session.json", "{\"document\":7}"); }},
    };
    for (const Case& c : cases) {
        // Each case has its own folder, so the odd file is the only candidate beside its scene.
        const fs::path folder = odd / c.name;
        fs::create_directories(folder);
        c.make(folder);
        EXPECT_EQ(readSessionFile(folder / "scene.k4sc"), "") << c.name;
    }
}

// The sources are tried in order: the folder's own bindings if the document's folder exists, then
// the parent's bindings, then the snapshot named in request.json, which is a second JSON file
// holding the document. The snapshot is checked first, before the parent's bindings are written.
TEST(SessionFiles, BindingsOfTheParentAndSnapshotsOfARequestAreRead) {
    const fs::path work = freshFolder("request");
    write(work / "snap.json", "{\"host_document\":\"" + (work / "Snap.blend").string() + "\"}");
    write(work / "job" / "request.json", "{\"snapshot\":\"" + (work / "snap.json").string() + "\"}");
    write(work / "job" / "bindings.json", "{\"host_document\":\"/no/such/folder/Old.max\"}");
    EXPECT_EQ(hostDocumentFromBindings(work / "job"), (work / "Snap.blend").string()) << "a binding in a missing folder gives way";
    write(work / "bindings.json", "{\"host_document\":\"" + (work / "Parent.max").string() + "\"}");
    EXPECT_EQ(hostDocumentFromBindings(work / "job"), (work / "Parent.max").string()) << "the parent's bindings come before any snapshot";
    EXPECT_EQ(hostDocumentFromBindings(""), "");
}

// A file is kept in memory only once it has rested, and is read again when it has changed. The
// disk read counter shows the difference, since both ways return the same text.
TEST(SessionFiles, AnEditedFileIsReadAgainAndAnUnchangedOneIsNot) {
    const fs::path file = freshFolder("member") / "bindings.json";
    write(file, "{\"host_document\":\"/w/A.max\"}");
    // Without the older time stamp the file would count as young and be read from disk each time,
    // and the counter check below would fail.
    restOld(file);
    clearJsonFileCache();
    EXPECT_EQ(readJsonFileString(file, "host_document"), "/w/A.max");
    const std::uint64_t reads = jsonFileDiskReads();
    EXPECT_EQ(readJsonFileString(file, "host_document"), "/w/A.max");
    EXPECT_EQ(jsonFileDiskReads(), reads) << "an unchanged file comes from memory";
    write(file, "{\"host_document\":\"/w/Longer.max\"}");
    EXPECT_EQ(readJsonFileString(file, "host_document"), "/w/Longer.max");
    // Rewritten at the same size within the same time stamp: a young file is never kept.
    write(file, "{\"host_document\":\"/w/B.max\"}");
    // Taken before the next write, so that it can be put back. "/w/B.max" and "/w/C.max" are
    // equally long, so neither size nor time then gives the change away, and a kept copy would
    // answer with B.
    const fs::file_time_type stamp = fs::last_write_time(file);
    EXPECT_EQ(readJsonFileString(file, "host_document"), "/w/B.max");
    write(file, "{\"host_document\":\"/w/C.max\"}");
    fs::last_write_time(file, stamp);
    EXPECT_EQ(readJsonFileString(file, "host_document"), "/w/C.max");
    EXPECT_EQ(readJsonFileString(file, "missing"), "");
}

// The data folder counts only from its halcyte subfolder down, the file cache from its root.
TEST(SessionFiles, InternalFoldersAreTheProgramsOwn) {
    const test_support::SavedVariable savedData("XDG_DATA_HOME");
    const fs::path data = freshFolder("xdg-data");
    const fs::path cache = freshFolder("file-cache");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("HALCYTE_FILE_CACHE", cache.c_str(), 1);
    // Needed after the variables are set, so that a cache folder read earlier does not stay in
    // use; the same call at the end drops the one set here.
    switches::resetForTests();
    // A folder that merely begins with the same text, such as the one ending in "-other", is not
    // inside. The _HALCYTE ending counts in either case and on a parent folder too, but needs a
    // name in front of it.
    const std::pair<fs::path, bool> cases[] = {
        {data, false}, {data / "halcyte" / "scene", true}, {cache / "x", true}, {data.string() + "-other", false},
        {"/work/Tower_HALCYTE/scene", true}, {"/work/tower_halcyte", true}, {"/work/_HALCYTE/scene", false}, {"/work/House", false},
    };
    for (const auto& [path, internal] : cases) EXPECT_EQ(isInternalFolder(path), internal) << path;
    ::unsetenv("HALCYTE_FILE_CACHE");
    switches::resetForTests();
}

// Backslashes are doubled only in front of a quote, the closing one included; elsewhere they stay
// single. Two backslashes and a quote thus become four backslashes and an escaped quote, and an
// empty argument still gives a pair of quotes.
TEST(ChildText, ArgumentsAreQuotedForACommandLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\My Scenes\\", "\"C:\\My Scenes\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"a\\b", "\"a\\b\""},
        {"plain", "\"plain\""},
        {"", "\"\""},
    };
    for (const auto& [arg, quoted] : cases) EXPECT_EQ(quoteCommandLineArg(arg), quoted) << arg;
}

// The last match wins, so 55% is found and not 10%, and the carriage return is not part of the
// result. The bare "EXPORT" line is shorter than the prefixes asked for and does not match them. A
// missing log gives the same empty string as no match.
TEST(ChildText, TheLastLineWithAPrefixIsFound) {
    const fs::path log = freshFolder("child-log") / "save.log";
    write(log, "EXPORT PROGRESS 10%\r\nnoise\nEXPORT PROGRESS 55%\r\nEXPORT\nEXPORT FAILED: disk\r\n");
    EXPECT_EQ(lastLineStartingWith(log, "EXPORT PROGRESS "), "EXPORT PROGRESS 55%");
    EXPECT_EQ(lastLineStartingWith(log, "EXPORT FAILED"), "EXPORT FAILED: disk");
    EXPECT_EQ(lastLineStartingWith(log, "EXPORT OVERALL"), "");
    EXPECT_EQ(lastLineStartingWith(log.parent_path() / "missing.log", "EXPORT"), "");
}

}  // namespace
