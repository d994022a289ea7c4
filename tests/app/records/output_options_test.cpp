/*
 * Runs output option texts through parseOutputOptions and formatOutputOptions and checks that the
 * two agree with each other. A text becomes a record, the record becomes a canonical text, and
 * that text must parse to an equal record. Faulty texts make the parser throw
 * std::invalid_argument, and a small helper turns the message into a string that can be compared.
 * The last test looks at the record alone and separates being different from the default from
 * being custom, which are two distinct questions.
 */
#include "app/process/number_text.h"
#include "app/records/output_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// Gives the parser's message for a refused text and the marker "(accepted)" for one that parses,
// so a single string comparison covers both outcomes. An exception of another type is not caught
// here and fails the calling test.
std::string parseError(std::string_view textValue) {
    try {
        parseOutputOptions(textValue);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(accepted)";
}

}  // namespace

// Each text parses, formats back to its canonical text, and that text parses to the same record.
TEST(OutputOptions, ParseFormatsBackCanonically) {
    struct Case { std::string text; std::string canonical; };
    // Values equal to the default are left out, so "exr=zip", "colorspace=sRGB" and "noise=0" give
    // an empty text. Options come out in a fixed order whatever the input order. Light groups keep
    // their order and the spelling of their names, while members are sorted and their case is
    // unified: "Fill=U2 ,l7" becomes "Fill=L7,U2". A group may be called Auto, because "Auto=SUN"
    // has its own '=' and is therefore not the preset.
    const Case cases[] = {
        {"", ""},
        {" ; ;; ", ""},
        {"DEPTH=16", "depth=16"},
        {"depth=0016", "depth=16"},
        {"jpeg=100;", "jpeg=100"},
        {"exr=ZIPS", "exr=zips"},
        {"exr=zip", ""},
        {"colorspace=sRGB", ""},
        {"colorspace=ACEScg", "colorspace=acescg"},
        {"multimatte=Chair,Table,Lamp", "multimatte=Chair,Table,Lamp"},
        {"multilayer=TRUE;noisy=false", "multilayer=1"},
        {"alpha=premult", "alpha=premultiplied"},
        {"video=h265", "video=hevc"},
        {"video=NONE;elementvideo=1", "video=none;elementvideo=1"},
        {"pattern=render_<element>.<frame>", "pattern=render_<element>.<frame>"},
        // The presets stay words: the groups they stand for depend on the scene rendered.
        {"lightselect=auto", "lightselect=auto"},
        {"lightselect=AUTO", "lightselect=auto"},
        {"lightselect=each", "lightselect=each"},
        {"lightselect=EACH", "lightselect=each"},
        {"lightselect=Auto=SUN", "lightselect=Auto=sun"},
        {"lightselect=Sun=sun|Environment=env|Emissive=emissive|Lights=lights|ViewerLights=user",
         "lightselect=Sun=sun|Environment=env|Emissive=emissive|Lights=lights|ViewerLights=user"},
        {"lightselect=Key=SUN,l0| Fill=U2 ,l7;lightselectmode=Split", "lightselect=Key=sun,L0|Fill=L7,U2;lightselectmode=split"},
        {"noise=0", ""},
        {"noise=0.05;noisemin=32;density=1", "noise=0.0500000007;noisemin=32;density=1"},
        {"aoradius=2.5;denoiseelements=true", "denoiseelements=1;aoradius=2.5"},
        {"density=1;noise=1;depth=8;padding=6;elementformat=exr", "depth=8;elementformat=exr;padding=6;noise=1;density=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        OutputOptions parsed = parseOutputOptions(c.text);
        std::string canonical = formatOutputOptions(parsed);
        EXPECT_EQ(canonical, c.canonical);
        // Comparing records as well as texts shows that dropping default values loses nothing:
        // "exr=zip" is written as an empty text, which must read back as the same record.
        EXPECT_EQ(parseOutputOptions(canonical), parsed);
    }
}

TEST(OutputOptions, EveryFaultHasItsMessage) {
    struct Case { std::string text; const char* message; };
    // Similar inputs fail at different stages. For the depth, 24 is a number in range but not a
    // permitted one, 64 is out of range, and "0000016" is refused as a number although "0016" is
    // accepted. Option names are folded to lower case before they are reported, as "Foo" shows,
    // but they are not trimmed, so "jpeg " with its space is unknown. The messages are compared in
    // full, so rewording one means changing its row.
    const Case cases[] = {
        {"jpeg", "Output option without '=': jpeg"},
        {"depth=16;Depth=32", "Duplicate output option: depth"},
        {"depth=24", "Output bit depth must be 8, 16 or 32"},
        {"depth=64", "Output bit depth out of range"},
        {"depth=0000016", "Invalid output bit depth"},
        {"jpeg=0", "Output JPEG quality out of range"},
        {"jpeg=9x", "Invalid output JPEG quality"},
        {"exr=piz", "EXR compression must be none, zips or zip (PIZ / DWAA are not available)"},
        {"multimatte=a,b,c,d", "MultiMatte takes up to three object names"},
        {"multimatte=" + std::string(601, 'm'), "MultiMatte takes up to three object names"},
        {"colorspace=p3", "Output colorspace must be rec709 or acescg"},
        {"alpha=yes", "Alpha must be none, straight or premultiplied"},
        {"elementformat=png", "Element format must be auto, same or exr"},
        {"pattern=<name>_<Element>", "Output naming pattern needs <element>"},
        {"padding=0", "Output frame padding out of range"},
        {"padding=11", "Output frame padding out of range"},
        {"padding=", "Invalid output frame padding"},
        {"video=av1", "Video codec must be h264, hevc, prores422, prores4444 or none"},
        {"lightselect=A=sun|B=sun", "Light select member in two groups: sun"},
        {"lightselect=auto|Key=sun", "Light select group without '=': auto"},  // a preset is the whole text
        {"lightselectmode=both", "Light select mode must be full, direct, indirect or split"},
        {"aoradius=0", "Ambient occlusion radius must be 0 < r <= 10000 m"},
        {"aoradius=nan", "Ambient occlusion radius must be 0 < r <= 10000 m"},
        {"aoradius=10000.5", "Ambient occlusion radius must be 0 < r <= 10000 m"},
        {"noise=1.5", "Noise threshold must be 0 (off) to 1"},
        {"noise=", "Noise threshold must be 0 (off) to 1"},
        {"noise=0.5x", "Noise threshold must be 0 (off) to 1"},
        {"noisemin=0", "Output adaptive minimum samples out of range"},
        {"multilayer=yes", "Invalid output multilayer flag"},
        {"noisy=2", "Invalid output noisy flag"},
        {"elementvideo=on", "Invalid output element video flag"},
        {"denoiseelements=x", "Invalid output denoise elements flag"},
        {"density=x", "Invalid output sample density flag"},
        {"jpeg = 90", "Unknown output option: jpeg "},
        {"Foo=1", "Unknown output option: foo"},
    };
    for (const Case& c : cases) EXPECT_EQ(parseError(c.text), c.message) << c.text;
    // This is the accepted side of the length limit: 600 characters pass, while the 601 in the
    // table above are refused.
    EXPECT_EQ(parseError("multimatte=" + std::string(600, 'm')), "(accepted)");
}

// Floats are written with nine significant digits so every value reads back exactly.
TEST(OutputOptions, FloatsRoundTripExactly) {
    // The values have no short decimal form or sit at awkward places: nextafter(1, 0) is the
    // largest float below one. They stay within 0 < r <= 10000, because the parser would refuse a
    // larger radius.
    const float values[] = {0.1f, 1.0f / 3.0f, 1234.56789f, std::nextafter(1.0f, 0.0f), 1e-7f, 9999.999f};
    for (float v : values) {
        OutputOptions o;
        o.aoRadius = v;
        // The threshold must lie between 0 and 1, so larger values are capped: 1234.56789 is
        // tested as a radius but goes in here as 1, otherwise the text would not parse back.
        o.noiseThreshold = std::min(v, 1.0f);
        std::string written = formatOutputOptions(o);
        SCOPED_TRACE(written);
        EXPECT_EQ(parseOutputOptions(written), o);
    }
    // Six digits ("%g") would have lost this one.
    EXPECT_NE(static_cast<float>(*number_text::wholeDouble(number_text::formatGeneral(1.0f / 3.0f, 6))), 1.0f / 3.0f);
}

TEST(OutputOptions, DefaultAndCustomTests) {
    OutputOptions o;
    EXPECT_TRUE(o.isDefault());
    EXPECT_FALSE(hasCustomOutputOptions(o));
    // These three sampling settings make the record differ from the default, yet they do not count
    // as custom output options.
    o.noiseThreshold = 0.02f;
    o.adaptiveMinSamples = 64;
    o.sampleDensity = true;
    EXPECT_FALSE(o.isDefault());
    EXPECT_FALSE(hasCustomOutputOptions(o));
    // The default padding is 4, so 5 is a real change, and this one does count as custom.
    o.framePadding = 5;
    EXPECT_TRUE(hasCustomOutputOptions(o));
    OutputOptions nan;
    // NaN compares unequal to any number, so a record holding it must not pass for the default
    // one.
    nan.aoRadius = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(nan.isDefault());
}
