/*
 * Holds the one PostHost record, created on first use, and wraps three of its callables so an
 * empty one is skipped.
 */
#include "ui/states/post/post_host.h"

namespace post_panel {

PostHost& postHost() {
    static PostHost host;
    return host;
}

LightingSettings* lighting() { return postHost().lighting ? postHost().lighting() : nullptr; }

void setStatus(const std::string& text) {
    if (postHost().setStatus) postHost().setStatus(text);
}

void refreshLabels() {
    if (postHost().refreshLabels) postHost().refreshLabels();
}

}  // namespace post_panel
