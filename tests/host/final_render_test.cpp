// Final renders through the renderer plug-in, loaded with dlopen by the test host: the request,
// the camera, the poll loop, the frame buffer and its notices, ActiveShade, and a whole render by
// a real halcyte child behind the stand-in render module.

#include "final_render_peer.h"
#include "host/max_plugin/k4pentrax.h"
#include "max_plugin_host.h"
#include "max_render_host.h"
#include "max_test_host.h"
#include "platform/imaging/imaging.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using max_test_host::FrameBuffer;
using max_test_host::Progress;

// Loads the plug-in on first use and keeps its class description for the rest of the process. The
// handle is not closed here, so the description and the function tables reached from it stay valid
// between tests.
const k4_class_descriptor& descriptor() {
    static const k4_class_descriptor* d = [] {
        void* module = dlopen(K4PENTRAX_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!module) ADD_FAILURE() << dlerror();
        auto classDesc = reinterpret_cast<decltype(&LibClassDesc)>(dlsym(module, "LibClassDesc"));
        return classDesc(0);
    }();
    return *d;
}

// Opening a library that is already loaded yields the same instance, so these entry points share
// their state with descriptor(). Nothing checks that F fits the named function; callers take the
// type from the header with decltype.
template <typename F>
F entry(const char* name) {
    return reinterpret_cast<F>(dlsym(dlopen(K4PENTRAX_PATH, RTLD_NOW | RTLD_LOCAL), name));
}

float srgb(int level) {
    const double v = level / 255.0;
    return static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

// Compared as a whole string, so spaces and line breaks count. The flag is cleared first and
// becomes true only when this script itself switches live rendering on, which lets the stop script
// leave alone a session begun some other way.
constexpr const char* kStartScript =
    "(global K4Pentrax_ActiveShadeStarted = false\n"
    "if K4Pentrax_IsBusyOrLive == undefined then (messageBox \"Halcyte scripts are not loaded.\\n\\nPlease reinstall "
    "Halcyte.\" title:\"Halcyte\") else if not (K4Pentrax_IsBusyOrLive()) do (K4Pentrax_ToggleLive(); "
    "K4Pentrax_ActiveShadeStarted = true))";
// Toggles live rendering off only if the start script turned it on and it is still running. The
// flag is cleared in either case, so a second stop does nothing.
constexpr const char* kStopScript =
    "(global K4Pentrax_ActiveShadeStarted\n"
    "if K4Pentrax_ActiveShadeStarted == true and K4Pentrax_IsBusyOrLive != undefined and K4Pentrax_IsBusyOrLive() do "
    "K4Pentrax_ToggleLive()\n"
    "K4Pentrax_ActiveShadeStarted = false)";

// A camera looking along +y with +z up from (1, 2, 3): its view-to-world rows, and the view's
// world-to-view transform (the inverse).
host_matrix3 cameraToWorld(float zScale) {
    // The first three rows are the view's axes in world space and the last is the eye. The view
    // looks along its own minus z, so the third row (0, -zScale, 0) gives forward +y; zScale
    // changes that row's length but not its direction.
    return {{{1, 0, 0}, {0, 0, 1}, {0, -zScale, 0}, {1, 2, 3}}};
}
host_view_params perspectiveView() {
    host_view_params view{};
    // With points as row vectors, the eye (1, 2, 3) goes to (1, 3, -2), and adding the last row
    // (-1, -3, 2) gives the origin, as the inverse of cameraToWorld(1) must.
    view.affine = {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}, {-1, -3, 2}}};
    view.projection = HOST_PROJECTION_PERSPECTIVE;
    // A quarter of pi in radians, which the request shows as 45.0000 degrees.
    view.fov = 0.785398163f;
    return view;
}

