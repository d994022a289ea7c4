// The renderer plug-in loaded with dlopen by the test host, as the modelling host loads it: its
// exports, class descriptor, class lookups, browser entries, tools functions, parameters and
// settings rollout.

#include "host/max_plugin/k4pentrax.h"
#include "max_plugin_host.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using max_test_host::HostClass;
using max_test_host::Rollout;

// Only the types come from the plug-in's header: decltype follows each declaration there, while
// the addresses are looked up by name at run time, so the test program itself links against none
// of the exports.
struct Plugin {
    decltype(&LibVersion) version;
    decltype(&LibInitialize) initialize;
    decltype(&LibNumberClasses) numberClasses;
    decltype(&LibClassDesc) classDesc;
    decltype(&LibDescription) description;
    decltype(&LibShutdown) shutdown;
};

// The module is loaded once, by the initialiser of the static on the first call, and is not closed
// again, so the tests share one copy and whatever state it keeps between them. RTLD_NOW makes an
// unresolved host call fail here instead of in the middle of a test. If the load fails, the
// failure is recorded and the pointers are all null, which SetUp then catches.
const Plugin& plugin() {
    static const Plugin loaded = [] {
        void* module = dlopen(K4PENTRAX_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!module) ADD_FAILURE() << dlerror();
        // The null check matters because glibc takes a null handle as RTLD_DEFAULT and would
        // search the whole program for the name.
        auto find = [module](const char* name) { return module ? dlsym(module, name) : nullptr; };
        Plugin p;
        p.version = reinterpret_cast<decltype(p.version)>(find("LibVersion"));
        p.initialize = reinterpret_cast<decltype(p.initialize)>(find("LibInitialize"));
        p.numberClasses = reinterpret_cast<decltype(p.numberClasses)>(find("LibNumberClasses"));
        p.classDesc = reinterpret_cast<decltype(p.classDesc)>(find("LibClassDesc"));
        p.description = reinterpret_cast<decltype(p.description)>(find("LibDescription"));
        p.shutdown = reinterpret_cast<decltype(p.shutdown)>(find("LibShutdown"));
        return p;
    }();
    return loaded;
}

// Dereferences without a check, so it may be used only after SetUp has asserted that classDesc was
// found.
const k4_class_descriptor& descriptor() { return *plugin().classDesc(0); }

constexpr host_class_id kBrowserEntryId{0x5e19378b, 0x55535e13};
constexpr host_class_id kMaterialSideId{0x5537445b, 0x70a97e02};
constexpr host_class_id kRendererSideId{0x25d24114, 0x0dbe505f};
constexpr int32_t kNotifyStartup = 80, kNotifyShutdown = 73;

// Both callbacks ignore their arguments, so a case's answer shows which side was asked and how the
// two answers were joined, not what was passed.
int32_t acceptAll(const host_compatibility*, void*) { return 1; }
int32_t refuseAll(const host_compatibility*, void*) { return 0; }

// The renderer class as the host makes it from the descriptor, with the interfaces it carries.
HostClass rendererClass() {
    const k4_class_descriptor& d = descriptor();
    HostClass cls{d.superClassId, d.classId, d.className, d.nonLocalizedClassName, {}};
    // The descriptor's interface list ends with a null pointer. The pointers are copied, not the
    // interfaces, so the class made here refers to objects inside the plug-in.
    for (host_interface* const* iface = d.interfaces; *iface; ++iface) cls.interfaces.push_back(*iface);
    return cls;
}

// The value keeps the caller's pointer, so the characters must live until the tools call returns.
k4_value text(const char* value) { return k4_value{K4_VALUE_STRING, 0, value}; }

struct ToolsAnswer {
    int32_t status;
    k4_value value;
};

ToolsAnswer tools(int32_t id, std::vector<k4_value> args = {}) {
    // The answer starts as type 0 with integer -99, which no case expects, so a function that
    // leaves its result unwritten cannot pass for one that answered 0 or -1.
    ToolsAnswer answer{0, {0, -99, nullptr}};
    answer.status =
        descriptor().tools->call(id, args.data(), static_cast<int32_t>(args.size()), &answer.value);
    return answer;
}

// SetUp clears the host's records but does not touch the plug-in's own state, so a test that calls
// initialize must call shutdown before it ends. A fatal assertion in SetUp keeps the test body
// from running with null pointers.
class MaxPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        max_test_host::resetPluginHost();
        ASSERT_NE(plugin().classDesc, nullptr);
    }
};

