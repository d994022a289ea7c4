// Output targets and the format switch: the target and extension rules, and the files
// writeTarget makes as Pillow, tifffile and OpenEXR read them.
#include "output/output_targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "image/exr.h"
#include "image/imaging_codecs.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

namespace fs = std::filesystem;
using namespace render_output;

namespace {

// Twelve pixels in all. The Python scripts below hard-code n = 12, and the expected values use
// pixel 11 as the last one, so a change of size has to be made there too.
constexpr std::uint32_t kW = 4, kH = 3;

// RGBA captures whose pixel i has colour (i/12, 0.5 - i/12, 2 - i/6) with one negative value.
PassImage captures() {
    PassImage p;
    p.linear.resize(kW * kH * 4);
    for (std::uint32_t i = 0; i < kW * kH; ++i) {
        const float t = static_cast<float>(i) / 12.0f;
        p.linear[i * 4 + 0] = t;
        // Green falls below zero from pixel 7 on (0.5 - 7/12 = -0.083) and ends at -0.417 in pixel
        // 11, the pixel the clamping and keepNegative checks read.
        p.linear[i * 4 + 1] = 0.5f - t;
        // Blue starts at 2 and is still above 1 at pixel 5 (2 - 10/12 = 1.167), so integer files
        // have to saturate where float files keep the value.
        p.linear[i * 4 + 2] = 2.0f - 2 * t;
        p.linear[i * 4 + 3] = 1.0f;
    }
    // All three captures hold the same floats, so the expected values do not depend on which one a
    // format is written from.
    p.display8 = p.linear;
    p.display16 = p.linear;
    return p;
}

std::vector<float> alphas() {
    std::vector<float> a(kW * kH);
    for (std::uint32_t i = 0; i < kW * kH; ++i) a[i] = -0.2f + 1.5f * static_cast<float>(i) / 11.0f;  // -0.2 .. 1.3
    return a;
}

// Looks at the folder itself and not below it, which is enough for the tests that write straight
// into `dir`.
std::vector<std::string> tmpFiles(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".tmp") out.push_back(e.path().filename().string());
    return out;
}

}  // namespace

TEST(OutputTargets, TargetsFollowTheExtensionAndDepth) {
    struct Case {
        const char* path;
        std::uint32_t depth;
        std::uint8_t format;
        std::int32_t bits;
        bool isFloat;
    };
    // Depth 0 picks the format's default: 8 bits for PNG, 16 for TIFF and EXR. A depth the format
    // cannot hold gives one it can, so PNG at 32 becomes 16 and HDR at 8 becomes 32. The case of
    // the extension does not matter.
    const Case cases[] = {
        {"a.png", 0, 1, 8, false},    {"a.png", 16, 1, 16, false},   {"a.PNG", 32, 1, 16, false},
        {"a.jpeg", 16, 2, 8, false},  {"a.tif", 0, 3, 16, false},    {"a.tiff", 8, 3, 8, false},
        {"a.tif", 32, 3, 32, true},   {"a.EXR", 0, 4, 16, true},     {"a.Exr", 32, 4, 32, true},
        {"a.hdr", 8, 5, 32, true},    {"a.pfm", 0, 6, 32, true},     {"a.bmp", 16, 7, 8, false},
        {"a.tga", 32, 8, 8, false},
    };
    for (const Case& c : cases) {
        const Target t = makeTarget(c.path, c.depth);
        EXPECT_EQ(t.format, c.format) << c.path;
        EXPECT_EQ(t.bits, c.bits) << c.path << " depth " << c.depth;
        EXPECT_EQ(t.isFloatFormat(), c.isFloat) << c.path;
    }
    // Being a float format is not enough to keep negatives: 5 (.hdr) is float in the table above
    // and still refuses them, while 6 (.pfm) and 3 (.tif) at 32 bits accept them. At 16 bits a
    // TIFF holds integers.
    EXPECT_FALSE(holdsSignedFloat(5, 32));
    EXPECT_TRUE(holdsSignedFloat(6, 32));
    EXPECT_TRUE(holdsSignedFloat(3, 32));
    EXPECT_FALSE(holdsSignedFloat(3, 16));
    for (const char* path : {"a.webp", "noextension", "a.\xC3\xA9xr"}) {
        try {
            makeTarget(path, 0);
            // Reached only when makeTarget accepts the path; the test needs the throw, not just
            // the right text.
            ADD_FAILURE() << path;
        } catch (const std::runtime_error& e) {
            // The message quotes the extension with its dot, or nothing when there is none. The
            // two bytes C3 A9 are one UTF-8 character and come out as a single question mark.
            const std::string expected = std::string("Unsupported output format: ") +
                                         (std::string(path) == "a.webp" ? ".webp" : std::string(path) == "noextension" ? "" : ".?xr");
            EXPECT_EQ(e.what(), expected);
        }
    }
}

