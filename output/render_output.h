#pragma once
// render_output: names, writes and commits every output of a final frame. The batch
// renderer builds a FramePlan and FrameHooks and calls saveFrame.

#include "output/cryptomatte.h"
#include "output/element_passes.h"
#include "output/frame_plan.h"
#include "output/light_groups.h"
#include "output/output_targets.h"
#include "output/panorama_metadata.h"
#include "output/raw_primary_pass.h"
#include "output/save_frame.h"
