#pragma once
// The shot layout and the shot path camera in one include.

#include "animation/shot_layout.h"
#include "animation/shot_path.h"