// Gives each test a fresh folder, parameter block and renderer, made through the plug-in's own
// tables. Tests install a script responder with answer() or answerPolls(), call open() and then
// render(), and read the outcome from the frame buffer, the saved request and the recorded
// scripts.
class FinalRender : public ::testing::Test {
protected:
    void SetUp() override {
        max_test_host::resetPluginHost();
        max_test_host::reset();
        max_test_host::resetRenderHost();
        char pattern[] = "/tmp/k4final-XXXXXX";
        folder = mkdtemp(pattern);
        setenv("TMPDIR", folder.c_str(), 1);
        // Saved only when it was set, so TearDown can restore an unset variable as unset and not
        // as an empty one.
        if (const char* runtime = getenv("XDG_RUNTIME_DIR")) savedRuntime = runtime;
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        // The name contains the process id, so it matches only a request written by this process.
        requestFile = folder + "/halcyte/K4Pentrax-final-" + std::to_string(getpid()) + ".json";
        entry<decltype(&LibInitialize)>("LibInitialize")();
        block = descriptor().createParameters();
        renderer = descriptor().renderer->create(block);
    }
    void TearDown() override {
        // The renderer goes before the block it was created on, and the library shuts down after
        // both. The block is freed here because the fixture created it, not the renderer.
        descriptor().renderer->destroy(renderer);
        max_test_host::freeParamBlock(block);
        entry<decltype(&LibShutdown)>("LibShutdown")();
        max_test_host::setScriptResponder(nullptr);
        unsetenv("TMPDIR");
        if (savedRuntime) setenv("XDG_RUNTIME_DIR", savedRuntime->c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(folder);
    }

    // The module answers calls with `module`; the display gamma script answers `gamma`.
    void answer(std::function<std::string(const std::string&)> module, std::string gamma = "0.0",
                bool wrapperRuns = true) {
        // The responder keeps its own copies of the arguments and so outlives this call. Whatever
        // module itself captured by reference must still be alive when a script runs. Scripts that
        // are neither a module call nor the gamma query get a default reply.
        max_test_host::setScriptResponder([module, gamma, wrapperRuns](const std::string& text) {
            max_test_host::ScriptReply reply;
            const std::string call = max_test_host::finalRenderCall(text);
            if (!call.empty()) {
                reply.handled = true;
                // A false value plays the case where the wrapper script did not run, which differs
                // from a module that ran and answered with empty text.
                reply.ran = wrapperRuns;
                reply.text = module(call);
            } else if (text.find("IDisplayGamma") != std::string::npos) {
                reply.handled = true;
                reply.text = gamma;
            }
            return reply;
        });
    }
    // A module that keeps the request and answers every poll with `poll(n)` (n from 0).
    void answerPolls(std::function<std::string(int)> poll, std::string started = "") {
        // The counter sits behind a shared pointer because std::function copies the lambda: the
        // copies then advance one count, and it can change although the lambda's captures are
        // const.
        answer([this, poll, started, n = std::make_shared<int>(0)](const std::string& call) {
            if (call.rfind("render_frame @\"", 0) == 0) {
                // The prefix up to the opening quote is 15 characters and the closing quote is one
                // more. For render_frame @"/a", 18 characters long, this takes 2 characters from
                // position 15: /a.
                std::ifstream in(call.substr(15, call.size() - 16), std::ios::binary);
                request.assign(std::istreambuf_iterator<char>(in), {});
                return started;
            }
            // Just poll() advances the count. Others, such as cancel() and end(), get empty text,
            // so they do not shift the answers a test scripted.
            return call == "poll()" ? poll((*n)++) : std::string();
        });
    }

    int32_t open(void* node = nullptr, const host_view_params* view = nullptr, bool materialEditor = false) {
        return descriptor().renderer->open(renderer, node, view, materialEditor ? 1 : 0);
    }
    int32_t render(FrameBuffer& fb, Progress* progress = nullptr, int32_t time = 0) {
        return descriptor().renderer->render(renderer, time, &fb, progress, nullptr);
    }

    // Lists the module calls in the order they ran, leaving out other scripts. The path is cut
    // from render_frame so that tests can compare plain names.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const auto& run : max_test_host::scripts()) {
            const std::string call = max_test_host::finalRenderCall(run.text);
            if (!call.empty()) out.push_back(call.rfind("render_frame", 0) == 0 ? "render_frame" : call);
        }
        return out;
    }
    bool called(const std::string& call) const {
        const auto all = calls();
        return std::find(all.begin(), all.end(), call) != all.end();
    }
    // The message of the listener line, or "(none)".
    std::string listener() const {
        // Returns the first failure line since the host was last reset, without the closing quote.
        // A test that loops over cases must reset the plug-in host in between, or it reads the
        // message of an earlier case.
        const std::string head = "format \"Halcyte render failed: %\\n\" @\"";
        for (const auto& run : max_test_host::scripts())
            if (run.text.rfind(head, 0) == 0) return run.text.substr(head.size(), run.text.size() - head.size() - 1);
        return "(none)";
    }
    // Three numbers after "key":[ in the request.
    std::array<double, 3> vec(const std::string& key) const {
        // NAN is near no number, so a missing key or a short list fails the caller's comparison
        // instead of passing as zero.
        std::array<double, 3> v{NAN, NAN, NAN};
        const size_t at = request.find("\"" + key + "\":[");
        // Skips the two quotes, the colon and the bracket around the key, four characters besides
        // the key itself.
        if (at != std::string::npos)
            std::sscanf(request.c_str() + at + key.size() + 4, "%lf,%lf,%lf", &v[0], &v[1], &v[2]);
        return v;
    }

    // request holds the last request file that render_frame was given. It keeps its text until
    // overwritten, so looping tests clear it after each case.
    std::string folder, requestFile, request;
    std::optional<std::string> savedRuntime;
    void* block = nullptr;
    void* renderer = nullptr;
};

// Fails at the first poll, which ends the loop at once. This suits tests that look at the request
// or the camera and need no image.
const auto kFailFast = [](int) { return std::string("state=failed\nerror=stop"); };

TEST_F(FinalRender, CameraNodeAndViewportGiveTheSameVectors) {
    max_test_host::Node node;
    // The doubled z axis must still give a forward vector of length 1, so this checks that the
    // axis is normalised.
    node.warpedTransform = cameraToWorld(2.0f);
    max_test_host::CameraNode camera{0.5f, false};
    max_test_host::addNode(7, &node);
    max_test_host::setCamera(&node, &camera);
    const host_view_params view = perspectiveView();
    // The first round passes both the camera node and the view, and expects the camera's angle:
    // 0.5 radians is 28.6478 degrees. The second has no node and must fall back to the view's 45
    // degrees.
    for (void* viewNode : {static_cast<void*>(&node), static_cast<void*>(nullptr)}) {
        answerPolls(kFailFast);
        open(viewNode, &view);
        FrameBuffer fb(8, 6);
        EXPECT_EQ(render(fb), 0);
        ASSERT_FALSE(request.empty());
        const auto eye = vec("eye"), forward = vec("forward"), up = vec("up");
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(eye[k], (std::array<double, 3>{1, 2, 3})[k], 1e-5) << (viewNode ? "camera" : "viewport");
            EXPECT_NEAR(forward[k], (std::array<double, 3>{0, 1, 0})[k], 1e-6) << (viewNode ? "camera" : "viewport");
            EXPECT_NEAR(up[k], (std::array<double, 3>{0, 0, 1})[k], 1e-6) << (viewNode ? "camera" : "viewport");
        }
        const std::string fov = viewNode ? "\"fov\":28.6478" : "\"fov\":45.0000";
        EXPECT_NE(request.find(fov), std::string::npos) << request;
        // Without this, the second round's check for an empty request could pass on the text of
        // the first.
        request.clear();
    }
}

