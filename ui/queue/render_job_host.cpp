/*
 * Hands out one process-wide set of callbacks, created empty on first use.
 */
#include "ui/queue/render_job_host.h"

namespace render_queue {

RenderJobHost& renderJobHost() {
    static RenderJobHost host;
    return host;
}

}  // namespace render_queue
