/*
 * Checks how render elements, naming patterns, image formats and render choices are read from text
 * or numbers, and how they are written back. Most tests are tables of inputs with the expected
 * result, including the values just inside and just outside a limit. Faults are reported in
 * different ways: element lists and naming patterns throw std::invalid_argument, which two helpers
 * turn into strings, whereas resolutions, regions and upscale methods come back as an empty
 * result. Lookups by number fall back to a default name for a number they do not know.
 */
#include "app/records/output_formats.h"
#include "app/records/render_choices.h"
#include "app/records/render_elements.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace {

// Parses and formats in one go, so a table row can hold either the canonical list or the error.
// The prefix keeps a message from being mistaken for a list.
std::string elementsOrError(std::string_view textValue) {
    try {
        return formatRenderElementList(parseRenderElements(textValue));
    } catch (const std::invalid_argument& e) {
        return std::string("error: ") + e.what();
    }
}

// The validator returns nothing useful on success, so "(valid)" stands for the case where it did
// not throw.
std::string patternError(std::string_view pattern) {
    try {
        validateNamingPattern(pattern);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(valid)";
}

}  // namespace

TEST(RenderElements, ListsParseByKeyOrLabelInElementOrder) {
    struct Case { std::string text; std::string result; };
    // Both keys and labels are accepted without regard to case, empty items are skipped and
    // duplicates merge. "beauty" is a known name but adds no entry. "depth" is neither a key nor a
    // label, since the element is "zdepth" or "Z-depth". In the error text the two bytes of the
    // accented letter are replaced by a single '?'.
    const Case cases[] = {
        {"Z-depth, normals ,GI", "gi,normals,zdepth"},
        {"beauty", ""},
        {"zdepth,zdepth,", "zdepth"},
        {"Object ID,MATERIALID, ,cryptoasset", "objectid,materialid,cryptoasset"},
        {"World position (P),multimatte", "worldposition,multimatte"},
        {"depth", "error: Unknown render element: depth"},
        {"gi,caf\xC3\xA9", "error: Unknown render element: caf?"},
    };
    for (const Case& c : cases) EXPECT_EQ(elementsOrError(c.text), c.result) << c.text;
    // The names stand in the text as 8, 7, 3, and the list comes out ascending.
    EXPECT_EQ(parseRenderElements("Z-depth, normals ,GI"), (RenderElementList{3, 7, 8}));
    // Formatting also tidies a list built by hand: 0 and 29 are dropped, the second 8 is merged,
    // and 3 goes before 8.
    EXPECT_EQ(formatRenderElementList({0, 8, 3, 8, 29}), "gi,zdepth");
    EXPECT_EQ(renderElementName(28), "multimatte");
    EXPECT_EQ(renderElementName(29), "beauty");
    EXPECT_TRUE(renderElementInfo(8).utility && renderElementInfo(8).floatPass);
    EXPECT_TRUE(elementsShareBeautyPass({2, 3, 6}));
    // One element outside the beauty pass, here 7 (normals), is enough to make the answer false.
    EXPECT_FALSE(elementsShareBeautyPass({2, 7}));
}

TEST(RenderElements, NamingPatterns) {
    struct Case { std::string pattern; const char* result; };
    // The token "<element>" is nine characters long, so 191 letters make exactly 200 and pass,
    // while 192 make 201. Tokens are case-sensitive. "<name>_<Element>" lacks the required token
    // and also holds an unknown one, and the message about the missing token wins.
    const Case cases[] = {
        {"", "(valid)"},
        {"render_<element>.<frame>", "(valid)"},
        {"<name>_<element>_<element>", "(valid)"},
        {std::string(191, 'a') + "<element>", "(valid)"},
        {std::string(192, 'a') + "<element>", "Output naming pattern is longer than 200 characters"},
        {"<name>_<Element>", "Output naming pattern needs <element>"},
        {"<name>_<element>_<camera>", "Output naming pattern has an invalid character or unknown token"},
        {"<name>;<element>", "Output naming pattern has an invalid character or unknown token"},
        {"a/<element>", "Output naming pattern has an invalid character or unknown token"},
        {"a\t<element>", "Output naming pattern has an invalid character or unknown token"},
    };
    for (const Case& c : cases) EXPECT_EQ(patternError(c.pattern), c.result) << c.pattern;
}