TEST(OutputTargets, ElementExtensionRule) {
    struct Case {
        const char* main;
        bool needsFloat;
        ElementFormat format;
        std::int32_t depth;
        const char* extension;
    };
    // Auto stays with the main file's format unless the element needs floats that format cannot
    // give, and then turns to EXR. HDR is kept even for such elements. Same ignores the need for
    // floats and returns the extension as typed, .PNG included, whereas Auto turns .EXR into lower
    // case.
    const Case cases[] = {
        {"out.png", true, ElementFormat::Auto, 0, ".exr"},   // lighting beside a PNG
        {"out.png", false, ElementFormat::Auto, 0, ".png"},  // object ID beside a PNG
        {"out.tif", true, ElementFormat::Auto, 32, ".tif"},  // a 32-bit TIFF holds floats
        {"out.tif", true, ElementFormat::Auto, 16, ".exr"},
        {"out.hdr", true, ElementFormat::Auto, 0, ".hdr"},
        {"out.hdr", false, ElementFormat::Auto, 0, ".hdr"},
        {"out.EXR", false, ElementFormat::Auto, 0, ".exr"},
        {"out.PNG", true, ElementFormat::Same, 0, ".PNG"},
        {"out.jpg", false, ElementFormat::Exr, 0, ".exr"},
    };
    for (const Case& c : cases) {
        Settings s;
        s.elementFormat = c.format;
        s.bitDepth = c.depth;
        EXPECT_EQ(elementFileExtension(c.main, c.needsFloat, s), c.extension) << c.main << " " << c.needsFloat;
    }
}

