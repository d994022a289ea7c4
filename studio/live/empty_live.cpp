/*
 * Turns what reaches an empty studio into a project to open: a scene switch waiting on the link,
 * or a stream with enough geometry built. Both paths return an empty optional while there is
 * nothing to open, so they can be asked again on a later pass. The pending text is one record for
 * the whole process: the first start may fill it from the environment, a host request overwrites
 * it, and later starts read it back.
 */
#include "studio/live/empty_live.h"

#include <utility>

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "live/link/session.h"
#include "live/ingest/scene_ingest.h"
#include "scene/asset.h"
#include "storage/project_file.h"
#include "studio/direct/stream.h"
#include "studio/session/inputs.h"

namespace {

// Streams whose producers already left may still open a session unless this says "0…".
bool openEndedStreams() {
    static const bool allowed = [] {
        // The lambda runs once, on the first call, so the variable is not read again afterwards.
        // Unset or empty means allowed; "0" and "0abc" both refuse, since the first character
        // alone decides.
        const std::optional<std::string> value = switches::text("HALCYTE_DIRECT_OPEN_ENDED");
        return !(value && !value->empty() && (*value)[0] == '0');
    }();
    return allowed;
}

}  // namespace

LivePendingText& livePendingText() {
    static LivePendingText pending;
    return pending;
}

std::optional<std::filesystem::path> pendingTextAtStart(LivePendingText& pending, bool offline, bool streamServer,
                                                        const std::optional<std::filesystem::path>& fromEnvironment) {
    // The exchange sets the flag and returns its old value, so just the first call enters this
    // branch. An offline first start uses up that turn too.
    if (!std::exchange(pending.started, true)) {
        // Offline the text is taken but never shown.
        if (!fromEnvironment || offline) return std::nullopt;
        pending.text = *fromEnvironment;
        return pending.text;
    }
    if (!streamServer || pending.text.empty() || offline) return std::nullopt;
    return pending.text;
}

std::optional<std::filesystem::path> takeHostPendingText(LiveLinkSession& link, LivePendingText& pending) {
    std::optional<std::filesystem::path> status = link.takePendingStatusPath();
    if (status) pending.text = *status;
    return status;
}

void beginEmptyLiveLink(LiveLinkSession& link, bool offline) { link.setSceneKey(offline ? "" : "empty"); }

std::optional<StudioProject> takeEmptyLiveSwitch(LiveLinkSession& link, std::int32_t& id) {
    id = -1;
    // Read before the path is taken, because both refusals below need the id to answer the host. A
    // negative id means no switch waits.
    const std::int32_t front = link.frontRequestId();
    if (front < 0) return std::nullopt;
    try {
        const std::optional<std::filesystem::path> path = link.takeSwitchPath();
        if (!path) {
            link.resolveRejection(front, "No scene is open in Halcyte: open a prepared project with \"switch\" first");
            return std::nullopt;
        }
        StudioProject project;
        if (path->extension() == ".pstudio")
            project = storage::loadStudioProject(*path);
        else
            project.scenePath = *path;
        // Set only after the project was read, so a refused switch leaves the caller with -1.
        id = front;
        return project;
    } catch (const std::exception& e) {
        link.resolveRejection(front, std::string("Scene switch failed: ") + e.what());
        return std::nullopt;
    }
}

bool directStreamReady(const scene_ingest::IngestProgress& p, bool openEnded) {
    return p.begun && p.meshesBuilt > 0 && !p.failed && !p.retired && (!p.producersGone || (openEnded && p.whole));
}

std::optional<StudioProject> openReadyDirectStream(SessionInputs& in) {
    DirectHolder& holder = directHolder();
    // The null test on the server must stay ahead of the progress call, which dereferences it.
    if (in.offline || !holder.server || !directStreamReady(holder.server->progress(), openEndedStreams()))
        return std::nullopt;
    StudioProject project;
    project.scenePath = prepareLiveDirectFolder(holder.server->view());
    in.prefetchedScene = Asset::makeEmpty(2);
    holder.openedFromEmptyStudio = true;
    log_stream::writeLine("DIRECT OPEN");
    return project;
}