TEST(OutputFormats, ExtensionsAndBitDepths) {
    struct Ext { const char* path; ImageFormat format; };
    // Only the part after the last dot counts, in any letter case, so "archive.tar.exr" is EXR. A
    // name that starts with its sole dot, such as ".png", has no extension.
    const Ext exts[] = {
        {"shot.JPEG", ImageFormat::Jpeg}, {"archive.tar.exr", ImageFormat::Exr}, {".png", ImageFormat::Unknown},
        {"out/a.tif", ImageFormat::Tiff}, {"a.Hdr", ImageFormat::Hdr},          {"a.pfm", ImageFormat::Pfm},
        {"a.bmp", ImageFormat::Bmp},      {"a.tga", ImageFormat::Tga},          {"a.webp", ImageFormat::Unknown},
        {"noext", ImageFormat::Unknown},
    };
    for (const Ext& e : exts) EXPECT_EQ(imageFormatFromExtension(e.path), e.format) << e.path;

    struct Depth { ImageFormat format; std::uint32_t requested, written; };
    // A request of 0 selects the format's own default: 8 for PNG, 16 for TIFF and EXR, 32 for PFM.
    // A depth the format cannot hold is replaced without an error: PNG turns 32 into 16, HDR turns
    // 8 into 32 and JPEG turns 16 into 8.
    const Depth depths[] = {
        {ImageFormat::Png, 0, 8},   {ImageFormat::Png, 16, 16},   {ImageFormat::Png, 32, 16},
        {ImageFormat::Tiff, 0, 16}, {ImageFormat::Tiff, 8, 8},    {ImageFormat::Tiff, 32, 32},
        {ImageFormat::Exr, 0, 16},  {ImageFormat::Exr, 32, 32},   {ImageFormat::Hdr, 8, 32},
        {ImageFormat::Pfm, 0, 32},  {ImageFormat::Jpeg, 16, 8},   {ImageFormat::Unknown, 32, 8},
    };
    for (const Depth& d : depths) {
        EXPECT_EQ(effectiveBitDepth(d.format, d.requested), d.written)
            << static_cast<int>(d.format) << " " << d.requested;
    }
}

TEST(RenderChoices, ResolutionRegionUpscaleAndQuality) {
    struct Size { const char* text; bool ok; };
    // Each side may be 16 to 8192, so 15 and 8193 fail. Trailing text or a missing side refuses
    // the whole string.
    const Size sizes[] = {
        {"1920x1080", true}, {"1920X1080", true}, {"8192x8192", true}, {"16x16", true},
        {"1920x1080p", false}, {"15x100", false}, {"8193x100", false}, {"1920", false}, {"x1080", false},
    };
    for (const Size& s : sizes) EXPECT_EQ(parseResolution(s.text).has_value(), s.ok) << s.text;
    EXPECT_EQ(parseResolution("1920X1080")->height, 1080u);

    struct Region { const char* text; bool present; bool crop; };
    // A region needs a positive size and coordinates within 0 to 1, so equal left and right edges,
    // 1.5 and NaN are refused. The crop word, unlike the 'x' of a resolution, must be in lower
    // case.
    const Region regions[] = {
        {"0,0,1,1", true, false}, {"0.2,0.2,0.8,0.8,crop", true, true}, {"0.5,0,0.5,1", false, false},
        {"0,0,1,1,Crop", false, false}, {"0,0,1", false, false}, {"0,0,1.5,1", false, false},
        {"nan,0,1,1", false, false},
    };
    for (const Region& r : regions) {
        auto region = parseRegion(r.text);
        EXPECT_EQ(region.has_value(), r.present) << r.text;
        // A failed EXPECT does not stop the test, so the region is read only if there is one.
        if (region) {
            EXPECT_EQ(region->crop, r.crop) << r.text;
        }
    }
    RenderRegion crop{0.25f, 0.1f, 0.75f, 0.9f, true};
    EXPECT_EQ(formatRegionArgument(crop), "0.25,0.1,0.75,0.9,crop");
    EXPECT_EQ(parseRegion(formatRegionArgument(crop)), crop);

    EXPECT_EQ(parseUpscaleMethod("DLSS-RR"), UpscaleMethod::DlssRr);
    EXPECT_FALSE(parseUpscaleMethod("bicubic"));
    // 9 is not a known method, and its name falls back to "auto".
    EXPECT_EQ(upscaleMethodName(static_cast<UpscaleMethod>(9)), "auto");
    EXPECT_EQ(upscaleMethodName(UpscaleMethod::Lanczos), "lanczos");

    EXPECT_EQ(qualityLevelName(2), "Medium");
    EXPECT_EQ(qualityLevelName(0), "Custom");
    EXPECT_EQ(qualityLevelName(5), "Custom");
    // ASSERT ends the test on a null pointer, which the next line would dereference.
    ASSERT_NE(qualityLevel(4), nullptr);
    EXPECT_EQ(qualityLevel(4)->maxSamples, 4096u);
    EXPECT_FLOAT_EQ(qualityLevel(1)->noiseThreshold, 0.07f);
}

TEST(RenderChoices, ProjectionModeFromTheSettingsWord) {
    struct Case { float word; std::int32_t mode; };
    // Halves round up and the result is clamped to 0..5: 2.5 gives 3, 2.49 gives 2 and 9 gives 5.
    // Clamping does not apply to values that do not fit a 32-bit integer: infinity and 3e9 give 0,
    // as NaN does, and not 5.
    const Case cases[] = {
        {2.5f, 3}, {2.49f, 2}, {-1.0f, 0}, {9.0f, 5}, {1.0f, 1}, {-0.5f, 0}, {5.5f, 5},
        {std::numeric_limits<float>::quiet_NaN(), 0}, {std::numeric_limits<float>::infinity(), 0}, {3e9f, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(projectionModeFromWord(c.word), c.mode) << c.word;
    LightingSettings settings;
    EXPECT_EQ(projectionMode(settings), 0);
    // The mode is read from the settings block by the same rounding rule, so 2.5 means mode 3 here
    // too.
    settings[lighting::word::panoramaMode] = 2.5f;
    EXPECT_EQ(projectionMode(settings), 3);
}
