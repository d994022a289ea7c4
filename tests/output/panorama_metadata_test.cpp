// Panorama metadata: the packet, its place in PNG and JPEG files as exiftool, pngcheck and
// Pillow read them, files left alone, damaged files, and the replacement by rename.
#include "output/panorama_metadata.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "image/float_image.h"
#include "image/imaging_codecs.h"
#include "image/tiff_writer.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

namespace fs = std::filesystem;
using namespace render_output;
namespace lw = lighting::word;

namespace {

LightingSettings panorama(float mode, float layout = 0, float eyes = 0.065f) {
    LightingSettings s;
    s[lw::panoramaMode] = mode;
    s[lw::stereoLayout] = layout;
    s[lw::stereoEyeDistance] = eyes;
    return s;
}

FloatImage grey(std::uint32_t w, std::uint32_t h) { return FloatImage{w, h, 3, std::vector<float>(w * h * 3, 0.5f)}; }

std::uint64_t inode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
}

std::string exiftool(const fs::path& file, const std::string& group) {
    return peers::tool("exiftool", {"-s", "-s", "-G1", "-" + group + ":all", file.string()});
}

}  // namespace

TEST(PanoramaMetadata, PacketValues) {
    EXPECT_EQ(panoramaXmpPacket(panorama(0), 100, 50), "");
    EXPECT_EQ(panoramaXmpPacket(panorama(1), 0, 50), "");
    const std::string mono = panoramaXmpPacket(panorama(1), 4096, 2048);
    EXPECT_EQ(mono.substr(0, 21), "<?xpacket begin=\"\xEF\xBB\xBF\"");
    EXPECT_NE(mono.find("\n   GPano:FullPanoWidthPixels=\"4096\"\n"), std::string::npos);
    EXPECT_NE(mono.find("\n   Halcyte:EyeDistance=\"0.000000\"/>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>"),
              std::string::npos);
    EXPECT_EQ(mono.back(), '>');
    const std::string stereo = panoramaXmpPacket(panorama(1, 1), 4096, 2048);
    EXPECT_EQ(stereo.find("GPano:ProjectionType"), std::string::npos);  // the namespace only
    EXPECT_NE(stereo.find("Halcyte:StereoLayout=\"left-right\""), std::string::npos);
    EXPECT_NE(stereo.find("Halcyte:EyeDistance=\"0.065000\""), std::string::npos);
    EXPECT_NE(panoramaXmpPacket(panorama(3), 600, 100).find("Halcyte:Projection=\"cube-6x1-pano2vr\""), std::string::npos);
}

