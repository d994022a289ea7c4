// IES files: realistic LM-63 files against an independent numpy version of the resampling,
// packing and solid angle, with analytic totals; every failure message; and reading only
// regular files up to the size cap.
#include "renderer/lights/ies_profile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "kernels/lights/light_layout.h"
#include "renderer/ies_writer.h"
#include "scene/asset.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

namespace {

namespace fs = std::filesystem;
using ies_writer::Options;
using ies_writer::Photometry;
using ies_writer::steps;

constexpr double kPi = 3.14159265358979323846;

// The profile resampling written again with numpy: mirrored planes, np.interp on the grids,
// trapezoids over the sphere.
constexpr const char* kNumpyProfile = R"PY(
import sys, json
import numpy as np

def expected(path):
    text = open(path, 'rb').read().decode('latin-1')
    lines = text.split('\n')
    for i, line in enumerate(lines):
        s = line.rstrip('\r \t').lstrip(' \t')
        if s.startswith('TILT='):
            tilt = s[5:].lstrip(' ')
            rest = '\n'.join(lines[i + 1:])
            break
    nums = [float(t) for t in rest.replace(',', ' ').split()]
    at = 2 + 2 * int(nums[1]) if tilt == 'INCLUDE' else 0
    head = nums[at:at + 13]
    at += 13
    a, n = int(head[3]), int(head[4])
    scale = head[2] * (head[10] if head[10] > 0 else 1) * (head[11] if head[11] > 0 else 1)
    va = np.array(nums[at:at + a])
    ha = list(nums[at + a:at + a + n])
    cd = np.maximum(np.array(nums[at + a + n:at + a + n + a * n]).reshape(n, a), 0) * scale
    theta = np.arange(181.0)
    def vertical(plane):
        out = np.interp(theta, va, plane)
        out[(theta < va[0] - 1e-9) | (theta > va[-1] + 1e-9)] = 0
        return out
    if n == 1 or np.all(np.abs(cd - cd[0]) <= 1e-9 * np.maximum(1, cd[0])):
        H, values = 1, vertical(cd[0])
    else:
        planes = list(cd)
        if abs(ha[-1] - 90) <= 1e-6:
            ha += [180 - x for x in ha[-2::-1]]; planes += planes[-2::-1]
        if abs(ha[-1] - 180) <= 1e-6:
            ha += [360 - x for x in ha[-2::-1]]; planes += planes[-2::-1]
        grid = np.array([vertical(p) for p in planes])
        phi = np.arange(73) * 5.0
        H, values = 73, np.array([np.interp(phi, ha, grid[:, i]) for i in range(181)]).T.reshape(-1)
    m = values.max()
    t = np.arange(181) * np.pi / 180
    def integral(v):
        f = v / m * np.sin(t)
        return float(np.sum((f[:-1] + f[1:]) / 2 * np.diff(t)))
    if H == 1:
        solid = 2 * np.pi * integral(values)
    else:
        T = [integral(values[181 * k:181 * (k + 1)]) for k in range(73)]
        solid = float(sum((T[k] + T[k + 1]) / 2 * 2 * np.pi / 72 for k in range(72)))
    packed = np.concatenate([[181, H, 0, 0], values / m]).astype(np.float32)
    return {'solid': solid, 'packed': [float(x) for x in packed]}

print(json.dumps([expected(p) for p in sys.argv[1:]]))
)PY";