// The counts are taken before and after shutdown, so whatever initialize registers has to be given
// back: two notifications, one window class and one window all return to 0.
TEST_F(MaxPlugin, ExportsAnswerTheirValuesAndInitializeSetsUpWhatShutdownRemoves) {
    EXPECT_EQ(plugin().version(), 0x65904000u);
    EXPECT_EQ(plugin().numberClasses(), 1);
    EXPECT_NE(plugin().classDesc(0), nullptr);
    EXPECT_EQ(plugin().classDesc(1), nullptr);
    EXPECT_STREQ(plugin().description(), "Halcyte renderer");

    EXPECT_EQ(plugin().initialize(), 1);
    EXPECT_EQ(max_test_host::notificationCount(), 2);
    EXPECT_EQ(max_test_host::windowClassCount(), 1);
    EXPECT_EQ(max_test_host::windowCount(), 1);
    // The window must belong to the thread that called initialize, because the host's pump
    // delivers only the calling thread's messages.
    EXPECT_EQ(max_test_host::lastWindowThread(), max_test_host::threadId());

    EXPECT_EQ(plugin().shutdown(), 1);
    EXPECT_EQ(max_test_host::notificationCount(), 0);
    EXPECT_EQ(max_test_host::windowCount(), 0);
    EXPECT_EQ(max_test_host::windowClassCount(), 0);
}

TEST_F(MaxPlugin, DescriptorValuesAndCompatibilityRule) {
    const k4_class_descriptor& d = descriptor();
    EXPECT_EQ(d.isPublic, 1);
    EXPECT_STREQ(d.className, "Halcyte");
    EXPECT_STREQ(d.nonLocalizedClassName, "Halcyte");
    EXPECT_STREQ(d.internalName, "K4_Pentrax");
    EXPECT_EQ(d.superClassId, 0xF00u);
    EXPECT_EQ(d.classId.a, 0x5f578aadu);
    EXPECT_EQ(d.classId.b, 0x13b796ceu);
    EXPECT_STREQ(d.category, "");
    EXPECT_STREQ(d.tools->internalName, "K4PentraxRenderer");
    EXPECT_EQ(d.tools->flags, 4);

    HostClass renderer = rendererClass();
    ASSERT_EQ(renderer.interfaces.size(), 1u);
    // The cast is valid because the interface head is the first member of host_compatibility, so
    // both have the same address.
    auto* side = reinterpret_cast<host_compatibility*>(renderer.interfaces[0]);
    EXPECT_EQ(side->head.id.a, kRendererSideId.a);
    EXPECT_EQ(side->head.id.b, kRendererSideId.b);
    // Superclasses 0xC00 and 0xC10 are accepted. The renderer's own superclass 0xF00, another
    // nearby value and 0 are refused.
    const struct {
        uint32_t superClass;
        int32_t compatible;
    } cases[] = {{0xC00, 1}, {0xC10, 1}, {0xF00, 0}, {0xC20, 0}, {0, 0}};
    for (const auto& c : cases) {
        // The other class has an unrelated id and name and no interfaces, so its superclass alone
        // can decide the answer.
        HostClass other{c.superClass, {1, 2}, "Other", "Other", {}};
        EXPECT_EQ(side->accepts(side, &other), c.compatible) << std::hex << c.superClass;
    }
}