TEST_F(FinalRender, ViewsThatCannotBeRenderedWriteNoRequest) {
    max_test_host::Node node;
    node.warpedTransform = cameraToWorld(1.0f);
    max_test_host::CameraNode ortho{0.5f, true};
    max_test_host::addNode(7, &node);
    max_test_host::setCamera(&node, &ortho);
    host_view_params parallel = perspectiveView();
    parallel.projection = HOST_PROJECTION_PARALLEL;
    host_view_params notFinite = perspectiveView();
    notFinite.fov = NAN;
    host_view_params singular = perspectiveView();
    // This was the one non-zero entry of the row. A row of zeros makes the determinant zero, so no
    // camera position can be worked out from the transform, and the view is refused like one with
    // a NAN angle.
    singular.affine.rows[2][1] = 0;
    struct Case {
        void* node;
        const host_view_params* view;
        const char* message;
    } cases[] = {
        {&node, nullptr, "Orthographic cameras are not supported by Halcyte yet."},
        {nullptr, &parallel,
         "Orthographic views are not supported by Halcyte yet. Render a perspective or camera view."},
        {nullptr, nullptr, "No view to render."},
        {nullptr, &notFinite, "Halcyte cannot render this view: its camera is not finite."},
        {nullptr, &singular, "Halcyte cannot render this view: its camera is not finite."},
    };
    // A refused view must leave no trace but the listener line: render answers 0, no request file
    // appears and the module is not called.
    for (const Case& c : cases) {
        max_test_host::resetPluginHost();
        answerPolls(kFailFast);
        open(c.node, c.view);
        FrameBuffer fb(8, 6);
        EXPECT_EQ(render(fb), 0);
        EXPECT_EQ(listener(), c.message);
        EXPECT_FALSE(fs::exists(requestFile)) << c.message;
        EXPECT_FALSE(called("render_frame")) << c.message;
    }
}

// The settings of the parameter block reach the request as the module reads them.
TEST_F(FinalRender, RequestCarriesTheSettings) {
    using max_test_host::setParam;
    using max_test_host::setParamText;
    const host_view_params view = perspectiveView();
    struct Case {
        std::function<void(void*)> set;
        const char* expected;
    } cases[] = {
        {[](void* b) {
             // Parameter 7 switches render elements on and 8 names them. The names are lower-cased
             // and the comma stays, while the semicolon and the hyphen are dropped, so GI and
             // Z-Depth run together as gizdepth.
             setParam(b, 7, 1);
             setParamText(b, 8, "Shading,GI;Z-Depth");
         },
         "\"elements\":\"shading,gizdepth\""},
        {[](void* b) {
             // With the switch off the names are still in the block, but the request must carry an
             // empty list.
             setParam(b, 7, 0);
             setParamText(b, 8, "Shading");
         },
         "\"elements\":\"\""},
        {[](void* b) {
             // The folder is kept as typed and escaped for JSON: each backslash and each quote
             // gets a backslash in front.
             setParam(b, 9, 1);
             setParamText(b, 10, "D:\\renders\\\"final\"");
         },
         "\"output_folder\":\"D:\\\\renders\\\\\\\"final\\\"\""},
        {[](void* b) {
             setParam(b, 9, 0);
             setParamText(b, 10, "D:\\renders");
         },
         "\"output_folder\":\"\""},
        {[](void* b) { setParamText(b, 11, "png \"q\"\\\x01 " + std::string(600, 'x')); }, nullptr},
        {[](void* b) {
             // Parameter 12 is the switch and 13 the choice. Choice 2 means factor 3 when the
             // switch is on, as the next case shows, and 0 when it is off.
             setParam(b, 12, 0);
             setParam(b, 13, 2);
         },
         "\"upscale_factor\":0,"},
        {[](void* b) {
             setParam(b, 12, 1);
             setParam(b, 13, 2);
         },
         "\"upscale_factor\":3,"},
        {[](void* b) { setParam(b, 14, 1); }, "\"texture_size\":\"2048\""},
        {[](void* b) {
             // Sets parameters 0, 2 and 1, which appear in the request as samples, oidn and
             // time_limit.
             setParam(b, 0, 8);
             setParam(b, 2, 0);
             setParam(b, 1, 90);
         },
         "\"samples\":8,\"time_limit\":90,\"oidn\":false"},
    };
    // Counts the calls to open in this test. The fixture makes a new renderer for each test, so
    // its own count starts from the beginning too.
    unsigned opens = 0;
    for (const Case& c : cases) {
        // Restores the defaults first, so a setting from an earlier case cannot reach this
        // request.
        descriptor().resetParameters(block);
        c.set(block);
        answerPolls(kFailFast);
        open(nullptr, &view);
        FrameBuffer fb(8, 6);
        // Time 4800 must come out as frame 30, which makes 160 time units to a frame.
        render(fb, nullptr, 4800);
        EXPECT_NE(request.find("\"frame\":30,\"time\":4800,\"width\":8,\"height\":6"), std::string::npos) << request;
        // Every Open starts a session of its own: "<ticks>-<renderer>-<opens>".
        EXPECT_NE(request.find("-" + std::to_string(++opens) + "\",\"frame\""), std::string::npos) << request;
        // A null expectation marks the output options case, whose long text is built below instead
        // of in the table.
        if (c.expected) {
            EXPECT_NE(request.find(c.expected), std::string::npos) << request;
        } else {
            // Quotes, the backslash and the control character are removed, and the result is cut
            // at 512 characters: "png q " takes 6, which leaves room for 506 of the 600 x's.
            EXPECT_NE(request.find("\"output_options\":\"png q " + std::string(506, 'x') + "\""), std::string::npos)
                << request;
        }
        request.clear();
    }
}