// Binary mode keeps the CR LF endings of a case byte for byte. The temporary stream closes at the
// end of its statement, so the file is complete when the path is returned.
fs::path writeText(const std::string& folder, const std::string& name, const std::string& text) {
    const fs::path path = fs::path(folder) / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Runs parsing, resampling and packing, so a case may fail in any of the three. An empty result
// means that nothing was thrown, which no row of the message table expects.
std::string failureOf(const std::string& text) {
    try {
        resampleIesProfile(parseIesText(text));
        packIesProfile(resampleIesProfile(parseIesText(text)));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A small valid file around the header words and number lists a case changes.
std::string fileWith(const std::string& header, const std::string& numbers, const std::string& tilt = "TILT=NONE") {
    // The ten header words and the fixed `1 1 40` make up the thirteen numbers in front of the
    // angle lists. Counted from one, the third word is a multiplier, the fourth and fifth are the
    // vertical and horizontal angle counts, and the sixth is the photometric type.
    return "IESNA:LM-63-2002\n[TEST] x\n" + tilt + "\n" + header + "\n1 1 40\n" + numbers + "\n";
}

}  // namespace

TEST(IesProfile, RealisticFilesMatchNumpyAndTheAnalyticTotals) {
    const std::string folder = test_support::freshFolder("ies_realistic");
    auto degrees = [](double d) { return d * kPi / 180; };
    struct Case {
        const char* name;
        Photometry photometry;
        Options options;
        int horizontal;
        double analytic;  // solid angle, 0 when there is no closed form
    };
    Options crlfCommas;
    crlfCommas.crlf = true;
    crlfCommas.commas = true;
    crlfCommas.perLine = 7;
    Options tilted;
    tilted.tiltInclude = true;
    // The three factors multiply to 2.475 and scale the candela values alike. Normalising by the
    // peak cancels them, so the uniform file must still come out at 4 pi.
    tilted.multiplier = 2.5;
    tilted.ballast = 0.9;
    tilted.lampFactor = 1.1;
    Options wrapped;
    wrapped.perLine = 4;
    wrapped.crlf = true;
    // The closed forms integrate intensity over peak intensity on the sphere: 2 pi times the
    // integral of cos(v) sin(v) from 0 to 90 degrees is pi, the fourth power gives 2 pi / 5, and a
    // uniform source 4 pi. The uniform file has three equal planes, which collapse, so its
    // horizontal count is 1.
    const Case cases[] = {
        {"lambertian-downlight.ies", {steps(0, 90, 5), {0}, [&](double v, double) { return 1200 * std::cos(degrees(v)); }},
         crlfCommas, 1, kPi},
        {"cos4-spot.ies",
         {steps(0, 90, 2.5), {0}, [&](double v, double) { return 3000 * std::pow(std::cos(degrees(v)), 4); }},
         wrapped, 1, 2 * kPi / 5},
        {"uniform-tilt.ies", {steps(0, 180, 10), {0, 90, 180}, [](double, double) { return 150.0; }}, tilted, 1, 4 * kPi},
        {"quadrant-batwing.ies",
         {steps(0, 90, 5), steps(0, 90, 15),
          [&](double v, double h) {
              return 400 * (0.4 + std::pow(std::sin(degrees(2 * v)), 2)) * (0.75 + 0.25 * std::cos(degrees(2 * h)));
          }},
         crlfCommas, 73, 0},
        {"bilateral-street.ies",
         {steps(0, 180, 5), steps(0, 180, 10),
          [&](double v, double h) {
              // The factor 0.8 keeps the cosine positive up to the cut-off: at v = 100 it is taken
              // at 80 degrees. No negative candela value is written, so clamping plays no part in
              // this case.
              return v > 100 ? 0.0 : 900 * std::cos(degrees(v * 0.8)) * (1 + 0.5 * std::sin(degrees(h)));
          }},
         wrapped, 73, 0},
        {"wall-washer.ies",
         {steps(0, 180, 7.5), steps(0, 360, 22.5),
          [&](double v, double h) { return 50 + 800 * std::exp(-std::pow((v - 60) / 25, 2)) * (1 + std::cos(degrees(h))); }},
         tilted, 73, 0},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) paths.push_back(writeText(folder, c.name, ies_writer::text(c.photometry, c.options)));
    // One Python run handles the whole batch and answers in the order of the paths, which is why
    // index n links a case, its file and its expected result.
    const auto answers = nlohmann::json::parse(peers::python(kNumpyProfile, paths));
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        const IesProfile profile = resampleIesProfile(readIesFile(paths[n]));
        EXPECT_EQ(profile.horizontalCount, c.horizontal);
        // Four leading words (181, the plane count and two zeros) precede the normalised values: 4
        // + 181 = 185 floats for one plane, 4 + 181 x 73 = 13217 for a full grid.
        const std::vector<float> packed = packIesProfile(profile);
        const double solid = iesProfileSolidAngle(profile);
        const auto& expected = answers[n];
        ASSERT_EQ(expected["packed"].size(), packed.size());
        for (std::size_t i = 0; i < packed.size(); ++i)
            ASSERT_NEAR(packed[i], expected["packed"][i].get<double>(), 1e-6) << "word " << i;
        // The numpy version sums the same trapezoids in double precision, hence the tight relative
        // bound. The closed form is allowed 2e-3, since interpolating a cosine linearly between
        // 5-degree samples alone loses about 6e-4.
        EXPECT_NEAR(solid, expected["solid"].get<double>(), 1e-9 * solid);
        if (c.analytic > 0) { EXPECT_NEAR(solid, c.analytic, 2e-3 * c.analytic); }
    }
}

TEST(IesProfile, ResamplingFollowsTheFilesSymmetry) {
    auto profileOf = [](const Photometry& p) { return resampleIesProfile(parseIesText(ies_writer::text(p))); };
    // A quadrant file fills the circle by two mirrorings: 0..90 -> 0..180 -> 0..360.
    const IesProfile quadrant = profileOf({steps(0, 90, 10), {0, 30, 60, 90}, [](double v, double h) { return 100 + h + v; }});
    ASSERT_EQ(quadrant.horizontalCount, 73);
    // Plane k stands at 5k degrees and holds 181 values, one per degree from 0 to 180; plane 72,
    // at 360 degrees, closes the circle. For example, k = 66 is 330 degrees, and its value at 40
    // degrees has index 181 x 66 + 40 = 11986.
    auto at = [&](int k, int i) { return quadrant.values[181 * std::size_t(k) + std::size_t(i)]; };
    EXPECT_DOUBLE_EQ(at(6, 40), 100 + 30 + 40);     // 30 degrees
    EXPECT_DOUBLE_EQ(at(30, 40), 100 + 30 + 40);    // 150 mirrors 30
    EXPECT_DOUBLE_EQ(at(66, 40), 100 + 30 + 40);    // 330 mirrors 30
    EXPECT_DOUBLE_EQ(at(1, 20), 100 + 5 + 20);      // 5 degrees, between 0 and 30
    EXPECT_DOUBLE_EQ(at(0, 95), 0.0);               // a downlight file emits nothing above 90
    // Planes that differ within 1e-9 collapse to one.
    const IesProfile nearlySame =
        profileOf({steps(0, 180, 45), {0, 90, 180}, [](double, double h) { return 1000 + h * 1e-10; }});
    // The largest difference between the planes is 180 x 1e-10 = 1.8e-8 on a value of 1000, so a
    // single plane stands for all three.
    EXPECT_EQ(nearlySame.horizontalCount, 1);
    EXPECT_EQ(nearlySame.values.size(), 181u);
    // Blanks between the equals sign and NONE are fine.
    EXPECT_NO_THROW(parseIesText(fileWith("1 1 1 2 1 1 2 0 0 0", "0 90 0 10 5", "TILT=   NONE")));
}

TEST(IesProfile, EveryFailureHasItsMessage) {
    // Two vertical angles, one horizontal angle and type C. `okNumbers` therefore reads as
    // vertical angles 0 and 90, horizontal angle 0, then the candela values 10 and 5.
    const std::string ok = "1 1 1 2 1 1 2 0 0 0";
    const std::string okNumbers = "0 90 0 10 5";
    struct Case {
        std::string text;
        std::string message;
    };
    // Several rows fix which check answers first. A count of 4097 with five numbers behind it is
    // reported as an invalid count, not as a truncated table, and `nan` passes as a number token
    // but is refused later. With the multiplier and a candela value both at 1e300, the inputs are
    // finite while their product is not. In the last row no candela value is above 0, so there is
    // no peak to normalise by.
    const Case cases[] = {
        {"IESNA:LM-63-2002\n[TEST] TILT=NONE\n", "IES file has no TILT= line"},
        {fileWith(ok, okNumbers + " five"), "Unexpected token in IES data"},
        {fileWith(ok, "0 90x 0 10 5"), "Unexpected token in IES data"},
        {fileWith(ok, okNumbers, "TILT=lamp.tlt"), "TILT=<file> references are not supported"},
        {fileWith(ok, okNumbers, "TILT=none"), "TILT=<file> references are not supported"},
        {"TILT=INCLUDE\n1\n", "Truncated TILT=INCLUDE block"},
        {"TILT=NONE\n1 1 1 2 1 1 2 0 0 0\n1 1\n", "Truncated IES header"},
        {"TILT=INCLUDE\n1 1e30\n" + ok + "\n1 1 40\n" + okNumbers, "Truncated IES header"},
        {fileWith("1 1 1 2 1 2 2 0 0 0", okNumbers), "Only type C IES photometry is supported"},
        {fileWith("1 1 1 2 1 nan 2 0 0 0", okNumbers), "Only type C IES photometry is supported"},
        {fileWith("1 1 1 2 1 1e30 2 0 0 0", okNumbers), "Only type C IES photometry is supported"},
        {fileWith("1 1 1 1 1 1 2 0 0 0", okNumbers), "Invalid IES angle counts"},
        {fileWith("1 1 1 2 0 1 2 0 0 0", okNumbers), "Invalid IES angle counts"},
        {fileWith("1 1 1 4097 1 1 2 0 0 0", okNumbers), "Invalid IES angle counts"},
        {fileWith("1 1 1 1e30 1 1 2 0 0 0", okNumbers), "Invalid IES angle counts"},
        {fileWith("1 1 1 nan 1 1 2 0 0 0", okNumbers), "Invalid IES angle counts"},
        {fileWith("1 1 1 2 inf 1 2 0 0 0", okNumbers), "Invalid IES angle counts"},
        {fileWith(ok, "0 90 0 10"), "Truncated IES candela table"},
        {fileWith(ok, "0 90 0 nan 5"), "Non-finite IES data"},
        {fileWith(ok, "0 nan 0 10 5"), "Non-finite IES data"},
        {fileWith(ok, "0 90 inf 10 5"), "Non-finite IES data"},
        {fileWith("1 1 inf 2 1 1 2 0 0 0", okNumbers), "Non-finite IES data"},
        {"TILT=NONE\n" + ok + "\nnan 1 40\n" + okNumbers, "Non-finite IES data"},
        {"TILT=NONE\n" + ok + "\n1 inf 40\n" + okNumbers, "Non-finite IES data"},
        {fileWith("1 1 1e300 2 1 1 2 0 0 0", "0 90 0 1e300 5"), "Non-finite IES data"},
        {fileWith(ok, "90 0 0 10 5"), "IES angles must increase"},
        {fileWith("1 1 1 2 2 1 2 0 0 0", "0 90 10 10 1 2 3 4"), "IES angles must increase"},
        {fileWith(ok, "0 181 0 10 5"), "IES angles out of range"},
        {fileWith(ok, "-1 90 0 10 5"), "IES angles out of range"},
        {fileWith("1 1 1 2 2 1 2 0 0 0", "0 90 0 400 1 2 3 4"), "IES angles out of range"},
        {fileWith("1 1 1 2 2 1 2 0 0 0", "0 90 90 270 1 2 3 4"), "Unsupported IES horizontal angle range"},
        {fileWith("1 1 1 2 2 1 2 0 0 0", "0 90 10 360 1 2 3 4"), "IES horizontal angles must start at 0"},
        {fileWith(ok, "0 90 0 -3 0"), "IES profile emits no light"},
    };
    for (const Case& c : cases) EXPECT_EQ(failureOf(c.text), c.message) << c.text;
}

TEST(IesProfile, ReadsOnlyRegularFilesUpToTheCap) {
    const std::string folder = test_support::freshFolder("ies_reading");
    auto failure = [](const fs::path& path) {
        try {
            readIesFile(path);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(failure(fs::path(folder) / "missing.ies"), "Cannot open the IES file");
    EXPECT_EQ(failure(folder), "Cannot open the IES file");
    // This device supplies bytes without end, so it has to be refused for not being a regular
    // file, before the size cap comes into play.
    EXPECT_EQ(failure("/dev/zero"), "Cannot open the IES file");
    const fs::path fifo = fs::path(folder) / "pipe.ies";
    // Opening a pipe for reading normally blocks until something opens it for writing. Nothing in
    // this test does, so a blocking open in the reader would hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(failure(fifo), "Cannot open the IES file");  // and returns without a writer

    // Exactly 16 MiB is read; one byte more is refused.
    std::string text = fileWith("1 1 1 2 1 1 2 0 0 0", "0 90 0 10 5");
    // Newlines bring the file exactly to the cap without adding any numbers, so it must still
    // parse.
    text.resize(kIesFileSizeCap, '\n');
    const fs::path full = writeText(folder, "full.ies", text);
    EXPECT_EQ(failure(full), "");
    const fs::path over = writeText(folder, "over.ies", text + "\n");
    EXPECT_EQ(failure(over), "IES file too large");
    const fs::path sparse = fs::path(folder) / "sparse.ies";
    std::ofstream(sparse).close();
    // Extends the file to 16 GiB without writing that much data where the file system supports
    // holes. The low 32 bits of this size are zero, so a length cut to 32 bits would look empty
    // and slip under the cap.
    fs::resize_file(sparse, 1ull << 34);
    EXPECT_EQ(failure(sparse), "IES file too large");
}

TEST(IesProfile, TheSampleRoomsCeilingLightCarriesTheProfileOfItsIesFile) {
    // The sample ships the downlight's LM-63 file beside its scene; the ceiling light's table
    // in lights.bin is that file as this reader resamples and normalises it.
    const fs::path folder = fs::path(test_support::halcyteBinary()).parent_path().parent_path() / "samples" / "interior";
    const fs::path ies = folder / "ceiling-downlight.ies";
    ASSERT_TRUE(fs::exists(ies)) << ies;
    const IesProfile profile = resampleIesProfile(readIesFile(ies));
    EXPECT_EQ(profile.horizontalCount, 1);
    const std::vector<float> packed = packIesProfile(profile);

    const Asset asset(folder / "scene.pgr");
    std::vector<std::uint32_t> table;
    // Flattens the rows into one run of words, because the offset stored in a light counts words
    // and not rows.
    for (const auto& row : asset.lightProfiles) table.insert(table.end(), row.begin(), row.end());
    int profiled = 0;
    for (const SceneLight& light : asset.lights) {
        if (!(light.flags & light_layout::kIesProfile)) continue;
        ++profiled;
        // Despite its name, `padding` holds the word offset of the light's profile in that table
        // when the flag is set. The range is asserted before the loop so that the copies stay
        // inside the table.
        const std::size_t at = static_cast<std::size_t>(light.padding);
        ASSERT_LE(at + packed.size(), table.size());
        for (std::size_t i = 0; i < packed.size(); ++i) {
            float word;
            std::memcpy(&word, &table[at + i], 4);
            // Compared exactly: the stored words must be the same float32 results that this reader
            // produces, not merely close ones.
            ASSERT_EQ(word, packed[i]) << "word " << i;
        }
    }
    // Without this count, a scene in which no light carries the flag would pass with nothing
    // compared.
    EXPECT_EQ(profiled, 1);
}