TEST_F(MaxPlugin, IsCompatibleFindsClassesAndAsksBothSides) {
    // The host's directory holds pointers to the classes, and the classes hold pointers to these
    // records. They must all stay alive until the last tools call below; the next SetUp clears the
    // directory.
    host_compatibility materialAccepts{{kMaterialSideId}, acceptAll};
    host_compatibility materialRefuses{{kMaterialSideId}, refuseAll};
    host_compatibility rendererRefuses{{kRendererSideId}, refuseAll};
    HostClass ours = rendererClass();
    HostClass plainRenderer{0xF00, {7, 1}, "Plain Renderer", "PlainRenderer", {}};
    HostClass refusingRenderer{0xF00, {7, 2}, "Refusing Renderer", "RefusingRenderer", {&rendererRefuses.head}};
    HostClass halcyteMaterial{0xC00, {8, 1}, "Halcyte Material", "HalcyteMaterial", {}};
    HostClass halcyteBitmap{0xC10, {8, 2}, "", "Halcyte_Bitmap", {}};
    HostClass pickyMaterial{0xC00, {8, 3}, "Picky Material", "PickyMtl", {&materialAccepts.head}};
    HostClass refusingMaterial{0xC00, {8, 4}, "Refusing Material", "RefusingMaterial", {&materialRefuses.head}};
    for (HostClass* cls : {&ours, &plainRenderer, &refusingRenderer, &halcyteMaterial, &halcyteBitmap, &pickyMaterial,
                           &refusingMaterial})
        max_test_host::addClass(cls);

    // The answer is -1 when either name finds no class of the right kind. Otherwise the sides
    // present are joined with "or": 1 if at least one accepts, 0 if those present refuse, and 1 if
    // neither class carries a side. So the refusing material gives 0 with the plain renderer but 1
    // with ours, whose side accepts 0xC00.
    const struct {
        const char* material;
        const char* renderer;
        int32_t answer;
    } cases[] = {
        {"Halcyte Material", "Halcyte", 1},          // exact names; our renderer side accepts materials
        {"halcyte-MATERIAL", " HALCYTE ", 1},        // case, spaces and punctuation
        {"HALCYTE BITMAP", "Halcyte", 1},            // a map, by its non-localized name
        {"No Such Material", "Halcyte", -1},
        {"Halcyte Material", "No Such Renderer", -1},
        {"Halcyte", "Halcyte", -1},                  // a renderer is no material
        {"Halcyte Material", "Plain Renderer", 1},   // neither side
        {"Picky Material", "Plain Renderer", 1},     // the material side accepts
        {"picky_material", "plain renderer", 1},     // by the normalised localized names
        {"Refusing Material", "Plain Renderer", 0},  // it refuses, no renderer side
        {"Refusing Material", "Halcyte", 1},         // it refuses, the renderer side accepts
        {"Halcyte Material", "Refusing Renderer", 0},
    };
    for (const auto& c : cases) {
        ToolsAnswer answer = tools(0, {text(c.material), text(c.renderer)});
        EXPECT_EQ(answer.status, K4_CALL_OK);
        EXPECT_EQ(answer.value.type, K4_VALUE_INT);
        EXPECT_EQ(answer.value.integer, c.answer) << c.material << " / " << c.renderer;
    }
}

