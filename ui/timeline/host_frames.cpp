/*
 * Asks the host for single frames and matches the answers to their requests, for a render and for
 * playback. A render collection lists its frames and files, then nextHostFrameRequest asks for
 * them one by one and takeHostFrameReply stores each answer at the position counted by collected;
 * after the last one the files are settled and the completed job goes to its submit callback.
 * Playback asks only while no collection runs. Both draw ids from one rising counter, which is how
 * late answers are told apart.
 */
#include "ui/timeline/host_frames.h"

#include "animation/host_animation_model.h"
#include "app/process/log_stream.h"
#include "platform/wl/message_queue.h"
#include "ui/themed_dialog/themed_message_box.h"
#include "ui/timeline/host_frame_files.h"
#include "ui/timeline/animation_panel.h"  // circle: the requests read the panel timeline and its wanted frame

#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>

namespace timeline {
namespace {

constexpr std::uint64_t kRenderAnswerMs = 30000;
constexpr std::uint64_t kPlaybackAnswerMs = 5000;
constexpr std::size_t kPlaybackInFlight = 2;
constexpr std::int64_t kShutterFramesPerJobFrame = 64;
// NaN equals nothing, itself included, so the next playback frame is asked for whatever its number
// is.
constexpr double kNotAsked = std::numeric_limits<double>::quiet_NaN();

struct PlaybackRequest {
    std::uint64_t id = 0;
    std::uint64_t sentTicks = 0;
};

// A pendingId of 0 means that no render request is waiting; ids therefore start at 1. The playback
// queue is in sending order, oldest first.
struct RequestState {
    bool collectionActive = false;
    HostFrameCollection collection;
    std::uint64_t pendingId = 0;
    std::uint64_t pendingSentTicks = 0;
    std::uint64_t nextRequestId = 1;
    bool hostConnected = false;
    std::deque<PlaybackRequest> playback;
    double lastPlaybackFrame = kNotAsked;
};

RequestState& requests() {
    static RequestState state;
    return state;
}

void setStatus(const std::string& text) {
    if (animationPanelHost().setStatus) animationPanelHost().setStatus(text);
}

// The format must hold exactly one conversion for a double. Text beyond 127 characters is cut off.
std::string formatG(const char* format, double value) {
    char text[128];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The lowest and highest "hostTime" of a job frame's motion keys; none without them.
std::optional<std::pair<double, double>> shutterSpan(const nlohmann::json& frame) {
    const auto motion = frame.find("motion");
    if (motion == frame.end() || !motion->is_object()) return std::nullopt;
    const auto keys = motion->find("keys");
    if (keys == motion->end() || !keys->is_array()) return std::nullopt;
    // Starting from an inverted infinite range makes the check after the loop fail when no key had
    // a numeric host time.
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (const nlohmann::json& key : *keys) {
        const auto t = key.is_object() ? key.find("hostTime") : key.end();
        if (!key.is_object() || t == key.end() || !t->is_number()) continue;
        low = std::min(low, t->get<double>());
        high = std::max(high, t->get<double>());
    }
    if (!(low <= high)) return std::nullopt;
    return std::make_pair(low, high);
}

// Whole host frames under a shutter: floor(low + 1e-6) .. ceil(high - 1e-6), at most 64.
template <typename Visit>
void forShutterFrames(const std::pair<double, double>& span, Visit visit) {
    // The margin keeps noise around a whole frame from adding a neighbour. A span of 9.75 to 10.25
    // visits 9, 10 and 11, while 10 to 10.0000005 visits only 10.
    const std::int64_t first = static_cast<std::int64_t>(std::floor(span.first + 1e-6));
    const std::int64_t last = static_cast<std::int64_t>(std::ceil(span.second - 1e-6));
    for (std::int64_t k = first; k <= last && k - first < kShutterFramesPerJobFrame; ++k) visit(k);
}

// Index 7 gives frame_000007.json. The index is the position in the job, not the host frame, and
// the other prefix below keeps the shutter files apart in the same folder.
std::filesystem::path frameFile(const std::filesystem::path& folder, std::size_t index) {
    char name[64];
    std::snprintf(name, sizeof name, "frame_%06u.json", static_cast<unsigned>(index));
    return folder / name;
}

std::filesystem::path shutterFile(const std::filesystem::path& folder, std::int64_t frame) {
    char name[64];
    std::snprintf(name, sizeof name, "shutter_%lld.json", static_cast<long long>(frame));
    return folder / name;
}

// The job with each frame's own file and the shutter files its motion keys span.
void addHostFrameMembers(nlohmann::json& job, const std::vector<std::filesystem::path>& files,
                         const std::map<std::int64_t, std::filesystem::path>& shutter) {
    nlohmann::json& frames = job["frames"];
    // Relies on startHostFrameCollection listing the job's own frames first, in job order, so that
    // position i is frame i; the shutter files after them are found through the map.
    for (std::size_t i = 0; i < frames.size() && i < files.size(); ++i) frames[i]["hostFrame"] = files[i].string();
    if (shutter.empty()) return;
    for (nlohmann::json& frame : frames) {
        const std::optional<std::pair<double, double>> span = shutterSpan(frame);
        if (!span) continue;
        nlohmann::json list = nlohmann::json::array();
        forShutterFrames(*span, [&](std::int64_t k) {
            if (const auto found = shutter.find(k); found != shutter.end())
                list.push_back({{"frame", k}, {"file", found->second.string()}});
        });
        if (!list.empty()) frame["motion"]["hostFrames"] = std::move(list);
    }
}

void showError(const std::string& text) {
    if (hostFramesErrorBox()) hostFramesErrorBox()(text);
}

// Takes the running collection out before its completion runs, so the completion may start
// another.
void finish(bool ok, const std::string& message) {
    RequestState& r = requests();
    // Everything below works on the local copy. The aside files go before the completion runs,
    // because a new collection started there could use the same paths.
    HostFrameCollection ended = std::exchange(r.collection, {});
    r.collectionActive = false;
    if (!ok) discardHostFrameAsides(ended.files);
    if (ended.done) ended.done(ok, message);
}

// The line names the frame being collected, or the last one once every frame came.
void failCollection(const std::string& message) {
    RequestState& r = requests();
    const std::vector<double>& frames = r.collection.hostFrames;
    // The count equals the list's size when settling the files failed, so it cannot be used as an
    // index then.
    const double frame = r.collection.collected < frames.size() ? frames[r.collection.collected]
                         : frames.empty()                       ? 0.0
                                                                : frames.back();
    log_stream::writeLine(formatG("HOST FRAME COLLECT failed frame=%.6g", frame));
    finish(false, message);
}

}  // namespace

// Hands out the stored function itself, so assigning to the result replaces the box for later
// errors. An empty function silences them, as showError checks for it.
std::function<void(const std::string& text)>& hostFramesErrorBox() {
    static std::function<void(const std::string&)> box = [](const std::string& text) {
        const AnimationPanelHost& host = animationPanelHost();
        themedMessageBox(host.mainWindow ? host.mainWindow() : wl::WindowHandle{}, text.c_str(), "Render animation",
                         0x10);
    };
    return box;
}

std::filesystem::path hostFramesFolder(const std::filesystem::path& outputFolder, const std::string& baseName) {
    return outputFolder / (baseName + "_hostframes");
}

bool hostFrameCollectionActive() { return requests().collectionActive; }

// Builds the whole collection locally and installs it at the end, so a job without "frames" or
// "time" throws while the request state is still as it was. It does not ask whether a collection
// runs; collectHostFramesBeforeQueueing does that.
void startHostFrameCollection(const nlohmann::json& job, const std::filesystem::path& folder,
                              std::function<void(nlohmann::json job)> submit) {
    std::filesystem::create_directories(folder);
    const HostAnimation& host = animationPanelState().timeline.host;
    HostFrameCollection c;
    const nlohmann::json& frames = job.at("frames");
    for (std::size_t i = 0; i < frames.size(); ++i) {
        c.hostFrames.push_back(timeToFrame(host, frames[i].at("time").get<double>()));
        c.files.push_back(frameFile(folder, i));
    }
    std::map<std::int64_t, std::filesystem::path> shutter;
    for (const nlohmann::json& frame : frames) {
        const std::optional<std::pair<double, double>> span = shutterSpan(frame);
        if (!span) continue;
        forShutterFrames(*span, [&](std::int64_t k) {
            // Neighbouring shutters overlap, and each whole frame is fetched once for all of them:
            // spans 9.75 to 10.25 and 10.75 to 11.25 need 9, 10, 11 and 10, 11, 12, which makes
            // four requests.
            if (shutter.count(k)) return;
            shutter[k] = shutterFile(folder, k);
            c.hostFrames.push_back(static_cast<double>(k));
            c.files.push_back(shutter[k]);
        });
    }
    if (!shutter.empty()) log_stream::writeLine("MOTION BLUR HOST FRAMES " + std::to_string(shutter.size()));
    // The completion keeps its own copies of the job, files and shutter map, as the collection has
    // been moved out of the state by the time it runs.
    c.done = [job, files = c.files, shutter, submit = std::move(submit)](bool ok, const std::string& message) {
        if (!ok) {
            setStatus("Render animation canceled: " + message);
            showError("Render animation needs the host frames (deforming meshes, animated materials).\n" + message);
            return;
        }
        // Covers the submission too, so a job that cannot be queued ends in the error box and not
        // in the loop that delivered the answer.
        try {
            nlohmann::json completed = job;
            addHostFrameMembers(completed, files, shutter);
            if (submit) submit(std::move(completed));
        } catch (const std::exception& e) {
            showError(e.what());
        }
    };
    c.startTicks = wl::clockMs();
    log_stream::writeLine("HOST FRAME COLLECT start frames=" + std::to_string(c.hostFrames.size()));
    RequestState& r = requests();
    r.collection = std::move(c);
    r.collectionActive = true;
}

bool collectHostFramesBeforeQueueing(const nlohmann::json& job, const std::filesystem::path& folder,
                                     std::function<void(nlohmann::json job)> submit) {
    RequestState& r = requests();
    // On each false return submit has not been called or kept, so the caller goes on with the job
    // itself. The connection state is the one given to the last nextHostFrameRequest call, and
    // false before the first.
    if (!animationPanelState().timeline.host.onDemand || r.collectionActive) return false;
    if (!r.hostConnected) {
        setStatus("Render animation: the Live Link host is not connected; deforming meshes and animated materials are "
                  "not in this render.");
        return false;
    }
    startHostFrameCollection(job, folder, std::move(submit));
    setStatus("Render animation: collecting host frames...");
    return true;
}

// Expires old requests first and only then picks a new one, so a slot freed by a timeout can be
// used in the same call.
std::optional<HostFrameRequest> nextHostFrameRequest(bool connected) {
    RequestState& r = requests();
    r.hostConnected = connected;
    const std::uint64_t now = wl::clockMs();
    if (r.pendingId != 0 && (!connected || now - r.pendingSentTicks >= kRenderAnswerMs)) {
        if (r.collectionActive) {
            const double frame = r.collection.hostFrames[r.collection.collected];
            std::string message = connected ? formatG("The Live Link host did not answer frame %g within ", frame) +
                                                  std::to_string(kRenderAnswerMs / 1000) + " s."
                                            : formatG("The Live Link host disconnected at frame %g.", frame);
            // Cleared before the failure is reported, so the completion finds no request
            // outstanding.
            r.pendingId = 0;
            failCollection(message);
        }
        r.pendingId = 0;
    }
    // Looking at the front is enough, because the oldest request expires first. Forgetting the
    // last frame lets the same frame be asked for again.
    while (!r.playback.empty() && (!connected || now - r.playback.front().sentTicks >= kPlaybackAnswerMs)) {
        log_stream::writeLine("HOST FRAME timeout id=" + std::to_string(r.playback.front().id));
        r.playback.pop_front();
        r.lastPlaybackFrame = kNotAsked;
    }
    if (connected) {
        if (r.collectionActive) {
            // The next render frame waits for the answer to this one. Returning here also keeps
            // playback from asking while a render collects.
            if (r.pendingId != 0) return std::nullopt;
            const std::uint64_t id = r.nextRequestId++;
            r.pendingId = id;
            r.pendingSentTicks = now;
            return HostFrameRequest{r.collection.hostFrames[r.collection.collected], id, true};
        }
        const AnimationPanelState& panel = animationPanelState();
        if (panel.timeline.host.onDemand && panel.requestedHostFrame) {
            const double frame = *panel.requestedHostFrame;
            // A frame that was just asked for is not asked for again while the view stands still,
            // and a third request waits until one of the two in flight is answered or expires.
            if (std::isfinite(frame) && !(frame == r.lastPlaybackFrame) && r.playback.size() < kPlaybackInFlight) {
                const std::uint64_t id = r.nextRequestId++;
                r.playback.push_back({id, now});
                r.lastPlaybackFrame = frame;
                return HostFrameRequest{frame, id, false};
            }
        }
        return std::nullopt;
    }
    // Reached when the link drops between two render requests; with one outstanding, the check at
    // the top has already ended the collection.
    if (r.collectionActive) finish(false, "The Live Link host is not connected.");
    return std::nullopt;
}

bool takeHostFrameReply(std::uint64_t id, std::string_view payload) {
    RequestState& r = requests();
    if (id == 0) return true;
    if (r.collectionActive && id == r.pendingId) {
        // Cleared before saving, so the next call can ask for the following frame.
        r.pendingId = 0;
        HostFrameCollection& c = r.collection;
        try {
            writeHostFrameAside(c.files[c.collected], payload);
        } catch (const std::exception& e) {
            // A frame that cannot be saved (a full disk) ends the collection: nothing is queued.
            failCollection(e.what());
            // The collection that c refers to has been emptied by now, so nothing may follow but
            // the return.
            return false;
        }
        ++c.collected;
        setStatus("Render animation: host frames " + std::to_string(c.collected) + " / " +
                  std::to_string(c.hostFrames.size()) + " collected");
        if (c.collected == c.hostFrames.size()) {
            try {
                settleHostFrameFiles(c.files);
            } catch (const std::exception& e) {
                failCollection(e.what());
                return false;
            }
            // The log line is written before finish, which takes the collection and its counts
            // away.
            const double seconds = static_cast<double>(wl::clockMs() - c.startTicks) / 1000.0;
            log_stream::Line("HOST FRAME COLLECT done").field("frames", c.hostFrames.size()).field("seconds", seconds).write();
            finish(true, {});
        }
        return false;
    }
    // Ids rise in sending order, so an answer also settles the older requests: with 5 and 6 in
    // flight, answer 6 removes both, while answer 5 leaves 6 waiting. A render answer that comes
    // after its timeout ends up here as well and goes to the live view.
    std::erase_if(r.playback, [id](const PlaybackRequest& p) { return p.id <= id; });
    return true;
}

// The id counter is deliberately left running: if it restarted, a late answer to a forgotten
// request could match a new one. The dropped collection's completion is not called, so its job is
// not submitted and no error is shown.
void resetHostFrameRequests() {
    RequestState& r = requests();
    r.lastPlaybackFrame = kNotAsked;
    r.pendingId = 0;
    discardHostFrameAsides(r.collection.files);
    r.collection = {};
    r.collectionActive = false;
    r.playback.clear();
}

}  // namespace timeline