// Every format through its writer: channel count with and without alpha, straight and
// premultiplied, the clamped alpha, and what the readers see.
TEST(OutputTargets, FilesReadBackThroughPeers) {
    const fs::path dir = test_support::freshFolder("output-targets-peers");
    const PassImage image = captures();
    const std::vector<float> alpha = alphas();
    struct Case {
        const char* name;
        std::uint32_t depth;
        AlphaMode alpha;
        std::uint32_t channels;
    };
    // JPEG and BMP are handed an alpha as well, and the script below still expects three channels
    // from them.
    const Case cases[] = {
        {"a.png", 8, AlphaMode::Straight, 4},      {"b.png", 16, AlphaMode::Premultiplied, 4},
        {"c.jpg", 8, AlphaMode::Straight, 3},      {"d.tif", 8, AlphaMode::Premultiplied, 4},
        {"e.tif", 16, AlphaMode::Straight, 4},     {"f.tif", 32, AlphaMode::Premultiplied, 4},
        {"g.bmp", 8, AlphaMode::Straight, 3},      {"h.tga", 8, AlphaMode::Straight, 4},
        {"i.hdr", 0, AlphaMode::Straight, 3},      {"j.pfm", 0, AlphaMode::Straight, 3},
        {"k.exr", 32, AlphaMode::Premultiplied, 4}, {"l.exr", 0, AlphaMode::None, 3},
    };
    for (const Case& c : cases) {
        Settings s;
        s.alpha = c.alpha;
        const Target t = makeTarget(dir / c.name, c.depth);
        // The empty write function means the file goes to the target's own path, which the
        // returned path confirms.
        const fs::path written =
            writeTarget(t, image, kW, kH, c.alpha == AlphaMode::None ? nullptr : &alpha, false, s, {}, true);
        EXPECT_EQ(written, dir / c.name);
    }
    EXPECT_TRUE(tmpFiles(dir).empty());

    // Integer formats by Pillow (8-bit) and tifffile (16/32-bit); floats by OpenEXR and our own
    // expectations: colour clamped at 0, alpha clamped to 0..1, premultiplied where asked.
    const std::string script = R"PY(
import sys, numpy as np, tifffile, OpenEXR
from PIL import Image
d = sys.argv[1]
n = 12
f32 = np.float32
t = np.arange(n, dtype=f32) / f32(12.0)
rgb = np.stack([t, f32(0.5) - t, f32(2.0) - f32(2) * t], axis=1)
a = np.clip(f32(-0.2) + f32(1.5) * np.arange(n, dtype=f32) / f32(11.0), f32(0), f32(1))
def conv(v, m): return np.where(v > 0, np.where(v >= 1, m, np.trunc(v * f32(m) + f32(0.5))), 0)
def check(name, got, want, tol, mean=False):
    got = np.asarray(got, dtype=np.float64).reshape(n, -1); want = np.asarray(want, dtype=np.float64).reshape(n, -1)
    assert got.shape == want.shape, (name, got.shape, want.shape)
    err = np.abs(got - want).mean() if mean else np.abs(got - want).max()
    assert err <= tol, (name, err)
    print(name, got.shape[1])
straight = np.concatenate([rgb, a[:, None]], axis=1)
premul = np.concatenate([rgb * a[:, None], a[:, None]], axis=1)
check('a.png', np.array(Image.open(d + '/a.png').convert('RGBA')), conv(straight, 255), 0)
luma = np.array([0.299, 0.587, 0.114])  # JPEG keeps luma; chroma is subsampled
jpg = np.array(Image.open(d + '/c.jpg')).reshape(n, 3)
check('c.jpg', jpg @ luma, conv(rgb, 255) @ luma, 3, mean=True)
print('c.jpg', jpg.shape[1])
assert Image.open(d + '/d.tif').mode == 'RGBA'  # Pillow reads it (and un-premultiplies it)
check('d.tif', tifffile.imread(d + '/d.tif'), conv(premul, 255), 0)
check('h.tga', np.array(Image.open(d + '/h.tga').convert('RGBA')), conv(straight, 255), 0)
check('g.bmp', np.array(Image.open(d + '/g.bmp')), conv(rgb, 255), 0)
check('e.tif', tifffile.imread(d + '/e.tif'), conv(straight, 65535), 0)
check('f.tif', tifffile.imread(d + '/f.tif'), np.maximum(premul, 0), 1e-7)
ch = OpenEXR.File(d + '/k.exr', separate_channels=True).channels()
got = np.stack([ch[c].pixels.reshape(n) for c in 'RGBA'], axis=1)
check('k.exr', got, np.maximum(premul, 0), 1e-7)
)PY";
    const std::string out = peers::python(script, {dir.string()});
    // The script prints a name and channel count only after that file's comparison has passed, so
    // a missing line points to the failing file. For c.jpg the comparison works on one luma value
    // per pixel and prints 1, which is why the script prints its real channel count separately.
    for (const char* name : {"a.png 4", "c.jpg 3", "d.tif 4", "h.tga 4", "g.bmp 3", "e.tif 4", "f.tif 4", "k.exr 4"})
        EXPECT_NE(out.find(name), std::string::npos) << name << "\n" << out;

    // The 16-bit PNG through libpng: premultiplied, 4 channels.
    std::uint32_t bits = 0, channels = 0;
    const FloatImage b = readImageWic(dir / "b.png", &bits, &channels);
    EXPECT_EQ(bits, 16u);
    EXPECT_EQ(channels, 4u);
    // Alpha at pixel 11 clamps from 1.3 to 1, so premultiplying must leave blue at 0.167; with the
    // unclamped alpha it would be 0.217.
    EXPECT_NEAR(b.pixels[11 * 4 + 2], (2.0f - 22.0f / 12.0f) * 1.0f, 1e-4);
    // Here alpha is inside the range: 0.5 * 0.618 = 0.309. The tolerance of 1e-4 is between six
    // and seven steps of a 16-bit value.
    EXPECT_NEAR(b.pixels[6 * 4 + 0], 0.5f * std::clamp(-0.2f + 1.5f * 6.0f / 11.0f, 0.0f, 1.0f), 1e-4);
    // EXR: half unless depth 32, colour clamped at 0, straight alpha absent without alpha.
    const ExrImage k = readExr(dir / "k.exr");
    // EXR files list their channels in alphabetical order, so A comes first and pixelTypes[0] is
    // its type.
    EXPECT_EQ(k.channelNames, (std::vector<std::string>{"A", "B", "G", "R"}));
    EXPECT_EQ(k.pixelTypes[0], kExrPixelFloat);
    EXPECT_FLOAT_EQ((*k.channel("A"))[0], 0.0f);    // -0.2 clamped
    EXPECT_FLOAT_EQ((*k.channel("A"))[11], 1.0f);   // 1.3 clamped
    EXPECT_FLOAT_EQ((*k.channel("G"))[11], 0.0f);   // negative colour clamped
    EXPECT_FLOAT_EQ((*k.channel("B"))[11], (2.0f - 22.0f / 12.0f) * 1.0f);
    const ExrImage l = readExr(dir / "l.exr");
    // The null alpha given for AlphaMode::None leaves out the A channel instead of filling it with
    // ones.
    EXPECT_EQ(l.channelNames.size(), 3u);
    EXPECT_EQ(l.pixelTypes[0], kExrPixelHalf);
}