// One scripted run of the poll loop and what it must leave behind. The defaults describe a run
// with a progress callback, no Escape key and a working wrapper; the message "(none)" is what
// listener() returns when nothing was reported.
struct PollCase {
    const char* what;
    std::function<std::string(int)> poll;
    std::string started = "";
    bool withProgress = true;
    bool escape = false;
    bool wrapperRuns = true;
    std::string message = "(none)";
    bool cancels = false;
};

TEST_F(FinalRender, PollLoopOutcomes) {
    const PollCase cases[] = {
        {"a text changing every poll never times out",
         [](int n) {
             // The limit must count from the last change of text, not from the start of the
             // render. The case shows this only if 46000 polls last longer than 30 minutes, which
             // takes a little over 39 ms a poll (1800000 / 46000).
             return n < 46000 ? "state=rendering\ntext=" + std::to_string(n) : std::string("state=failed\nerror=ended");
         },
         "", true, false, true, "ended", false},
        {"an unchanged text for over 30 minutes cancels", [](int) { return std::string("state=rendering\ntext=same"); },
         "", true, false, true, "The Halcyte render stopped responding (no progress for 30 minutes) and was canceled.",
         true},
        {"an empty state is a lost session", [](int) { return std::string("text=x"); }, "", true, false, true,
         "Halcyte render session was lost.", false},
        {"state none is a lost session", [](int) { return std::string("state=none"); }, "", true, false, true,
         "Halcyte render session was lost.", false},
        {"failed shows the error", [](int) { return std::string("state=failed\nerror=Out of \"memory\""); }, "", true,
         false, true, "Out of 'memory'", false},
        {"failed without an error shows the default", [](int) { return std::string("state=failed"); }, "", true, false,
         true, "Halcyte could not render this frame.", false},
        {"render_frame's error", kFailFast, "error=No scene", true, false, true, "No scene", false},
        {"a wrapper that did not run", kFailFast, "", true, false, false,
         "Halcyte could not start the render: its 3ds Max scripts are not loaded. Please reinstall Halcyte.", false},
        {"Escape without a callback", [](int) { return std::string("state=rendering"); }, "", false, true, true,
         "(none)", true},
    };
    const host_view_params view = perspectiveView();
    for (const PollCase& c : cases) {
        max_test_host::resetPluginHost();
        max_test_host::resetRenderHost();
        // Set for each case, so that the key held down in one case does not carry over to the
        // next.
        max_test_host::setEscapeDown(c.escape);
        answerPolls(c.poll, c.started);
        // Replaces the responder installed just above, so the module call is reported as not run
        // and c.poll is never asked.
        if (!c.wrapperRuns) {
            answer([](const std::string&) { return std::string(); }, "0.0", false);
        }
        open(nullptr, &view);
        FrameBuffer fb(8, 6);
        Progress progress;
        // Each of these outcomes returns 0, so the listener line, the cancel call and the first
        // pixel are what tell them apart.
        EXPECT_EQ(render(fb, c.withProgress ? &progress : nullptr), 0) << c.what;
        // Double quotes in the module's error are expected back as single ones, since the message
        // is placed inside a quoted script string that a double quote would end.
        EXPECT_EQ(listener(), c.message) << c.what;
        EXPECT_EQ(called("cancel()"), c.cancels) << c.what;
        // An untouched pixel reads -1, a value no notice paints. A drawn notice covers the first
        // pixel with its background, whose red is level 24.
        if (c.message == "(none)")
            EXPECT_EQ(fb.rgba[0], -1.0f) << c.what << ": a notice was drawn";
        else
            EXPECT_NEAR(fb.rgba[0], srgb(24), 1e-6) << c.what << ": no notice";
    }
    // The time-out case last ran on the injected clock: just over 30 minutes, no real waiting.
}

TEST_F(FinalRender, TimeOutComesJustAfterThirtyMinutes) {
    answerPolls([](int) { return std::string("state=rendering\ntext=same"); });
    const host_view_params view = perspectiveView();
    open(nullptr, &view);
    FrameBuffer fb(8, 6);
    EXPECT_EQ(render(fb), 0);
    // The clock counts milliseconds and must start at zero for these bounds to hold. The limit is
    // strict: 1800000 itself is not yet a time-out, and the cancel has to follow within the next
    // 40 ms.
    EXPECT_GT(max_test_host::clock(), 1800000u);
    EXPECT_LE(max_test_host::clock(), 1800040u);
}

TEST_F(FinalRender, ProgressAndTitles) {
    // Covers a value above the range, one that is not a number, an empty one, a normal one and a
    // negative one.
    const char* values[] = {"1.5", "nan", "", "0.25", "-3"};
    answerPolls([&values](int n) {
        return n < 5 ? "state=rendering\ntext=Tracing\nprogress=" + std::string(values[n])
                     : std::string("state=failed\nerror=x");
    });
    const host_view_params view = perspectiveView();
    open(nullptr, &view);
    FrameBuffer fb(8, 6);
    Progress progress;
    render(fb, &progress, 320);
    // The first entry is the report made before polling. After it 1.5 is held to 1 and gives 999,
    // 0.25 gives 249 (0.25 * 999 = 249.75, cut down), and the other three give 0. The full 1000 is
    // not reached while rendering; it appears once the image is in place.
    const std::vector<std::pair<int32_t, int32_t>> reports = {{0, 1000}, {999, 1000}, {0, 1000},
                                                              {0, 1000}, {249, 1000}, {0, 1000}};
    EXPECT_EQ(progress.reports, reports);
    // Five polls with the same text leave one title. Time 320 is frame 2, at 160 units a frame.
    EXPECT_EQ(progress.titles, (std::vector<std::string>{"Halcyte: starting", "Halcyte frame 2: Tracing"}));
}

