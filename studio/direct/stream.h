#pragma once
// The Direct stream in the studio: a scene shown while the host still sends it. The
// holder keeps the one ingest server of the process; a Direct session's state follows
// what was handed to the renderer, and the loop's Direct step drains the server, commits
// at most twice a second and tells the producer when the first picture was shown.
// Everything here runs on the UI thread; the clock is the caller's (tests inject one).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "live/ingest/scene_ingest.h"
#include "scene/asset.h"

class Renderer;

namespace scene_blocks {
class Store;
}

// The process's Direct stream: the server (at most one) and the session flags.
struct DirectHolder {
    std::unique_ptr<scene_ingest::Ingest> server;
    bool openedFromEmptyStudio = false;  // the empty studio opened a Direct session
    bool sessionRunning = false;         // the running studio session is a Direct session
};
DirectHolder& directHolder();

// What one Direct session handed to the renderer and how far its completion got.
struct DirectState {
    std::shared_ptr<scene_blocks::Store> store;  // keeps the meshes given to the renderer mapped
    std::uint32_t instancesSent = 0;
    std::uint64_t facesStreamed = 0;
    std::uint32_t meshesAppended = 0;
    double appendMs = 0;
    bool changed = false;
    std::uint32_t commits = 0;
    std::chrono::steady_clock::time_point lastCommit{};
    bool firstPicture = false;
    bool firstPictureLogged = false;
    bool geometryComplete = false;
    std::future<std::vector<std::uint32_t>> faceTableJob;
    bool materialsAttempted = false;
    bool materialsDone = false;
    scene_ingest::WholeScene keptTables;
    std::unique_ptr<Asset> streamAsset;
};

// What the Direct step works on. `changedScene` runs after a commit that changed the
// scene (the viewport's sample cap and a wake); `activity` sets the status bar's
// activity text. Both may be empty.
struct DirectContext {
    scene_ingest::Ingest& ingest;
    Renderer& renderer;
    DirectState& state;
    int level = 3;
    std::function<std::chrono::steady_clock::time_point()> clock;
    std::function<void()> changedScene;
    std::function<void(const std::string&)> activity;
    // One round of the settle wait (10 ms): the session pumps messages and sleeps.
    std::function<void()> settleRound;
    // Runs heavy work beside the UI thread while it pumps messages; empty: on this thread.
    std::function<void(const std::function<void()>&)> runWorker;
    // Before a completion: the viewer settings a finished scene takes (texture size, present
    // mode). May be empty.
    std::function<void()> viewerSettings;
    // The studio's lighting has fog or aerial perspective on (the completed scene then needs
    // the atmosphere kernels). Empty: off.
    std::function<bool()> atmosphereWanted;
};

// The session's failure before its first picture ("the stream stopped before its picture: …").
class DirectSessionFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The Live Link ingest handler: starts the stream's server and answers its pipe name, or
// an empty text with `error` set. The count is not used.
std::string openDirectStream(const std::string& streamId, std::uint32_t count, std::string& error);

// Prepares the Direct session's folder under the process temp folder (the host view and
// the follow text of the BEGIN view) and answers the scene path of the session.
std::filesystem::path prepareLiveDirectFolder(const std::string& viewJson);
// The follow text of the last prepared view (empty when it had none).
const std::string& directFollowText();

// Begins the streamed scene in `renderer` with the BEGIN record's size hints.
void beginDirectStream(Renderer& renderer, scene_ingest::Ingest& ingest);

// Moves what the server has ready into the renderer: meshes (4 takes of 64, or all when
// `full`), replacements of sent instances (level 2 and above) and instances.
void drainDirectStream(DirectContext& c, bool full);

// One loop iteration of a Direct session: drain, commit (500 ms apart), detect the
// complete geometry and set the status text. Throws DirectSessionFailure when the stream
// failed before its first picture.
void runDirectStep(DirectContext& c);

// At level 3: the geometry is complete, the producer's tables cover every model and no
// completion was tried yet.
bool directMaterialsDue(const DirectContext& c);

// Drains everything until the server has nothing built, ready or unsent, for at most 3000
// rounds; throws the stream's failure or "the stream's meshes are still being built".
void settleDirectStream(DirectContext& c);

// After each presented frame: logs the first picture once and tells the producer.
void directFramePresented(DirectContext& c);