TEST(OutputTargets, NegativesColourSpaceAndCaptureErrors) {
    const fs::path dir = test_support::freshFolder("output-targets-values");
    const PassImage image = captures();
    Settings s;
    // All three writes below share this setting, so keep.exr shows that the setting alone converts
    // nothing: the last argument of writeTarget has to allow it too.
    s.colorSpace = OutputColorSpace::AcesCg;
    // keepNegative keeps -0.5; without it the float file clamps; ACEScg only where asked.
    writeTarget(makeTarget(dir / "keep.exr", 32), image, kW, kH, nullptr, true, s, {}, false);
    writeTarget(makeTarget(dir / "aces.exr", 32), image, kW, kH, nullptr, false, s, {}, true);
    writeTarget(makeTarget(dir / "aces.png", 16), image, kW, kH, nullptr, false, s, {}, true);
    const ExrImage keep = readExr(dir / "keep.exr");
    // Pixel 11 is -0.417, which would read 0 had the writer clamped it.
    EXPECT_FLOAT_EQ((*keep.channel("G"))[11], 0.5f - 11.0f / 12.0f);
    // The script clamps at 0 before it applies the matrix, and the writer has to use the same
    // order: pixel 11 goes in as (0.917, 0, 0.167), not with green at -0.417, which would change
    // all three results.
    const std::string out = peers::python(R"PY(
import sys, numpy as np, OpenEXR
from PIL import Image
d = sys.argv[1]
n = 12
t = np.arange(n, dtype=np.float32) / np.float32(12.0)
rgb = np.maximum(np.stack([t, np.float32(0.5) - t, np.float32(2.0) - 2 * t], axis=1), 0)
m = np.array([[0.6130974, 0.3395231, 0.0473795], [0.0701937, 0.9163539, 0.0134524], [0.0206156, 0.1095698, 0.8698151]], dtype=np.float32)
want = rgb @ m.T
f = OpenEXR.File(d + '/aces.exr').channels()
got = f['RGB'].pixels.reshape(n, 3)
print('aces', np.abs(got - want).max())
)PY",
                                          {dir.string()});
    // Starts at a failing value, so output that sscanf cannot parse fails the check below.
    double acesErr = 1;
    std::sscanf(out.c_str(), "aces %lf", &acesErr);
    EXPECT_LT(acesErr, 1e-6) << out;
    // The 16-bit output is never converted.
    const FloatImage png = readImageWic(dir / "aces.png");
    // Pixel 4 is (0.333, 0.167, 1.333). Its green stays 0.167 here; the matrix above would have
    // made it about 0.194, far outside the tolerance.
    EXPECT_NEAR(png.pixels[4 * 4 + 1], 0.5f - 4.0f / 12.0f, 1e-4);

    // A capture of the wrong size never reaches the disk.
    PassImage small;
    // Four floats are one pixel, where a 4 x 3 frame needs 48.
    small.display8.resize(4);
    try {
        writeTarget(makeTarget(dir / "small\xC3\xA9.png", 8), small, kW, kH, nullptr, false, s, {}, false);
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        // The message is plain ASCII, with a question mark for the accented letter, while the file
        // check below uses the real name.
        EXPECT_EQ(std::string(e.what()), "Render output pass was not captured for " + (dir / "small?.png").string());
    }
    EXPECT_FALSE(fs::exists(dir / "small\xC3\xA9.png"));

    // A codec failure (JPEG quality out of range) removes the temporary file and leaves the target.
    { std::ofstream(dir / "old.jpg") << "old"; }
    Settings bad;
    bad.jpegQuality = 0;
    EXPECT_THROW(writeTarget(makeTarget(dir / "old.jpg", 8), image, kW, kH, nullptr, false, bad, {}, false), std::exception);
    // Three bytes are the text "old", so the failed write neither truncated nor replaced the file.
    // The braces around the stream above matter: they close it, and so flush the text, before the
    // write starts.
    EXPECT_EQ(fs::file_size(dir / "old.jpg"), 3u);
    EXPECT_TRUE(tmpFiles(dir).empty());
}