TEST_F(FinalRender, AbortFromTheCallbackCancelsWithoutANotice) {
    answerPolls([](int) { return std::string("state=rendering\ntext=t\nprogress=0.1"); });
    const host_view_params view = perspectiveView();
    open(nullptr, &view);
    FrameBuffer fb(8, 6);
    Progress progress;
    progress.abortAfter = 3;
    EXPECT_EQ(render(fb, &progress), 0);
    EXPECT_EQ(calls().back(), "cancel()");
    // A time-out calls cancel() as well, and this text never changes. The absent message is what
    // shows that the callback ended the loop and not the 30 minute limit.
    EXPECT_EQ(listener(), "(none)");
    EXPECT_EQ(fb.rgba[0], -1.0f);
}

TEST_F(FinalRender, NoticeHasItsBackgroundAndAmberTitle) {
    answerPolls([](int) { return std::string("state=failed\nerror=Scene \"A\" is empty"); });
    const host_view_params view = perspectiveView();
    open(nullptr, &view);
    // At this size the title height is 280 / 14 = 20 and a third of the height is 93, so the title
    // band below covers rows 73 to 102.
    const int w = 420, h = 280;
    FrameBuffer fb(w, h);
    EXPECT_EQ(render(fb), 0);
    EXPECT_EQ(listener(), "Scene 'A' is empty");
    const float* corner = fb.pixel(0, 0);
    EXPECT_NEAR(corner[0], srgb(24), 1e-6);
    EXPECT_NEAR(corner[1], srgb(26), 1e-6);
    EXPECT_NEAR(corner[2], srgb(30), 1e-6);
    EXPECT_EQ(corner[3], 1.0f);
    const int titleHeight = std::max(h / 14, 14);
    int amber = 0, amberOutside = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float* p = fb.pixel(x, y);
            // The tolerance is in linear light and small enough that edge pixels blended with the
            // dark background are mostly not counted as amber.
            const bool isAmber = std::abs(p[0] - srgb(240)) < 0.02f && std::abs(p[1] - srgb(186)) < 0.02f &&
                                 std::abs(p[2] - srgb(60)) < 0.02f;
            const bool inBand = y >= h / 3 - titleHeight && y < h / 3 + titleHeight / 2;
            (inBand ? amber : amberOutside) += isAmber ? 1 : 0;
        }
    // More than a few pixels must match, so a stray dot does not pass for a title, and none may
    // lie outside the band.
    EXPECT_GT(amber, 20);
    EXPECT_EQ(amberOutside, 0);
    EXPECT_GE(fb.refreshes, 1);
}

TEST_F(FinalRender, MaterialEditorRenderIsGreyAndEndsNothing) {
    answerPolls(kFailFast);
    // Opened with the editor flag and with neither node nor view. An ordinary render would fail
    // here with "No view to render."; this one must succeed.
    open(nullptr, nullptr, true);
    FrameBuffer fb(6, 4);
    EXPECT_EQ(render(fb), 1);
    // Colour is a flat 0.18 and each fourth value, the alpha, is 1.
    for (size_t i = 0; i < fb.rgba.size(); ++i) EXPECT_EQ(fb.rgba[i], i % 4 == 3 ? 1.0f : 0.18f);
    descriptor().renderer->close(renderer);
    // No call was made at all, not even end() on close: no module session was started, so there is
    // none to end.
    EXPECT_TRUE(calls().empty());
}

// The finished image reaches the frame buffer through the gamma's table, scaled to its size.
TEST_F(FinalRender, FinishedImageIsScaledAndTabled) {
    const std::string png = folder + "/grey.png";
    // With the same level in each pixel, scaling from 16 x 12 to 5 x 3 cannot change the value,
    // and what remains to check is the gamma table alone.
    std::vector<std::uint8_t> pixels(16 * 12 * 3, 128);
    imaging::writeFile(png, imaging::encodePng({16, 12, imaging::PixelLayout::Bgr8, 16 * 3, pixels.data()}));
    const host_view_params view = perspectiveView();
    // The answer "0.0" selects the sRGB curve and "2.2" a plain power. The number 7 and a text
    // that is no number must both fall back to the sRGB curve.
    struct Case {
        const char* gamma;
        float expected;
    } cases[] = {{"0.0", srgb(128)},                                         // about 0.2158
                 {"2.2", static_cast<float>(std::pow(128.0 / 255.0, 2.2))},  // about 0.2195
                 {"7", srgb(128)},
                 {"oops", srgb(128)}};
    for (const Case& c : cases) {
        answer(
            [&png](const std::string& call) { return call == "poll()" ? "state=done\nimage=" + png : std::string(); },
            c.gamma);
        open(nullptr, &view);
        FrameBuffer fb(5, 3);
        Progress progress;
        EXPECT_EQ(render(fb, &progress), 1) << listener();
        // The tolerance of 2e-6 is far below the gap between the two curves, about 0.0037 at level
        // 128, so a wrong table cannot pass.
        for (size_t i = 0; i < fb.rgba.size(); ++i)
            ASSERT_NEAR(fb.rgba[i], i % 4 == 3 ? 1.0f : c.expected, 2e-6) << c.gamma;
        EXPECT_EQ(progress.reports.back(), std::make_pair(1000, 1000));
    }
}

