// Save last render as: the file of the last render copied (through a temporary file and a
// rename, so a file linked to the target keeps its content), its kept pixels encoded and read
// back by Pillow, and the refusals.

#include "ui/queue/last_render_save.h"

#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using namespace render_queue;
namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, which matches none of the texts compared here.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Pixels are stored blue, green, red, alpha, so this flat colour is red 200, green 60, blue 30. No
// file is set, which forces a save to encode the pixels. One colour throughout keeps JPEG loss
// small.
LastRenderImage keptImage(std::uint32_t width, std::uint32_t height) {
    LastRenderImage image;
    image.width = width;
    image.height = height;
    for (std::uint32_t i = 0; i < width * height; ++i) image.pixels.insert(image.pixels.end(), {30, 60, 200, 255});
    return image;
}

TEST(LastRenderSave, CopyReplacesTheTargetWithoutWritingThroughIt) {
    const fs::path dir = test_support::freshFolder("last-render-copy");
    std::ofstream(dir / "render.png") << "the render";
    std::ofstream(dir / "other.png") << "someone else's file";
    // Both names now share one content. Opening chosen.png for writing would change other.png too,
    // whereas replacing the name leaves the other link with its old bytes.
    fs::create_hard_link(dir / "other.png", dir / "chosen.png");
    LastRenderImage last;
    last.file = dir / "render.png";
    const LastRenderSave answer = saveLastRenderTo(last, dir / "chosen.png");
    ASSERT_TRUE(answer.saved) << answer.error;
    EXPECT_EQ(contents(dir / "chosen.png"), "the render");
    EXPECT_EQ(contents(dir / "other.png"), "someone else's file");
    EXPECT_EQ(answer.status, "Last render saved: " + (dir / "chosen.png").string());
    // Choosing the render's own file is answered with a status of its own, before any replacement
    // is reported.
    EXPECT_EQ(saveLastRenderTo(last, dir / "render.png").status, "That is the file of the last render.");
}

TEST(LastRenderSave, KeptPixelsAreEncoded) {
    const fs::path dir = test_support::freshFolder("last-render-kept");
    const LastRenderImage last = keptImage(8, 4);
    // The format follows the extension, whatever its case, and .tiff counts as well as .tif.
    for (const char* name : {"a.png", "b.JPG", "c.bmp", "d.tiff"}) ASSERT_TRUE(saveLastRenderTo(last, dir / name).saved) << name;
    const std::string read = peers::python(
        "import sys\nfrom PIL import Image\nfor p in sys.argv[1:]:\n  i = Image.open(p).convert('RGB')\n"
        "  print(i.format if hasattr(i,'format') else '', i.size, i.getpixel((1, 1)))",
        {(dir / "a.png").string(), (dir / "b.JPG").string(), (dir / "c.bmp").string(), (dir / "d.tiff").string()});
    std::istringstream lines(read);
    int files = 0;
    for (std::string line; std::getline(lines, line); ++files) {
        EXPECT_NE(line.find("(8, 4)"), std::string::npos) << line;
        int r = 0, g = 0, b = 0;
        // Each line prints the size and then the pixel, so the last opening parenthesis starts the
        // colour.
        ASSERT_EQ(std::sscanf(line.substr(line.rfind('(')).c_str(), "(%d, %d, %d)", &r, &g, &b), 3) << line;
        // The margin of 3 allows for JPEG loss, yet still catches red and blue swapped, which
        // would read 30 and 200.
        EXPECT_NEAR(r, 200, 3);
        EXPECT_NEAR(g, 60, 3);
        EXPECT_NEAR(b, 30, 3);
    }
    // Without this count, a script that printed nothing would pass, as the loop would never run.
    EXPECT_EQ(files, 4) << read;
}

// A render saved by a child keeps no pixels in the studio: its PNG file is read back and
// written in the format asked for.
TEST(LastRenderSave, AFileWithoutKeptPixelsIsConverted) {
    const fs::path dir = test_support::freshFolder("last-render-file");
    // The first save only produces a real PNG; the image built next names that file and holds no
    // pixels, so the saves below must decode it.
    ASSERT_TRUE(saveLastRenderTo(keptImage(8, 4), dir / "render.png").saved);
    LastRenderImage last;
    last.file = dir / "render.png";
    for (const char* name : {"b.jpg", "c.bmp", "d.tif"}) {
        const LastRenderSave answer = saveLastRenderTo(last, dir / name);
        EXPECT_TRUE(answer.saved) << name << ": " << answer.error;
    }
    // Red is rounded to tens to absorb JPEG loss: (200 + 5) // 10 = 20, and anything from 195 to
    // 204 gives the same.
    const std::string read = peers::python(
        "import sys\nfrom PIL import Image\nprint(' '.join('%s:%dx%d:%d' % (Image.open(p).format, *Image.open(p).size, "
        "(Image.open(p).convert('RGB').getpixel((1, 1))[0] + 5) // 10) for p in sys.argv[1:]))",
        {(dir / "b.jpg").string(), (dir / "c.bmp").string(), (dir / "d.tif").string()});
    EXPECT_EQ(read.substr(0, read.find('\n')), "JPEG:8x4:20 BMP:8x4:20 TIFF:8x4:20");
    // A linear format still cannot take it.
    const LastRenderSave hdr = saveLastRenderTo(last, dir / "x.hdr");
    EXPECT_FALSE(hdr.saved);
    // A refused format must not leave an empty or partial file behind.
    EXPECT_FALSE(fs::exists(dir / "x.hdr"));
}

// Having nothing to save is reported in the status with an empty error; a format that cannot hold
// the image is reported in the error with an empty status.
TEST(LastRenderSave, Refusals) {
    const fs::path dir = test_support::freshFolder("last-render-refusals");
    const struct {
        LastRenderImage last;
        fs::path chosen;
        std::string status, error;
    } cases[] = {
        {{}, dir / "x.png", "No finished render yet: render a high-quality image first.", ""},
        {keptImage(2, 2), dir / "x.hdr", "",
         "Cannot save the last render to:\n" + (dir / "x.hdr").string() +
             "\n\nThe kept image is 8-bit: save it as .png, .jpg, .tif or .bmp."},
        {[] {
             LastRenderImage short_ = keptImage(2, 2);
             // A 2 × 2 image needs 16 bytes and this one keeps 15. It counts as no render at all,
             // so the encoder never reads past the end of the pixels.
             short_.pixels.pop_back();
             return short_;
         }(),
         dir / "x.png", "No finished render yet: render a high-quality image first.", ""},
    };
    for (const auto& c : cases) {
        const LastRenderSave answer = saveLastRenderTo(c.last, c.chosen);
        EXPECT_FALSE(answer.saved);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.error, c.error);
    }
}

}  // namespace
