// The output dialog's values: reading the controls with their checks in order, the format
// summary and the file description, light select groups and the watermark form's checks.

#include "app/records/light_select.h"
#include "app/records/output_options.h"
#include "ui/render/light_select_form.h"
#include "ui/render/output_controls.h"
#include "ui/render/output_summaries.h"
#include "ui/render/watermark_form.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>

namespace {

using namespace render_output;

// Checks the values behind the output dialog and its two sub-forms by calling their functions
// directly, with no window open. Options are turned into control texts, edited as a user would,
// then read back, which gives either a message or the stored values; an empty message means
// success. Light select goes from source rows to assignments to one text and back, and the
// watermark form turns fractions into percent texts and back. This helper builds the dialog state
// most of the output tests start from, where bit n of the mask stands for element n.
RenderOutputDialogState stateFor(const char* output, std::uint32_t mask = 0) {
    RenderOutputDialogState s;
    s.outputPath = output;
    s.elementMask = mask;
    return s;
}

// One edited control against the message it gives and what it stores.
TEST(OutputControls, ChecksInOrder) {
    // The messages are compared whole, so a change of wording in the dialog has to be made here
    // too.
    const std::string ao = "Ambient occlusion radius must be a distance in meters (0 < r <= 10000).";
    const std::string threshold = "Noise threshold must be above 0 and at most 1 (V-Ray default 0.01).";
    const std::string samples = "Minimum samples must be 1 to 100000.";
    const std::string matte = "MultiMatte: up to three object names, separated by commas.";
    const std::string jpeg = "JPEG quality must be 1 to 100.";
    struct Case {
        const char* what;
        // These are plain function pointers, so the lambdas in the table can't capture anything;
        // what they need comes in as the argument.
        void (*edit)(RenderOutputControls&);
        std::string message;
        // Null for refused input, where only the message is compared.
        void (*check)(const OutputOptions&);
    };
    // Some values are stored as 0 in place of the number typed: radius 1.0 reads like an empty
    // field, and 16 minimum samples give 0 while 17 stays 17. A leading blank in the radius is
    // accepted but a trailing one is refused. With adaptive off, the threshold text isn't parsed
    // at all and sample density is dropped. The case with both a bad matte and an empty quality
    // fixes the order of the checks, as only the first message comes back.
    const Case cases[] = {
        {"empty radius", [](RenderOutputControls& c) { c.aoRadius = ""; }, "", [](const OutputOptions& o) { EXPECT_EQ(o.aoRadius, 0.0f); }},
        {"radius 1.0", [](RenderOutputControls& c) { c.aoRadius = "1.0"; }, "", [](const OutputOptions& o) { EXPECT_EQ(o.aoRadius, 0.0f); }},
        {"radius 10000", [](RenderOutputControls& c) { c.aoRadius = " 10000"; }, "", [](const OutputOptions& o) { EXPECT_EQ(o.aoRadius, 10000.0f); }},
        {"radius 0", [](RenderOutputControls& c) { c.aoRadius = "0"; }, ao, nullptr},
        {"radius -2", [](RenderOutputControls& c) { c.aoRadius = "-2"; }, ao, nullptr},
        {"radius 10000.5", [](RenderOutputControls& c) { c.aoRadius = "10000.5"; }, ao, nullptr},
        {"radius with unit", [](RenderOutputControls& c) { c.aoRadius = "2m"; }, ao, nullptr},
        {"radius trailing blank", [](RenderOutputControls& c) { c.aoRadius = "2 "; }, ao, nullptr},
        {"adaptive off ignores letters",
         [](RenderOutputControls& c) { c.noiseThreshold = "abc"; c.sampleDensity = true; }, "",
         [](const OutputOptions& o) { EXPECT_EQ(o.noiseThreshold, 0.0f); EXPECT_FALSE(o.sampleDensity); }},
        {"adaptive letters", [](RenderOutputControls& c) { c.adaptive = true; c.noiseThreshold = "abc"; }, threshold, nullptr},
        {"min samples 16 stores 0", [](RenderOutputControls& c) { c.adaptive = true; c.minSamples = "16"; }, "",
         [](const OutputOptions& o) { EXPECT_EQ(o.adaptiveMinSamples, 0); EXPECT_FLOAT_EQ(o.noiseThreshold, 0.01f); }},
        {"min samples 17", [](RenderOutputControls& c) { c.adaptive = true; c.minSamples = "17"; }, "",
         [](const OutputOptions& o) { EXPECT_EQ(o.adaptiveMinSamples, 17); }},
        {"min samples 100001", [](RenderOutputControls& c) { c.adaptive = true; c.minSamples = "100001"; }, samples, nullptr},
        {"min samples 0", [](RenderOutputControls& c) { c.adaptive = true; c.minSamples = "0"; }, samples, nullptr},
        {"three names", [](RenderOutputControls& c) { c.multiMatte = "Chair, Table,Lamp  "; }, "",
         [](const OutputOptions& o) { EXPECT_EQ(o.multiMatte, "Chair, Table,Lamp"); }},
        {"four names", [](RenderOutputControls& c) { c.multiMatte = "a,b,c,d"; }, matte, nullptr},
        {"semicolon", [](RenderOutputControls& c) { c.multiMatte = "a;b"; }, matte, nullptr},
        {"empty quality with a png", [](RenderOutputControls& c) { c.jpegQuality = ""; }, jpeg, nullptr},
        {"matte before quality", [](RenderOutputControls& c) { c.jpegQuality = ""; c.multiMatte = "a;b"; }, matte, nullptr},
        {"padding 11", [](RenderOutputControls& c) { c.framePadding = "11"; }, "Frame padding must be 1 to 10 digits.", nullptr},
        {"pattern with blanks", [](RenderOutputControls& c) { c.namingPattern = "<name>_<element>  "; }, "",
         [](const OutputOptions& o) { EXPECT_EQ(o.namingPattern, "<name>_<element>"); }},
        {"pattern without element", [](RenderOutputControls& c) { c.namingPattern = "<name>"; },
         "Output naming pattern needs <element>.\nUse <name>, <element> and <frame>, e.g. <name>.<element>.<frame>", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new state, so nothing stored by one case can satisfy the next.
        RenderOutputDialogState state = stateFor("/r/out.png", 1u << 7);
        // The controls start from valid defaults, so the edited field alone decides the result.
        RenderOutputControls controls = fillRenderOutputControls(state);
        c.edit(controls);
        // This call also writes the options, so it has to run before the case's own check looks at
        // them.
        EXPECT_EQ(readRenderOutputControls(controls, state), c.message);
        if (c.check) c.check(state.options);
    }
}

TEST(OutputControls, FillAndReadRoundTripAndReadInTheCLocale) {
    // Bits 2 and 28 lie far apart, so a slip in the mapping between mask and check boxes shows
    // near both ends.
    RenderOutputDialogState state = stateFor("/r/out.exr", (1u << 2) | (1u << 28));
    OutputOptions& o = state.options;
    o.bitDepth = 32;
    o.exrCompression = ExrCompression::Zips;
    o.alpha = AlphaMode::Premultiplied;
    o.aoRadius = 2.5f;
    o.noiseThreshold = 0.02f;
    o.adaptiveMinSamples = 64;
    o.namingPattern = "<name>-<element>";
    o.videoCodec = VideoCodec::Hevc;  // not shown: passes through
    // Reading writes into the same state, so the comparison at the end needs this copy.
    const RenderOutputDialogState before = state;
    const RenderOutputControls controls = fillRenderOutputControls(state);
    // The control holds a list position and not the depth itself: 32 bits is entry 3.
    EXPECT_EQ(controls.bitDepthIndex, 3);
    // No option says adaptive directly; the tick follows from the noise threshold of 0.02, as a
    // stored 0 means off.
    EXPECT_TRUE(controls.adaptive);
    // The boxes count from 0 and the elements from 1, so bit 2 is box 1 and bit 28 is box 27.
    EXPECT_TRUE(controls.elements[1] && controls.elements[27]);
    // A decimal comma locale must not change how "2.5" reads.
    const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(readRenderOutputControls(controls, state), "");
    // setlocale returns null when the system lacks that locale. Nothing was changed then, and the
    // reading above ran in the locale already set.
    if (previous) std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(state.options, before.options);
    EXPECT_EQ(state.elementMask, before.elementMask);
}

// Covers the short format line and the longer file description together, since both depend on the
// extension and the options.
TEST(OutputSummaries, SummaryAndDescription) {
    struct Case {
        const char* output;
        std::uint32_t mask;
        // Null leaves the default options in place.
        void (*edit)(OutputOptions&);
        std::string summary, description;
    };
    // Diffuse and depth differ in the file type they need: beside an 8-bit PNG, diffuse is a PNG
    // too while depth goes to EXR, and a 32-bit TIFF holds both.
    const std::uint32_t diffuseZ = (1u << 1) | (1u << 8);
    // The description lists at most four extra files. Mask 0xFC gives six elements, and the noisy
    // image makes seven, so four names and the total appear; three elements plus noisy make
    // exactly four and are all named. In a multi-layer EXR the noisy image counts as a layer, so
    // two elements give 3 layers. When the main file isn't an EXR, the layers go to a separate
    // .layers.exr. JPEG quality appears in the short line for 80 but not for the default 95.
    const Case cases[] = {
        {"/r/render.webp", 0, nullptr, "Format: choose .png .jpg .tif .exr .hdr .pfm .bmp or .tga",
         "Choose an output file with a supported extension."},
        {"/r/render", 0, nullptr, "Format: choose .png .jpg .tif .exr .hdr .pfm .bmp or .tga",
         "Choose an output file with a supported extension."},
        {"/r/render.png", diffuseZ, nullptr, "Format: PNG 8-bit",
         "render.png: PNG 8-bit, display-referred sRGB (tonemapped)\r\n+ render.diffuse.png, render.zdepth.exr"},
        {"/r/render.tif", diffuseZ, [](OutputOptions& o) { o.bitDepth = 32; }, "Format: TIFF 32-bit (linear)",
         "render.tif: TIFF 32-bit float, scene-linear (exposure, no tonemap)\r\n+ render.diffuse.tif, render.zdepth.tif"},
        {"/r/a.jpg", 0, nullptr, "Format: JPEG", "a.jpg: JPEG, display-referred sRGB (tonemapped), quality 95"},
        {"/r/a.JPG", 0, [](OutputOptions& o) { o.jpegQuality = 80; o.alpha = AlphaMode::Straight; }, "Format: JPEG \u00B7 q80",
         "a.JPG: JPEG, display-referred sRGB (tonemapped), no alpha in this format, quality 80"},
        {"/r/a.exr", 0, [](OutputOptions& o) { o.bitDepth = 32; o.exrCompression = ExrCompression::Zips; o.alpha = AlphaMode::Straight; },
         "Format: OpenEXR float (linear) zips \u00B7 alpha straight",
         "a.exr: OpenEXR float, scene-linear (exposure, no tonemap), alpha straight, zips"},
        {"/r/a.png", 0xFCu /* elements 2..7 */, [](OutputOptions& o) { o.noisy = true; }, "Format: PNG 8-bit \u00B7 +noisy",
         "a.png: PNG 8-bit, display-referred sRGB (tonemapped)\r\n+ a.noisy.png, a.lighting.exr, a.gi.exr, a.reflection.exr ... (7 files)"},
        {"/r/a.png", (1u << 1) | (1u << 9) | (1u << 10), [](OutputOptions& o) { o.noisy = true; }, "Format: PNG 8-bit \u00B7 +noisy",
         "a.png: PNG 8-bit, display-referred sRGB (tonemapped)\r\n+ a.noisy.png, a.diffuse.png, a.alpha.png, a.objectid.png"},
        {"/r/a.exr", (1u << 2) | (1u << 3), [](OutputOptions& o) { o.multilayer = true; o.noisy = true; },
         "Format: OpenEXR half (linear) \u00B7 multi-layer \u00B7 +noisy",
         "a.exr: OpenEXR half, scene-linear (exposure, no tonemap)\r\nMulti-layer EXR: image + 3 layer(s)"},
        {"/r/render.png", (1u << 2) | (1u << 3), [](OutputOptions& o) { o.multilayer = true; },
         "Format: PNG 8-bit \u00B7 multi-layer",
         "render.png: PNG 8-bit, display-referred sRGB (tonemapped)\r\nMulti-layer EXR: image + 2 layer(s) in render.layers.exr"},
        {"/r/a.hdr", 0, [](OutputOptions& o) { o.lightSelect = "auto"; o.lightSelectMode = LightSelectMode::Split; },
         "Format: Radiance HDR (linear) \u00B7 light select",
         "a.hdr: Radiance HDR, scene-linear (exposure, no tonemap)\r\nLight select (split): Sun, Environment, Emissive, Lights, "
         "ViewerLights (+ other) (one beauty-length pass per group)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        RenderOutputDialogState state = stateFor(c.output, c.mask);
        if (c.edit) c.edit(state.options);
        // The summary needs just the options and the path, while the description takes the whole
        // state because the element mask decides which files it names.
        EXPECT_EQ(outputFormatSummary(state.options, state.outputPath), c.summary);
        EXPECT_EQ(describeOutputFiles(state), c.description);
    }
}

// The line needs three things at once: the option, an animation and at least one element. The test
// starts without the animation, adds it, then takes the elements away.
TEST(OutputSummaries, MovieLineOnlyForAnimationsWithElements) {
    RenderOutputDialogState state = stateFor("/r/a.exr", 1u << 7);
    state.options.elementVideo = true;
    // The line break is part of the searched text, so the sentence must start a line of its own.
    const std::string movie = "\r\nOne movie per element next to the video.";
    EXPECT_EQ(describeOutputFiles(state).find(movie), std::string::npos);
    state.animation = true;
    EXPECT_NE(describeOutputFiles(state).find(movie), std::string::npos);
    state.elementMask = 0;
    EXPECT_EQ(describeOutputFiles(state).find(movie), std::string::npos);
}

TEST(LightSelectForm, LoadEditAndWriteBack) {
    // The three names cover a tag that is cut off for display, a tag that is kept because it
    // starts with a digit, and a name without a tag.
    const std::vector<std::string> lights = {"Key@vray", "Fill@2x", "Rim"};
    // Rows 0 to 2 are Sun, Environment and Emissive. Scene lights follow from row 3 as L0, L1 and
    // so on, then the viewer lights, so with three scene lights the torch is row 6.
    LightSelectFormState s = lightSelectSources(lights, {"Torch"});
    EXPECT_EQ(s.sourceLabels[3], "L0  Key");
    EXPECT_EQ(s.sourceLabels[4], "L1  Fill@2x");
    EXPECT_EQ(s.sourceLabels[6], "U0  Torch (viewer light)");

    // Sun to KeyLight, then L2 and L0 to Interior: groups in the order of their first source.
    assignLightSelectRows(s, {0}, "KeyLight");
    assignLightSelectRows(s, {5, 3}, "Interior");
    // A row without a group still shows where its light goes, after a tab that separates the two
    // columns.
    EXPECT_EQ(lightSelectRowText(s, 1), "Environment (sky / HDRI / background)\t(other)");
    OutputOptions o;
    // Mode 3 is the split contribution, as the summary below spells out.
    s.mode = 3;
    storeLightSelectForm(s, o);
    // A second form built from the same lights starts without assignments, so whatever it holds
    // after loading came from the stored text.
    LightSelectFormState again = lightSelectSources(lights, {"Torch"});
    loadLightSelectText(again, o.lightSelect);
    EXPECT_EQ(again.assignments, s.assignments);
    EXPECT_EQ(lightSelectSummary(o), "Light select (split): KeyLight, Interior (+ other)");

    // Removing every assignment stores nothing and the mode falls back to full.
    unassignLightSelectRows(s, {0, 3, 5});
    // The form's mode is still 3 here; with no groups left to apply it to, storing must not carry
    // it over.
    storeLightSelectForm(s, o);
    EXPECT_EQ(o.lightSelect, "");
    EXPECT_EQ(o.lightSelectMode, LightSelectMode::Full);
    EXPECT_EQ(lightSelectSummary(o), "Light select: off");
}

TEST(LightSelectForm, StoredTexts) {
    struct Case {
        const char* text;
        // Decides how many L rows the form has, and so which members of the text can find a
        // source.
        std::size_t sceneLights;
        std::string preset;
        std::vector<std::string> assignedL;  // group of L0, L1... ("" unassigned)
        // Empty means the written text isn't compared for that case.
        std::string writtenBack;
    };
    // Presets keep their word in lower case and assign no rows. The word "lights" is spread over
    // the scene lights present, so both L0 and L1 land in All. A group name with a blank in it is
    // rejected, which leaves the rows unassigned.
    const Case cases[] = {
        {"each", 2, "each", {"", ""}, "each"},
        {"AUTO", 2, "auto", {"", ""}, "auto"},
        {"All=lights", 2, "", {"All", "All"}, ""},
        {"Two=l1", 0, "", {}, ""},  // without scene lights the member is dropped
        {"Bad name=sun", 1, "", {""}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LightSelectFormState s = lightSelectSources(std::vector<std::string>(c.sceneLights, "Lamp"), {});
        loadLightSelectText(s, c.text);
        EXPECT_EQ(s.preset, c.preset);
        for (std::size_t i = 0; i < c.assignedL.size(); ++i) {
            const auto found = s.assignments.find("L" + std::to_string(i));
            // A source without a group has no entry in the map, so a missing key is read as the
            // empty name.
            EXPECT_EQ(found == s.assignments.end() ? "" : found->second, c.assignedL[i]);
        }
        if (!c.writtenBack.empty()) {
            EXPECT_EQ(lightSelectTextFromForm(s), c.writtenBack);
        }
        // Under a preset the rows show the preset mark instead of a group, since the assignments
        // are empty.
        if (c.preset == "each") {
            EXPECT_EQ(lightSelectRowText(s, 0), "Sun\t(preset)");
        }
    }
    // A group of all scene lights is written back with each light listed.
    LightSelectFormState s = lightSelectSources({"a", "b"}, {});
    loadLightSelectText(s, "All=lights");
    OutputOptions o;
    storeLightSelectForm(s, o);
    const std::vector<LightSelectGroup> groups = parseLightSelectGroups(o.lightSelect);
    ASSERT_EQ(groups.size(), 1u);
    // The flag for all lights is gone and the numbers 0 and 1 take its place, so the stored group
    // names just the lights the form knew.
    EXPECT_FALSE(groups[0].lights);
    EXPECT_EQ(groups[0].lightNumbers, (std::vector<std::int32_t>{0, 1}));
}

// A preset saved in a project and read back opens the form on that preset, also without a
// light list, and OK keeps the word rather than the groups it stands for today.
TEST(LightSelectForm, PresetsSurviveAReload) {
    const std::pair<const char*, const char*> cases[] = {{"auto", "auto"}, {"AUTO", "auto"}, {"Each", "each"}};
    for (const auto& [typed, preset] : cases) {
        SCOPED_TRACE(typed);
        // The direct mode goes along so that the reload is tested on more than the word alone.
        const OutputOptions saved = parseOutputOptions(std::string("lightselect=") + typed + ";lightselectmode=direct");
        OutputOptions reloaded = parseOutputOptions(formatOutputOptions(saved));
        // Saving and parsing again must change nothing, including a preset typed in capitals.
        EXPECT_EQ(reloaded, saved);
        for (std::size_t lights : {0u, 3u}) {
            LightSelectFormState s = lightSelectSources(std::vector<std::string>(lights, "Lamp"), {});
            // The loaded text holds the groups or the preset but not the mode, so the mode is
            // handed over separately.
            s.mode = static_cast<int>(reloaded.lightSelectMode);
            loadLightSelectText(s, reloaded.lightSelect);
            EXPECT_EQ(s.preset, preset);
            EXPECT_TRUE(s.assignments.empty());
            // Starting from a full copy lets one comparison catch a change to any option, not just
            // to the light select text.
            OutputOptions written = reloaded;
            storeLightSelectForm(s, written);
            EXPECT_EQ(written, reloaded);
        }
    }
    const OutputOptions automatic = parseOutputOptions("lightselect=Auto");
    EXPECT_EQ(lightSelectSummary(automatic), "Light select (full): Sun, Environment, Emissive, Lights, ViewerLights (+ other)");
}

// Group names that differ in letter case alone are one group for the text, so the form joins
// them under the first spelling; the text never holds more groups than it may.
TEST(LightSelectForm, AssignJoinsGroupsByNameAndKeepsTheGroupLimit) {
    // With two scene lights the rows are 3 for L0, 4 for L1 and 5 for the torch, U0.
    LightSelectFormState s = lightSelectSources({"a", "b"}, {"Torch"});
    EXPECT_TRUE(assignLightSelectRows(s, {0}, "Key"));
    EXPECT_TRUE(assignLightSelectRows(s, {3}, "key"));
    EXPECT_TRUE(assignLightSelectRows(s, {5}, "KEY"));
    EXPECT_TRUE(assignLightSelectRows(s, {4}, "Fill"));
    // The row was assigned with "key" but shows the spelling given first.
    EXPECT_EQ(lightSelectRowText(s, 3), "L0  a\tKey");
    const std::string text = lightSelectTextFromForm(s);
    // Groups are written in the order of their first source and members in row order: Key starts
    // at row 0, Fill at row 4, and U0 joins Key although its row comes after L1.
    EXPECT_EQ(text, "Key=sun,L0,U0|Fill=L1");
    EXPECT_EQ(parseLightSelectGroups(text).size(), 2u);
    OutputOptions o;
    storeLightSelectForm(s, o);
    EXPECT_EQ(lightSelectSummary(o), "Light select (full): Key, Fill (+ other)");

    // 65 sources: each of the first 64 gets a group of its own, the last may only join one.
    LightSelectFormState many = lightSelectSources(std::vector<std::string>(62, "Lamp"), {});
    // Three fixed sources and 62 lights make 65, one more than the limit of 64 groups.
    ASSERT_EQ(many.sourceKeys.size(), kMaxLightSelectGroups + 1);
    for (std::size_t row = 0; row < kMaxLightSelectGroups; ++row) {
        // The later steps need all 64 groups in place, so the test stops at the first refusal.
        ASSERT_TRUE(assignLightSelectRows(many, {row}, "G" + std::to_string(row)));
    }
    // A refused call must leave every assignment alone, so the map is copied before the attempt.
    const auto before = many.assignments;
    EXPECT_FALSE(assignLightSelectRows(many, {64}, "G64"));
    EXPECT_EQ(many.assignments, before);
    EXPECT_TRUE(assignLightSelectRows(many, {63, 64}, "Extra"));  // G63 loses its only source: still 64
    // Row 63 is L60, as the scene lights start at row 3.
    EXPECT_EQ(many.assignments.at("L60"), "Extra");
    // Row 64 leaves Extra, which still holds L60, and joins G5 through a name in another letter
    // case. No group is added or lost.
    EXPECT_TRUE(assignLightSelectRows(many, {64}, "g5"));
    EXPECT_EQ(many.assignments.at("L61"), "G5");
    EXPECT_EQ(parseLightSelectGroups(lightSelectTextFromForm(many)).size(), kMaxLightSelectGroups);
}

// The presets are described in words of their own, and "auto" names five groups even though no
// light list is given.
TEST(LightSelectForm, Summaries) {
    OutputOptions o;
    o.lightSelect = "auto";
    EXPECT_EQ(lightSelectSummary(o), "Light select (full): Sun, Environment, Emissive, Lights, ViewerLights (+ other)");
    o.lightSelect = "each";
    o.lightSelectMode = LightSelectMode::Direct;
    EXPECT_EQ(lightSelectSummary(o), "Light select (direct): one element per light + Sun, Environment, Emissive");
    // A text that yields no group is reported as invalid rather than as off, and the mode is still
    // shown.
    o.lightSelect = "=";
    EXPECT_EQ(lightSelectSummary(o), "Light select (direct): invalid");
}

TEST(LightSelectForm, DisplayNames) {
    // A tag is cut at the last @ when it starts with a lower-case letter, as in "vray" or "v_2". A
    // capital, a leading digit, a dot or a blank keeps the whole name, and so does an empty tag or
    // an empty name before the @. "a@b@tag" loses its last part only.
    const std::pair<const char*, const char*> cases[] = {
        {"Key@vray", "Key"}, {"Key@v_2", "Key"}, {"Key@2x", "Key@2x"}, {"Key@Vray", "Key@Vray"}, {"Key@v.2", "Key@v.2"},
        {"Key@a b", "Key@a b"}, {"@vray", "@vray"}, {"Key@", "Key@"}, {"a@b@tag", "a@b"}};
    for (const auto& [name, shown] : cases) EXPECT_EQ(lightDisplayName(name), shown) << name;
}

TEST(WatermarkForm, DefaultsPercentFieldsAndLogos) {
    // The lookup turns a stored image index into a path; this one always answers with an empty
    // path, so the form opens without a logo.
    const WatermarkControls shown = watermarkControlsOf(WatermarkWords{}, [](float) { return std::filesystem::path(); });
    // The words hold fractions and the form shows percent, so a size of 0.15 appears as 15.
    EXPECT_EQ(shown.size, "15");
    EXPECT_EQ(shown.opacity, "80");
    EXPECT_EQ(shown.margin, "2");
    EXPECT_STREQ(kWatermarkPositions[static_cast<std::size_t>(shown.position)], "Bottom right");

    const struct {
        const char* text;
        int lower, upper;
        const char* label;
        std::string message;
        // Compared only when the message is empty; the 0 in the refused cases has no meaning.
        float value;
    } fields[] = {{"1", 2, 100, "Size", "Size must be 2 to 100 %.", 0},
                  {"12.5", 2, 100, "Size", "", 0.125f},
                  {"25", 0, 25, "Margin", "", 0.25f},
                  {"25.5", 0, 25, "Margin", "Margin must be 0 to 25 %.", 0},
                  {"0", 0, 100, "Opacity", "", 0},
                  {"", 0, 100, "Opacity", "Opacity must be 0 to 100 %.", 0}};
    for (const auto& f : fields) {
        // Both limits belong to the range: 25 passes for a margin of 0 to 25, while 25.5 is
        // refused. An empty field counts as out of range and not as 0.
        const PercentRead r = readPercentText(f.text, f.lower, f.upper, f.label);
        EXPECT_EQ(r.message, f.message) << f.text;
        // The value is optional, so it's read only when the text was accepted.
        if (f.message.empty()) {
            EXPECT_FLOAT_EQ(*r.value, f.value) << f.text;
        }
    }
    WatermarkWords stored;
    stored.size = 0.125f;
    // 0.125 keeps its decimal as 12.5, while whole percents are shown without one.
    EXPECT_EQ(watermarkControlsOf(stored, nullptr).size, "12.5");

    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "watermark_logos";
    std::filesystem::create_directories(dir);
    // Every file holds a single letter, so these cases turn on the name and on whether the file
    // exists, not on image data.
    for (const char* name : {"logo.gif", "logo.hdr", "logo.psd", "logo.png"}) std::ofstream(dir / name) << "x";
    const std::string unusable = "Choose an existing PNG, TIFF, JPEG or BMP image (PNG / TIFF keep the logo's transparency).";
    const struct {
        std::filesystem::path path;
        std::string message;
    } logos[] = {{dir / "logo.gif", ""}, {dir / "logo.hdr", ""}, {dir / "logo.psd", unusable}, {dir / "missing.png", unusable},
                  {dir / "logo.png" / "a.png", unusable},  // through a file: missing, not unreadable
                  {"", ""}};
    for (const auto& l : logos) {
        // The other fields come from valid defaults, so a message can only be about the image.
        WatermarkControls c = shown;
        c.enabled = true;
        c.imagePath = l.path.string();
        const WatermarkRead r = readWatermarkControls(c, [](const std::filesystem::path&) { return 3.0f; });
        EXPECT_EQ(r.message, l.message) << l.path;
        if (l.message.empty()) {
            EXPECT_EQ(r.words->imageIndex, l.path.empty() ? 0.0f : 3.0f);
        }
    }
    // A full plate list keeps the form open with its sentence.
    WatermarkControls full = shown;
    full.imagePath = (dir / "logo.gif").string();
    // The body only throws, so the return type has to be written out; it would otherwise be
    // deduced as void.
    const WatermarkRead refused = readWatermarkControls(full, [](const std::filesystem::path&) -> float {
        throw std::runtime_error("Too many background plate files");
    });
    // The exception's text becomes the message, with a full stop added.
    EXPECT_EQ(refused.message, "Too many background plate files.");

    WatermarkWords on;
    on.enabled = 1;
    // Switched on but without an image there is nothing to draw, so the summary says off.
    EXPECT_EQ(watermarkSummary(on, ""), "Watermark: off");
    EXPECT_EQ(watermarkSummary(on, "/x/logo.png"), "Watermark: logo.png, Bottom right");
    // The switch is stored as a float, and 0.4 must still read as off.
    on.enabled = 0.4f;
    EXPECT_EQ(watermarkSummary(on, "/x/logo.png"), "Watermark: off");
}

}  // namespace