TEST_F(FinalRender, UnreadableImageNamesItsCodeAndPath) {
    const std::string missing = folder + "/missing.png", garbage = folder + "/garbage.png";
    std::ofstream(garbage) << "not an image";
    const host_view_params view = perspectiveView();
    // The code in the message tells a file that is not there from one that exists but does not
    // decode as an image.
    for (const auto& [path, code] : {std::pair{missing, "0x80070003"}, std::pair{garbage, "0x88982f50"}}) {
        // Clears the recorded scripts, since listener() would otherwise return the first path's
        // message again.
        max_test_host::resetPluginHost();
        answer(
            [path](const std::string& call) { return call == "poll()" ? "state=done\nimage=" + path : std::string(); });
        open(nullptr, &view);
        FrameBuffer fb(8, 6);
        EXPECT_EQ(render(fb), 0);
        EXPECT_EQ(listener(), "Cannot read the Halcyte image (" + std::string(code) + "): " + path);
    }
}

TEST_F(FinalRender, RequestPathWithAQuoteIsRefused) {
    const std::string quoted = folder + "/a\"b";
    fs::create_directories(quoted);
    // The variable changes after the library was initialised and the renderer created, so the test
    // relies on the folder being looked up later than that. TearDown puts the old value back.
    setenv("XDG_RUNTIME_DIR", quoted.c_str(), 1);
    answerPolls(kFailFast);
    const host_view_params view = perspectiveView();
    open(nullptr, &view);
    FrameBuffer fb(8, 6);
    EXPECT_EQ(render(fb), 0);
    // The path would go inside a quoted script string, where its own quote would end the string
    // early. The render is refused before the module is called.
    EXPECT_EQ(listener(), "Cannot write the Halcyte render request.");
    EXPECT_FALSE(called("render_frame"));
}

TEST_F(FinalRender, WrapperPutsTheRootOnThePathAsAValue) {
    answerPolls(kFailFast);
    const host_view_params view = perspectiveView();
    open(nullptr, &view);
    FrameBuffer fb(8, 6);
    render(fb);
    // The module call must be the first script of the render; the next check confirms that this is
    // what was picked.
    const std::string& script = max_test_host::scripts().front().text;
    ASSERT_NE(max_test_host::finalRenderCall(script), "");
    // The folder has to be handed to the import path as a list entry. Built into Python source
    // text, it would be subject to Python's quoting rules as well as the script's.
    EXPECT_EQ(script.find("python.Execute"), std::string::npos) << script;
    EXPECT_NE(script.find("(python.import \"sys\").path"), std::string::npos) << script;
    EXPECT_NE(script.find(".insert 0 r"), std::string::npos) << script;
}

TEST_F(FinalRender, ActiveShadeScripts) {
    void* shade = descriptor().renderer->activeShade(renderer);
    const k4_active_shade_ops& ops = *descriptor().activeShade;
    // Starts the session from a second thread and waits for it to finish. The script must still
    // not have run by then: it waits for pump(), which runs it on the main thread.
    std::thread([&] { ops.beginSession(shade); }).join();
    EXPECT_TRUE(max_test_host::scripts().empty()) << "ran off the main thread";
    max_test_host::pump();
    ASSERT_EQ(max_test_host::scripts().size(), 1u);
    EXPECT_EQ(max_test_host::scripts()[0].text, kStartScript);
    EXPECT_EQ(max_test_host::scripts()[0].thread, max_test_host::threadId());
    // Called on the main thread, so the stop script runs at once and needs no pump().
    ops.endSession(shade);
    ASSERT_EQ(max_test_host::scripts().size(), 2u);
    EXPECT_EQ(max_test_host::scripts()[1].text, kStopScript);

    max_test_host::resetPluginHost();
    // In quiet mode beginSession leaves no script behind, while endSession still sends the stop
    // script, which does nothing when the flag is not true.
    max_test_host::setQuietMode(true);
    ops.beginSession(shade);
    ops.endSession(shade);
    ASSERT_EQ(max_test_host::scripts().size(), 1u);
    EXPECT_EQ(max_test_host::scripts()[0].text, kStopScript);
}

TEST_F(FinalRender, ActiveShadeDrawsItsNoticeOnlyIntoABitmap) {
    void* shade = descriptor().renderer->activeShade(renderer);
    const k4_active_shade_ops& ops = *descriptor().activeShade;
    int manager = 0;
    ops.setRenderManager(shade, &manager);
    // Without a bitmap there is nothing to draw on, so the manager must not be told of an update.
    ops.render(shade, nullptr);
    EXPECT_EQ(max_test_host::managerUpdates(), 0);
    const int w = 960, h = 540;
    FrameBuffer fb(w, h);
    ops.render(shade, &fb);
    // The bitmap passed to render is also the one the object answers afterwards.
    EXPECT_EQ(ops.bitmap(shade), &fb);
    EXPECT_NEAR(fb.pixel(0, 0)[0], srgb(24), 1e-6);
    EXPECT_EQ(max_test_host::managerUpdates(), 1);
    // Below the title, the notice's three lines: three bands of rows holding light text.
    int bands = 0;
    bool inText = false;
    // The scan starts below the title, at row 180 + 38 = 218, because the amber title is bright
    // enough to count as text. It stops before row 486, a tenth of the height above the bottom.
    for (int y = h / 3 + h / 14; y < h - h / 10; ++y) {
        bool lit = false;
        for (int x = 0; x < w && !lit; ++x) lit = fb.pixel(x, y)[0] > 0.5f;
        // Counts a band where a lit row follows a dark one. A text line many rows high therefore
        // counts once, provided a dark row separates it from the next line.
        bands += lit && !inText ? 1 : 0;
        inText = lit;
    }
    EXPECT_EQ(bands, 3);
}