// Ids 0 to 3 are in use, so 4 and -1 test both ends of the range. Function 0 needs two arguments
// and function 3 needs one; giving fewer is reported by status, apart from an unknown id.
TEST_F(MaxPlugin, ToolsFunctionsAnswerVersionUnknownIdsAndMissingArguments) {
    ToolsAnswer version = tools(1);
    EXPECT_EQ(version.status, K4_CALL_OK);
    EXPECT_EQ(version.value.type, K4_VALUE_STRING);
    EXPECT_STREQ(version.value.text, "0.6.0");
    EXPECT_EQ(tools(4).status, K4_CALL_NO_SUCH_FUNCTION);
    EXPECT_EQ(tools(-1).status, K4_CALL_NO_SUCH_FUNCTION);
    EXPECT_EQ(tools(0, {text("a")}).status, K4_CALL_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(tools(3).status, K4_CALL_ARGUMENT_OUT_OF_RANGE);
}

// The six product classes that get browser entries, by their ids.
HostClass productClass(int row, const char* name) {
    static const std::pair<uint32_t, host_class_id> ids[] = {
        {0xC00, {0x56356d01, 0x7a2c4e11}}, {0xC10, {0x56356d10, 0x1b2c3d01}}, {0xC10, {0x56356d11, 0x1b2c3d02}},
        {0xC10, {0x56356d12, 0x1b2c3d03}}, {0xC10, {0x56356d13, 0x1b2c3d04}}, {0xC10, {0x56357312, 0x2e4f6b32}}};
    // The row must be 0 to 5, as nothing checks it. The one name fills both the localized and the
    // non-localized field, so an empty name leaves the class with none at all.
    return HostClass{ids[row].first, ids[row].second, name, name, {}};
}

// Answers the first interface with the browser entry's id, whoever owns it, or null. The cast
// relies on the entry beginning with its interface head.
const host_browser_entry* entryOf(HostClass& cls) {
    for (host_interface* iface : cls.interfaces)
        if (iface->id.a == kBrowserEntryId.a && iface->id.b == kBrowserEntryId.b)
            return reinterpret_cast<host_browser_entry*>(iface);
    return nullptr;
}

TEST_F(MaxPlugin, BrowserEntriesAttachOnceAndDetachKeepingOtherInterfaces) {
    ASSERT_EQ(plugin().initialize(), 1);
    int notificationRecord = 0;
    // The record's content is not used here; its address only has to be non-null, as the later
    // call with a null record attaches nothing.
    max_test_host::notify(kNotifyStartup, &notificationRecord);  // none of the six classes loaded
    EXPECT_EQ(tools(2).value.integer, 0);

    host_interface first{{1, 1}}, second{{2, 2}};
    host_browser_entry foreign{{kBrowserEntryId}, "Other", "Materials\\Other"};
    HostClass material = productClass(0, "Halcyte Material");
    HostClass bitmap = productClass(1, "");
    HostClass noise = productClass(5, "Halcyte Noise");
    HostClass taken = productClass(3, "Taken Map");  // already has somebody else's entry
    // Same superclass as the product material but an id outside the six, so it must stay without
    // an entry.
    HostClass plain{0xC00, {9, 9}, "Plain Material", "Plain Material", {}};
    bitmap.interfaces = {&first, &second};
    taken.interfaces = {&foreign.head};
    for (HostClass* cls : {&material, &bitmap, &noise, &taken, &plain}) max_test_host::addClass(cls);

    max_test_host::notify(kNotifyStartup, nullptr);  // no notification record: nothing
    EXPECT_EQ(entryOf(material), nullptr);

    max_test_host::notify(kNotifyStartup, &notificationRecord);
    ASSERT_NE(entryOf(material), nullptr);
    EXPECT_STREQ(entryOf(material)->name, "Halcyte Material");
    EXPECT_STREQ(entryOf(material)->category, "Materials\\Halcyte");
    ASSERT_NE(entryOf(bitmap), nullptr);
    // This class has neither name, so its entry falls back on the product name.
    EXPECT_STREQ(entryOf(bitmap)->name, "Halcyte");
    EXPECT_STREQ(entryOf(noise)->category, "Maps\\Halcyte");
    EXPECT_EQ(entryOf(taken), &foreign);

    // Asking again must not attach a second time. The answer 3 stands for material, bitmap and
    // noise; the taken class is left out although its id is one of the six. The bitmap's list
    // stays at 3, its own two interfaces plus one entry.
    ToolsAnswer again = tools(2);
    EXPECT_EQ(again.value.type, K4_VALUE_INT);
    EXPECT_EQ(again.value.integer, 3);
    EXPECT_EQ(material.interfaces.size(), 1u);
    EXPECT_EQ(bitmap.interfaces.size(), 3u);

    // An unknown name answers "?", while a known class without an entry answers an empty text, so
    // the two can be told apart. The lookup ignores case, and a class with a foreign entry answers
    // that entry's category.
    const struct {
        const char* name;
        const char* category;
    } categories[] = {{"No Such Map", "?"}, {"Plain Material", ""}, {"halcyte noise", "Maps\\Halcyte"},
                      {"Halcyte Material", "Materials\\Halcyte"}, {"Taken Map", "Materials\\Other"}};
    for (const auto& c : categories) {
        ToolsAnswer answer = tools(3, {text(c.name)});
        EXPECT_EQ(answer.value.type, K4_VALUE_STRING);
        EXPECT_STREQ(answer.value.text, c.category) << c.name;
    }

    // Detaching edits the interface lists of the classes, so they must still be alive here. Only
    // the plug-in's own entries go: the bitmap gets back its two interfaces in their old order,
    // and the foreign entry stays.
    max_test_host::notify(kNotifyShutdown, &notificationRecord);
    EXPECT_TRUE(material.interfaces.empty());
    EXPECT_EQ(bitmap.interfaces, (std::vector<host_interface*>{&first, &second}));
    EXPECT_TRUE(noise.interfaces.empty());
    EXPECT_EQ(taken.interfaces, (std::vector<host_interface*>{&foreign.head}));
    EXPECT_EQ(plugin().shutdown(), 1);
}

TEST_F(MaxPlugin, ParametersHaveTheirDefaultsRangesAndMinutes) {
    const k4_class_descriptor& d = descriptor();
    ASSERT_EQ(d.parameterCount, 15);
    void* block = d.createParameters();
    ASSERT_NE(block, nullptr);
    // A row with a text is compared as a string and its number is ignored; the other rows are
    // compared as numbers.
    const struct {
        int32_t id;
        const char* name;
        double value;
        const char* text;
    } defaults[] = {
        {0, "samples", 256, nullptr},       {1, "timeLimit", 0, nullptr},     {2, "denoise", 1, nullptr},
        {3, "exposureMode", 0, nullptr},    {4, "exposureEV", 0, nullptr},    {5, "bloom", 0, nullptr},
        {6, "glare", 0, nullptr},           {7, "renderElements", 0, nullptr},
        {8, "elements", 0, "lighting,gi,reflection,refraction,selfillum,normals,zdepth"},
        {9, "saveOutput", 0, nullptr},      {10, "outputFolder", 0, ""},      {11, "outputOptions", 0, ""},
        {12, "aiUpscale", 0, nullptr},      {13, "upscaleFactor", 1, nullptr}, {14, "textureSize", 0, nullptr},
    };
    for (const auto& c : defaults) {
        // Parameters are indexed by id, so this also proves that each id equals its position in
        // the table.
        EXPECT_EQ(d.parameters[c.id].id, c.id);
        EXPECT_STREQ(d.parameters[c.id].name, c.name);
        if (c.text)
            EXPECT_STREQ(host_param_text(block, c.id, 0), c.text) << c.name;
        else
            EXPECT_EQ(host_param_float(block, c.id, 0), c.value) << c.name;
    }

    // The test host clamps to the ranges the plug-in declares, so these rows check the
    // declarations at their limits: samples 1 to 1000000, and a time limit of 0 to 86400, where
    // 1e6 is stored as 86400.
    const struct {
        int32_t id;
        double set, stored;
    } ranges[] = {{0, 0, 1},       {0, 2e6, 1e6},       {1, -5, 0},       {1, 1e6, 86400}, {3, 5, 2},
                  {4, -20, -16},   {4, 20, 16},         {13, -1, 0},      {13, 4, 3},      {14, 3, 2}};
    for (const auto& c : ranges) {
        max_test_host::setParam(block, c.id, c.set);
        EXPECT_EQ(host_param_float(block, c.id, 0), c.stored) << d.parameters[c.id].name << " set to " << c.set;
    }

    // The time limit is stored in seconds but shown in minutes: 5400 / 60 = 90, and 90 entered in
    // the control becomes 5400 again.
    max_test_host::setParam(block, 1, 5400);
    EXPECT_EQ(max_test_host::displayedParam(block, 1), 90.0);
    EXPECT_FLOAT_EQ(d.parameters[1].dimension->toStored(90.0f), 5400.0f);
    EXPECT_STREQ(d.parameters[1].dimension->unit, "min");

    // The steps above left samples at 1000000, the time limit at 5400 and the factor index at 3,
    // so each default read here shows that the reset wrote it.
    d.resetParameters(block);
    EXPECT_EQ(host_param_int(block, 0, 0), 256);
    EXPECT_EQ(host_param_float(block, 1, 0), 0.0f);
    EXPECT_EQ(host_param_int(block, 13, 0), 1);
    max_test_host::freeParamBlock(block);
}

// Packs a WM_COMMAND parameter: the control id in the low 16 bits and the notification code above
// them, where 0 is a button click. For example click(1001, 1) is 1001 + 65536 = 66537.
uintptr_t click(int32_t id, int32_t code = 0) { return static_cast<uintptr_t>(id) | (static_cast<uintptr_t>(code) << 16); }

// The script checks that the global exists before calling it, and shows a message otherwise. The
// doubled backslashes leave a literal \n in the text, to be turned into line breaks by the script
// language, so the comparison needs them exactly so.
std::string toolScript(const std::string& global) {
    return "if " + global + " != undefined then " + global +
           "() else (messageBox \"Halcyte scripts are not loaded.\\n\\nPlease reinstall Halcyte.\" title:\"Halcyte\")";
}

TEST_F(MaxPlugin, RolloutButtonsCallTheirGlobalsQuietly) {
    void* block = descriptor().createParameters();
    Rollout rollout;
    // A handled click answers 1 and runs one script. The rows without a global must answer 0 and
    // run nothing: two other ids, a code other than 0, and a different message that carries a
    // valid id.
    const struct {
        uint32_t message;
        uintptr_t wparam;
        intptr_t answer;
        const char* global;
    } cases[] = {
        {K4_WM_COMMAND, click(1001), 1, "K4Pentrax_ToggleLive"},
        {K4_WM_COMMAND, click(1002), 1, "K4Pentrax_OpenViewer"},
        {K4_WM_COMMAND, click(1003), 1, "K4Pentrax_ToggleSyncCamera"},
        {K4_WM_COMMAND, click(1004), 1, "K4Pentrax_UpdateScene"},
        {K4_WM_COMMAND, click(1006), 1, "K4Pentrax_ShowSettings"},
        {K4_WM_COMMAND, click(1005), 0, nullptr},
        {K4_WM_COMMAND, click(1001, 1), 0, nullptr},  // not a click
        {K4_WM_COMMAND, click(1007), 0, nullptr},
        {0x0200, click(1001), 0, nullptr},
    };
    for (const auto& c : cases) {
        // Scripts pile up over the cases, so each case compares with the count taken just before
        // its message.
        const size_t before = max_test_host::scripts().size();
        EXPECT_EQ(descriptor().rolloutProc(block, &rollout, c.message, c.wparam, 0), c.answer) << c.wparam;
        if (!c.global) {
            EXPECT_EQ(max_test_host::scripts().size(), before) << c.wparam;
            continue;
        }
        ASSERT_EQ(max_test_host::scripts().size(), before + 1);
        const max_test_host::ScriptRun& run = max_test_host::scripts().back();
        EXPECT_EQ(run.text, toolScript(c.global));
        EXPECT_EQ(run.flags, HOST_SCRIPT_QUIET | HOST_SCRIPT_LOG_QUIET_ERRORS);
        // The script has already been recorded on the calling thread when the rollout procedure
        // returns, with no message pumped in between.
        EXPECT_EQ(run.thread, max_test_host::threadId());
    }
    max_test_host::freeParamBlock(block);
}

TEST_F(MaxPlugin, SizeHintFollowsOutputFactorAndSamples) {
    // Index 0 divides by 1.5, so 1280 / 1.5 = 853.3 is shown as 854; indices 1 and 3 divide by 2
    // and 4. A quarter of 100x50 would be 25x12.5, but the hint stops at 64x32 and keeps the
    // shape. An output of 40x20 is already smaller than that and stays as it is for every index.
    const struct {
        int32_t width, height;
        int32_t blockIndex, radio;  // radio: the checked factor button, 0 for none
        int32_t samples;
        const char* hint;
    } cases[] = {
        {1920, 1080, 1, 0, 256, "Render size 960x540, ~1.7x faster"},
        {1920, 1080, 0, 1029, 256, "Render size 960x540, ~1.7x faster"},  // the button wins over the block
        {100, 50, 3, 0, 256, "Render size 64x32, ~2.0x faster"},
        {40, 20, 0, 0, 256, "Render size 40x20, ~1.0x faster"},
        {40, 20, 1, 0, 256, "Render size 40x20, ~1.0x faster"},
        {40, 20, 2, 0, 256, "Render size 40x20, ~1.0x faster"},
        {40, 20, 3, 0, 256, "Render size 40x20, ~1.0x faster"},
        {1920, 1080, 3, 0, 256, "Render size 480x270, ~6.1x faster"},
        {1920, 1080, 1, 1031, 256, "Render size 480x270, ~6.1x faster"},
        {1280, 720, 0, 0, 256, "Render size 854x480, ~1.3x faster"},
    };
    for (const auto& c : cases) {
        // Each case gets a new block and rollout, so no checked button or parameter carries over
        // from the one before.
        void* block = descriptor().createParameters();
        max_test_host::setParam(block, 13, c.blockIndex);
        max_test_host::setParam(block, 0, c.samples);
        max_test_host::setRenderOutputSize(c.width, c.height);
        Rollout rollout;
        // Control 1027 switches upscaling on, and 1028 to 1031 choose the factor for indices 0 to
        // 3. They are set before the dialog message because the hint is worked out from them; with
        // no factor button checked, the block's index counts.
        rollout.setChecked(1027, true);
        if (c.radio) rollout.setChecked(c.radio, true);
        EXPECT_EQ(descriptor().rolloutProc(block, &rollout, K4_WM_INITDIALOG, 0, 0), 0);
        EXPECT_EQ(rollout.text(1032), c.hint) << c.width << "x" << c.height << " index " << c.blockIndex;
        for (int32_t id = 1028; id <= 1031; ++id) EXPECT_TRUE(rollout.isEnabled(id)) << id;

        // The box is cleared before its click is sent, as a check box that toggles itself has
        // already changed when the message arrives. The procedure reads the new state, disables
        // the factor buttons and answers 0, unlike the tool buttons' 1.
        rollout.setChecked(1027, false);
        EXPECT_EQ(descriptor().rolloutProc(block, &rollout, K4_WM_COMMAND, click(1027), 0), 0);
        EXPECT_EQ(rollout.text(1032), "Off: renders at the output size");
        for (int32_t id = 1028; id <= 1031; ++id) EXPECT_FALSE(rollout.isEnabled(id)) << id;
        max_test_host::freeParamBlock(block);
    }
}

}  // namespace
