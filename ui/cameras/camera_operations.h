#pragma once
// The camera operations live beside the batch renderer's scene-state resolution, below the
// player package export that bakes them into packaged projects.
#include "batch/camera_operations.h"