// The write function decides the path; folders are created below it.
TEST(OutputTargets, WritesGoThroughTheWriteFunction) {
    const fs::path dir = test_support::freshFolder("output-targets-route");
    const PassImage image = captures();
    std::vector<fs::path> asked;
    // The contract of a write function: it gets the wanted path, calls the writer with the path it
    // chooses and returns that one. This one makes no folders, so moved/deeper exists only if the
    // writer creates it.
    const WriteFunction route = [&](const fs::path& wanted, const Writer& writer) {
        asked.push_back(wanted);
        const fs::path used = dir / "moved" / "deeper" / wanted.filename();
        writer(used);
        return used;
    };
    const fs::path written = writeTarget(makeTarget("x/beauty.png", 8), image, kW, kH, nullptr, false, Settings{}, route, true);
    // One target asks exactly once, with its path unaltered.
    EXPECT_EQ(asked, std::vector<fs::path>{"x/beauty.png"});
    EXPECT_EQ(written, dir / "moved" / "deeper" / "beauty.png");
    EXPECT_TRUE(fs::exists(written));

    // Layers writer: half unless depth 32, raw channels stay float.
    std::vector<float> plane(kW * kH, 0.25f);
    // The channels point into `plane`, which therefore has to outlive both writers below. The last
    // field marks a channel as raw.
    std::vector<ExrChannel> channels = {{"R", plane.data(), 1, false}, {"id", plane.data(), 1, true}};
    writeViaPlan(route, "layers.exr", writeLayersExr(kW, kH, channels, Settings{}, {{"note", "x"}}));
    const ExrImage layers = readExr(dir / "moved" / "deeper" / "layers.exr");
    EXPECT_EQ(layers.pixelTypes, (std::vector<std::int32_t>{kExrPixelHalf, kExrPixelFloat}));
    // The same two channels now both come out as 32-bit floats, although R is not raw and the
    // depth is not 32. Cryptomatte keeps object hashes in the bits of its floats, and rounding to
    // half would destroy them.
    writeViaPlan(route, "crypto.exr", writeCryptomatteExr(kW, kH, channels, Settings{}, {}));
    EXPECT_EQ(readExr(dir / "moved" / "deeper" / "crypto.exr").pixelTypes,
              (std::vector<std::int32_t>{kExrPixelFloat, kExrPixelFloat}));
    // A folder that cannot be made names the operation.
    { std::ofstream(dir / "file") << "x"; }
    // `file` is a regular file, so no folder can be created beneath it and the write fails before
    // there is anything to encode into.
    try {
        writeTarget(makeTarget(dir / "file" / "sub" / "a.png", 8), image, kW, kH, nullptr, false, Settings{}, {}, true);
        ADD_FAILURE();
    } catch (const fs::filesystem_error& e) {
        // Looks for the operation's name only, since the rest of the text depends on the system
        // and the path.
        EXPECT_NE(std::string(e.what()).find("create_directories"), std::string::npos) << e.what();
    }
}
