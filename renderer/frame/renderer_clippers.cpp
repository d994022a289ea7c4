// The renderer's clipper list and section plane: a change restarts the accumulation when
// it changes what is clipped, loads the clip kernels and writes the "CLIPPER" lines.

#include <algorithm>

#include "app/process/log_stream.h"
#include "renderer/frame/clippers.h"
#include "renderer/renderer.h"

void Renderer::setClipperList(const std::vector<Clipper>& list, bool loadNow) {
    if (list == frame_.clipperList) return;
    // Taken before the assignment, because the comparison needs the clippers as they were in
    // effect with the old list.
    const std::vector<Clipper> old = effectiveClipperList(frame_.clipperList, frame_.sectionPlane);
    frame_.clipperList = list;
    applyClipperChange(old, loadNow);
}

void Renderer::setSectionPlane(const Clipper& record) {
    if (record == frame_.sectionPlane) return;
    const std::vector<Clipper> old = effectiveClipperList(frame_.clipperList, frame_.sectionPlane);
    frame_.sectionPlane = record;
    applyClipperChange(old, false);
}

void Renderer::applyClipperChange(const std::vector<Clipper>& old, bool loadNow) {
    const std::vector<Clipper> now = effectiveClipperList(frame_.clipperList, frame_.sectionPlane);
    bool restart = anyActiveClipper(old) != anyActiveClipper(now);
    // Walks the longer list, so an added or removed slot restarts. A slot whose flags are not zero
    // restarts as well, even with equal flags, since its geometry may have moved. If both lists
    // have the same length and all flags are zero, the history stays.
    for (std::size_t i = 0; i < std::max(old.size(), now.size()); ++i) {
        if (i >= old.size() || i >= now.size() || clipperFlags(old[i]) != clipperFlags(now[i]) ||
            clipperFlags(now[i]) != 0)
            restart = true;
    }
    if (restart) {
        frame_.accumulation.historyValid = false;
        frame_.previousViewProjectionValid = false;
    }
    if (anyActiveClipper(now)) ensureClipperKernels(loadNow);
    // An empty list still writes one line, so the log shows that the clippers are gone.
    if (now.empty()) log_stream::writeLine("CLIPPER slot=-1 none");
    for (std::size_t slot = 0; slot < now.size(); ++slot) log_stream::writeLine(clipperLine(slot, now[slot]));
}
