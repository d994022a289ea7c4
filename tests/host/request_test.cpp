// The final-render request's texts and how the file is written.

#include "host/max_plugin/request.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <limits>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace k4pentrax;

TEST(FinalRequest, TextsOfTheSettings) {
    // Results are held as text, with numbers passed through std::to_string, so that one comparison
    // serves all the cases.
    struct Case {
        const char* what;
        std::string got, want;
    };
    // In the elements case the semicolon and hyphen vanish without leaving a separator, so
    // "GI;Z-Depth" becomes "gizdepth". The last character of the UTF-16 case is U+1F600: less
    // 0x10000 it is 0xF600, which splits into d83d and de00. The options literal is broken before
    // its "e" because the hex escape would otherwise take that letter as a digit.
    const Case cases[] = {
        {"elements keep lower-case letters and commas", elementsText("Shading,GI;Z-Depth"), "shading,gizdepth"},
        {"folder escapes backslashes and quotes", escapeJsonText("C:\\out \"x\"\\"), "C:\\\\out \\\"x\\\"\\\\"},
        {"folder escapes other units as UTF-16", escapeJsonText("\xc3\xa9\t\xf0\x9f\x98\x80"),
         "\\u00e9\\u0009\\ud83d\\ude00"},
        {"options lose quotes, backslashes and non-printables",
         cleanOptions("a\"b\\c\td\x01"
                      "e"),
         "abcde"},
        {"options are cut to 512", std::to_string(cleanOptions(std::string(600, 'x')).size()), "512"},
        {"texture size by index", textureSizeWord(1), "2048"},
        {"texture size out of range", textureSizeWord(7), "auto"},
        {"upscale off", std::to_string(upscaleValue(false, 2)), std::to_string(0.0)},
        {"upscale on", std::to_string(upscaleValue(true, 2)), std::to_string(3.0)},
        {"upscale index out of range", std::to_string(upscaleValue(true, 4)), std::to_string(0.0)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(FinalRequest, JsonOfAFrame) {
    Request r;
    r.session = "1-0x1-1";
    r.time = 4800;
    r.ticksPerFrame = 160;
    r.width = 64;
    r.height = 48;
    r.camera = {true, "", {1, 2, 3}, {0, 1, 0}, {0, 0, 1}, 0.785398163f};
    r.settings.samples = 8;
    r.settings.renderElements = false;
    r.settings.elements = "Shading";
    r.settings.saveOutput = true;
    r.settings.outputFolder = "C:\\a\"b";
    r.settings.textureSize = 2;
    const std::string json = requestJson(r);
    // The frame is the time divided by the ticks per frame: 4800 / 160 = 30.
    EXPECT_NE(json.find("\"frame\":30,\"time\":4800,\"width\":64,\"height\":48"), std::string::npos) << json;
    // The camera holds its angle in radians and the request writes degrees: 0.785398163 is 45.
    EXPECT_NE(json.find("\"fov\":45.00000"), std::string::npos) << json;
    EXPECT_NE(json.find("\"elements\":\"\""), std::string::npos) << "elements off write nothing: " << json;
    EXPECT_NE(json.find("\"output_folder\":\"C:\\\\a\\\"b\""), std::string::npos) << json;
    // The factor is 0 because upscaling was not switched on, and texture index 2 becomes the word
    // 1024.
    EXPECT_NE(json.find("\"upscale_factor\":0,\"texture_size\":\"1024\"}}"), std::string::npos) << json;
    EXPECT_EQ(json.find('\n'), std::string::npos);
}

TEST(FinalRequest, WrittenPrivatelyAndNeverThroughAPlantedLink) {
    char folder[] = "/tmp/k4request-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string path = std::string(folder) + "/K4Pentrax-final-1.json";
    const std::string victim = std::string(folder) + "/victim";
    std::ofstream(victim) << "keep";
    // The link stands at the request's own path, so a plain open for writing would follow it and
    // overwrite the other file.
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    ASSERT_TRUE(writeRequest(path, "{\"a\":1}"));
    std::string kept;
    std::getline(std::ifstream(victim), kept);
    EXPECT_EQ(kept, "keep") << "the link's target was written";
    struct stat info {};
    // lstat looks at the path itself; stat would follow a remaining link and report its target as
    // a regular file.
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string text;
    std::getline(std::ifstream(path), text);
    EXPECT_EQ(text, "{\"a\":1}");
    // The two entries are the victim file and the request; a temporary file left behind would make
    // three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2)
        << "no temporary sibling is left";
    std::filesystem::remove_all(folder);
}

// The environment variable `name` set to `value` (unset when null) for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string before the variable changes, because setenv and
        // unsetenv may invalidate the pointer from getenv. An empty optional means that the
        // variable was not set, which differs from being set to empty text.
        if (const char* old = getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    // Runs on every way out of the scope, including the early return of a failed ASSERT, so later
    // tests see the environment as it was.
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as the string literals used
    // here do.
    const char* name_;
    std::optional<std::string> old_;
};

// The request lies in a folder of this user's that nobody else may enter, never in the shared
// temporary folder; what another user plants under the folder's name there neither blocks the
// request nor draws it in.
TEST(FinalRequest, GoesToThePrivateRuntimeFolderWhateverAnotherUserPlants) {
    char base[] = "/tmp/k4runtime-XXXXXX";
    ASSERT_TRUE(mkdtemp(base));
    const std::filesystem::path root = base;
    // Any id but the test's own would serve. Giving files to it needs the right to change owners,
    // so without that privilege the chown assertions end the test.
    const uid_t other = 65534;
    const std::string leaf = "K4Pentrax-final-" + std::to_string(getpid()) + ".json";
    const auto privateFolderOf = [](const std::string& path) {
        struct stat info {};
        const std::string folder = std::filesystem::path(path).parent_path().string();
        // lstat makes a link to a folder fail the S_ISDIR check, and the mode must be exactly
        // 0700, with no access for group or others.
        return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
               (info.st_mode & 0777) == 0700;
    };
    const auto writesPrivately = [](const std::string& path) {
        struct stat info {};
        return writeRequest(path, "{}") && lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
               (info.st_mode & 0777) == 0600 && info.st_uid == geteuid();
    };
    // Unset for the whole test, so that a value from the surrounding environment cannot affect the
    // paths.
    ScopedEnv noUserTemp("HALCYTE_USER_TEMP", nullptr);

    // With a runtime folder: inside it.
    std::filesystem::create_directories(root / "run");
    {
        // The path is a temporary that ends with this statement, which is enough because setenv
        // copies the text. Both variables are restored at the end of the block, before the second
        // part sets its own.
        ScopedEnv runtime("XDG_RUNTIME_DIR", (root / "run").c_str());
        ScopedEnv tmp("TMPDIR", (root / "run").c_str());
        const std::string path = requestPath();
        EXPECT_EQ(path, (root / "run" / "halcyte" / leaf).string());
        EXPECT_TRUE(privateFolderOf(path)) << path;
        EXPECT_TRUE(writesPrivately(path)) << path;
    }

    // Without one, in a shared temporary folder where another user holds the names: a folder
    // of theirs, open to all, under the fallback runtime folder's name, and the old request
    // file; then a link of theirs under that name.
    const struct {
        const char* what;
        bool link;
    } plants[] = {{"a folder", false}, {"a link", true}};
    for (const auto& plant : plants) {
        SCOPED_TRACE(plant.what);
        const std::filesystem::path shared = root / (std::string("shared-") + (plant.link ? "link" : "folder"));
        const std::filesystem::path elsewhere = root / (std::string("elsewhere-") + (plant.link ? "link" : "folder"));
        std::filesystem::create_directories(shared);
        std::filesystem::create_directories(elsewhere);
        // Mode 01777 is that of a usual shared temporary folder: everybody may create entries, but
        // the sticky bit reserves removing them to their owners. chmod is used because the umask
        // limits the mode of a newly created folder.
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
        const std::filesystem::path planted = shared / ("halcyte-" + std::to_string(geteuid()));
        if (plant.link) {
            ASSERT_EQ(symlink(elsewhere.c_str(), planted.c_str()), 0);
            // lchown changes the owner of the link itself; chown would follow it and change the
            // target folder instead.
            ASSERT_EQ(lchown(planted.c_str(), other, other), 0);
        } else {
            std::filesystem::create_directories(planted);
            ASSERT_EQ(chmod(planted.c_str(), 0777), 0);
            ASSERT_EQ(chown(planted.c_str(), other, other), 0);
        }
        ASSERT_EQ(chown(elsewhere.c_str(), other, other), 0);
        std::ofstream(shared / leaf) << "theirs";
        ASSERT_EQ(chown((shared / leaf).c_str(), other, other), 0);

        ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
        ScopedEnv tmp("TMPDIR", shared.c_str());
        const std::string path = requestPath();
        ASSERT_FALSE(path.empty());
        EXPECT_NE(path, (shared / leaf).string());
        // A result of 0 from this search would mean that the path begins with the planted name,
        // and so lies inside the other user's folder or behind their link.
        EXPECT_NE(path.rfind(planted.string() + "/", 0), 0u) << path;
        EXPECT_TRUE(path.ends_with("/" + leaf)) << path;
        EXPECT_TRUE(privateFolderOf(path)) << path;
        EXPECT_TRUE(writesPrivately(path)) << path;
        EXPECT_EQ(requestPath(), path) << "one folder for the process";
        // Anything written through the link would have ended up in this folder.
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
        std::string theirs;
        std::getline(std::ifstream(shared / leaf), theirs);
        EXPECT_EQ(theirs, "theirs");
        // Removes the folder chosen in this round, so that the next plant does not start with it
        // already there.
        std::filesystem::remove_all(std::filesystem::path(path).parent_path());
    }
    std::filesystem::remove_all(root);
}

TEST(FinalRequest, CameraThatIsNotFiniteIsRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    Camera good{true, "", {1, 2, 3}, {0, 1, 0}, {0, 0, 1}, 0.5f};
    // The unchanged camera has to pass first, so that the refusals below can only come from the
    // one value that was replaced.
    EXPECT_TRUE(cameraFinite(good));
    // Each entry gives the address of one number, taken from a different part of the camera and,
    // for the vectors, from a different position. With two values each, this makes eight bad
    // cameras.
    float* (*const fields[])(Camera&) = {[](Camera& c) { return &c.eye[0]; }, [](Camera& c) { return &c.forward[1]; },
                                         [](Camera& c) { return &c.up[2]; }, [](Camera& c) { return &c.fov; }};
    for (auto field : fields)
        for (float value : {nan, inf}) {
            // A new copy each time leaves exactly one number that is not finite, so a field the
            // check passes over cannot hide behind another.
            Camera bad = good;
            *field(bad) = value;
            EXPECT_FALSE(cameraFinite(bad));
        }
}

}  // namespace
