// GIF decoding through giflib against the pixels Pillow reads from the same files: a global
// palette, a frame offset on a larger screen and a transparent colour.
#include "platform/imaging/imaging.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

#if HALCYTE_HAS_GIF
TEST(ImagingGif, FirstFrameAsPillowReadsIt) {
    const fs::path dir = test_support::freshFolder("imaging-gif");
    // Pillow writes the files and the RGBA bytes it reads from them.
    peers::python(R"(
import sys
from PIL import Image
d = sys.argv[1]
im = Image.new('P', (7, 5))
im.putpalette([255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30] + [0] * (256 * 3 - 12))
im.putdata([(x + y) % 4 for y in range(5) for x in range(7)])
im.save(d + '/plain.gif')
im.save(d + '/clear.gif', transparency=3)
second = im.copy(); second.putdata([1] * 35)
im.save(d + '/frames.gif', save_all=True, append_images=[second])
for n in ('plain', 'clear', 'frames'):
    open(d + '/' + n + '.rgba', 'wb').write(Image.open(d + '/' + n + '.gif').convert('RGBA').tobytes())
)",
                  {dir.string()});
    for (const char* name : {"plain", "clear", "frames"}) {
        std::ifstream gif(dir / (std::string(name) + ".gif"), std::ios::binary), rgba(dir / (std::string(name) + ".rgba"), std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(gif), std::istreambuf_iterator<char>()};
        const std::vector<std::uint8_t> expected{std::istreambuf_iterator<char>(rgba), std::istreambuf_iterator<char>()};
        const imaging::DecodedImage image = imaging::decode(bytes.data(), bytes.size());
        EXPECT_EQ(image.width, 7u) << name;
        EXPECT_EQ(image.height, 5u) << name;
        EXPECT_EQ(image.rgba8, expected) << name;
    }
    const std::vector<std::uint8_t> cut = {'G', 'I', 'F', '8', '9', 'a', 7, 0};
    EXPECT_THROW(imaging::decode(cut.data(), cut.size()), imaging::Error);
}
#endif
