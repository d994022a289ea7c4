// The renderer's side of frame generation: a rendered frame presented directly (when the
// presenter of generated frames cannot be made) through the ordinary present target.

#include "renderer/renderer.h"

using sgpu::ResourceStates;

void Renderer::presentTexture(sgpu::Resource* texture, const char* text) {
    sgpu::Resource* target = ensurePresentTarget();
    if (target && texture) {
        resetCommandList();
        transitionBarrier(target, ResourceStates::Common, ResourceStates::CopyDest);
        transitionBarrier(texture, ResourceStates::Common, ResourceStates::CopySource);
        list_->copyResource(target, texture);
        transitionBarrier(texture, ResourceStates::CopySource, ResourceStates::Common);
        transitionBarrier(target, ResourceStates::CopyDest, ResourceStates::Common);
        submitAndWait();
    }
    submitPresentList(text);
}