// The renderer's answers about itself: its parameter block is its one sub-animatable, parameter
// block and reference; a clone gets the host's copy of the block; stop, pause, requirements and
// render elements are not supported.
TEST_F(FinalRender, RendererAnswersAboutItself) {
    const k4_renderer_ops& ops = *descriptor().renderer;
    EXPECT_STREQ(ops.className, "Halcyte");
    EXPECT_EQ(ops.classId.a, 0x5f578aadu);
    EXPECT_EQ(ops.classId.b, 0x13b796ceu);
    EXPECT_STREQ(ops.vendorInformation, "Halcyte");
    EXPECT_STREQ(ops.platformInformation, "Direct3D 12 / DXR");

    using Lookup = void* (*)(void*, int32_t);
    // The three views share one signature for count and lookup, so one loop can hold them to the
    // same answers.
    const struct {
        const char* name;
        int32_t (*count)(void*);
        Lookup at;
    } blockViews[] = {{"sub-animatable", ops.subAnimCount, ops.subAnim},
                      {"parameter block", ops.paramBlockCount, ops.paramBlock},
                      {"reference", ops.referenceCount, ops.reference}};
    for (const auto& v : blockViews) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(v.count(renderer), 1);
        EXPECT_EQ(v.at(renderer, 0), block);
        // An index just below or beyond the single entry must answer null rather than the block.
        for (int32_t index : {-1, 1, 2}) EXPECT_EQ(v.at(renderer, index), nullptr) << index;
    }
    // The name does not depend on the index, even where subAnim itself would answer null.
    for (int32_t index : {0, 1, 7}) EXPECT_STREQ(ops.subAnimName(renderer, index), "Parameters");
    EXPECT_EQ(ops.paramBlockById(renderer, 0), block);
    EXPECT_EQ(ops.paramBlockById(renderer, 1), nullptr);
    EXPECT_EQ(ops.referenceChanged(renderer, block, 0), K4_REF_SUCCEED);

    const struct {
        const char* name;
        int32_t answer;
    } unsupported[] = {{"stop supported", ops.stopSupported(renderer)},
                       {"pause support", ops.pauseSupport(renderer)},
                       {"has requirement 0", ops.hasRequirement(renderer, 0)},
                       {"has requirement 9", ops.hasRequirement(renderer, 9)},
                       {"any render element", ops.compatibleWithAnyRenderElement(renderer)},
                       {"a render element", ops.compatibleWithRenderElement(renderer, block)}};
    for (const auto& u : unsupported) EXPECT_EQ(u.answer, 0) << u.name;
    // These return nothing that could be checked; the test asks only that they can be called with
    // no render running.
    ops.stopRendering(renderer);
    ops.pauseRendering(renderer);
    ops.resumeRendering(renderer);

    // A value set before the clone shows whether the contents were copied: the new block must be
    // another object and still hold 77.
    max_test_host::setParam(block, 0, 77);
    void* copy = ops.clone(renderer, nullptr);
    ASSERT_NE(copy, nullptr);
    void* copiedBlock = ops.reference(copy, 0);
    ASSERT_NE(copiedBlock, nullptr);
    EXPECT_NE(copiedBlock, block);
    EXPECT_EQ(host_param_int(copiedBlock, 0, 0), 77);
    // The clone must have an ActiveShade object of its own, or two renderers would share one
    // window, view and bitmap.
    EXPECT_NE(ops.activeShade(copy), ops.activeShade(renderer));

    // Setting reference 0 retargets the block everywhere it is answered; other indexes change nothing.
    ops.setReference(copy, 1, block);
    EXPECT_EQ(ops.reference(copy, 0), copiedBlock);
    // From here the original and the clone refer to the same block, and the copied block belongs
    // to neither.
    ops.setReference(copy, 0, block);
    EXPECT_EQ(ops.subAnim(copy, 0), block);
    EXPECT_EQ(ops.paramBlockById(copy, 0), block);
    ops.destroy(copy);
    // Freed by hand, because the clone no longer refers to it when it is destroyed. The shared
    // block is left to TearDown, which frees it once.
    max_test_host::freeParamBlock(copiedBlock);
}