// exiftool reads the GPano values of mono equirectangular and half-sphere images, only our
// own properties for stereo and cube strips; Pillow still decodes, pngcheck accepts the
// CRCs, the JPEG segment follows APP0, a second run changes no byte, and the file is
// replaced by a rename (a new inode), never rewritten in place.
TEST(PanoramaMetadata, PeersReadTheFiles) {
    const fs::path dir = test_support::freshFolder("panorama-metadata");
    writePng(dir / "equi.png", grey(64, 32), 8);
    writeJpeg(dir / "half.jpg", grey(32, 32), 90);
    writePng(dir / "stereo.png", grey(64, 64), 16);
    writeJpeg(dir / "cube.jpeg", grey(96, 16), 90);
    const std::uint64_t before = inode(dir / "equi.png");
    EXPECT_TRUE(addPanoramaMetadata(dir / "equi.png", panorama(1), 4096, 2048));
    EXPECT_NE(inode(dir / "equi.png"), before);
    EXPECT_TRUE(addPanoramaMetadata(dir / "half.jpg", panorama(5), 2048, 2048));
    EXPECT_TRUE(addPanoramaMetadata(dir / "stereo.png", panorama(1, 2, 0.07f), 64, 64));
    EXPECT_TRUE(addPanoramaMetadata(dir / "cube.jpeg", panorama(2), 96, 16));

    const std::string equi = exiftool(dir / "equi.png", "XMP-GPano");
    for (const char* line : {"[XMP-GPano] ProjectionType: equirectangular", "[XMP-GPano] UsePanoramaViewer: True",
                             "[XMP-GPano] FullPanoWidthPixels: 4096", "[XMP-GPano] FullPanoHeightPixels: 2048",
                             "[XMP-GPano] CroppedAreaImageWidthPixels: 4096", "[XMP-GPano] CroppedAreaLeftPixels: 0",
                             "[XMP-GPano] PoseHeadingDegrees: 0"})
        EXPECT_NE(equi.find(line), std::string::npos) << line << "\n" << equi;
    const std::string half = exiftool(dir / "half.jpg", "XMP-GPano");
    for (const char* line : {"[XMP-GPano] FullPanoWidthPixels: 4096", "[XMP-GPano] CroppedAreaImageWidthPixels: 2048",
                             "[XMP-GPano] CroppedAreaLeftPixels: 1024"})
        EXPECT_NE(half.find(line), std::string::npos) << line << "\n" << half;
    EXPECT_EQ(exiftool(dir / "stereo.png", "XMP-GPano"), "");
    EXPECT_EQ(exiftool(dir / "cube.jpeg", "XMP-GPano"), "");
    const std::string own = peers::tool("exiftool", {"-s", "-s", "-XMP:all", (dir / "stereo.png").string()});
    EXPECT_NE(own.find("StereoLayout: top-bottom"), std::string::npos) << own;
    EXPECT_NE(own.find("EyeDistance: 0.070000"), std::string::npos) << own;
    EXPECT_NE(peers::tool("exiftool", {"-s", "-s", "-XMP:all", (dir / "cube.jpeg").string()}).find("Projection: cube-6x1-vray"),
              std::string::npos);

    for (const char* png : {"equi.png", "stereo.png"}) EXPECT_NE(peers::tool("pngcheck", {(dir / png).string()}).find("OK"), std::string::npos);
    peers::python("import sys\nfrom PIL import Image\nfor p in sys.argv[1:]: Image.open(p).load()",
                  {(dir / "equi.png").string(), (dir / "half.jpg").string(), (dir / "stereo.png").string(),
                   (dir / "cube.jpeg").string()});
    const std::vector<std::uint8_t> jpeg = readFileBytes(dir / "half.jpg");
    ASSERT_GT(jpeg.size(), 30u);
    EXPECT_EQ(jpeg[2], 0xFF);
    EXPECT_EQ(jpeg[3], 0xE0);
    const std::size_t app1 = 4 + (jpeg[4] << 8 | jpeg[5]);
    EXPECT_EQ(jpeg[app1], 0xFF);
    EXPECT_EQ(jpeg[app1 + 1], 0xE1);

    // A second run finds the packet and leaves every byte.
    for (const char* name : {"equi.png", "half.jpg"}) {
        const std::vector<std::uint8_t> once = readFileBytes(dir / name);
        EXPECT_FALSE(addPanoramaMetadata(dir / name, panorama(1), 4096, 2048));
        EXPECT_EQ(readFileBytes(dir / name), once);
    }
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

TEST(PanoramaMetadata, OtherFilesAreLeftAlone) {
    const fs::path dir = test_support::freshFolder("panorama-metadata-other");
    writeTiff(dir / "a.tif", grey(8, 8), 8, false);
    writeBmp(dir / "a.bmp", grey(8, 8));
    { std::ofstream(dir / "a.exr") << "not touched"; }
    writePng(dir / "b.png", grey(8, 8), 8);
    for (const char* name : {"a.tif", "a.bmp", "a.exr"}) {
        const std::vector<std::uint8_t> bytes = readFileBytes(dir / name);
        EXPECT_FALSE(addPanoramaMetadata(dir / name, panorama(1), 8, 8)) << name;
        EXPECT_EQ(readFileBytes(dir / name), bytes);
    }
    EXPECT_FALSE(addPanoramaMetadata(dir / "b.png", panorama(0), 8, 8));  // perspective
    EXPECT_FALSE(addPanoramaMetadata(dir / "missing.png", panorama(1), 8, 8));
    // The type may come from a second path (a pending output's temporary file).
    EXPECT_TRUE(addPanoramaMetadata(dir / "b.png", panorama(1), 8, 8, "final.PNG"));
}

// Lengths in a damaged file are checked against its size before anything is inserted.
TEST(PanoramaMetadata, DamagedFilesAreRefusedOrHandledSafely) {
    const std::string packet = panoramaXmpPacket(panorama(1), 8, 8);
    const fs::path dir = test_support::freshFolder("panorama-metadata-damaged");
    writeJpeg(dir / "a.jpg", grey(8, 8), 90);
    writePng(dir / "a.png", grey(8, 8), 8);
    const std::vector<std::uint8_t> jpeg = readFileBytes(dir / "a.jpg"), png = readFileBytes(dir / "a.png");

    // An APP0 length running past the end of the file.
    std::vector<std::uint8_t> b = jpeg;
    b.resize(20);
    b[4] = 0xFF, b[5] = 0xF0;
    EXPECT_FALSE(embedXmpPacket(b, packet));
    EXPECT_EQ(b.size(), 20u);
    // A packet too large for one segment.
    b = jpeg;
    EXPECT_FALSE(embedXmpPacket(b, std::string(65535 - 30, 'x')));
    EXPECT_TRUE(embedXmpPacket(b, std::string(65535 - 31, 'x')));

    // A chunk length near 2^32 after IHDR: the walk stops, nothing is read past the end.
    b = png;
    const std::uint8_t bogus[12] = {0xFF, 0xFF, 0xFF, 0xF0, 't', 'E', 'X', 't', 0, 0, 0, 0};
    b.insert(b.begin() + 33, bogus, bogus + 12);
    EXPECT_TRUE(embedXmpPacket(b, packet));
    // An IHDR of another size gives no safe place for the chunk.
    b = png;
    b[11] = 14;
    EXPECT_FALSE(embedXmpPacket(b, packet));
    // An EXIF segment after APP0: the packet goes between them.
    b = jpeg;
    const std::size_t app0End = 4 + (b[4] << 8 | b[5]);
    const std::uint8_t exif[10] = {0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0};
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(app0End), exif, exif + 10);
    EXPECT_TRUE(embedXmpPacket(b, packet));
    EXPECT_EQ(std::string(b.begin() + static_cast<std::ptrdiff_t>(app0End) + 4, b.begin() + static_cast<std::ptrdiff_t>(app0End) + 32),
              "http://ns.adobe.com/xap/1.0/");
    const std::size_t next = app0End + 2 + (b[app0End + 2] << 8 | b[app0End + 3]);
    EXPECT_EQ(std::string(b.begin() + static_cast<std::ptrdiff_t>(next) + 4, b.begin() + static_cast<std::ptrdiff_t>(next) + 8), "Exif");
    // Too short, or neither format.
    std::vector<std::uint8_t> tiny = {0xFF, 0xD8, 0xFF, 0xD9};
    EXPECT_FALSE(embedXmpPacket(tiny, packet));
    std::vector<std::uint8_t> text(40, 'a');
    EXPECT_FALSE(embedXmpPacket(text, packet));
}