// ActiveShade keeps what the host hands it and answers it back; the rest are fixed answers.
TEST_F(FinalRender, ActiveShadeKeepsWhatTheHostHandsIt) {
    void* shade = descriptor().renderer->activeShade(renderer);
    const k4_active_shade_ops& ops = *descriptor().activeShade;
    using Set = void (*)(void*, void*);
    using Get = void* (*)(void*);
    // Six separate variables give six distinct addresses, so a value answered from the wrong slot
    // is noticed.
    int window = 0, manager = 0, node = 0, camera = 0, progress = 0, bitmap = 0;
    const struct {
        const char* name;
        Set set;
        Get get;
        void* value;
    } pairs[] = {{"owner window", ops.setOwnerWindow, ops.ownerWindow, &window},
                 {"render manager", ops.setRenderManager, ops.renderManager, &manager},
                 {"bitmap", ops.setBitmap, ops.bitmap, &bitmap},
                 {"scene node", ops.setSceneNode, ops.sceneNode, &node},
                 {"view node", ops.setViewNode, ops.viewNode, &camera},
                 {"progress", ops.setProgress, ops.progress, &progress}};
    for (const auto& p : pairs) EXPECT_EQ(p.get(shade), nullptr) << p.name << " starts empty";
    // The values are all set before the first one is read back, so a setter that overwrites
    // another's slot fails the loop below.
    for (const auto& p : pairs) p.set(shade, p.value);
    for (const auto& p : pairs) EXPECT_EQ(p.get(shade), p.value) << p.name;

    EXPECT_EQ(ops.useViewNode(shade), 0);
    // Any non-zero value counts as true and reads back as 1, so the 5 is not kept.
    ops.setUseViewNode(shade, 5);
    EXPECT_EQ(ops.useViewNode(shade), 1);

    host_view_params view{};
    // 0.75 and -4 are exact in binary, so they can be compared with ==. The checks touch the
    // angle, the projection and the last row of the transform, to show that the parts of the view
    // are all carried over.
    view.fov = 0.75f;
    view.projection = HOST_PROJECTION_PARALLEL;
    view.affine.rows[3][2] = -4.0f;
    ops.setView(shade, &view);
    host_view_params back{};
    ops.view(shade, &back);
    EXPECT_EQ(back.fov, 0.75f);
    EXPECT_EQ(back.projection, HOST_PROJECTION_PARALLEL);
    EXPECT_EQ(back.affine.rows[3][2], -4.0f);

    const k4_box2 box{3, 4, 50, 60};
    ops.setRegion(shade, &box);
    k4_box2 boxBack{};
    ops.region(shade, &boxBack);
    EXPECT_EQ(boxBack.left, 3);
    EXPECT_EQ(boxBack.top, 4);
    EXPECT_EQ(boxBack.right, 50);
    EXPECT_EQ(boxBack.bottom, 60);

    int lights[2] = {};
    ops.setDefaultLights(shade, lights, 2);
    // Starts as a non-null pointer, so the null found afterwards must have been written by the
    // call. The two lights set above are not given back.
    const void* lightsBack = lights;
    EXPECT_EQ(ops.defaultLights(shade, &lightsBack), 0);
    EXPECT_EQ(lightsBack, nullptr);
    k4_box2 screen{1, 1, 1, 1};
    EXPECT_EQ(ops.nodeHandleAtPixel(shade, 10, 10), 0u);
    EXPECT_EQ(ops.screenBoundingBox(shade, &node, &screen), 0);
    EXPECT_EQ(ops.actionTableId(shade), 0u);
    EXPECT_EQ(ops.actionCallback(shade), nullptr);
    EXPECT_EQ(ops.isRendering(shade), 0);
    EXPECT_TRUE(max_test_host::scripts().empty()) << "a setter ran a script";
}

// A whole render: the stand-in module runs a real halcyte --render of the sample project, and the
// frame buffer is compared with the PNG it wrote.
TEST_F(FinalRender, EndToEndThroughARealRender) {
    max_test_host::FinalRenderPeer peer(HALCYTE_PATH, SAMPLE_PROJECT);
    // The responder holds gamma and lastImage by reference: the loop below changes the first
    // between renders, and the second tells it which file the module wrote.
    std::string gamma = "0.0";
    std::string lastImage;
    max_test_host::setScriptResponder([&](const std::string& text) {
        max_test_host::ScriptReply reply;
        const std::string call = max_test_host::finalRenderCall(text);
        if (!call.empty()) {
            reply.handled = true;
            reply.text = peer.call(call);
            const size_t image = reply.text.find("image=");
            // Takes the rest of the answer as the path, so the image line has to be the last one.
            if (image != std::string::npos) lastImage = reply.text.substr(image + 6);
        } else if (text.find("IDisplayGamma") != std::string::npos) {
            reply.handled = true;
            reply.text = gamma;
        }
        return reply;
    });
    // The other tests run on an injected clock that passes without waiting; a real child needs
    // real time to finish its render.
    max_test_host::setRealTime(true);
    descriptor().resetParameters(block);
    // Parameter 0 is the sample count. Eight samples keep the render short.
    max_test_host::setParam(block, 0, 8);
    const host_view_params view = perspectiveView();
    ASSERT_EQ(open(nullptr, &view), 1);
    // Both rounds use the session opened above, so one open must serve several renders, and the
    // gamma must be asked for anew in each.
    for (const char* g : {"0.0", "2.2"}) {
        gamma = g;
        FrameBuffer fb(64, 48);
        Progress progress;
        ASSERT_EQ(render(fb, &progress), 1) << listener();
        const std::string dump = folder + "/frame.raw";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the script below reads it. It holds raw floats, four per pixel: 64 * 48 * 4 * 4 = 49152
        // bytes.
        std::ofstream(dump, std::ios::binary)
            .write(reinterpret_cast<const char*>(fb.rgba.data()), static_cast<std::streamsize>(fb.rgba.size() * 4));
        // The paths stand in single quotes for the shell, so neither may contain a single quote.
        const std::string check =
            "python3 -B " K4PENTRAX_PEER_DIR "/compare_frame.py '" + lastImage + "' '" + dump + "' " + gamma;
        EXPECT_EQ(std::system(check.c_str()), 0) << check;
    }
    FrameBuffer aborted(64, 48);
    Progress progress;
    progress.abortAfter = 1;  // the user aborts at the first poll, while the child renders
    EXPECT_EQ(render(aborted, &progress), 0);
    EXPECT_EQ(calls().back(), "cancel()");
    EXPECT_EQ(listener(), "(none)");
    EXPECT_EQ(aborted.rgba[0], -1.0f);
    // Closed inside the test body, while the peer and the variables the responder refers to still
    // exist, so end() can reach the child.
    descriptor().renderer->close(renderer);
    EXPECT_EQ(calls().back(), "end()");
}

}  // namespace
